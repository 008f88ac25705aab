// Reading, writing, copying and removing files and trees.
#include "globalloggertest.h"
#include "orv/globalfiles.h"
#include "orv/globallogging.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kRoot = QStringLiteral("/opt/orv/tmp/files");

// Builds on the logger fixture because many tests here check the messages of the file helpers
// through logText().
class FilesTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        // A skip in the base only leaves the base method, so it has to be asked for here before a
        // folder is made.
        GlobalLoggerTest::SetUp();
        if (!IsSkipped())
            QDir().mkpath(kRoot);
    }
    static QString at(const QString& name) { return kRoot + "/" + name; }
    // A failed assertion returns from this helper only, not from the test that called it. Folders
    // in the name need no separate step: "t/sub/b" is written directly.
    static void put(const QString& name, const QByteArray& content = "x")
    {
        ASSERT_TRUE(orvtest::writeTextFile(at(name), content));
    }
};

// Lists a tree as relative paths, hidden entries included, each folder ahead of its own content,
// such as "sub", "sub/b.rpm". Names are sorted within a folder, so the result can be compared as a
// whole.
QStringList tree(const QString& dir)
{
    QStringList out;
    QDir d(dir);
    for (const QFileInfo& e : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        out << e.fileName();
        // isDir() is also true for a link to a folder. Without the second check the listing would
        // leave the tree through the link.
        if (e.isDir() && !e.isSymLink())
            for (const QString& sub : tree(e.filePath()))
                out << e.fileName() + "/" + sub;
    }
    return out;
}

}  // namespace

TEST_F(FilesTest, ReadingAndWriting)
{
    put("empty", "");
    char* buffer = nullptr;
    // Starts at a value the empty file cannot give, so the 0 below must have been written by the
    // call.
    unsigned int length = 99;
    ASSERT_EQ(CGlobal::readFileToBuffer(at("empty"), buffer, length), 0);
    // The reader hands out a malloc'd block that the caller has to free. The next read puts a new
    // block into buffer while this owner still holds the first, and reset() then takes over the
    // new one.
    CGlobal::MallocBlock<char> owned(buffer);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '\0');
    put("data", QByteArray("a\0b", 3));
    ASSERT_EQ(CGlobal::readFileToBuffer(at("data"), buffer, length), 0);
    owned.reset(buffer);
    // The length is 3 and leaves out the terminating NUL. Comparing one byte more shows that the
    // terminator is there, after a NUL inside the data that must not end the read.
    EXPECT_EQ(QByteArray(buffer, int(length) + 1), QByteArray("a\0b\0", 4));
    EXPECT_EQ(CGlobal::readFileToBuffer(at("missing"), buffer, length), 1);
    EXPECT_TRUE(logText().contains(":: Could not open the file " + at("missing").toUtf8() + "\n"));

    put("lines", "\n   \n a   b \n\tc\n");
    // Lines are added to what the list holds. Blank lines are dropped, outer blanks trimmed and
    // inner runs reduced to one, so " a   b " becomes "a b".
    QStringList lines{"kept"};
    EXPECT_EQ(CGlobal::readFileLines(at("lines"), lines), 0);
    EXPECT_EQ(lines, (QStringList{"kept", "a b", "c"}));
    put("blank", "  \n\n");
    lines.clear();
    // A file with nothing but blank lines is reported like one that cannot be read.
    EXPECT_EQ(CGlobal::readFileLines(at("blank"), lines), 1);
    EXPECT_TRUE(logText().contains(":: Failed to read file [" + at("blank").toUtf8() + "] or file is empty\n"));

    // Replacing a longer file leaves no tail; text ends at a NUL.
    put("out", "a much longer old content");
    EXPECT_TRUE(CGlobal::writeFileText(QString("new") + QChar(0) + "gone", at("out")));
    EXPECT_EQ(orvtest::readTextFile(at("out")), "new");
    QString text;
    EXPECT_TRUE(CGlobal::readFileText(text, at("out")));
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(CGlobal::readFileText(text, at("missing")));
    EXPECT_FALSE(CGlobal::writeFileText("x", at("no/such/dir/f")));
}

// Every file is opened once and judged on its descriptor: no device, pipe or
// folder, never more than the bound read whatever the size says, and a link
// refused when asked. A file of /proc (size 0) still reads.
TEST_F(FilesTest, BoundedReadsJudgeTheOpenFile)
{
    put("small", "a\r\nb\n");
    // One byte above the bound of 100 used below, so the same file passes at 101 and fails at 100.
    put("large", QByteArray(101, 'x'));
    ASSERT_TRUE(QFile::link("/dev/zero", at("zero")));
    ASSERT_TRUE(QFile::link(at("small"), at("link")));
    // An ordinary open for reading waits until someone opens a pipe for writing. No one does here,
    // so a reader that blocked would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at("folder")));
    const struct {
        const char* label;
        QString path;
        qint64 bound;
        bool followLink;
        // Doubles as the expected outcome: null means the read must succeed and leave the reason
        // empty.
        const char* why;  // null: read
    } cases[] = {
        {"a small file", at("small"), 100, true, nullptr},
        {"at the bound", at("large"), 101, true, nullptr},
        {"above the bound", at("large"), 100, true, "it holds 101 bytes, more than the 100 that are read"},
        {"a link to the zero device", at("zero"), 100, true, "it is not a regular file"},
        {"a link refused", at("link"), 100, false, "it is a link"},
        {"a link followed", at("link"), 100, true, nullptr},
        {"a pipe no one writes", at("pipe"), 100, true, "it is not a regular file"},
        {"a folder", at("folder"), 100, true, "it is not a regular file"},
        {"missing", at("missing"), 100, true, "it does not exist"},
        {"no path", QString(), 100, true, "it does not exist"},
        {"a file of /proc", "/proc/self/status", 1 << 20, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Stale content shows that a refused read empties the result instead of leaving old bytes
        // for the caller to use.
        QByteArray bytes = "stale";
        QString why;
        EXPECT_EQ(CGlobal::readBoundedFile(c.path, c.bound, bytes, &why, c.followLink), c.why == nullptr);
        EXPECT_EQ(why, c.why ? QString(c.why) : QString());
        EXPECT_EQ(bytes.isEmpty(), c.why != nullptr);
    }
    // Text as a text-mode file gives it, through the same reader.
    QString text;
    ASSERT_TRUE(CGlobal::readFileText(text, at("small")));
    // The file holds "a\r\nb\n"; the carriage return before the line feed is dropped.
    EXPECT_EQ(text, "a\nb\n");
    EXPECT_FALSE(CGlobal::readFileText(text, at("zero")));
    QStringList lines;
    EXPECT_EQ(CGlobal::readFileLines(at("zero"), lines), 1);
}

TEST_F(FilesTest, RemovingFilesAndTrees)
{
    EXPECT_FALSE(CGlobal::removeFile(""));
    // A file that is already gone counts as removed, while an empty path is an error.
    EXPECT_TRUE(CGlobal::removeFile(at("missing")));
    put("f");
    EXPECT_TRUE(CGlobal::removeFile(at("f")));
    EXPECT_FALSE(QFile::exists(at("f")));

    // A hidden file keeps the directory; the rest goes.
    put("t/a");
    put("t/sub/b");
    put("t/.hidden");
    // The hidden file is left alone, so its folder cannot be removed and the call reports failure,
    // although everything else has been deleted by then.
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(at("t")));
    EXPECT_EQ(tree(at("t")), QStringList{".hidden"});

    // A link to a directory outside the tree is removed, not walked into.
    put("outside/keep");
    put("u/a");
    ASSERT_TRUE(QFile::link(at("outside"), at("u/link")));
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(at("u")));
    EXPECT_FALSE(QFileInfo::exists(at("u")));
    EXPECT_TRUE(QFile::exists(at("outside/keep")));
    // Unlike removeFile(), removing a tree that is no longer there is a failure.
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(at("u")));

    put("c/a");
    put("c/d/e");
    EXPECT_TRUE(CGlobal::clearDirectory(at("c")));
    EXPECT_TRUE(QDir(at("c")).exists());
    EXPECT_EQ(tree(at("c")), QStringList());
    // Clearing keeps the folder itself, so clearing it again succeeds with nothing to do.
    EXPECT_TRUE(CGlobal::clearDirectory(at("c")));
    EXPECT_FALSE(CGlobal::clearDirectory(at("nothere")));
}

TEST_F(FilesTest, CopyWithRetryAndReplace)
{
    put("src", "new");
    put("dst", "old");
    // The last argument asks for an existing target to be replaced, which a plain QFile::copy
    // refuses to do.
    EXPECT_TRUE(CGlobal::copyFileWithRetry(at("src"), at("dst"), true));
    EXPECT_EQ(orvtest::readTextFile(at("dst")), "new");
    EXPECT_FALSE(CGlobal::copyFileWithRetry(at("missing"), at("dst2"), true));
    EXPECT_TRUE(CGlobal::copyFileWithRetry(at("src"), at("dst2"), false));
}

TEST_F(FilesTest, TreeCopyWithFiltersExclusionsAndMove)
{
    put("s/Metadata.zip");
    put("s/comp.zip", "payload");
    put("s/readme.txt");
    put("s/.hidden.zip");
    put("s/sub/inner.ZIP");
    put("s/sub/deeper/x.zip");
    EXPECT_TRUE(
        CGlobal::copyDirectoryWithExclusions(at("s"), at("d"), {"*.zip"}, true, true, false, {"metadata.zip"}, 0));
    // The filter and the exclusion both ignore case: "*.zip" takes inner.ZIP, and "metadata.zip"
    // keeps Metadata.zip out. The hidden archive is not copied although its ending matches. The
    // first flag takes in subfolders, the second makes the copies executable.
    EXPECT_EQ(tree(at("d")), (QStringList{"comp.zip", "sub", "sub/deeper", "sub/deeper/x.zip", "sub/inner.ZIP"}));
    EXPECT_TRUE(QFileInfo(at("d/comp.zip")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(logText().contains(":: File Metadata.zip present in exclusion List. Not copying it\n"));

    // An existing target fails after three attempts.
    EXPECT_FALSE(CGlobal::copyDirectoryWithExclusions(at("s"), at("d"), {"comp.zip"}, false, false, false, {}, 0));
    EXPECT_EQ(logText().count("copy failed. Retrying the operation"), 3);

    // Moving removes the sources that were copied.
    EXPECT_TRUE(CGlobal::copyDirectoryWithExclusions(at("s"), at("m"), {"*.txt"}, false, false, true, {}, 0));
    EXPECT_FALSE(QFile::exists(at("s/readme.txt")));
    EXPECT_TRUE(QFile::exists(at("m/readme.txt")));
    EXPECT_FALSE(CGlobal::copyDirectoryWithExclusions(at("nothere"), at("m"), {"*"}, false, false, false, {}, 0));
}

// A link in a tree to copy could lead to any file of the host: neither the
// copy nor the size that a disk check adds up takes it, whatever it leads to.
TEST_F(FilesTest, TreeCopyAndSizeLeaveLinksOut)
{
    ORV_REQUIRE_SANDBOX();
    // Large enough that a followed link would stand out: one of them alone would raise the total
    // from 60 to 5060.
    put("secret", QByteArray(5000, 's'));
    put("l/a.rpm", QByteArray(10, 'a'));
    put("l/sub/b.rpm", QByteArray(20, 'b'));
    put("l/sub/d/c.rpm", QByteArray(30, 'c'));
    ASSERT_TRUE(QFile::link(at("secret"), at("l/x.rpm")));
    ASSERT_TRUE(QFile::link(at("secret"), at("l/sub/y.rpm")));
    // A link to a folder, with a name that passes the filter; following it would bring b.rpm and
    // the folder d in a second time.
    ASSERT_TRUE(QFile::link(at("l/sub"), at("l/linked.rpm")));
    EXPECT_TRUE(CGlobal::copyDirectoryWithExclusions(at("l"), at("c"), {"*.rpm"}, true, false, false, {}, 0));
    EXPECT_EQ(tree(at("c")), (QStringList{"a.rpm", "sub", "sub/b.rpm", "sub/d", "sub/d/c.rpm"}));
    EXPECT_TRUE(logText().contains((at("l") + "/x.rpm is a link; it is not copied\n").toUtf8()));
    EXPECT_TRUE(logText().contains((at("l/sub") + "/y.rpm is a link; it is not copied\n").toUtf8()));
    qint64 total = 0;
    CGlobal::directorySize(at("l"), {"*.rpm"}, total);
    EXPECT_EQ(total, 10 + 20 + 30);
}

TEST_F(FilesTest, TreeCopyStopsWhenTheBudgetIsSpent)
{
    for (int i = 0; i < 25; ++i)
        put(QStringLiteral("many/f%1").arg(i, 2, 10, QLatin1Char('0')));
    // With a clock moved by hand, the elapsed time is exactly what the test sets, however long the
    // copying takes.
    const auto clock = orvtest::useClock<orvtest::ManualClock>();
    orvState().g_stagingTimer.invalidate();
    // A stopwatch never started reads 0: the budget is never spent.
    EXPECT_TRUE(CGlobal::copyDirectoryWithExclusions(at("many"), at("a"), {"*"}, false, false, false, {}, 1));
    EXPECT_EQ(QDir(at("a")).entryList(QDir::Files).size(), 25);

    orvState().g_stagingTimer.start();
    clock->advance(3);
    // Spent: the copy stops at the tenth entry and reports the failure.
    EXPECT_FALSE(CGlobal::copyDirectoryWithExclusions(at("many"), at("b"), {"*"}, false, false, false, {}, 1));
    // The tenth file is there, so the budget is checked after an entry has been copied. What was
    // copied before the stop stays in place.
    EXPECT_EQ(QDir(at("b")).entryList(QDir::Files).size(), 10);
    EXPECT_TRUE(logText().contains(":: Count  =10 Time elapsed = "));
}

TEST_F(FilesTest, SizesAndPaths)
{
    put("z/a.bin", QByteArray(1000, 'a'));
    put("z/b.txt", QByteArray(50, 'b'));
    put("z/sub/c.bin", QByteArray(24, 'c'));
    // Starts at 1 to show that sizes are added to the caller's total: 1 + 1000 + 24 = 1025, with
    // b.txt filtered out. A missing folder then leaves it unchanged.
    qint64 total = 1;
    CGlobal::directorySize(at("z"), {"*.bin"}, total);
    EXPECT_EQ(total, 1 + 1000 + 24);
    CGlobal::directorySize(at("nothere"), {"*"}, total);
    EXPECT_EQ(total, 1025);

    EXPECT_EQ(CGlobal::lastPathComponent("/a/b"), "b");
    EXPECT_EQ(CGlobal::lastPathComponent("/a/b/"), "");
    EXPECT_EQ(CGlobal::lastPathComponent("name"), "name");

    // Sets a known working directory, so the check further down can show that making a path does
    // not leave the process in another one.
    QDir::setCurrent("/tmp");
    const QString deep = "/opt/orv/tmp/p/q/r";
    EXPECT_TRUE(CGlobal::makePath(QDir(deep), deep));
    EXPECT_TRUE(QDir(deep).exists());
    EXPECT_EQ(QDir::currentPath(), "/tmp");
    // The folder given first may be another, existing one; the path in the second argument is what
    // gets made.
    EXPECT_TRUE(CGlobal::makePath(QDir("/tmp"), "/tmp/m/n"));
    EXPECT_TRUE(QDir("/tmp/m/n").exists());
}
