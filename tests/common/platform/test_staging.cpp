// Component and engine files in a staging directory, the engine's work
// directory, and credentials in baseline URIs.
#include "cryptotesthelpers.h"
#include "orv/globalstaging.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Staging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::startProgramLog();
        ASSERT_TRUE(m_dir.isValid());
    }

    QString makeDir(const QString& name, const QStringList& files)
    {
        const QString d = m_dir.path() + "/" + name;
        QDir().mkpath(d);
        for (const QString& f : files)
            orvtest::writeTextFile(d + "/" + f, "x");
        return d;
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(Staging, SelectComponentFile)
{
    struct Case {
        const char* what;
        QString esxi;
        QStringList files;
        int level;
        int rc;
        QString chosen;
    };
    const QList<Case> cases = {
        {"a ready bundle", "7.0.3", {"Comp-1.2_VMw.zip", "readme.txt"}, 1, 0, "Comp-1.2_VMw.zip"},
        {"executable before another zip", "7.0.3", {"fw.zip", "fw.vmexe64"}, 1, 0, "fw.vmexe64"},
        {"nested level takes the zip", "7.0.3", {"fw.zip", "fw.vmexe64"}, 2, 0, "fw.zip"},
        {"two zips", "7.0.3", {"a.zip", "b.zip"}, 1, 1, ""},
        {"metadata alone", "7.0.3", {"metadata.zip"}, 1, 1, ""},
        {"metadata is never counted", "7.0.3", {"metadata.zip", "drv.zip"}, 1, 0, "drv.zip"},
        {"64-bit executable on 6.7", "6.7.0", {"fw.vmexe64"}, 1, 1, ""},
        {"executable on 6.7", "6.7.0", {"fw.vmexe64", "fw.VMEXE"}, 1, 0, "fw.VMEXE"},
        {"empty", "7.0.3", {}, 1, 1, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        orvtest::setFakeAnswer("vmware", "VMware ESXi " + c.esxi + " build-1\n");
        const QString d = makeDir(QString::number(i++), c.files);
        QString chosen = "unchanged";
        EXPECT_EQ(CGlobal::selectComponentFile(d, chosen, c.level), c.rc) << c.what;
        EXPECT_EQ(chosen, c.rc == 0 ? c.chosen : QString("unchanged")) << c.what;
    }
    QString none;
    EXPECT_EQ(CGlobal::selectComponentFile(m_dir.path() + "/missing", none, 1), 1);
    EXPECT_TRUE(orvtest::programLog().contains("No Firmware or Software component found"));
}

TEST_F(Staging, FindSingleVmexe)
{
    QString name;
    EXPECT_EQ(CGlobal::findSingleVmexe(makeDir("one", {"fw.vmexe", "fw.zip"}), name), 0);
    EXPECT_EQ(name, QString("fw.vmexe"));
    const QString two = makeDir("two", {"a.vmexe", "B.VMEXE"});
    EXPECT_EQ(CGlobal::findSingleVmexe(two, name), 1);
    EXPECT_TRUE(orvtest::programLog().contains(
        QString("One vmexe file is expected in path %1, but 2 number vmexe files found").arg(two)));
    EXPECT_EQ(CGlobal::findSingleVmexe(makeDir("none", {"a.vmexe64"}), name), 1);
    const QString percent = makeDir("pct%1", {});
    EXPECT_EQ(CGlobal::findSingleVmexe(percent, name), 1);
    EXPECT_TRUE(orvtest::programLog().contains(
        QString("One vmexe file is expected in path %1, but 0 number vmexe files found").arg(percent)));
}

TEST_F(Staging, ReadDqmVersion)
{
    QStringList versions{"stale"};
    EXPECT_EQ(CGlobal::readDQMVersion(makeDir("both", {"zqdqm800_b12.txt", "zqdqm790_b3.txt", "other.txt"}), versions),
              76);
    EXPECT_EQ(versions, (QStringList{"790", "800"}));
    EXPECT_EQ(CGlobal::readDQMVersion(makeDir("old", {"zqdqm790_b3.txt"}), versions), 77);
    EXPECT_EQ(versions, QStringList{"790"});
    EXPECT_EQ(CGlobal::readDQMVersion(m_dir.path() + "/missing", versions), 77);
    EXPECT_TRUE(versions.isEmpty());
    EXPECT_TRUE(orvtest::programLog().contains("RetCode from readDQMVersion is: 76"));
}

TEST_F(Staging, RemoveUpdateEngineTempDir)
{
    EXPECT_TRUE(CGlobal::removeUpdateEngineTempDir(true));
    orvtest::writeTextFile("/tmp/ZQDQM/work/state.xml", "<x/>");
    EXPECT_TRUE(CGlobal::removeUpdateEngineTempDir(false));
    EXPECT_FALSE(QDir("/tmp/ZQDQM").exists());
    EXPECT_TRUE(QDir("/tmp").exists());

    // Anyone may put a link of that name into /tmp: only the link goes.
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/vital/keep/data", "x"));
    ASSERT_TRUE(QFile::link("/opt/orv/vital/keep", "/tmp/ZQDQM"));
    EXPECT_TRUE(CGlobal::removeUpdateEngineTempDir(true));
    EXPECT_FALSE(QFileInfo("/tmp/ZQDQM").isSymLink());
    EXPECT_TRUE(QFile::exists("/opt/orv/vital/keep/data"));
}

TEST_F(Staging, MaskUriCredentials)
{
    struct Case {
        QString uri;
        QString masked;
    };
    const QList<Case> cases = {
        {"https://admin:secret@10.0.0.5/sp/baseline.iso", "https://<********>10.0.0.5/sp/baseline.iso"},
        {"http://admin:secret@host/x.iso", "http://<********>host/x.iso"},
        {"HTTPS://Admin:Secret@Host/x.iso", "https://<********>Host/x.iso"},
        {"HtTp://a:b@h/x", "http://<********>h/x"},
        {"ftp://u:pw@files.example/iso", "ftp://<********>files.example/iso"},
        {"nfs://u:pw@filer:/export/sp.iso", "nfs://<********>filer:/export/sp.iso"},
        {"uri=https://u:p@h/x", "https://<********>h/x"},
        // User names with their domain and passwords with at signs.
        {"https://ops@corp.example:p@ss@w0rd@host:8443/sp.iso", "https://<********>host:8443/sp.iso"},
        {"https://user:pa@ss@host/x", "https://<********>host/x"},
        // At signs after the authority belong to the path, query or fragment.
        {"https://user:S@host/dir@2/x.iso", "https://<********>host/dir@2/x.iso"},
        {"https://user:pa@ss@host/a:b@c/x.iso?v=d:e@f#g@h", "https://<********>host/a:b@c/x.iso?v=d:e@f#g@h"},
        {"https://u:p@host?ref=x@y", "https://<********>host?ref=x@y"},
        {"https://u:p@host#a@b", "https://<********>host#a@b"},
        {"https://u:p@host", "https://<********>host"},
        {"https://host/dir@2/x.iso", "https://host/dir@2/x.iso"},
        {"https://host:8443/a:b@c/x.iso", "https://host:8443/a:b@c/x.iso"},
        {"https://host?user=a:b@c", "https://host?user=a:b@c"},
        {"https://host#a:b@c", "https://host#a:b@c"},
        // An empty authority: the path keeps its at sign and colon.
        {"http:///x:y@z", "http:///x:y@z"},
        {"file:///srv/a:b@c/sp.iso", "file:///srv/a:b@c/sp.iso"},
        // No password: left as it is.
        {"https://host/path/sp.iso", "https://host/path/sp.iso"},
        {"https://user@host:8443/sp.iso", "https://user@host:8443/sp.iso"},
        {"/media/zqorvvmediaiso/sp.iso", "/media/zqorvvmediaiso/sp.iso"},
    };
    for (const Case& c : cases) {
        QString uri = c.uri;
        CGlobal::maskUriCredentials(uri);
        EXPECT_EQ(uri, c.masked) << c.uri.toStdString();
        if (uri != c.uri) {
            for (const char* secret : {"secret", "Secret", "pw", "ss@", "w0rd"})
                EXPECT_FALSE(uri.contains(secret)) << uri.toStdString();
        }
    }
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("the masked uri is : https://<********>10.0.0.5/sp/baseline.iso"));
    EXPECT_FALSE(log.contains("https://host/path/sp.iso"));
}
