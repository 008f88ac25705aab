// Mounting a baseline image through the simulator's virtual DVD and the real
// adapter, with the host played by orvtest::HostMedia: the host's own mount,
// the controller's drive mounted by the program, the failures that eject the
// image again, the busy controller, the mount table and the USB media.
#include "hostmedia.h"
#include "media/isomounter.h"
#include "otheruser.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"
#include "toolrun.h"

#include "../rest/resttest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using orvtest::HostMedia;

namespace {

constexpr const char* kImageUrl = "http://depot.example/sp/baseline.iso";
const QString kMountPoint = QStringLiteral("/media/zqorvvmediaiso");

class IsoMounterTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        orvtest::clearToolJournal();
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
        host = std::make_unique<HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        host->watch(testClock);
    }
    void TearDown() override
    {
        host.reset();
        adapter.reset();
        RestTest::TearDown();
    }

    // A baseline tree: its package folder (or another) with a file and a
    // link to it.
    static QString makeTree(const QString& name, const QString& folder = QStringLiteral("packages"))
    {
        const QString tree = QStringLiteral("/tmp/images/") + name;
        EXPECT_TRUE(orvtest::writeTextFile(tree + "/" + folder + "/BaselineDB.pdb", "baseline db\n"));
        EXPECT_TRUE(QFile::link(QStringLiteral("BaselineDB.pdb"), tree + "/" + folder + "/current.pdb"));
        return tree;
    }
    static QString makeIso(const QString& tree)
    {
        const QString iso = tree + QStringLiteral(".iso");
        EXPECT_EQ(orvtest::runTool("xorriso", {"-as", "mkisofs", "-R", "-o", iso, tree}).rc, 0);
        return iso;
    }
    bool dvdInserted() const { return sim->mediaInserted("DVD"); }
    std::vector<int64_t> mediaWaits() const { return testClock->sleeps(CClock::Purpose::MediaWait); }
    static int calls(const QString& tool)
    {
        int n = 0;
        for (const QStringList& call : orvtest::toolJournal())
            n += call.value(0) == tool && call.size() > 1 ? 1 : 0;
        return n;
    }

    std::unique_ptr<CKOXAdapter> adapter;
    std::unique_ptr<HostMedia> host;
};

}  // namespace

// The controller's drive appears; the program mounts it, reads the image as
// it is (a link stays a link) and takes it all back on dismount.
TEST_F(IsoMounterTest, TheVirtualDriveIsMountedAndTakenBack)
{
    host->addImage(kImageUrl, makeIso(makeTree("sp")));
    CIsoMounter mounter(adapter.get());
    QStringList paths{"stale"};
    ASSERT_EQ(mounter.mountISO(kImageUrl, paths, "DVD"), 0) << logText().toStdString();
    EXPECT_EQ(paths, QStringList{kMountPoint});
    EXPECT_EQ(orvtest::readTextFile(kMountPoint + "/packages/BaselineDB.pdb"), QByteArray("baseline db\n"));
    EXPECT_EQ(QFileInfo(kMountPoint + "/packages/current.pdb").symLinkTarget(),
              kMountPoint + "/packages/BaselineDB.pdb");
    EXPECT_EQ(mediaWaits(), (std::vector<int64_t>{15000, 5000}));
    EXPECT_TRUE(
        orvtest::toolJournal().contains(QStringList{"mount", "-o", "ro,nosuid,nodev", "/dev/sr1", kMountPoint}));
    EXPECT_TRUE(dvdInserted());
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("Found Vmo virtual media created device at /dev/sr1"));
    EXPECT_TRUE(log.contains("Mounted /dev/sr1 at /media/zqorvvmediaiso successfully"));

    EXPECT_EQ(mounter.dismountISO("DVD"), 0);
    EXPECT_FALSE(dvdInserted());
    EXPECT_FALSE(QFileInfo::exists(kMountPoint));
    EXPECT_EQ(calls("umount"), 1);
    // The flag stays: a second dismount unmounts again.
    EXPECT_EQ(mounter.dismountISO("DVD"), 0);
    EXPECT_EQ(calls("umount"), 2);
    host->look();
    EXPECT_EQ(host->drives(), QStringList{"sr0"});
}

// What the host shows decides the outcome; every failure after the attach
// ejects the image again.
TEST_F(IsoMounterTest, WhatTheHostShowsDecidesTheOutcome)
{
    using S = HostMedia::Shows;
    const QString withPackages = makeTree("with-packages");
    const QString withZq = makeTree("with-zq", "zq/swpackages");
    const QString withoutPackages = makeTree("without-packages", "other");
    QFile::copy(makeIso(withPackages), "/tmp/images/cut.iso");
    QFile::resize("/tmp/images/cut.iso", 40000);
    orvtest::writeTextFile("/tmp/images/not-an.iso", QByteArray(300000, 'x'));
    const struct {
        const char* label;
        QList<S> shows;
        QString image;
        int result;
        QStringList paths;
        const char* file;  // below the last mount point
        const char* logged;
        bool mounts;  // the program ran mount on a drive
    } cases[] = {
        {"the host mounts packages",
         {S::HostMount},
         withPackages,
         0,
         {"/mnt/hostcd0"},
         "packages/BaselineDB.pdb",
         "Found a new path",
         false},
        {"the host mounts zq/swpackages",
         {S::HostMount},
         withZq,
         0,
         {"/mnt/hostcd0"},
         "zq/swpackages/BaselineDB.pdb",
         "Found a new path",
         false},
        {"a host mount without packages, then the drive",
         {S::HostMount, S::VirtualDrive},
         makeIso(withoutPackages),
         0,
         {"/mnt/hostcd0", kMountPoint},
         "other/BaselineDB.pdb",
         "No new mount points found",
         true},
        {"another drive first",
         {S::OtherDrive, S::VirtualDrive},
         makeIso(withPackages),
         0,
         {kMountPoint},
         "packages/BaselineDB.pdb",
         "Device sr1 is not an Vmo virtual device",
         true},
        {"nothing new", {}, withPackages, 1, {}, "", "No new Virtual DVD-ROM devices are created", false},
        {"no drive of the controller",
         {S::OtherDrive},
         withPackages,
         1,
         {},
         "",
         "Device sr1 is not an Vmo virtual device",
         false},
        {"an image that is no ISO",
         {S::VirtualDrive},
         "/tmp/images/not-an.iso",
         1,
         {},
         "",
         "Error while mounting the Vmo virtual device /dev/sr1 at /media/zqorvvmediaiso",
         true},
        {"a cut image",
         {S::VirtualDrive},
         "/tmp/images/cut.iso",
         1,
         {},
         "",
         "Mount command failed with status [32]",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host = std::make_unique<HostMedia>(*sim);
        host->watch(testClock);
        host->addImage(kImageUrl, c.image);
        host->setShows(c.shows);
        orvtest::clearToolJournal();
        const QByteArray before = logText();
        CIsoMounter mounter(adapter.get());
        QStringList paths;
        EXPECT_EQ(mounter.mountISO(kImageUrl, paths, "DVD"), c.result);
        const QByteArray log = logText().mid(before.size());
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(calls("mount") > 0, c.mounts);
        EXPECT_EQ(dvdInserted(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(paths, c.paths);
            EXPECT_EQ(orvtest::readTextFile(paths.last() + "/" + c.file), QByteArray("baseline db\n"));
            EXPECT_EQ(mounter.dismountISO("DVD"), 0);
            EXPECT_EQ(calls("umount"), c.mounts ? 1 : 0);
        } else {
            EXPECT_FALSE(QFileInfo::exists(kMountPoint));
        }
        host->look();
        EXPECT_EQ(host->drives(), QStringList{"sr0"});
        EXPECT_TRUE(host->hostMounts().isEmpty());
    }
}

// An image that no drive of the controller shows is ejected: it would hold
// the only connection, and the next insert would be refused as busy.
TEST_F(IsoMounterTest, AnImageNoDriveShowsLeavesTheConnectionFree)
{
    Json::Value state;
    state["virtual_media_limit"] = 1;
    sim->setState(state);
    host->addImage(kImageUrl, makeTree("sp"));
    host->setShows({HostMedia::Shows::OtherDrive});
    CIsoMounter mounter(adapter.get());
    QStringList paths;
    EXPECT_EQ(mounter.mountISO(kImageUrl, paths, "DVD"), 1);
    EXPECT_FALSE(dvdInserted());
    EXPECT_EQ(adapter->insertVirtualMedia("http://depot.example/config.img", "Floppy"), 0);
}

TEST_F(IsoMounterTest, ABusyControllerIsReportedWithoutWaiting)
{
    Json::Value state;
    state["virtual_media_limit"] = 1;
    sim->setState(state);
    ASSERT_EQ(adapter->insertVirtualMedia("http://depot.example/config.img", "Floppy"), 0);
    CIsoMounter mounter(adapter.get());
    QStringList paths;
    EXPECT_EQ(mounter.mountISO(kImageUrl, paths, "DVD"), RestResult::kConnectionLimit);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(mediaWaits().empty());
    EXPECT_TRUE(logText().contains("Vmo Virtual Media is busy\n"));
    EXPECT_FALSE(dvdInserted());
}

// /media that other users may write: a link planted there would take the
// mount anywhere, so nothing is mounted and the image goes back.
TEST_F(IsoMounterTest, AMountPointOthersCouldPlaceIsRefused)
{
    host->addImage(kImageUrl, makeIso(makeTree("sp")));
    ASSERT_TRUE(QDir().mkpath("/media"));
    ASSERT_EQ(::chmod("/media", 0777), 0);
    ASSERT_EQ(orvtest::runAsOtherUser("ln -s /etc /media/zqorvvmediaiso"), 0);
    CIsoMounter mounter(adapter.get());
    QStringList paths;
    EXPECT_EQ(mounter.mountISO(kImageUrl, paths, "DVD"), 1);
    EXPECT_EQ(calls("mount"), 0);
    EXPECT_FALSE(dvdInserted());
    EXPECT_TRUE(logText().contains("The virtual media is not mounted at /media/zqorvvmediaiso: /media can be written "
                                   "by other users"))
        << logText().toStdString();
}

// Each line is split at " on " and " type ": a mount point with blanks stays
// whole, the options may be missing, and a line of another form is skipped.
TEST_F(IsoMounterTest, TheMountTableGivesTheMountPointOfEachLine)
{
    orvtest::setFakeAnswer("mount", "/dev/sda1 on / type ext4 (rw)\r\nshort line\n\n"
                                    "/dev/sr0 on /media/cd type iso9660 (ro)\n"
                                    "a  b\n"
                                    "proc on /proc type proc (rw)\n"
                                    "/dev/sdb1 on /media/my disk type vfat (rw,uid=0)\n"
                                    "tmpfs on /mnt/x type tmpfs\n"
                                    "/dev/sdc1 on  type vfat (rw)\n");
    CIsoMounter mounter(adapter.get());
    QStringList paths{"kept"};
    int count = -1;
    mounter.getMountedPaths(count, paths);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(paths, (QStringList{"kept", "/", "/media/cd", "/proc", "/media/my disk", "/mnt/x"}));
    EXPECT_EQ(orvtest::toolJournal(), QList<QStringList>{{"mount"}});
}

// The USB media come from the same mount table, with no shell and no
// scratch file: a file planted in the working directory is left alone.
TEST_F(IsoMounterTest, UsbMediaFromTheMountTableWithoutAScratchFile)
{
    const QString work = QStringLiteral("/tmp/work");
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/victim", "untouched\n"));
    ASSERT_TRUE(QFile::link("/tmp/victim", work + "/output.txt"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    CIsoMounter mounter(adapter.get());

    QString mountPoint = "stale";
    EXPECT_EQ(mounter.getUsbMountPoints(mountPoint, {"installset.json"}), 0);
    EXPECT_TRUE(logText().contains("No mount points available for usb"));

    host->addUsbMount("/mnt/usb0");
    host->addUsbMount("/mnt/usb1");
    EXPECT_EQ(mounter.findFloppyDevice(), "/mnt/usb0 /mnt/usb1");
    EXPECT_EQ(mounter.getUsbMountPoints(mountPoint, {"installset.json"}), 1);
    EXPECT_EQ(mountPoint, "");
    ASSERT_TRUE(orvtest::writeTextFile("/mnt/usb1/installset.json", "{}"));
    ASSERT_TRUE(orvtest::writeTextFile("/mnt/usb0/other.json", "{}"));
    EXPECT_EQ(mounter.getUsbMountPoints(mountPoint, {"installset.json"}), 1);
    EXPECT_EQ(mountPoint, "/mnt/usb1");

    QDir::setCurrent(previous);
    EXPECT_EQ(orvtest::readTextFile("/tmp/victim"), QByteArray("untouched\n"));
    EXPECT_TRUE(QFileInfo(work + "/output.txt").isSymLink());
    for (const QStringList& call : orvtest::toolJournal())
        EXPECT_EQ(call, QStringList{"mount"});
}
