// The baseline's package database: a file of the image that nobody checks,
// read without changing anything beside it and with a time limit on its
// queries.
#include "globalloggertest.h"
#include "orv/globaldatabase.h"
#include "sqlitecli.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QString kFolder = QStringLiteral("/opt/orv/tmp/baseline");
const QString kDatabase = kFolder + QStringLiteral("/BaselineDB.pdb");

const char* const kTables =
    "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, component_file_name_h_STRING TEXT);"
    "CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
    " sw_key_expected_path_h_STRING TEXT);"
    "INSERT INTO CComponent VALUES (1, 'sd.rpm'), (2, 'nicdrv.rpm');"
    "INSERT INTO CSWKey VALUES (1, 1, '/system:sd:disk'), (2, 2, '/driver:NIC');";

// Every read of the time moves it on by a second: a query that never ends
// meets its limit after some sixty looks, with no real wait.
class SteppingClock : public orvtest::ManualClock
{
public:
    int64_t monotonicMs() override
    {
        advance(1000);
        return ManualClock::monotonicMs();
    }
};

class BaselineDatabaseTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        if (IsSkipped())
            return;
        orvtest::useClock<SteppingClock>();
        ASSERT_TRUE(QDir().mkpath(kFolder));
    }
    // What lies in the folder.
    static QStringList folder() { return QDir(kFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
};

// A good database, one in the write-ahead-log mode, one of random bytes and
// a missing one: each read as it is, with nothing made or changed beside it.
TEST_F(BaselineDatabaseTest, ReadOnlyLeavesTheFileAndItsFolderAsTheyWere)
{
    const struct {
        const char* label;
        bool tables;  // made by the tool
        bool wal;  // and switched to the write-ahead log
        QByteArray bytes;  // written instead
        int result;
        QStringList selfDiscovery;
    } cases[] = {
        {"a database", true, false, QByteArray(), 0, {"sd.rpm"}},
        {"in the write-ahead-log mode", true, true, QByteArray(), 0, {"sd.rpm"}},
        {"random bytes", false, false, QByteArray(4096, '\x5a'), 1, {}},
        {"missing", false, false, QByteArray(), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(QDir(kFolder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(kFolder));
        if (c.tables) {
            ASSERT_TRUE(orvtest::sqliteExec(kDatabase, kTables));
            if (c.wal) {
                ASSERT_EQ(orvtest::sqliteCli(kDatabase, "PRAGMA journal_mode = WAL;").trimmed(), "wal");
            }
        } else if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(orvtest::writeTextFile(kDatabase, c.bytes));
        }
        const QStringList before = folder();
        const QByteArray bytes = orvtest::readTextFile(kDatabase);
        QStringList selfDiscovery;
        QStringList catalogue;
        EXPECT_EQ(CGlobal::readBaselinePackages(kDatabase, selfDiscovery, catalogue), c.result);
        EXPECT_EQ(selfDiscovery, c.selfDiscovery);
        EXPECT_EQ(folder(), before) << "no -wal, -shm or journal beside it, a missing file not made";
        EXPECT_EQ(orvtest::readTextFile(kDatabase), bytes);
    }
}

// A table that is an endless view holds the query in one step: it is given
// up at 60 s on the clock, and the caller learns why. Its names end in
// ".rpm", so the planner cannot leave the view out.
TEST_F(BaselineDatabaseTest, AnEndlessViewIsGivenUpAtTheTimeLimit)
{
    ASSERT_TRUE(orvtest::sqliteExec(
        kDatabase, "CREATE VIEW CComponent AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                   "SELECT i AS h_id_h_LONGLONG, 'x.rpm' AS component_file_name_h_STRING FROM n;"
                   "CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
                   " sw_key_expected_path_h_STRING TEXT);"
                   "INSERT INTO CSWKey VALUES (1, 1, '/system:sd:disk');"));
    const int64_t start = CClock::current()->monotonicMs();
    QStringList selfDiscovery;
    QStringList catalogue;
    EXPECT_EQ(CGlobal::readBaselinePackages(kDatabase, selfDiscovery, catalogue), CGlobal::kBaselinePackagesTimedOut);
    const int64_t spent = CClock::current()->monotonicMs() - start;
    EXPECT_GE(spent, 60000);
    EXPECT_LT(spent, 70000) << "given up at the limit, the second query not begun";
    EXPECT_TRUE(selfDiscovery.isEmpty());
    EXPECT_TRUE(catalogue.isEmpty());
    // The logger wraps long records: blanks and line breaks do not count.
    const auto squeezed = [](QByteArray text) { return text.replace(' ', "").replace('\n', ""); };
    EXPECT_TRUE(squeezed(logText()).contains(squeezed("The package database " + kDatabase.toUtf8() +
                                                      " gave no answer within 60 seconds; its queries were given up")))
        << logText().toStdString();
}

}  // namespace
