// Files replaced through a temporary file beside them: a full disk keeps the
// old file and leaves nothing else behind.
#include "cryptotesthelpers.h"
#include "orv/globalfiles.h"
#include "orv/globalsystem.h"
#include "orv/globalzip.h"
#include "otheruser.h"
#include "platform/replacementfile.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDisk = QStringLiteral("/opt/orv/tmp/disk");

class ReplacementFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::startProgramLog();
    }
};

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A zip archive outside the small disk holding one entry `name`.
QString archiveWith(const QString& name, const QByteArray& content)
{
    const QString source = QStringLiteral("/opt/orv/tmp/zipsource");
    const QString archive = QStringLiteral("/opt/orv/tmp/one.zip");
    if (!orvtest::writeTextFile(source + QLatin1Char('/') + name, content))
        return QString();
    QFile::remove(archive);
    return orvtest::runTool("zip", {"-qj", archive, source + QLatin1Char('/') + name}).rc == 0 ? archive : QString();
}

}  // namespace

// Every writer that replaces a file: with no room for the new content the
// call fails, the old file stays whole and no temporary file is left; once
// there is room again the same call succeeds.
TEST_F(ReplacementFile, AFullDiskKeepsTheOldFile)
{
    const QByteArray fits(20000, 'n');
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    struct Case {
        const char* writer;
        QString directory;
        QString file;
        bool fill;  // else the new content alone is larger than the disk
        std::function<bool()> write;
        QByteArray written;
    };
    const QString archive = archiveWith("component.bin", fits);
    ASSERT_FALSE(archive.isEmpty());
    const QByteArray huge(204800, 'h');
    const QList<Case> cases = {
        {"writeFileText, larger than the disk", kDisk, "target", false,
         [&] { return CGlobal::writeFileText(QString::fromLatin1(huge), kDisk + "/target"); }, huge},
        {"writeFileText, disk full", kDisk, "target", true,
         [&] { return CGlobal::writeFileText(QString::fromLatin1(fits), kDisk + "/target"); }, fits},
        {"pid file, disk full", "/run", "orvd.pid", true, [] { return CGlobal::writeLinuxServicePidToFile(); }, pid},
        {"zip entry, disk full", kDisk, "component.bin", true, [&] { return CGlobal::extractZip(archive, kDisk) == 0; },
         fits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        ASSERT_TRUE(orvtest::mountSmallDisk(c.directory));
        const QString target = c.directory + "/" + c.file;
        const QByteArray old(10000, 'o');
        ASSERT_TRUE(orvtest::writeTextFile(target, old));
        if (c.fill) {
            ASSERT_TRUE(orvtest::fillDisk(c.directory));
        }
        const QStringList before = entries(c.directory);

        EXPECT_FALSE(c.write());
        EXPECT_EQ(orvtest::readTextFile(target), old);
        EXPECT_EQ(entries(c.directory), before);

        if (!c.fill)
            continue;
        ASSERT_TRUE(QFile::remove(c.directory + "/filler"));
        EXPECT_TRUE(c.write());
        EXPECT_EQ(orvtest::readTextFile(target), c.written);
        EXPECT_EQ(entries(c.directory), QStringList{c.file});
    }
}

TEST_F(ReplacementFile, KeepsTheModeAndReplacesTheTargetOfALink)
{
    ASSERT_TRUE(orvtest::writeTextFile(kDisk + "/real", "old"));
    ASSERT_TRUE(QFile::setPermissions(kDisk + "/real", QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link(kDisk + "/real", kDisk + "/link"));
    ASSERT_TRUE(CReplacementFile::replace(kDisk + "/link", "new"));
    EXPECT_TRUE(QFileInfo(kDisk + "/link").isSymLink());
    EXPECT_EQ(orvtest::readTextFile(kDisk + "/real"), QByteArray("new"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(kDisk + "/real").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(CReplacementFile::replace(kDisk + "/no/such/dir/file", "x"));
}

// A link that another user could have placed, itself or in its folder, is
// not followed: the write fails and what it led to stays as it was.
TEST_F(ReplacementFile, ALinkAnotherUserCouldPlaceIsNotFollowed)
{
    const QString victim = QStringLiteral("/etc/orv-victim");
    const struct {
        const char* name;
        const char* link;
        const char* plant;  // run as the other user first
        mode_t folderMode;  // of the link's folder when root made it; 0: made by the plant
    } cases[] = {
        {"the other user's link in a sticky folder", "/tmp/out.dat", "ln -s /etc/orv-victim /tmp/out.dat", 0},
        {"root's link in the other user's folder", "/tmp/other/out.dat", "mkdir -m 755 /tmp/other", 0},
        {"root's link in a folder others may write", "/opt/orv/tmp/open/out.dat", "", 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(orvtest::writeTextFile(victim, "root's own"));
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const QString link = QString::fromLatin1(c.link);
        ASSERT_EQ(orvtest::runAsOtherUser(QString::fromLatin1(c.plant)), 0);
        if (c.folderMode) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
            ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(link).absolutePath()).constData(), c.folderMode), 0);
        }
        if (!QFileInfo(link).isSymLink()) {
            ASSERT_TRUE(QFile::link(victim, link));
        }
        const QStringList before = entries(QFileInfo(link).absolutePath());
        EXPECT_FALSE(CReplacementFile::replace(link, "inventory"));
        EXPECT_FALSE(CGlobal::writeFileText(QStringLiteral("inventory"), link));
        EXPECT_EQ(orvtest::readTextFile(victim), QByteArray("root's own"));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(entries(QFileInfo(link).absolutePath()), before);
        // The logger wraps long records at a blank.
        EXPECT_TRUE(orvtest::programLog().remove(' ').contains(
            QStringLiteral("The link %1 is not followed").arg(link).remove(' ')));
    }
}
