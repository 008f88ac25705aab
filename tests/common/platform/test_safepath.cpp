// The safe-directory and staging-directory checks and the files written
// anew, against folders, links and files made by root and by another local
// user in the sandbox.
#include "cryptotesthelpers.h"
#include "direntries.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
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

using orvtest::entries;
using orvtest::modeOf;

const QString kWork = QStringLiteral("/opt/orv/tmp/paths");
const QString kMarker = QStringLiteral(".orvstaging");

class SafePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::startProgramLog();
        QDir(kWork).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kWork));
    }
    void TearDown() override { QDir::setCurrent(QStringLiteral("/")); }

    static void makeDir(const QString& path, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    static void makeLink(const QString& target, const QString& link) { ASSERT_TRUE(QFile::link(target, link)); }
};

}  // namespace

TEST_F(SafePath, OwnersAndWriteAccessOfThePathAndEveryFolderAbove)
{
    makeDir(kWork + "/safe", 0755);
    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/safe/file", "x"));
    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/safe/open-file", "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(kWork + "/safe/open-file").constData(), 0666), 0);
    makeDir(kWork + "/open", 0777);
    makeDir(kWork + "/open/inner", 0700);
    makeDir(kWork + "/group", 0775);
    makeDir(kWork + "/sticky", 01777);
    makeDir(kWork + "/sticky/inner", 0700);
    makeDir("/tmp/root-made", 0700);
    makeLink(kWork + "/safe", kWork + "/to-safe");
    makeLink("safe/file", kWork + "/relative-link");
    makeLink(kWork + "/open", kWork + "/to-open");
    makeLink("/tmp/root-made", kWork + "/to-tmp-folder");
    makeLink(kWork + "/to-safe", kWork + "/chain");
    makeLink(kWork + "/loop", kWork + "/loop");
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/other-made && ln -s /opt/orv/tmp /tmp/other-link"), 0);

    const struct {
        const char* path;
        bool safe;
        const char* why;  // part of the reason when refused
    } cases[] = {
        {"/", true, ""},
        {"/opt/orv/tmp/paths/safe", true, ""},
        {"/opt/orv/tmp/paths/safe/file", true, ""},
        {"/opt/orv/tmp/paths/safe/open-file", false, "open-file can be written by other users"},
        {"/opt/orv/tmp/paths/open", false, "/opt/orv/tmp/paths/open can be written by other users"},
        {"/opt/orv/tmp/paths/open/inner", false, "/opt/orv/tmp/paths/open can be written by other users"},
        {"/opt/orv/tmp/paths/group", false, "can be written by other users"},
        // A sticky folder of root's only above the path, never as the path.
        {"/tmp", false, "/tmp can be written by other users"},
        {"/tmp/root-made", true, ""},
        {"/opt/orv/tmp/paths/sticky/inner", true, ""},
        {"/tmp/other-made", false, "/tmp/other-made belongs to user 65534"},
        {"/tmp/other-made/x", false, "/tmp/other-made belongs to user 65534"},
        {"/opt/orv/tmp/paths/missing", false, "/opt/orv/tmp/paths/missing: No such file or directory"},
        // Links count as where they lead, and by who made them.
        {"/opt/orv/tmp/paths/to-safe", true, ""},
        {"/opt/orv/tmp/paths/chain/file", true, ""},
        {"/opt/orv/tmp/paths/relative-link", true, ""},
        {"/opt/orv/tmp/paths/to-open", false, "/opt/orv/tmp/paths/open can be written by other users"},
        {"/tmp/other-link", false, "/tmp/other-link belongs to user 65534"},
        {"/opt/orv/tmp/paths/loop", false, "the link /opt/orv/tmp/paths/loop cannot be followed"},
        // ".." leaves the folder a link led to, not the link's own.
        {"/opt/orv/tmp/paths/to-tmp-folder/..", false, "/tmp can be written by other users"},
        {"/opt/orv/tmp/paths/safe/../open", false, "open can be written by other users"},
        {"/opt/orv/tmp/paths/./safe/", true, ""},
        {"", false, "no path given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QString why;
        EXPECT_EQ(CGlobal::isSafePath(QString::fromLatin1(c.path), &why), c.safe) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.safe);
    }
    // A relative path counts from the current folder.
    ASSERT_TRUE(QDir::setCurrent(kWork));
    EXPECT_TRUE(CGlobal::isSafePath(QStringLiteral("safe")));
    EXPECT_FALSE(CGlobal::isSafePath(QStringLiteral("open")));
}

TEST_F(SafePath, StagingDirectoriesAreOursOrRefused)
{
    struct Case {
        const char* name;
        QString path;
        bool create;
        std::function<void()> prepare;
        bool accepted;
        const char* why;  // part of the reason when refused
        unsigned mode;  // of the folder afterwards; 0: not looked at
        QStringList entries;  // of the folder afterwards, when accepted
    };
    const QString stage = kWork + "/stage";
    const QList<Case> cases = {
        {"a new folder", stage, true, [] {}, true, "", 0700, {kMarker}},
        {"new folders above it too", kWork + "/a/b/stage", true, [] {}, true, "", 0700, {kMarker}},
        {"a missing folder without create", stage, false, [] {}, false, "it does not exist", 0, {}},
        {"an empty folder", stage, false, [&] { makeDir(stage, 0755); }, true, "", 0755, {kMarker}},
        {"ours, others may write",
         stage,
         false,
         [&] {
             makeDir(stage, 0777);
             ASSERT_TRUE(orvtest::writeTextFile(stage + "/" + kMarker, ""));
             ASSERT_TRUE(orvtest::writeTextFile(stage + "/pkg.zip", "p"));
         },
         true,
         "",
         0755,
         {kMarker, "pkg.zip"}},
        {"not ours, others may write",
         stage,
         false,
         [&] { makeDir(stage, 0777); },
         false,
         "can be written by other users and was not made by ORV",
         0777,
         {}},
        {"not ours and not empty",
         stage,
         false,
         [&] { ASSERT_TRUE(orvtest::writeTextFile(stage + "/notes.txt", "n")); },
         false,
         "holds files and was not made by ORV",
         0,
         {}},
        {"a default staging folder of an earlier version",
         "/opt/orv/tmp/stagingdirectory",
         false,
         [] { ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/stagingdirectory/old.zip", "o")); },
         true,
         "",
         0,
         {kMarker, "old.zip"}},
        {"made by another user",
         "/tmp/stagingdirectory",
         true,
         [] { ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/stagingdirectory"), 0); },
         false,
         "/tmp/stagingdirectory belongs to user 65534",
         0,
         {}},
        {"below a folder of another user",
         "/tmp/other/stage",
         true,
         [] { ASSERT_EQ(orvtest::runAsOtherUser("mkdir -m 755 /tmp/other"), 0); },
         false,
         "/tmp/other belongs to user 65534",
         0,
         {}},
        {"below a folder others may write",
         kWork + "/open/stage",
         true,
         [&] { makeDir(kWork + "/open", 0777); },
         false,
         "/opt/orv/tmp/paths/open can be written by other users",
         0,
         {}},
        {"a link",
         stage,
         false,
         [&] {
             makeDir(kWork + "/real", 0700);
             makeLink(kWork + "/real", stage);
         },
         false,
         "/opt/orv/tmp/paths/stage is a link",
         0,
         {}},
        {"a link above it",
         kWork + "/linked/stage",
         true,
         [&] {
             makeDir(kWork + "/real", 0700);
             makeLink(kWork + "/real", kWork + "/linked");
         },
         false,
         "/opt/orv/tmp/paths/linked is a link",
         0,
         {}},
        {"a file",
         stage,
         true,
         [&] { ASSERT_TRUE(orvtest::writeTextFile(stage, "f")); },
         false,
         "/opt/orv/tmp/paths/stage is not a folder",
         0,
         {}},
        {"relative", "tmp/stage", true, [] {}, false, "not an absolute path in canonical form", 0, {}},
        {"not canonical", kWork + "/./stage/", true, [] {}, false, "not an absolute path in canonical form", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kWork).removeRecursively();
        QDir("/opt/orv/tmp/stagingdirectory").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kWork));
        c.prepare();
        const int from = orvtest::programLog().size();
        QString why;
        EXPECT_EQ(CGlobal::checkStagingDirectory(c.path, c.create, &why), c.accepted) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << why.toStdString();
        // The logger wraps long records at a blank.
        const QString logged = orvtest::programLog().mid(from).remove(QLatin1Char(' '));
        const QString refusal = QStringLiteral("The staging directory %1 is refused: ").arg(c.path) + why +
                                QStringLiteral(". Set StagingDirectory to a new or empty folder");
        EXPECT_EQ(logged.contains(QString(refusal).remove(QLatin1Char(' '))), !c.accepted) << logged.toStdString();
        if (c.mode) {
            EXPECT_EQ(modeOf(c.path), c.mode);
        }
        if (c.accepted) {
            EXPECT_EQ(entries(c.path), c.entries);
            EXPECT_TRUE(CGlobal::isSafePath(c.path));
        }
    }
    QDir("/tmp/stagingdirectory").removeRecursively();
}

TEST_F(SafePath, FoldersOfTheSystemAndOfTheProgramAreNeverStaging)
{
    for (const char* path : {"/", "/tmp", "/etc", "/opt", "/opt/orv", "/opt/orv/bin", "/opt/orv/data", "/opt/orv/tmp",
                             "/opt/orv/vital", "/opt/orv/config"}) {
        SCOPED_TRACE(path);
        QString why;
        EXPECT_FALSE(CGlobal::checkStagingDirectory(QString::fromLatin1(path), true, &why));
        EXPECT_EQ(why, QStringLiteral("it is a folder of the system or of ORV itself"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(path) + "/" + kMarker));
    }
    // Below them is another matter.
    EXPECT_TRUE(CGlobal::checkStagingDirectory(QStringLiteral("/opt/orv/tmp/stagingdirectory"), true));
    EXPECT_TRUE(CGlobal::checkStagingDirectory(QStringLiteral("/var/tmp/orv/stagingdirectory"), true));
    EXPECT_EQ(modeOf("/var/tmp/orv"), 0700u);
}

TEST_F(SafePath, NewFilesReplaceOnlyWhatIsTheFoldersOwn)
{
    const QString target = kWork + "/inventory.json";
    const QString outside = kWork + "/elsewhere/victim";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool written;
    };
    const QList<Case> cases = {
        {"nothing there", [] {}, true},
        {"a stale file", [&] { ASSERT_TRUE(orvtest::writeTextFile(target, "stale content")); }, true},
        {"a link to another name of the folder",
         [&] {
             ASSERT_TRUE(orvtest::writeTextFile(kWork + "/sibling", "sibling"));
             makeLink("sibling", target);
         },
         true},
        {"a link that leads elsewhere", [&] { makeLink(outside, target); }, false},
        {"a relative link out of the folder", [&] { makeLink("elsewhere/victim", target); }, false},
        {"a dangling link", [&] { makeLink(kWork + "/elsewhere/new", target); }, false},
        {"a folder", [&] { makeDir(target, 0755); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kWork).removeRecursively();
        ASSERT_TRUE(orvtest::writeTextFile(outside, "victim"));
        c.prepare();
        const QStringList before = entries(kWork);
        ::umask(0);
        EXPECT_EQ(CGlobal::writeNewFile(target, "{\"new\": 1}"), c.written);
        ::umask(022);
        EXPECT_EQ(orvtest::readTextFile(outside), QByteArray("victim"));
        EXPECT_FALSE(QFileInfo::exists(kWork + "/elsewhere/new"));
        if (c.written) {
            EXPECT_FALSE(QFileInfo(target).isSymLink());
            EXPECT_EQ(orvtest::readTextFile(target), QByteArray("{\"new\": 1}"));
            EXPECT_EQ(modeOf(target), 0600u);
            if (QFileInfo::exists(kWork + "/sibling")) {
                EXPECT_EQ(orvtest::readTextFile(kWork + "/sibling"), QByteArray("sibling"));
            }
        } else {
            EXPECT_EQ(entries(kWork), before);
        }
    }
    EXPECT_FALSE(CGlobal::writeNewFile(kWork + "/no/such/folder/file", "x"));
    EXPECT_TRUE(CGlobal::writeNewFile(kWork + "/world.txt", "w", 0644));
    EXPECT_EQ(modeOf(kWork + "/world.txt"), 0644u);
}

// Emptying a staging directory removes links as links, whatever they lead
// to, and keeps the marker; a mount inside stops it.
TEST_F(SafePath, ClearingAStagingDirectoryFollowsNoLink)
{
    const QString stage = kWork + "/stage";
    const QString outside = kWork + "/outside";
    ASSERT_TRUE(orvtest::writeTextFile(outside + "/victim.txt", "victim"));
    ASSERT_TRUE(CGlobal::checkStagingDirectory(stage, true));
    ASSERT_TRUE(orvtest::writeTextFile(stage + "/x64/lib/libengine.so", "engine"));
    ASSERT_TRUE(orvtest::writeTextFile(stage + "/.hidden", "hidden"));
    makeLink(outside, stage + "/folder-link");
    makeLink(outside + "/victim.txt", stage + "/file-link");
    makeLink(outside, stage + "/x64/inner-link");
    makeLink(stage + "/nowhere", stage + "/dangling");
    makeDir(stage + "/x64/locked", 0);

    EXPECT_TRUE(CGlobal::clearStagingDirectory(stage));
    EXPECT_EQ(entries(stage), QStringList{kMarker});
    EXPECT_EQ(entries(outside), QStringList{"victim.txt"});
    EXPECT_EQ(orvtest::readTextFile(outside + "/victim.txt"), QByteArray("victim"));
    EXPECT_TRUE(CGlobal::clearStagingDirectory(stage));  // already empty

    // The folder itself is entered without following a link.
    makeLink(outside, kWork + "/stage-link");
    EXPECT_FALSE(CGlobal::clearStagingDirectory(kWork + "/stage-link"));
    EXPECT_FALSE(CGlobal::clearStagingDirectory("stage"));
    EXPECT_EQ(entries(outside), QStringList{"victim.txt"});

    // A disk mounted inside cannot go.
    ASSERT_TRUE(orvtest::mountSmallDisk(stage + "/mounted"));
    ASSERT_TRUE(orvtest::writeTextFile(stage + "/mounted/on-disk.txt", "kept"));
    EXPECT_FALSE(CGlobal::clearStagingDirectory(stage));
    EXPECT_TRUE(QFileInfo(stage + "/mounted").isDir());
    EXPECT_TRUE(QFileInfo::exists(kWork + "/stage/" + kMarker));
}

TEST(PlainFileName, OnlyOneNameWithoutControlsIsPlain)
{
    const struct {
        QString name;
        bool plain;
    } cases[] = {
        {QStringLiteral("sd.rpm"), true},
        {QStringLiteral("Foo Bar-1.2_x86.tsexe"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("*"), true},  // literal: callers never use it as a pattern
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../../etc/shadow"), false},
        {QStringLiteral("/etc/shadow"), false},
        {QStringLiteral("a/"), false},
        {QStringLiteral("a\nb.rpm"), false},
        {QString::fromLatin1("a\0b", 3), false},
        {QStringLiteral("a\u0085b"), false},
        {QStringLiteral("x\u001b[2J.rpm"), false},
        {QString(255, QLatin1Char('a')), true},
        {QString(256, QLatin1Char('a')), false},
        {QString(10000, QLatin1Char('a')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(CGlobal::isPlainFileName(c.name), c.plain);
    }
}
