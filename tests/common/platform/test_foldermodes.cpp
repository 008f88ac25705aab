// Folders the media, copy and path helpers make: exactly 0700 and root's (or
// the test's own user's) whatever the umask, and never through a link put at
// their name.
#include "cryptotesthelpers.h"
#include "orv/globalfiles.h"
#include "orv/globalmedia.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs with a umask of 0, so a new folder keeps exactly the mode the code asked for. A folder made
// with the usual 0777 would show up as 0777, with nothing masked out to hide it. The umask belongs
// to the whole process and is put back afterwards.
class FolderModes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::startProgramLog();
        orvtest::clearToolJournal();
        m_umask = ::umask(0);
    }
    void TearDown() override { ::umask(m_umask); }

private:
    // TearDown also runs when SetUp was left early, and then sets this default.
    mode_t m_umask = 022;
};

// The defaults describe nothing found, so a path that cannot be examined fails the folder check.
struct Made {
    mode_t mode = 0;
    uid_t owner = 0;
    bool folder = false;
};

Made statOf(const QString& path)
{
    struct stat status {};
    Made made;
    // lstat reports a link as a link, where stat would describe the folder it leads to. The mask
    // 07777 keeps the set-id and sticky bits, so these would also fail the comparison with 0700.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        made.mode = status.st_mode & 07777;
        made.owner = status.st_uid;
        made.folder = S_ISDIR(status.st_mode);
    }
    return made;
}

}  // namespace

TEST_F(FolderModes, EveryFolderMadeIsExactlyTheModeUnderUmaskZero)
{
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/src/a.zip", "a"));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/src/sub/b.zip", "b"));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/disc.iso", "ISO"));
    struct Case {
        const char* name;
        std::function<bool()> make;
        QStringList folders;
    };
    // The starting state decides which folders count as made here: /media exists and is not
    // checked, while /mnt/orviso has to be created on the way and is.
    ASSERT_TRUE(QFileInfo("/media").isDir() && !QFileInfo::exists("/mnt/orviso"));
    const QList<Case> cases{
        {"the virtual media's mount point",
         [] { return CGlobal::mountVirtualMedia("/dev/sr1") == 0; },
         {"/media/zqorvvmediaiso"}},
        {"an image's mount point",
         [] { return CGlobal::mountIsoImage("/tmp/disc.iso", "/mnt/orviso/disc") == 0; },
         {"/mnt/orviso", "/mnt/orviso/disc"}},
        {"a copy's target and its subfolders",
         [] {
             return CGlobal::copyDirectoryWithExclusions("/tmp/src", "/tmp/dst", {"*.zip"}, true, false, false, {}, 0);
         },
         {"/tmp/dst", "/tmp/dst/sub"}},
        {"a path under the install root",
         [] { return CGlobal::makePath(QDir("/opt/orv/tmp/p/q"), "/opt/orv/tmp/p/q"); },
         {"/opt/orv/tmp/p", "/opt/orv/tmp/p/q"}},
        {"a path elsewhere", [] { return CGlobal::makePath(QDir("/tmp"), "/tmp/m/n"); }, {"/tmp/m", "/tmp/m/n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        // Parents made along the way are held to the same mode as the last folder, for example
        // /opt/orv/tmp/p above q.
        for (const QString& folder : c.folders) {
            SCOPED_TRACE(folder.toStdString());
            const Made made = statOf(folder);
            EXPECT_TRUE(made.folder);
            EXPECT_EQ(made.mode, mode_t(0700));
            EXPECT_EQ(made.owner, ::geteuid());
        }
    }
}

TEST_F(FolderModes, ALinkAtTheNameIsNeverMountedOnOrCopiedInto)
{
    ASSERT_TRUE(QDir().mkpath("/tmp/elsewhere"));
    ASSERT_TRUE(QDir().mkpath("/media"));
    // The mount point's name is already taken by a link to an existing folder, so a check that
    // followed links would accept it.
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", "/media/zqorvvmediaiso"));
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr1"), 1);
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", "/tmp/isolink"));
    EXPECT_EQ(CGlobal::mountIsoImage("/tmp/disc.iso", "/tmp/isolink"), 1);
    EXPECT_TRUE(orvtest::toolJournal().isEmpty());  // mount never ran

    ASSERT_TRUE(orvtest::writeTextFile("/tmp/src/a.zip", "a"));
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", "/tmp/dst"));
    EXPECT_FALSE(CGlobal::copyDirectoryWithExclusions("/tmp/src", "/tmp/dst", {"*.zip"}, false, false, false, {}, 0));
    // The copy must fail before anything is written, since a file put into /tmp/dst would land
    // here.
    EXPECT_TRUE(QDir("/tmp/elsewhere").isEmpty());
}
