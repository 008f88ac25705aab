// Choice and rotation of the numbered log files, and the global logger.
#include "orv/globaldatabase.h"
#include "orv/globallogging.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The tests compare against this absolute path because the logger is not told where to write:
// initLogging takes only a base name and sets g_logDir and g_tempDir to this directory itself.
// That is why each test here starts with the sandbox check.
const QString kDir = QStringLiteral("/opt/orv/tmp");

// Opening with WriteOnly empties a file that is already there, and resize then extends it with
// zero bytes, so a "full" log costs no real writing. A failed ASSERT in here leaves only this
// helper; the calling test goes on.
void makeFile(const QString& name, qint64 size)
{
    QFile f(kDir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

// The list is sorted by name, not by number, so "orv_10.log" stands before "orv_9.log". The
// expected lists must be written in that order.
QStringList present()
{
    return QDir(kDir).entryList(QDir::Files, QDir::Name);
}

// One directory state and the answer expected for it. "chosen" is only a name that chooseLogFile
// returns and does not create, so it appears in "left" only if the file was there before; "left"
// also shows which older files the choice deleted.
struct RotationCase {
    const char* what;
    QList<QPair<QString, qint64>> files;
    QString base;
    QString chosen;
    QStringList left;
};

}  // namespace

TEST(LogFiles, ChoiceAndRotation)
{
    ORV_REQUIRE_SANDBOX();
    // The smallest size that counts as full in this table: a file of 9999999 bytes is still taken,
    // one of 10000000 moves the choice to the next number.
    const qint64 full = 10000000;
    // Older numbers are deleted only when the newest file is full. With orv_9 and a small orv_10
    // both stay and 10 is taken, since 10 is greater than 9 as a number. With orv_1, orv_2 and a
    // full orv_3 the answer is orv_4, files 1 and 2 go and the full 3 is kept. Files of the other
    // base name, or without a number, neither count nor get deleted.
    const QList<RotationCase> cases = {
        {"empty directory", {}, "orv", "orv_1.log", {}},
        {"other base name is not listed",
         {{"orv_1.log", 10}, {"orvservice_4.log", full}},
         "orv",
         "orv_1.log",
         {"orv_1.log", "orvservice_4.log"}},
        {"numeric order, newest not full",
         {{"orv_9.log", 9999999}, {"orv_10.log", 100}},
         "orv",
         "orv_10.log",
         {"orv_10.log", "orv_9.log"}},
        {"exactly the limit is not full", {{"orv_2.log", 9999999}}, "orv", "orv_2.log", {"orv_2.log"}},
        {"a full file alone", {{"orv_3.log", full}}, "orv", "orv_4.log", {"orv_3.log"}},
        {"several files, the newest full",
         {{"orv_1.log", 5}, {"orv_2.log", 5}, {"orv_3.log", full}},
         "orv",
         "orv_4.log",
         {"orv_3.log"}},
        {"unnumbered name is ignored and kept",
         {{"orv_5.log", full}, {"orv_old.log", 1}},
         "orv",
         "orv_6.log",
         {"orv_5.log", "orv_old.log"}},
        {"service base name",
         {{"orvservice_7.log", full}, {"orvservice_6.log", 1}, {"orv_1.log", 1}},
         "orvservice",
         "orvservice_8.log",
         {"orv_1.log", "orvservice_7.log"}},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer depends on everything in the directory, so what the previous case left must
        // go first.
        for (const QString& name : present())
            QFile::remove(kDir + "/" + name);
        for (const auto& f : c.files)
            makeFile(f.first, f.second);
        EXPECT_EQ(CGlobal::chooseLogFile(kDir, c.base), kDir + "/" + c.chosen);
        EXPECT_EQ(present(), c.left);
    }
    // A directory that does not exist is treated like an empty one: the path with number 1 comes
    // back and no error is raised.
    EXPECT_EQ(CGlobal::chooseLogFile("/opt/orv/nothere", "orv"), "/opt/orv/nothere/orv_1.log");
}

TEST(LogFiles, GlobalLoggerIsSetUpOnceAndRecreatedPerCycle)
{
    ORV_REQUIRE_SANDBOX();
    ORV_LOG_INFO("before the logger");  // dropped, no crash
    CGlobal::initLogging("orvservice");
    ASSERT_NE(orvState().g_logger, nullptr);
    EXPECT_EQ(orvState().g_logger->name(), "Global");
    EXPECT_EQ(orvState().g_logDir.path(), kDir);
    EXPECT_EQ(orvState().g_tempDir.path(), kDir);
    EXPECT_EQ(orvState().g_logFilePath, kDir + "/orvservice_1.log");
    CLogger* first = orvState().g_logger;
    // While a logger exists, a further call changes nothing, not even for another base name: the
    // pointer and the file path stay those of the first call. Only after a destroy or release does
    // the base name count again.
    CGlobal::initGlobalLogger("orv");
    EXPECT_EQ(orvState().g_logger, first);
    EXPECT_EQ(orvState().g_logFilePath, kDir + "/orvservice_1.log");

    ORV_LOG_INFO("first cycle");
    ORV_LOG_DEBUG("never");
    // The size is looked at when a logger is set up, so filling the file now shows only at the
    // next initGlobalLogger, which then picks number 2.
    makeFile("orvservice_1.log", 10000000);  // grows full in between
    CGlobal::destroyGlobalLogger();
    EXPECT_EQ(orvState().g_logger, nullptr);
    ORV_LOG_INFO("between cycles");
    CGlobal::initGlobalLogger("orvservice");
    EXPECT_EQ(orvState().g_logFilePath, kDir + "/orvservice_2.log");
    ORV_LOG_ERROR("second cycle");
    // Called twice on purpose: releasing when no logger is left must do nothing.
    CGlobal::releaseGlobalLogger();
    CGlobal::releaseGlobalLogger();
    EXPECT_EQ(orvState().g_logger, nullptr);

    // The second file must hold its banner and the records of its own cycle, with nothing from the
    // gap between destroy and init, when there was no logger to take the record.
    const QByteArray second = orvtest::readTextFile(kDir + "/orvservice_2.log");
    EXPECT_TRUE(second.startsWith(QByteArray(123, '*') + "\n*          ORV Log "));
    EXPECT_TRUE(second.contains("[ERROR] :: "));
    EXPECT_TRUE(second.contains(" :: [test_logfiles.cpp:"));
    EXPECT_TRUE(second.endsWith(" :: second cycle\n\n"));
    EXPECT_FALSE(second.contains("between cycles"));
    EXPECT_FALSE(second.contains("never"));
}

// The per-cycle reopen while other threads keep logging: every record either
// lands whole in the file of its cycle or is dropped between cycles.
TEST(LogFiles, ThreadsLogWhileTheGlobalLoggerIsRecreated)
{
    ORV_REQUIRE_SANDBOX();
    CGlobal::initLogging("orv");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread repeats a letter of its own, a to d, so a record mixed from two threads
            // can be recognised by its text alone.
            const QString message = QString(120, QLatin1Char(char('a' + t)));
            while (!stop) {
                ORV_LOG_INFO(message);
                ORV_LOG_WARN(message);
            }
        });
    // Alternate two files, so that each cycle opens a file anew.
    for (int cycle = 0; cycle < 60; ++cycle) {
        // The other threads keep logging through the gap between these two calls, which is the
        // moment under test: a record that falls into it has to be dropped and must not reach a
        // logger that is being destroyed.
        CGlobal::destroyGlobalLogger();
        CGlobal::initGlobalLogger(cycle % 2 ? "orv" : "orvservice");
        // Some records of this cycle first (a record is about 220 bytes).
        const qint64 start = QFileInfo(orvState().g_logFilePath).size();
        // Waits until the file has grown by 4400 bytes. With its level, stamp, location and 120
        // letters a record takes a little under 200 bytes, so every cycle gets more than 20 of
        // them, and the count at the end can rely on that.
        while (QFileInfo(orvState().g_logFilePath).size() < start + 20 * 220)
            std::this_thread::yield();
    }
    // The threads are stopped and joined before the release, so that the files are complete when
    // they are read back.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    CGlobal::releaseGlobalLogger();

    // The 120 letters are wrapped after 100. The back-references ask for the same letter 100 times
    // on the first line and 20 times on the second, so a cut or mixed record does not match.
    const QRegularExpression shape(
        "^\\[(INFO|WARN)\\] :: [^\n]+ :: \\[test_logfiles.cpp:\\d+\\] :: ([a-d])\\2{99}\n\\2{20}$");
    int records = 0;
    for (const QString name : {"orv_1.log", "orvservice_1.log"}) {
        SCOPED_TRACE(name.toStdString());
        const QString text = QString::fromUtf8(orvtest::readTextFile(kDir + "/" + name));
        for (const QString& part : text.split("\n\n", Qt::SkipEmptyParts)) {
            // The banner ends with a single line break, so the first record after it sits in the
            // same part and is skipped along with it. The surplus of records in each cycle makes
            // up for that one.
            if (part.startsWith('*'))
                continue;  // a banner, one per cycle
            ASSERT_TRUE(shape.match(part).hasMatch()) << part.toStdString();
            ++records;
        }
    }
    // 60 cycles with at least 20 counted records each, 1200 in all. Without this lower bound the
    // loop above would also pass on empty files.
    EXPECT_GE(records, 60 * 20);
}

TEST(LogFiles, ProgramAndDatabaseLogsAreOwnerWriteGroupReadUnderAnyUmask)
{
    ORV_REQUIRE_SANDBOX();
    // With an empty umask nothing but the mode chosen by the program narrows the files. The old
    // value is put back before the first assertion, so a failing check cannot leave it changed.
    const mode_t before = ::umask(0);
    CGlobal::initLogging("orvservice");
    CGlobal::initDatabase();
    ORV_LOG_INFO("x");
    CGlobal::releaseGlobalLogger();
    ::umask(before);
    for (const QString name : {"orvservice_1.log", "database.log"}) {
        SCOPED_TRACE(name.toStdString());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(kDir + "/" + name).constData(), &st), 0);
        // The mask 07777 takes in the set-id and sticky bits as well, so the mode has to be 0640
        // and nothing more.
        EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    }
}

// A long cycle grew the service's log past its limit: it rotated only when
// the next cycle made its logger again. A record that would pass the limit
// now starts the next numbered file, as a new cycle would.
TEST(LogFiles, ARecordThatWouldPassTheLimitStartsTheNextFile)
{
    ORV_REQUIRE_SANDBOX();
    makeFile("orvservice_2.log", 10);
    // The 1000 bytes left are enough for a banner of five lines of 124 bytes, 620 in all, and the
    // short record, but not for the 2000 letters that follow.
    makeFile("orvservice_3.log", CGlobal::kLogFileLimit - 1000);
    CGlobal::initLogging("orvservice");
    ASSERT_EQ(orvState().g_logFilePath, kDir + "/orvservice_3.log");
    ORV_LOG_INFO("fits");
    const qint64 before = QFileInfo(kDir + "/orvservice_3.log").size();
    EXPECT_LE(before, CGlobal::kLogFileLimit);
    ORV_LOG_INFO(QString(2000, QLatin1Char('x')));
    ORV_LOG_INFO("after");
    CGlobal::releaseGlobalLogger();

    // Starting file 4 cleans up as the choice at start does: number 2 is deleted and the filled
    // number 3 stays.
    EXPECT_EQ(present(), QStringList({"orvservice_3.log", "orvservice_4.log"}));
    // The size must not have moved since the short record: the long one goes to the new file as a
    // whole and is not split over two.
    EXPECT_EQ(QFileInfo(kDir + "/orvservice_3.log").size(), before);
    const QByteArray next = orvtest::readTextFile(kDir + "/orvservice_4.log");
    EXPECT_TRUE(next.startsWith(QByteArray(123, '*') + "\n*          ORV Log ")) << next.left(200).constData();
    // Only 100 letters are looked for in a row, because the long message is wrapped into lines of
    // that length.
    EXPECT_TRUE(next.contains(QByteArray(100, 'x')));
    EXPECT_TRUE(next.endsWith(" :: after\n\n"));

    // The next cycle goes on in the new file.
    CGlobal::initLogging("orvservice");
    EXPECT_EQ(orvState().g_logFilePath, kDir + "/orvservice_4.log");
    CGlobal::releaseGlobalLogger();
}

// database.log took a banner from every process and was never rotated. It
// keeps its name; the previous one stays beside it as database.log.1, and a
// file another process moved aside already is not moved again.
TEST(LogFiles, TheDatabaseLogRotatesUnderItsOwnName)
{
    ORV_REQUIRE_SANDBOX();
    const QString log = kDir + "/database.log";
    // Less room than a banner of 620 bytes needs, so the rotation happens as soon as the log is
    // opened.
    makeFile("database.log", CGlobal::kLogFileLimit - 100);
    makeFile("database.log.1", 5);
    CGlobal::initLogging("orv");
    CGlobal::initDatabase();
    // The file of 5 bytes that was database.log.1 has been replaced: one previous file is kept,
    // not a numbered series.
    EXPECT_EQ(QFileInfo(log + ".1").size(), CGlobal::kLogFileLimit - 100);
    const QByteArray fresh = orvtest::readTextFile(log);
    EXPECT_TRUE(fresh.startsWith(QByteArray(123, '*') + "\n*          Database Log")) << fresh.left(200).constData();
    EXPECT_LT(fresh.size(), 1000);

    // Another process moves it aside and starts the next one.
    ASSERT_TRUE(QFile(log).resize(CGlobal::kLogFileLimit - 10));
    // The logger still holds the renamed file open, since a rename does not touch an open
    // descriptor. The new file of 7 zero bytes then stands for what the other process has started
    // under the old name.
    ASSERT_EQ(::rename(QFile::encodeName(log).constData(), QFile::encodeName(log + ".1").constData()), 0);
    makeFile("database.log", 7);
    // Only 10 bytes are left in the file the logger has open, so this record calls for a rotation.
    // It has to notice that the name already belongs to another file and go on there; a second
    // rename would push the 7-byte file over the full one.
    orvState().g_logger->log(log, LogLevel::Info, QByteArrayLiteral("test"), 1, QStringLiteral("a record"),
                             LogDestination::None);
    CGlobal::releaseGlobalLogger();
    EXPECT_EQ(QFileInfo(log + ".1").size(), CGlobal::kLogFileLimit - 10);
    const QByteArray now = orvtest::readTextFile(log);
    // The 7 zero bytes are still in front, so the record was appended to the other process's file
    // and that file was not emptied.
    EXPECT_EQ(now.left(7), QByteArray(7, '\0'));
    EXPECT_TRUE(now.endsWith(" :: a record\n\n")) << now.right(100).constData();
}

// A message costs nothing while no logger takes records: its text is built
// only when it is written, whatever the level or destination.
TEST(LogFiles, AMessageIsBuiltOnlyWhenItIsWritten)
{
    ORV_REQUIRE_SANDBOX();
    int built = 0;
    // Counts how often the message expression is evaluated. The logging macros can put that off
    // because they expand to code around their argument; a plain function would get the finished
    // text.
    const auto message = [&built](const char* text) {
        ++built;
        return QString::fromLatin1(text);
    };
    ORV_LOG_INFO(message("before"));
    ORV_LOG_DEST(LogLevel::Warn, message("before"), LogDestination::Service);
    EXPECT_EQ(built, 0);

    CGlobal::initLogging("orv");
    const QString path = orvState().g_logFilePath;
    ORV_LOG_INFO(message("info while logging"));
    ORV_LOG_DEST(LogLevel::Warn, message("warning while logging"), LogDestination::Service);
    CGlobal::releaseGlobalLogger();
    ORV_LOG_ERROR(message("after"));
    // One evaluation for each of the two records written while a logger existed. The Service
    // destination does not build the text a second time, and the call after the release adds
    // nothing.
    EXPECT_EQ(built, 2);

    const QByteArray text = orvtest::readTextFile(path);
    EXPECT_TRUE(text.contains(" :: [test_logfiles.cpp:")) << text.constData();
    EXPECT_TRUE(text.contains(":: info while logging\n\n")) << text.constData();
    EXPECT_TRUE(text.contains(":: warning while logging\n\n")) << text.constData();
    EXPECT_FALSE(text.contains("before") || text.contains("after")) << text.constData();
}
