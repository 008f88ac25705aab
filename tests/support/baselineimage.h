// A baseline image as a folder tree, built at test time for the staging
// tests: the package folder ("packages", or "zq/swpackages") with the
// engine's files and the fake engine (orvtest::FakeEngine) in x64, its hash
// lists signed with the build's test key in assets/signature, the message
// catalogue, the bundle file, the package database (makebaselinedb.py),
// signed packages (the package fixtures), self-extracting packages that the
// unsigned-components list vouches for, their signature files and
// configuration folders, and the agent's own package. trustAnchors() puts the
// keys and lists that vouch for it into the sandbox's key directory.
//
// Needs ORV_TEST_KEY_DIR and ORV_PACKAGE_FIXTURE_DIR of the test program.
#pragma once

#include "compsigfile.h"
#include "fakeengine.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace orvtest {

class BaselineImage
{
public:
    enum class Database { Normal, NoSwKey, NoComponent, RandomBytes, Hostile, Missing };

    struct Options {
        bool debranded = false;
        // "zq/swpackages" in place of "packages".
        bool zqFolder = false;
        Database database = Database::Normal;
        // x.rpm, a link to /etc/shadow.
        bool linkedPackage = false;
        // The benchmark's sizes: further packages of this many bytes each,
        // and one big one.
        int extraPackages = 0;
        qint64 extraBytes = 0;
        qint64 bigPackageBytes = 0;
        // Without the bundle file (not a baseline), or without the engine.
        bool bundleFile = true;
        bool engine = true;
    };

    static inline const QString kKeyDir = QStringLiteral("/opt/orv/data/keys");
    // The packages the normal database makes applicable, and the others.
    static inline const QStringList kPackages{
        QStringLiteral("sd.rpm"),  QStringLiteral("nicfw.tsexe"), QStringLiteral("nicdrv.rpm"),
        QStringLiteral("foo.rpm"), QStringLiteral("extra.rpm"),   QStringLiteral("orv-2.5.5-12.linux.x86_64.rpm")};

    BaselineImage(const QString& root, const Options& options) : m_root(root), m_options(options) {}

    QString root() const { return m_root; }
    QString packageFolder() const
    {
        return m_root + (m_options.zqFolder ? QStringLiteral("/zq/swpackages") : QStringLiteral("/packages"));
    }
    QString at(const QString& name) const { return packageFolder() + QLatin1Char('/') + name; }
    QStringList extraNames() const
    {
        QStringList names;
        for (int i = 0; i < m_options.extraPackages; ++i)
            names << QStringLiteral("bulk%1.rpm").arg(i, 4, 10, QLatin1Char('0'));
        if (m_options.bigPackageBytes > 0)
            names << QStringLiteral("big.rpm");
        return names;
    }

    // The whole tree; false at the first part that could not be made.
    bool build() const
    {
        QDir(m_root).removeRecursively();
        const QString p = packageFolder();
        bool ok = QDir().mkpath(p + QStringLiteral("/x64")) && QDir().mkpath(p + QStringLiteral("/db")) &&
                  QDir().mkpath(p + QStringLiteral("/assets/signature"));
        if (m_options.engine)
            ok = ok && layOutEngine();
        else
            ok = ok && GatherLogsFake::installInto(p) && writeTextFile(p + QStringLiteral("/bp001.xml"), bundle());
        if (!m_options.bundleFile)
            ok = ok && QFile::remove(p + QStringLiteral("/bp001.xml"));
        for (const char* name :
             {"zqapi_cn.qm", "zqapi_en.qm", "zqapi_ja.qm", "masterdependency.xml", "platformdependency.xml"})
            ok = ok && writeTextFile(p + QLatin1Char('/') + QLatin1String(name), "language\n");
        ok = ok && writeTextFile(p + QStringLiteral("/assets/DQMRegistryEN.json"), "{\"Messages\": {}}\n");
        for (const QString& name : kPackages + extraNames()) {
            if (name.endsWith(QLatin1String(".tsexe")))
                ok = ok && writeTextFile(p + QLatin1Char('/') + name, "self-extracting " + name.toUtf8() + "\n");
            else
                ok = ok && QFile::copy(fixture(QStringLiteral("signed.rpm")), p + QLatin1Char('/') + name);
        }
        if (m_options.bigPackageBytes > 0)
            ok = ok && sized(p + QStringLiteral("/big.rpm"), m_options.bigPackageBytes);
        for (int i = 0; m_options.extraBytes > 0 && i < m_options.extraPackages; ++i)
            ok = ok && sized(p + QLatin1Char('/') + extraNames().at(i), m_options.extraBytes);
        ok = ok && writeTextFile(p + QStringLiteral("/sd.compsig"), "signature of sd\n") &&
             writeTextFile(p + QStringLiteral("/sd_conf/settings.xml"), "<conf/>\n") &&
             writeTextFile(p + QStringLiteral("/sd_conf/deeper/more.xml"), "<conf/>\n") &&
             writeTextFile(p + QStringLiteral("/nicfw.tsexe_conf/nic.cfg"), "nic\n");
        if (m_options.linkedPackage)
            ok = ok && QFile::link(QStringLiteral("/etc/shadow"), p + QStringLiteral("/x.rpm"));
        return ok && writeDatabase();
    }

    // The key directory vouches for the image: the engine's public keys,
    // the signer of the packages and the checksums of the self-extracting
    // ones.
    bool trustAnchors() const
    {
        bool ok = QDir().mkpath(kKeyDir);
        for (const char* name : {"NEWVMO5.pem", "VMO5.rsa"}) {
            QFile::remove(kKeyDir + QLatin1Char('/') + QLatin1String(name));
            ok = ok && QFile::copy(QStringLiteral(ORV_TEST_KEY_DIR "/") + QLatin1String(name),
                                   kKeyDir + QLatin1Char('/') + QLatin1String(name));
        }
        const QString package = QString::fromLatin1(readTextFile(fixture(QStringLiteral("signer.package"))).trimmed());
        const QString identifier = package.section(QLatin1Char('-'), 2, 2);
        const QString keyFile = kKeyDir + QLatin1Char('/') + identifier.toUpper() + QStringLiteral(".pub");
        QFile::remove(keyFile);
        ok = ok && QFile::copy(fixture(QStringLiteral("signer.pub")), keyFile);
        ok = ok && writeTextFile(kKeyDir + QStringLiteral("/knownkeys.txt"),
                                 (identifier + "  " + package.section(QLatin1Char('-'), 3, 3) + "\n").toLatin1());
        ok = ok && writeTextFile(QStringLiteral("/opt/orv/.GPGimportkeys"), QByteArray());
        QStringList selfExtracting;
        for (const QString& name : kPackages)
            if (name.endsWith(QLatin1String(".tsexe")))
                selfExtracting << name;
        const ToolRun sums = runTool(QStringLiteral("sha512sum"), selfExtracting, {}, packageFolder());
        return ok && sums.rc == 0 && writeTextFile(kKeyDir + QStringLiteral("/kpfUnsignedComponents.sha512"), sums.out);
    }

    static QString fixture(const QString& name) { return QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/") + name; }

private:
    static QByteArray bundle()
    {
        return "<?xml version=\"1.0\"?>\n<bundle><version value=\"2026.09.0\" revision=\"1\"/></bundle>\n";
    }

    static bool sized(const QString& path, qint64 bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(bytes);
    }

    // The fake engine as its own builder lays it out, then under the names
    // the hash lists use, with the files it leaves out; the lists signed.
    bool layOutEngine() const
    {
        const QString p = packageFolder();
        const QString x64 = p + QStringLiteral("/x64");
        const FakeEngine engine(p, m_options.debranded);
        bool ok = engine.layOut() && QFile::rename(x64 + QStringLiteral("/ZQONCFG"), x64 + QStringLiteral("/zqoncfg"));
        const QString prefix = m_options.debranded ? QStringLiteral("dqm_") : QStringLiteral("zqdqm_");
        if (m_options.debranded) {
            ok = ok &&
                 QFile::rename(x64 + QStringLiteral("/DQM_SERVICE_X64"), x64 + QStringLiteral("/dqm_service_x64")) &&
                 writeTextFile(x64 + QStringLiteral("/kvatdriver/kvat.o"), "driver\n") &&
                 writeTextFile(x64 + QStringLiteral("/kvatdriver/lib/kvatlib.so"), "driver library\n");
        } else {
            ok = ok &&
                 QFile::rename(x64 + QStringLiteral("/rest/zqdqm_service_x64"),
                               x64 + QStringLiteral("/zqdqm_service_x64")) &&
                 QDir(x64 + QStringLiteral("/rest")).removeRecursively();
        }
        for (const QString& name : {QStringLiteral("drop_table_x64"), QStringLiteral("migration_x64")})
            ok = ok && writeTextFile(x64 + QLatin1Char('/') + prefix + name, "engine file\n");
        const QStringList engineFiles{QStringLiteral("gatherlogs.sh"),
                                      QStringLiteral("x64/zqoncfg"),
                                      QStringLiteral("x64/") + prefix + QStringLiteral("bin_x64"),
                                      QStringLiteral("x64/") + prefix + QStringLiteral("service_x64"),
                                      QStringLiteral("x64/") + prefix + QStringLiteral("drop_table_x64"),
                                      QStringLiteral("x64/libzqoncfg64.so"),
                                      QStringLiteral("x64/") + prefix + QStringLiteral("migration_x64")};
        const QString signature = p + QStringLiteral("/assets/signature/");
        const QString key = QStringLiteral(ORV_TEST_KEY_DIR "/private.pem");
        if (m_options.debranded) {
            // The aggregate list names the tool and the driver too.
            const QStringList listed = engineFiles + QStringList{QStringLiteral("x64/rest/vmorest"),
                                                                 QStringLiteral("x64/rest/vmorest_kvat.so"),
                                                                 QStringLiteral("x64/kvatdriver/kvat.o"),
                                                                 QStringLiteral("x64/kvatdriver/lib/kvatlib.so")};
            const ToolRun sums = runTool(QStringLiteral("sha512sum"), listed, {}, p);
            return ok && sums.rc == 0 && writeTextFile(signature + QStringLiteral("dqm_aggr_linux64.hash"), sums.out) &&
                   writeCompsig(signature + QStringLiteral("dqm_aggr_linux64.hash"),
                                signature + QStringLiteral("dqm_aggr_linux64.compsig"), key,
                                kImageMarker + "image block");
        }
        // The older engine's single hash: the digest of sha512sum's lines.
        const ToolRun lines =
            runTool(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("sha512sum ") + engineFiles.join(QLatin1Char(' ')) +
                                               QStringLiteral(" | sha512sum")},
                    {}, p);
        return ok && lines.rc == 0 && writeTextFile(signature + QStringLiteral("dqm_linux64.hash"), lines.out) &&
               writeCompsig(signature + QStringLiteral("dqm_linux64.hash"),
                            signature + QStringLiteral("dqm_linux64.compsig"), key, kImageMarker + "image block");
    }

    bool writeDatabase() const
    {
        const char* kinds[] = {"normal", "no-swkey", "no-component", "random", "hostile"};
        if (m_options.database == Database::Missing)
            return true;
        QStringList arguments{sourceDir() + QStringLiteral("/tests/support/makebaselinedb.py"),
                              packageFolder() + QStringLiteral("/db/BaselineDB.pdb"),
                              QLatin1String(kinds[int(m_options.database)])};
        arguments += extraNames();
        return runTool(QStringLiteral("/usr/bin/python3"), arguments).rc == 0;
    }

    QString m_root;
    Options m_options;
};

}  // namespace orvtest
