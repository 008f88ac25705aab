// The virtual DVD lookup over fixture cdrom and block-device files, and
// mounting through the fake mount and umount tools.
#include "cryptotesthelpers.h"
#include "orv/globalmedia.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// mountVirtualMedia() takes only the device and chooses this folder itself, so the tests have to
// know it.
const QString kMountPoint = "/media/zqorvvmediaiso";

QString media(const QString& name)
{
    return orvtest::testDataDir() + "/media/" + name;
}

class Media : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::startProgramLog();
        // Journal entries are checked by position and number, so calls made before the test must
        // not be among them.
        orvtest::clearToolJournal();
    }
};

}  // namespace

TEST_F(Media, CdromDrivesFromTheInformationFile)
{
    // Hides the real folder behind an empty one that can be written to, so the information file is
    // first absent and then supplied by the test.
    ASSERT_TRUE(orvtest::overlay("/proc/sys/dev", QString()));
    QStringList drives{"kept"};
    CGlobal::findCdromDevices(drives);  // no information file
    EXPECT_EQ(drives, QStringList{"kept"});
    EXPECT_FALSE(orvtest::programLog().contains("Searching file"));

    ASSERT_TRUE(orvtest::writeTextFile("/proc/sys/dev/cdrom/info", orvtest::readTextFile(media("cdrom/info"))));
    CGlobal::findCdromDevices(drives);
    // A file that can be read replaces the list, so "kept" is gone, whereas the absent file above
    // left it alone.
    EXPECT_EQ(drives, (QStringList{"sr1", "sr0"}));
    EXPECT_TRUE(orvtest::programLog().contains("Found [2] number of CDROm devices"));

    ASSERT_TRUE(orvtest::writeTextFile("/proc/sys/dev/cdrom/info", orvtest::readTextFile(media("cdrom-nodrive/info"))));
    CGlobal::findCdromDevices(drives);
    // A file that names no drive still gives one entry, an empty name, and it is counted as 1. A
    // caller cannot take a filled list as proof of a drive.
    EXPECT_EQ(drives, QStringList{""});
    EXPECT_TRUE(orvtest::programLog().contains("Found [1] number of CDROm devices"));
}

TEST_F(Media, VirtualDvdIsKnownByVendorAndModel)
{
    ASSERT_TRUE(orvtest::overlay("/sys/block", media("sys-block")));
    struct Case {
        QString drive;
        int rc;
        QString result;
    };
    const QList<Case> cases = {
        {"sr1", 0, "/dev/sr1"},  // "Vmo" padded with blanks
        {"sr3", 0, "/dev/sr3"},  // "BMC"
        {"sr0", 1, "sr0"},  // a local drive
        {"sr2", 1, "sr2"},  // more after the model name
        {"sr4", 1, "sr4"},  // vendor in the wrong case
        {"sr9", 1, "sr9"},  // no such drive
    };
    for (const Case& c : cases) {
        // The argument is both input and output: "sr1" goes in and "/dev/sr1" comes out on a
        // match, and otherwise the name stays as it was. A copy keeps the case's own name for the
        // messages.
        QString device = c.drive;
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(device), c.rc) << c.drive.toStdString();
        EXPECT_EQ(device, c.result);
    }
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("Found Vmo virtual media created device at /dev/sr1"));
    EXPECT_TRUE(log.contains("Mounted devices does not match Vmo virtual media"));
    EXPECT_TRUE(log.contains("CDROM device sr0 vendor ATA model QEMU DVD-ROM"));
}

TEST_F(Media, MountAndUnmountTheVirtualMedia)
{
    // The fake mount tool fills the mount point from this tree, which is how the file can be read
    // back below.
    orvtest::writeTextFile("/tmp/orv-fake/mount.tree/sp/BaselineDB.pdb", "baseline");
    ASSERT_EQ(CGlobal::mountVirtualMedia("/dev/sr1"), 0);
    EXPECT_EQ(orvtest::readTextFile(kMountPoint + "/sp/BaselineDB.pdb"), QByteArray("baseline"));

    ASSERT_TRUE(CGlobal::unmountVirtualMedia(kMountPoint));
    EXPECT_FALSE(QFileInfo::exists(kMountPoint));
    EXPECT_FALSE(QFileInfo::exists("/media"));  // the mount point was its only entry
    const QList<QStringList> calls = orvtest::toolJournal();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0), (QStringList{"mount", "-o", "ro,nosuid,nodev", "/dev/sr1", kMountPoint}));
    EXPECT_EQ(calls.at(1), (QStringList{"umount", kMountPoint}));
    const QString log = orvtest::programLog();
    EXPECT_TRUE(
        log.contains("Mounting virtual media using command [mount -o ro,nosuid,nodev /dev/sr1 /media/zqorvvmediaiso]"));
    EXPECT_TRUE(log.contains("Unmount command returned 0"));
}

TEST_F(Media, FailedMountAndUnmount)
{
    orvtest::setFakeAnswer("mount", "", 32, "mount: wrong fs type");
    // A failed mount command still gives 0, though the folder made for it is removed again. A
    // result of 1 is kept for a mount point that cannot be made, as further down.
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr7"), 0);  // the caller checks the mounted paths
    EXPECT_FALSE(QFileInfo::exists(kMountPoint));
    EXPECT_TRUE(orvtest::programLog().contains("Mount command failed with status [32]"));

    QDir().mkpath(kMountPoint);
    orvtest::setFakeAnswer("umount", "", 1, "umount: target is busy");
    // After a failed unmount the folder stays, as the media may still be mounted there.
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(kMountPoint));
    EXPECT_TRUE(QFileInfo(kMountPoint).isDir());

    // A mount point that cannot be made.
    ASSERT_TRUE(QDir().rmpath(kMountPoint));
    ASSERT_TRUE(orvtest::writeTextFile("/media", "a file in the way"));
    orvtest::clearToolJournal();
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr1"), 1);
    EXPECT_TRUE(orvtest::toolJournal().isEmpty());
    EXPECT_TRUE(orvtest::programLog().contains("Creating path [/media/zqorvvmediaiso] failed"));
}

TEST_F(Media, IsoPathsReachMountAsSingleArguments)
{
    // The name holds blanks, quotes and shell commands. It has to reach mount as one unchanged
    // argument; had a shell read it, the two touch commands would have left the files looked for
    // below.
    const QString iso = "/tmp/sp $(touch /tmp/pwned) `id`;touch /tmp/pwned2 &>/dev/null.iso";
    const QString mountPoint = "/media/iso 'x\"";
    orvtest::writeTextFile(iso, "ISO");
    ASSERT_EQ(CGlobal::mountIsoImage(iso, mountPoint), 0);
    EXPECT_EQ(orvtest::toolJournal().value(0), (QStringList{"mount", "-o", "loop", iso, mountPoint}));
    EXPECT_FALSE(QFileInfo::exists("/tmp/pwned"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/pwned2"));
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());

    orvtest::setFakeAnswer("mount", "", 1);
    // Unlike the virtual media, a failed image mount is reported as 1. Both folders made for it
    // are removed, but /media stays because the first mount point is still in it.
    EXPECT_EQ(CGlobal::mountIsoImage(iso, "/media/second/iso"), 1);
    EXPECT_FALSE(QFileInfo::exists("/media/second"));
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());  // the other one is left alone
}
