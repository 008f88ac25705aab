// Owner-only files replaced whole: their mode and their directory's whatever
// the umask and the old file say, links at either place, and failures at
// each step keeping the old file.
#include "direntries.h"
#include "orv/privatefile.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using orvtest::entries;
using orvtest::modeOf;

// No test finds this directory ready made: SetUp removes it, and each test then builds the
// directory, link or mount it needs at this path.
const QString kDir = QStringLiteral("/opt/orv/tmp/private");
const QString kFile = kDir + QStringLiteral("/secret");

class PrivateFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        QDir(kDir).removeRecursively();
    }
    // The umask belongs to the whole process, so it is put back here for the tests that follow,
    // however this one ended.
    void TearDown() override { ::umask(022); }
};

}  // namespace

TEST_F(PrivateFile, OwnerOnlyWhateverTheUmaskTheOldFileOrTheDirectory)
{
    struct Case {
        const char* name;
        mode_t umask;
        // A plain int, because mode_t could not hold the -1 that stands for nothing there.
        int directoryMode;  // -1: no directory yet
        int oldFileMode;  // -1: no old file
    } const cases[] = {
        {"new directory, umask 0", 0, -1, -1},
        {"open directory, readable old file", 022, 0755, 0644},
        {"everyone's directory, umask 0", 0, 0777, 0666},
        {"umask that takes the owner's bits", 0777, 0700, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kDir).removeRecursively();
        if (c.directoryMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(kDir));
            // The mode is set by chmod, since what mkpath creates depends on the umask in force.
            ASSERT_EQ(::chmod(QFile::encodeName(kDir).constData(), mode_t(c.directoryMode)), 0);
        }
        if (c.oldFileMode >= 0) {
            ASSERT_TRUE(orvtest::writeTextFile(kFile, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(kFile).constData(), mode_t(c.oldFileMode)), 0);
        }
        ::umask(c.umask);
        // The odd umask covers this call alone; the helpers before and after it run under 022.
        EXPECT_TRUE(CPrivateFile::write(kFile, "new"));
        ::umask(022);
        EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("new"));
        // Creating the file with 0600 would not be enough: under umask 0777 that leaves 0600 &
        // ~0777 = 0, so the mode has to be set apart from the umask. The old file's 0644 or 0666
        // must not carry over either.
        EXPECT_EQ(modeOf(kFile), 0600u);
        // A directory that was there before is narrowed too, for example from 0777 to 0700.
        EXPECT_EQ(modeOf(kDir), 0700u);
        EXPECT_EQ(entries(kDir), QStringList{"secret"});
    }
}

TEST_F(PrivateFile, ALinkAtTheFileIsReplacedNeverFollowed)
{
    const QString target = QStringLiteral("/opt/orv/tmp/elsewhere");
    const QString dangling = QStringLiteral("/opt/orv/tmp/nothing-here");
    ASSERT_TRUE(orvtest::writeTextFile(target, "theirs"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    // The dangling link matters on its own: opening it for creation would make a new file at the
    // place it names.
    for (const QString& linkTo : {target, dangling}) {
        SCOPED_TRACE(linkTo.toStdString());
        QDir(kDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kDir));
        ASSERT_TRUE(QFile::link(linkTo, kFile));
        EXPECT_TRUE(CPrivateFile::write(kFile, "mine"));
        EXPECT_FALSE(QFileInfo(kFile).isSymLink());
        EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("mine"));
        EXPECT_EQ(modeOf(kFile), 0600u);
    }
    EXPECT_EQ(orvtest::readTextFile(target), QByteArray("theirs"));
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_FALSE(QFileInfo::exists(dangling));
}

TEST_F(PrivateFile, ALinkedDirectoryIsRefusedAndKeepsItsMode)
{
    const QString real = QStringLiteral("/opt/orv/tmp/realdir");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(real, kDir));
    // An object is used here instead of the static write, so that error() can be asked after the
    // refusal.
    CPrivateFile file(kFile);
    EXPECT_FALSE(file.stage("x"));
    EXPECT_NE(file.error(), 0);
    EXPECT_TRUE(entries(real).isEmpty());
    EXPECT_EQ(modeOf(real), 0755u);
}

// Staged content takes the file's place only at commit; a disk too full for
// it, or a stage given up, keeps the old file and leaves nothing beside it.
TEST_F(PrivateFile, OnlyACommitReplacesTheOldFile)
{
    ASSERT_TRUE(orvtest::mountSmallDisk(kDir));
    ASSERT_TRUE(CPrivateFile::write(kFile, "old"));
    {
        // The inner scope ends without a commit, so the destructor has to drop the staged content.
        CPrivateFile file(kFile);
        ASSERT_TRUE(file.stage("staged"));
        EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("old"));
        // The two entries are the old file and the staged content waiting beside it.
        EXPECT_EQ(entries(kDir).size(), 2);
    }
    EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("old"));
    EXPECT_EQ(entries(kDir), QStringList{"secret"});

    ASSERT_TRUE(orvtest::fillDisk(kDir));
    CPrivateFile full(kFile);
    EXPECT_FALSE(full.stage(QByteArray(8192, 'n')));
    EXPECT_EQ(full.error(), ENOSPC);
    // A commit after a failed stage must fail as well, or incomplete content could replace the old
    // file.
    EXPECT_FALSE(full.commit());
    EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("old"));
    // The object is still alive here, so the failed calls themselves must have cleaned up, not its
    // destructor.
    EXPECT_EQ(entries(kDir), QStringList({"filler", "secret"}));

    // Removing the filler makes room again, and the same path can then be replaced.
    ASSERT_TRUE(QFile::remove(kDir + "/filler"));
    CPrivateFile file(kFile);
    ASSERT_TRUE(file.stage("new"));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(orvtest::readTextFile(kFile), QByteArray("new"));
    EXPECT_EQ(entries(kDir), QStringList{"secret"});
}
