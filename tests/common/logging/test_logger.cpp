// Record layouts, banners, the audit buffers fed by records, and two threads
// logging through one logger.
#include "logging/loggerprivate.h"
#include "orv/logger.h"
#include "orv/orvversion.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A fixed stamp of 27 characters in the layout that timeStamp produces, so whole records can be
// compared byte for byte.
const QString kStamp = QStringLiteral("Dec-15-2026 07:55:00:123 am");
constexpr LogDestination None = LogDestination::None;
constexpr LogDestination Component = LogDestination::Component;
constexpr LogDestination OnDemand = LogDestination::OnDemand;
constexpr LogDestination Service = LogDestination::Service;
constexpr LogDestination Installer = LogDestination::Installer;

// Gives each test a directory of its own, removed again with the fixture, and the path of a log
// that does not exist yet. A test must register m_path with a logger before body() has anything to
// return.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("test.log");
    }

    // The file's text after its five banner lines.
    QString body() const
    {
        const QStringList lines = QString::fromUtf8(orvtest::readTextFile(m_path)).split('\n');
        // Line breaks end all five banner lines, so for a log without records this gives an empty
        // string and no leftover of the banner.
        return lines.mid(5).join('\n');
    }

    QTemporaryDir m_dir;
    QString m_path;
};

// Writes one record of the given layout on fixed input and returns the bytes.
QByteArray layout(RecordFormat format, const QString& message, const QString& location = "x.cpp:7")
{
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    // Unbuffered, so that the bytes are in the file as soon as the writer returns, as they are for
    // a log in use.
    EXPECT_TRUE(file.open(QIODevice::Append | QIODevice::Unbuffered));
    CLoggerPrivate p;
    // The two column widths add up to 123, the width of the table's closing line and of the
    // banner. Only the table layout shows them in the expected results.
    p.setFormat(33, 90, format);
    QByteArray written;
    if (format == RecordFormat::Table)
        p.writeTableRecord(&file, "[INFO]", kStamp, location, QString(), message, written);
    else if (format == RecordFormat::Block)
        p.writeBlockRecord(&file, "[INFO]", kStamp, location, QString(), message, written);
    else
        p.writeLineRecord(&file, "[INFO]", kStamp, location, QString(), message, written);
    file.close();
    // The writers hand back the bytes they wrote. The audit buffers are compared with the file in
    // the same way further down, so a difference between the two would be passed on to them.
    EXPECT_EQ(orvtest::readTextFile(file.fileName()), written);
    return written;
}

}  // namespace

TEST(LoggerLayout, LineRecordOnFixedInput)
{
    EXPECT_EQ(layout(RecordFormat::Line, "hello"),
              QByteArray("[INFO] :: " + kStamp.toUtf8() + " :: [x.cpp:7] :: hello\n\n"));
    EXPECT_EQ(layout(RecordFormat::Line, ""), QByteArray("[INFO] :: " + kStamp.toUtf8() + " :: [x.cpp:7] :: \n\n"));
    // Without a location the brackets and their separator disappear as well; no empty "[]" is left
    // behind.
    EXPECT_EQ(layout(RecordFormat::Line, "a", ""), QByteArray("[INFO] :: " + kStamp.toUtf8() + " :: a\n\n"));
    // Two newlines: three pieces, the middle one empty; ends are trimmed.
    EXPECT_EQ(layout(RecordFormat::Line, "  one\n\ntwo  "),
              QByteArray("[INFO] :: " + kStamp.toUtf8() + " :: [x.cpp:7] :: one\n\ntwo\n\n"));

    // The text is cut every 100 characters and each piece is trimmed. The first cut holds 99 a and
    // a space, the second a space and 99 b, the third the last 50 b, so the lines come out at 99,
    // 99 and 50.
    const QString longText = QString(99, 'a') + "  " + QString(149, 'b');  // 250 characters
    const QByteArray rec = layout(RecordFormat::Line, longText);
    const QList<QByteArray> lines = rec.split('\n');
    ASSERT_EQ(lines.size(), 5);  // three pieces, the separator, the split's tail
    EXPECT_TRUE(lines[0].endsWith(" :: " + QByteArray(99, 'a')));
    EXPECT_EQ(lines[1], QByteArray(99, 'b'));
    EXPECT_EQ(lines[2], QByteArray(50, 'b'));
    EXPECT_EQ(lines[3], QByteArray());
}

TEST(LoggerLayout, BlockRecordOnFixedInput)
{
    // The two spaces before the line break surround the function name, which is empty in this
    // call.
    EXPECT_EQ(layout(RecordFormat::Block, "msg"),
              QByteArray("[INFO] " + kStamp.toUtf8() + " x.cpp:7  \n-- Message --\nmsg\n\n"));
}

TEST(LoggerLayout, TableRowsAreFramedAndClosed)
{
    // A message cell has 86 characters of text, so 200 letters fill three rows: 86, 86 and 28. The
    // left column needs four rows, which makes it the longer one and leaves the last message cell
    // blank.
    const QByteArray rec = layout(RecordFormat::Table, QString(200, 'm'));
    QList<QByteArray> rows = rec.split('\n');
    // The record ends with a line break, so the split leaves an empty last item. It has to be
    // taken off before the closing line of '=' can be.
    ASSERT_EQ(rows.takeLast(), QByteArray());
    ASSERT_EQ(rows.takeLast(), QByteArray(123, '='));
    ASSERT_EQ(rows.size(), 4);  // level, stamp, location, empty function cell
    for (const QByteArray& row : rows) {
        EXPECT_EQ(row.size(), 123);
        EXPECT_TRUE(row.startsWith("| ")) << row.constData();
        EXPECT_TRUE(row.endsWith(" |")) << row.constData();
    }
    // The left cell is 33 wide: 8 characters for "| [INFO]", 23 spaces and 2 for the closing " |".
    // The message cell is 2 + 86 + 2 = 90.
    EXPECT_EQ(rows[0].left(33), "| [INFO]" + QByteArray(23, ' ') + " |");
    EXPECT_EQ(rows[3].mid(33), "| " + QByteArray(86, ' ') + " |");  // message column ran out
}

TEST(LoggerLayout, LevelNames)
{
    const QStringList expected = {"[INFO]", "[WARN]", "[ERROR]", "[DEBUG]", "UNKNOWN", "UNKNOWN"};
    // The values 4 and -1 lie outside the named levels. They must give a name too, since a record
    // with an odd level is still written.
    const int levels[] = {0, 1, 2, 3, 4, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CLogger::levelName(static_cast<LogLevel>(levels[i])), expected[i]);
}

TEST(LoggerLayout, TimeStampIsCLocaleTwelveHour)
{
    const QDateTime t(QDate(2026, 12, 15), QTime(19, 5, 3, 7));
    EXPECT_EQ(CLoggerPrivate::timeStamp(t), "Dec-15-2026 07:05:03:007 pm");
    // Records of the same second reuse the stamp with new milliseconds.
    CLoggerPrivate p;
    EXPECT_EQ(p.cachedTimeStamp(t), "Dec-15-2026 07:05:03:007 pm");
    // 7 ms + 985 ms = 992 ms stays within the second, so only the milliseconds change. The next
    // line adds 993 ms, reaches 1000 and must give second 04 with 000; a cache that only swapped
    // the milliseconds would still show second 03.
    EXPECT_EQ(p.cachedTimeStamp(t.addMSecs(985)), "Dec-15-2026 07:05:03:992 pm");
    EXPECT_EQ(p.cachedTimeStamp(t.addMSecs(993)), "Dec-15-2026 07:05:04:000 pm");
}

TEST_F(LoggerTest, BannerOnceAndRecordsOnlyForRegisteredPaths)
{
    CLogger logger("Global", LoggerType::Global, LogLocation::Shown, RecordFormat::Line);
    EXPECT_FALSE(logger.addLogFile(m_path, "ORV Log"));  // no private part yet
    ASSERT_TRUE(logger.createPrivate());
    ASSERT_TRUE(logger.addLogFile(m_path, "ORV Log"));
    // A path is registered once. The second call is refused whatever its title, and so are an
    // empty path and one in a missing directory; none of the three may write another banner.
    EXPECT_FALSE(logger.addLogFile(m_path, "Other"));
    EXPECT_FALSE(logger.addLogFile("", "ORV Log"));
    EXPECT_FALSE(logger.addLogFile(m_dir.filePath("missing/x.log"), "ORV Log"));

    const QStringList lines = QString::fromUtf8(orvtest::readTextFile(m_path)).split('\n');
    // Five banner lines and the empty item after the last line break. More lines would mean that a
    // refused call had written something.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QString(123, '*'));
    // 1 star, 10 spaces, 7 letters, 104 spaces and 1 star make the 123 characters of the frame.
    EXPECT_EQ(lines[1], ("*          ORV Log" + QString(104, ' ') + "*"));
    EXPECT_TRUE(QRegularExpression("^\\*          [A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m +\\*$")
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(lines[3].size(), 123);
    EXPECT_TRUE(lines[3].startsWith("*          ORV Version: " ORV_VERSION_TEXT
                                    ".ZQTOOLS_SVN_BRANCH.ZQTOOLS_SVN_VERSION.x64 "));
    EXPECT_EQ(lines[4], QString(123, '*'));

    // Of the source path only the last part reaches the record, as "[file.cpp:42]".
    logger.log(m_path, LogLevel::Info, "/a/b/src/file.cpp", 42, "kept", None);
    logger.log(m_dir.filePath("other.log"), LogLevel::Info, "f.cpp", 1, "dropped", None);
    logger.log(m_path, LogLevel::Debug, "f.cpp", 1, "debug dropped", None);
    // An unknown level is not a reason to drop a record: it is written with the name UNKNOWN.
    // Debug, by contrast, is dropped as long as it has not been enabled.
    logger.log(m_path, static_cast<LogLevel>(5), "f.cpp", 1, "odd level", None);
    logger.removeLogFile(m_path);
    logger.log(m_path, LogLevel::Info, "f.cpp", 1, "after removal", None);

    const QStringList rec = body().split("\n\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rec.size(), 2) << body().toStdString();
    EXPECT_TRUE(
        QRegularExpression("^\\[INFO\\] :: \\S+ \\S+ [ap]m :: \\[file.cpp:42\\] :: kept$").match(rec[0]).hasMatch())
        << rec[0].toStdString();
    EXPECT_TRUE(rec[1].startsWith("UNKNOWN :: ")) << rec[1].toStdString();
}

TEST_F(LoggerTest, RecordStampsAreLocalTime)
{
    // A zone half an hour off any whole-hour zone tells local from UTC.
    qputenv("TZ", "XYZ-5:30");
    // The C library keeps the zone it has read; tzset makes it look at TZ again. In this notation
    // the sign is reversed, so "XYZ-5:30" lies five and a half hours east of UTC.
    tzset();
    CLogger logger("L", LoggerType::General, LogLocation::Shown, RecordFormat::Line);
    ASSERT_TRUE(logger.createPrivate());
    ASSERT_TRUE(logger.addLogFile(m_path, "T"));
    // Day, hour, minute and am/pm; the seconds may move on meanwhile.
    auto minute = [](const QString& stamp) { return stamp.left(17) + stamp.right(2); };
    const QString format = "MMM-dd-yyyy hh:mm:ss:zzz ap";
    // The clock is read before and after the call, because the minute may change in between. The
    // record has to match one of the two.
    const QString before = minute(QLocale::c().toString(QDateTime::currentDateTime(), format));
    logger.log(m_path, LogLevel::Info, "f.cpp", 1, "now", None);
    const QString after = minute(QLocale::c().toString(QDateTime::currentDateTime(), format));
    qunsetenv("TZ");
    tzset();
    // Skips the 10 characters of "[INFO] :: " and takes 27, which is the length of the format
    // string and also of the stamp it describes.
    const QString stamp = minute(body().mid(QString("[INFO] :: ").size(), format.size()));
    EXPECT_TRUE(stamp == before || stamp == after) << stamp.toStdString() << " vs " << before.toStdString();
}

TEST_F(LoggerTest, DebugRecordsOnlyWhenEnabledAndLocationOptional)
{
    CLogger logger("L", LoggerType::General, LogLocation::Hidden, RecordFormat::Line);
    ASSERT_TRUE(logger.createPrivate());
    ASSERT_TRUE(logger.addLogFile(m_path, "T"));
    logger.log(m_path, LogLevel::Debug, "f.cpp", 1, "hidden", None);
    logger.setDebugEnabled(true);
    logger.log(m_path, LogLevel::Debug, "f.cpp", 1, "shown", None);
    // No '[' may appear between the level and the message, which proves that the location was left
    // out. The anchors at both ends also rule out a second record, so the first debug call was
    // dropped.
    EXPECT_TRUE(QRegularExpression("^\\[DEBUG\\] :: [^\\[]+ :: shown\n\n$").match(body()).hasMatch())
        << body().toStdString();
}

TEST_F(LoggerTest, WarningsAndErrorsFeedTheSharedAuditBuffer)
{
    CLoggerPrivate p;
    // CLoggerPrivate does not open files itself: the caller passes one that is already open,
    // together with its path and title.
    QFile* file = new QFile(m_path);
    ASSERT_TRUE(file->open(QIODevice::Append | QIODevice::Unbuffered));
    p.addLogFile(m_path, "T", file);
    const QDateTime now = QDateTime::currentDateTime();
    const CLoggerPrivate::SourceLocation at{"f.cpp", 5, 1, true};
    // With the destination None a record goes to the file alone, so the buffers stay empty.
    p.write(m_path, "[INFO]", now, at, QString(), "info", None);
    EXPECT_TRUE(p.auditBuffer(Service).isEmpty());
    p.write(m_path, "[WARN]", now, at, QString(), "warn", Service);
    // In this call it is the destination and not the level that picks the buffer: an INFO record
    // for OnDemand joins the WARN record for Service, because the two destinations share one
    // buffer.
    p.write(m_path, "[INFO]", now, at, QString(), "six", OnDemand);
    p.write(m_path, "[INFO]", now, at, QString(), "eight", Installer);
    // A path that was never registered stops the record altogether; it must not reach a buffer
    // without being in a file.
    p.write(m_dir.filePath("unregistered"), "[INFO]", now, at, QString(), "lost", Installer);

    // A buffer starts with the version text padded to 122 characters and a blank line. It appears
    // with the first record, since an unused buffer is empty.
    const QByteArray header = QString("ORV Version: " ORV_VERSION_TEXT ".ZQTOOLS_SVN_BRANCH.ZQTOOLS_SVN_VERSION.x64")
                                  .leftJustified(122)
                                  .toUtf8() +
                              "\n\n";
    const QByteArray shared = p.auditBuffer(Service);
    EXPECT_TRUE(shared.startsWith(header));
    EXPECT_TRUE(shared.contains(":: warn\n\n"));
    EXPECT_TRUE(shared.contains(":: six\n\n"));
    EXPECT_EQ(p.auditBuffer(OnDemand), shared);
    EXPECT_TRUE(p.auditBuffer(Installer).endsWith(":: eight\n\n"));
    EXPECT_FALSE(p.auditBuffer(Installer).contains("lost"));
    EXPECT_TRUE(p.auditBuffer(Component).isEmpty());
    // The buffers hold the records exactly as the file does.
    EXPECT_TRUE(orvtest::readTextFile(m_path).endsWith(shared.mid(header.size()) +
                                                       p.auditBuffer(Installer).mid(header.size())));
}

TEST_F(LoggerTest, TwoThreadsNeverInterleave)
{
    CLogger logger("Global", LoggerType::Global, LogLocation::Shown, RecordFormat::Line);
    ASSERT_TRUE(logger.createPrivate());
    ASSERT_TRUE(logger.addLogFile(m_path, "T"));
    constexpr int kRecords = 2000;
    auto run = [&](char c) {
        // Wrapped into lines of 100 and 50, so each record takes several lines and leaves a place
        // where another thread's text could slip in.
        const QString message = QString(150, QLatin1Char(c));
        for (int i = 0; i < kRecords; ++i)
            logger.log(m_path, LogLevel::Info, "t.cpp", i, message, None);
    };
    QThread* a = QThread::create([&] { run('a'); });
    QThread* b = QThread::create([&] { run('b'); });
    a->start();
    b->start();
    a->wait();
    b->wait();
    // QThread::create leaves the thread to its caller, who may delete it only after it has
    // finished; hence the two waits first.
    delete a;
    delete b;
    const QStringList records = body().split("\n\n", Qt::SkipEmptyParts);
    // Nothing may be lost either: 2 × 2000 = 4000 records, after which each is checked to consist
    // of one letter only.
    ASSERT_EQ(records.size(), 2 * kRecords);
    const QRegularExpression shape("^\\[INFO\\] :: [^\n]+ :: \\[t.cpp:\\d+\\] :: (a{100}\na{50}|b{100}\nb{50})$");
    for (const QString& r : records)
        ASSERT_TRUE(shape.match(r).hasMatch()) << r.toStdString();
}

TEST_F(LoggerTest, LogFilesAreNeverWiderThanOwnerWriteGroupRead)
{
    // The result is the mode 0640 cut down further by the umask or by what the file already had. A
    // new file under umask 0077 gets 0640 without 0077, that is 0600; an old 04777 becomes 0640;
    // an old 0600 is not widened.
    const struct {
        const char* what;
        mode_t umask;
        int existing;  // mode of a file already there, or -1
        mode_t expected;
    } cases[] = {
        {"new file, no umask", 0000, -1, 0640},
        {"new file, narrow umask", 0077, -1, 0600},
        {"new file, usual umask", 0022, -1, 0640},
        {"world-writable file left behind", 0000, 0666, 0640},
        {"executable bits are dropped too", 0000, 04777, 0640},
        {"narrower file stays so", 0000, 0600, 0600},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = m_dir.filePath(QStringLiteral("mode%1.log").arg(n++));
        if (c.existing >= 0) {
            ASSERT_TRUE(orvtest::writeTextFile(path, "old\n"));
            // The mode is set with chmod, since the mode given when a file is created would be
            // reduced by the umask of the test process.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing)), 0);
        }
        const mode_t before = ::umask(c.umask);
        CLogger logger;
        ASSERT_TRUE(logger.createPrivate());
        const bool added = logger.addLogFile(path, "T");
        ::umask(before);
        ASSERT_TRUE(added);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
        if (c.existing >= 0) {
            // Narrowing the mode must not cost the content: the old text is still in front and the
            // banner comes after it.
            EXPECT_TRUE(orvtest::readTextFile(path).startsWith("old\n"));
        }
    }
}

// A file system of 64 KiB filled up by another file, then freed.
TEST_F(LoggerTest, ARecordAfterACutOneStartsOnItsOwnLine)
{
    ORV_REQUIRE_SANDBOX();
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root in the sandbox";
    const QString disk = m_dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    // The mount makes "disk full" happen for real and only inside this directory. It needs root,
    // which is why the test is skipped for other users.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const QString path = disk + "/orv_1.log";
    const QString filler = disk + "/filler";
    {
        // The logger lives in its own block so that its file is closed before the umount below,
        // which would fail on a file system with an open file.
        CLogger logger("L", LoggerType::General, LogLocation::Shown, RecordFormat::Line);
        ASSERT_TRUE(logger.createPrivate());
        ASSERT_TRUE(logger.addLogFile(path, "T"));
        logger.log(path, LogLevel::Info, "f.cpp", 1, "before", None);
        {
            QFile fill(filler);
            ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            // Writes until a block no longer fits completely. From then on the log can only grow
            // within the page it already has.
            while (fill.write(block) == block.size()) {
            }
        }
        // The log's last page has room for the start of this one only.
        logger.log(path, LogLevel::Info, "f.cpp", 2, QString(8000, 'c'), None);
        // Kept for comparison: the next record finds no room at all, and the size must not change
        // by a single byte.
        const qint64 cutSize = QFileInfo(path).size();
        logger.log(path, LogLevel::Info, "f.cpp", 3, "lost while full", None);
        EXPECT_EQ(QFileInfo(path).size(), cutSize);
        ASSERT_TRUE(QFile::remove(filler));
        // The last text in the file is the cut record, without its line break. The logger has to
        // remember that and write a break first, or this record would continue the line of c's.
        logger.log(path, LogLevel::Info, "f.cpp", 4, "after", None);
        logger.log(path, LogLevel::Info, "f.cpp", 5, "next", None);
    }
    const QByteArray text = orvtest::readTextFile(path);
    ASSERT_EQ(::umount(QFile::encodeName(disk).constData()), 0);

    const QList<QByteArray> lines = text.split('\n');
    EXPECT_FALSE(text.contains("lost while full"));
    // Matches the start of a record and captures the number each call passed as its line, which
    // serves as the record's name in the list below.
    const QRegularExpression head("^\\[INFO\\] :: [^\n]+ :: \\[f.cpp:(\\d)\\] :: ");
    QStringList heads;
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch m = head.match(QString::fromUtf8(line));
        if (m.hasMatch()) {
            heads << m.captured(1);
        } else {
            // A record tag in a line that does not begin like a record means that two records
            // share that line.
            EXPECT_FALSE(line.contains("[f.cpp:")) << "a record glued to another: " << line.constData();
        }
    }
    // Number 2 is there because its beginning was written before the space ran out; number 3 is
    // missing as a whole.
    EXPECT_EQ(heads, QStringList({"1", "2", "4", "5"}));
    // Once a record is whole again, no extra line break.
    EXPECT_TRUE(QRegularExpression("c\n+\\[INFO\\] [^\n]+ :: after\n\n\\[INFO\\] [^\n]+ :: next\n\n$")
                    .match(QString::fromUtf8(text))
                    .hasMatch())
        << text.right(300).constData();
}

// The debug switch flips while records are logged from other threads.
TEST_F(LoggerTest, DebugSwitchFlipsWhileThreadsLog)
{
    CLogger logger("L", LoggerType::General, LogLocation::Hidden, RecordFormat::Line);
    ASSERT_TRUE(logger.createPrivate());
    ASSERT_TRUE(logger.addLogFile(m_path, "T"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop)
                logger.log(m_path, LogLevel::Debug, "f.cpp", 1, "d", None);
        });
    for (int i = 0; i < 2000; ++i) {
        // The settings change while three threads read them in log(). Which debug records get
        // through is left to chance, so only their shape is checked afterwards and not their
        // number.
        logger.setDebugEnabled(i % 2 == 0);
        logger.setRecordFormat(RecordFormat::Line);
        (void)logger.columnWidth(0);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // With the location hidden, a record is the level, the stamp and "d". A record put together
    // from two states of the settings would not have these ends.
    for (const QString& r : body().split("\n\n", Qt::SkipEmptyParts))
        ASSERT_TRUE(r.startsWith("[DEBUG] :: ") && r.endsWith(" :: d")) << r.toStdString();
}
