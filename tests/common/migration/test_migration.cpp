// Start-up migration: version directories of earlier installations under
// "/opt/orv/vital", the choice of one, the transfer of the controller details
// with the key file, the version stamp and the moving aside of the directories.
#include "orv/orvversion.h"
#include <gtest/gtest.h>

#include "paramname.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "database/dbconnectionpool.h"
#include "dbfixture.h"
#include "orv/globallogging.h"
#include "orv/migrationsequence.h"
#include "orv/processstate.h"
#include "recordclasses.h"
#include "sqlitecli.h"
#include "testsupport.h"
#include "writelockholder.h"

namespace {

const QString kVital = QStringLiteral("/opt/orv/vital");
const QString kDatabase = QStringLiteral("/opt/orv/vital/orv.pdb");
const QString kKeyFile = QStringLiteral("/opt/orv/vital/orv_aes");
const QString kDetails = QStringLiteral(
    "SELECT vmoname_h_STRING,username_h_STRING,orvversionDB_h_STRING FROM CORVVmoDetails ORDER BY h_id_h_LONGLONG");

// An earlier installation to be created under the directory "name". The two pointers may be null,
// and that means something different from an empty text: no record, or no key file.
struct VersionDir {
    const char* name;
    const char* user;  // null: the database has no "localvmo" record
    const char* key;  // null: no key file
};

QString detailsSql(const VersionDir& dir)
{
    QString sql = orvtest::vmoDetailsSchemaSql();
    if (dir.user)
        sql += orvtest::vmoDetailsRowSql(7, "localvmo", dir.user, QStringLiteral("pw-%1").arg(dir.name),
                                         QString(dir.name).replace('_', '.'));
    return sql;
}

// A failed ASSERT ends only this helper and not the test that called it; the test then goes on
// with an incomplete tree.
void makeTree(const QList<VersionDir>& dirs)
{
    for (const VersionDir& d : dirs)
        ASSERT_TRUE(orvtest::makeVersionDir(kVital, d.name, detailsSql(d), d.key ? QByteArray(d.key) : QByteArray()));
}

// Lists directories only, so the database and the key file next to them do not show up in the
// expected lists.
QStringList vitalEntries()
{
    return QDir(kVital).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The paths are absolute, so the tests run only in the sandbox. SetUp starts the logger before any
// migration, because the tests find out from the log why a migration did what it did.
class Migration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        registerTestVmoDetailsClass();
        ASSERT_TRUE(QDir().mkpath(kVital));
        CGlobal::initLogging(QStringLiteral("orv"));
    }
    void TearDown() override
    {
        CGlobal::releaseGlobalLogger();
        // Closes the pool's connections, so that the next test does not go on working with the
        // database file of this one.
        CDBConnectionPool::instance()->reset();
    }

    static QString log() { return QString::fromUtf8(orvtest::readTextFile(orvState().g_logFilePath)); }
    // Whether the log holds the text; its long lines are wrapped.
    static bool logHolds(const QString& text) { return log().remove(QLatin1Char('\n')).contains(text); }
    // One start's migration, its printed diagnostics set aside.
    static int migrateQuietly()
    {
        // Keeps the printed messages out of the test output. The capture has to be ended before
        // returning, as gtest allows only one at a time.
        testing::internal::CaptureStdout();
        CMigrationSequence seq;
        const int result = seq.migrateDatabase();
        testing::internal::GetCapturedStdout();
        return result;
    }
    // An empty "/opt/orv/vital" with the pool pointing nowhere.
    static void freshVital()
    {
        // The pool comes first: a connection left open would keep using the deleted database file
        // instead of the new one.
        CDBConnectionPool::instance()->reset();
        QDir(kVital).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kVital));
    }
};

// Describes a directory tree and everything that must hold after one migration. An empty "details"
// means that no current database may exist at all, which is how a refused migration is told from a
// transfer.
struct TreeCase {
    const char* what;
    QList<VersionDir> dirs;
    const char* versionFile;  // null: none
    QStringList details;  // rows of the current database afterwards; none: no database
    const char* key;  // the current key file afterwards; null: none
    QStringList entriesAfter;  // directories in /opt/orv/vital afterwards
    const char* logged;
};

// gtest finds this function by its name and uses it to print the parameter; otherwise it would
// show the bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.what;
}

// Joins the fixture with a parameter, so the cases get the same set-up and clean-up as the plain
// tests.
class MigrationTrees : public Migration, public ::testing::WithParamInterface<TreeCase>
{};

TEST_P(MigrationTrees, migratesFromTheChosenDirectory)
{
    const TreeCase& c = GetParam();
    makeTree(c.dirs);
    if (c.versionFile) {
        ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/orvversion.txt", c.versionFile));
    }

    CMigrationSequence seq;
    // A refused migration returns 0 as well. It is no failure, so the cases below are told apart
    // by the database, the directories and the log.
    EXPECT_EQ(seq.migrateDatabase(), 0) << c.what;
    if (c.details.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(kDatabase)) << c.what;  // refused before anything is written
    else
        EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), c.details) << c.what;
    if (c.key)
        EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray(c.key)) << c.what;
    else
        EXPECT_FALSE(QFileInfo::exists(kKeyFile)) << c.what;
    EXPECT_EQ(vitalEntries(), c.entriesAfter) << c.what;
    EXPECT_TRUE(log().contains(c.logged)) << c.what << "\n" << log().toStdString();
}

// A directory counts only if its name has exactly four fields, and fields compare as numbers:
// 2_4_10_0 wins over 2_4_9_0. After a transfer all valid directories get "_old", not just the
// chosen one. If the highest version is not older in its first three fields, nothing moves and no
// lower one is tried: with 2_5_5_1 present, 2_5_4_0 is left alone. A previous database without the
// record yields the default one and its key is not taken over.
const TreeCase kTreeCases[] = {
    {"the newest of two older versions",
     {{"2_5_3_0", "u3", "K3"}, {"2_5_4_0", "u4", "K4"}},
     nullptr,
     {"localvmo|u4|" ORV_VERSION_TEXT},
     "K4",
     {"2_5_3_0_old", "2_5_4_0_old"},
     "Migration will be done from 2.5.4.0 to " ORV_VERSION_TEXT},
    {"fields compare as numbers",
     {{"2_4_9_0", "u9", "K9"}, {"2_4_10_0", "u10", "K10"}},
     nullptr,
     {"localvmo|u10|" ORV_VERSION_TEXT},
     "K10",
     {"2_4_10_0_old", "2_4_9_0_old"},
     "Migration will be done from 2.4.10.0 to " ORV_VERSION_TEXT},
    {"the version file names the older one, with a line end",
     {{"2_5_3_0", "u3", "K3"}, {"2_5_4_0", "u4", "K4"}},
     "2.5.3.0\n",
     {"localvmo|u3|" ORV_VERSION_TEXT},
     "K3",
     {"2_5_3_0_old", "2_5_4_0_old"},
     "Migration will be done from 2.5.3.0 to " ORV_VERSION_TEXT},
    {"malformed directories are ignored",
     {{"2_5_4", "bad", "KB"}, {"2_5_4_0_1", "bad", "KB"}, {"2_5_2_0", "u2", "K2"}},
     nullptr,
     {"localvmo|u2|" ORV_VERSION_TEXT},
     "K2",
     {"2_5_2_0_old", "2_5_4", "2_5_4_0_1"},
     "Migration will be done from 2.5.2.0 to " ORV_VERSION_TEXT},
    {"the current version is not newer",
     {{"2_5_5_0", "u5", "K5"}},
     nullptr,
     {},
     nullptr,
     {"2_5_5_0"},
     "Migration not allowed from " ORV_VERSION_TEXT " to " ORV_VERSION_TEXT "."},
    {"the fourth field does not count",
     {{"2_5_5_1", "u5", "K5"}, {"2_5_4_0", "u4", "K4"}},
     nullptr,
     {},
     nullptr,
     {"2_5_4_0", "2_5_5_1"},
     "Migration not allowed from 2.5.5.1 to " ORV_VERSION_TEXT "."},
    {"10_0_0_0 beats 9_9_9_9, and is not older",
     {{"9_9_9_9", "u9", "K9"}, {"10_0_0_0", "u10", "K10"}},
     nullptr,
     {},
     nullptr,
     {"10_0_0_0", "9_9_9_9"},
     "Migration not allowed from 10.0.0.0 to " ORV_VERSION_TEXT "."},
    {"a previous database without the record gives the default one",
     {{"2_5_4_0", nullptr, "K4"}},
     nullptr,
     {"localvmo||" ORV_VERSION_TEXT},
     nullptr,
     {"2_5_4_0_old"},
     "No entry in the DB..adding default values"},
};

// Turns the phrases in "what" into the names of the tests, so each case can be run and reported by
// itself.
INSTANTIATE_TEST_SUITE_P(Trees, MigrationTrees, ::testing::ValuesIn(kTreeCases),
                         orvtest::caseNames<TreeCase>([](const TreeCase& c) { return std::string(c.what); }));

TEST_F(Migration, freshInstallGetsItsDefaultRecordOnce)
{
    CMigrationSequence first;
    EXPECT_EQ(first.migrateDatabase(), 0);
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo||" ORV_VERSION_TEXT}));
    EXPECT_TRUE(log().contains("No previous version of ORV DB detected to migrate"));
    EXPECT_TRUE(log().contains("No entry in the DB..adding default values"));

    // The second start finds the record of the first with the current version in it. It must
    // neither add another default row nor change this one.
    CMigrationSequence restart;
    EXPECT_EQ(restart.migrateDatabase(), 0);
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo||" ORV_VERSION_TEXT}));
    EXPECT_TRUE(log().contains("Migration not allowed from " ORV_VERSION_TEXT " to " ORV_VERSION_TEXT "."));
}

TEST_F(Migration, recordedOlderVersionIsRaised)
{
    struct Case {
        const char* stored;
        const char* after;
        const char* logged;
    };
    const Case cases[] = {
        {"2_5_4_0", ORV_VERSION_TEXT, "Modified the ORV version successfully"},
        {"2.5.4.9", ORV_VERSION_TEXT, "DB Migration allowed"},
        {"2.5.5.3", "2.5.5.3", "Migration not allowed from 2.5.5.3 to " ORV_VERSION_TEXT "."},
        {"", "", "l_orvVersionFromDB is empty"},
    };
    for (const Case& c : cases) {
        QFile::remove(kDatabase);
        ASSERT_TRUE(
            orvtest::runSqlite(kDatabase, orvtest::vmoDetailsSchemaSql() +
                                              orvtest::vmoDetailsRowSql(3, "localvmo", "admin", "pw", c.stored)));
        CMigrationSequence seq;
        EXPECT_EQ(seq.migrateDatabase(), 0) << c.stored;
        // Closes the connections before the file is read from outside, and before the next round
        // deletes it.
        CDBConnectionPool::instance()->reset();
        EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({QStringLiteral("localvmo|admin|") + c.after}))
            << c.stored;
        EXPECT_TRUE(log().contains(c.logged)) << c.stored;
    }
}

// A lookup that fails is no missing row: adding the defaults would store a
// second "localvmo" row at every start, none of which the lookup ever finds.
TEST_F(Migration, unreadableCurrentRowGetsNoSecondRow)
{
    // The row has id 0, and that makes the lookup of "localvmo" fail although the row exists.
    ASSERT_TRUE(orvtest::runSqlite(kDatabase, orvtest::vmoDetailsSchemaSql() +
                                                  orvtest::vmoDetailsRowSql(0, "localvmo", "admin", "pw", "2.5.4.0")));
    for (int start = 1; start <= 2; ++start) {
        // Run twice because the damage would add up: each start must report the failure and leave
        // exactly the one row.
        EXPECT_EQ(migrateQuietly(), 1) << start;
        CDBConnectionPool::instance()->reset();
        EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo|admin|2.5.4.0"})) << start;
    }
    EXPECT_TRUE(logHolds("ERROR :: Could not read the database of /opt/orv/vital/orv.pdb :: the lookup of localvmo "
                         "failed"));
    EXPECT_FALSE(logHolds("No entry in the DB..adding default values"));
}

TEST_F(Migration, failedTransferLeavesEverythingInPlaceAndIsRetried)
{
    // A column the current table does not have makes the insert fail.
    ASSERT_TRUE(orvtest::makeVersionDir(kVital, "2_5_4_0",
                                        orvtest::vmoDetailsSchemaSql() +
                                            "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;" +
                                            orvtest::vmoDetailsRowSql(7, "localvmo", "u4", "pw", "2.5.4.0"),
                                        "K4"));
    // A key already in use must survive the failed transfer, since the records that go with the
    // new key have not arrived.
    ASSERT_TRUE(orvtest::writeTextFile(kKeyFile, "CURRENT"));

    CMigrationSequence first;
    EXPECT_EQ(first.migrateDatabase(), 1);
    EXPECT_TRUE(log().contains("ERROR :: to save data for CORVVmoDetails"));
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0"}));
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("CURRENT"));
    // The table has been created by then but holds no row: a failed transfer leaves no part of the
    // records behind.
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, "SELECT count(*) FROM CORVVmoDetails"), QStringList({"0"}));
    // The incoming key is first stored under this name, and the failure has to clear it away
    // again.
    EXPECT_FALSE(QFileInfo::exists(kKeyFile + ".migrating"));

    // Once the current table can hold the column, the next start migrates.
    CDBConnectionPool::instance()->reset();
    ASSERT_TRUE(orvtest::runSqlite(kDatabase, "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;"));
    CMigrationSequence second;
    // The retry works because the first attempt did not rename the source directory. Had it become
    // "_old", this start would have found nothing to migrate.
    EXPECT_EQ(second.migrateDatabase(), 0);
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo|u4|" ORV_VERSION_TEXT}));
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("K4"));
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0_old"}));
}

TEST_F(Migration, anUnreadablePreviousDatabaseIsKeptForTheNextStart)
{
    // Both cases differ from a readable database that lacks the record. That one gets default
    // values, but here the contents are unknown, so the migration must fail and keep the
    // directory.
    const struct {
        const char* what;
        const char* sql;  // null: the file is no database at all
        const char* reason;
    } cases[] = {
        {"not a database", nullptr, "file is not a database"},
        {"no details table", "CREATE TABLE other (a INTEGER);", "no such table: CORVVmoDetails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshVital();
        ASSERT_TRUE(orvtest::writeTextFile(kKeyFile, "CURRENT"));
        if (c.sql) {
            ASSERT_TRUE(orvtest::makeVersionDir(kVital, "2_5_4_0", c.sql, "K4"));
        } else {
            // A page of x's has no SQLite header, so the file is rejected at the first read, not
            // when it is opened.
            ASSERT_TRUE(orvtest::writeTextFile(kVital + "/2_5_4_0/orv.pdb", QByteArray(4096, 'x')) &&
                        orvtest::writeTextFile(kVital + "/2_5_4_0/orv_aes", "K4"));
        }
        EXPECT_EQ(migrateQuietly(), 1);
        EXPECT_TRUE(logHolds(QStringLiteral("ERROR :: Could not read the database of 2_5_4_0 :: ") + c.reason))
            << log().toStdString();
        // Default values at this point would look like a finished migration and hide the
        // controller details still lying in the old database.
        EXPECT_FALSE(log().contains("No entry in the DB..adding default values"));
        EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0"}));
        EXPECT_EQ(orvtest::readTextFile(kVital + "/2_5_4_0/orv_aes"), QByteArray("K4"));
        EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("CURRENT"));
        EXPECT_EQ(orvtest::sqliteRows(kDatabase, "SELECT count(*) FROM CORVVmoDetails"), QStringList({"0"}));
    }
}

TEST_F(Migration, aLockedPreviousDatabaseIsWaitedForAndItsKeyArrivesOwnerOnly)
{
    makeTree({{"2_5_4_0", "u4", "K4"}});
    // Readable by others on purpose, to show that the mode of the source is not copied along with
    // the content.
    ASSERT_EQ(::chmod(QFile::encodeName(kVital + "/2_5_4_0/orv_aes").constData(), 0644), 0);
    orvtest::WriteLockHolder other;
    // An exclusive transaction shuts out readers too; with a plain write lock the migration might
    // read past it and never have to wait.
    ASSERT_TRUE(other.hold(kVital + "/2_5_4_0/orv.pdb", QString(), QStringLiteral("BEGIN EXCLUSIVE;")));
    // The lock is let go at the first pause of the waiting side. This makes the order certain
    // without sleeping: the migration meets the lock first and gets through afterwards.
    other.commitOnFirstBusyPause();

    CMigrationSequence seq;
    EXPECT_EQ(seq.migrateDatabase(), 0);
    // Proves that the migration did run into the lock. Without a pause the test would show nothing
    // about waiting.
    EXPECT_FALSE(other.pauses().isEmpty());
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo|u4|" ORV_VERSION_TEXT}));
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("K4"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(kKeyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    EXPECT_FALSE(QFileInfo::exists(kKeyFile + ".migrating"));
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0_old"}));
}

TEST_F(Migration, aFailedTransferLogsSqliteReason)
{
    // The two cases fail on opposite sides. In the first the old row brings a column the current
    // table does not know; in the second the current table demands a value that the old row cannot
    // supply. SQLite's own text must reach the log in both.
    const struct {
        const char* what;
        const char* previousExtra;  // added to the previous table
        const char* currentSchema;  // the current table as found, or null
        const char* reason;
    } cases[] = {
        {"a column the target lacks", "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;", nullptr,
         "table CORVVmoDetails has no column named legacy_h_STRING"},
        {"a NOT NULL column the previous table lacks", "",
         "CREATE TABLE CORVVmoDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, extra_h_STRING TEXT NOT "
         "NULL);",
         "NOT NULL constraint failed: CORVVmoDetails.extra_h_STRING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshVital();
        ASSERT_TRUE(orvtest::makeVersionDir(kVital, "2_5_4_0",
                                            orvtest::vmoDetailsSchemaSql() + c.previousExtra +
                                                orvtest::vmoDetailsRowSql(7, "localvmo", "u4", "pw", "2.5.4.0"),
                                            "K4"));
        if (c.currentSchema) {
            ASSERT_TRUE(orvtest::runSqlite(kDatabase, c.currentSchema));
        }
        EXPECT_EQ(migrateQuietly(), 1);
        EXPECT_TRUE(logHolds(QStringLiteral("ERROR :: to save data for CORVVmoDetails :: ") + c.reason))
            << log().toStdString();
    }
}

TEST_F(Migration, chosenDirectoryStaysWhileAnOlderOneCannotBeMovedAside)
{
    makeTree({{"2_5_3_0", "u3", "K3"}, {"2_5_4_0", "u4", "K4"}});
    ASSERT_TRUE(orvtest::writeTextFile(kVital + "/2_5_3_0_old/kept", "x"));  // blocks the move of 2_5_3_0

    CMigrationSequence first;
    // The transfer itself has worked, so the result is 0 even though a directory could not be
    // moved.
    EXPECT_EQ(first.migrateDatabase(), 0);
    // The chosen 2_5_4_0 keeps its name because 2_5_3_0 is stuck. If it were moved, the next start
    // would see only 2_5_3_0 and replace the newer details with the older ones.
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_3_0", "2_5_3_0_old", "2_5_4_0"}));

    // The next start takes the same directory again, never the older one.
    CDBConnectionPool::instance()->reset();
    ASSERT_TRUE(QDir(kVital + "/2_5_3_0_old").removeRecursively());
    CMigrationSequence second;
    EXPECT_EQ(second.migrateDatabase(), 0);
    // Still a single row after the second transfer of the same directory: the record is replaced
    // and not added again.
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo|u4|" ORV_VERSION_TEXT}));
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("K4"));
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_3_0_old", "2_5_4_0_old"}));
}

TEST_F(Migration, missingKeyFileFailsTheMigrationWithoutTouchingAnything)
{
    makeTree({{"2_5_4_0", "u4", nullptr}});
    ASSERT_TRUE(orvtest::writeTextFile(kKeyFile, "CURRENT"));

    CMigrationSequence first;
    EXPECT_EQ(first.migrateDatabase(), 1);
    EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0"}));
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("CURRENT"));
    // The key is missing, so the records are not kept either. Without their key, the details taken
    // over would be of no use.
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, "SELECT count(*) FROM CORVVmoDetails"), QStringList({"0"}));

    // The key file travels with the records once it is there.
    CDBConnectionPool::instance()->reset();
    ASSERT_TRUE(orvtest::writeTextFile(kVital + "/2_5_4_0/orv_aes", "K4"));
    CMigrationSequence second;
    EXPECT_EQ(second.migrateDatabase(), 0);
    EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("K4"));
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, kDetails), QStringList({"localvmo|u4|" ORV_VERSION_TEXT}));
    EXPECT_TRUE(log().contains("AES file copied successfully"));
}

TEST_F(Migration, versionStampReachesTheTransferredRecordNotTheOldRowId)
{
    // The previous record has id 7; the current database has a row 7 of its own.
    makeTree({{"2_5_4_0", "u4", "K4"}});
    // The current database already holds its own "localvmo" in row 1 and other names in rows 2 to
    // 7, so id 7 belongs to "vmo7" here and to "localvmo" in the old database.
    QString sql = orvtest::vmoDetailsSchemaSql() + orvtest::vmoDetailsRowSql(1, "localvmo", "", "", ORV_VERSION_TEXT);
    for (int id = 2; id <= 7; ++id)
        sql += orvtest::vmoDetailsRowSql(id, QStringLiteral("vmo%1").arg(id), "x", "x", "2.5.0.0");
    ASSERT_TRUE(orvtest::runSqlite(kDatabase, sql));

    CMigrationSequence seq;
    EXPECT_EQ(seq.migrateDatabase(), 0);
    // A stamp that used the old id would change the version of "vmo7". The stamp must find the
    // record by its place in the current database: "localvmo" gets the current version and "vmo7"
    // keeps 2.5.0.0.
    EXPECT_EQ(orvtest::sqliteRows(kDatabase, "SELECT vmoname_h_STRING,username_h_STRING,orvversionDB_h_STRING FROM "
                                             "CORVVmoDetails WHERE vmoname_h_STRING IN ('localvmo','vmo7') ORDER BY 1"),
              QStringList({"localvmo|u4|" ORV_VERSION_TEXT, "vmo7|x|2.5.0.0"}));
    EXPECT_TRUE(log().contains("Modified the ORV version successfully"));
}

// The tests of the second way in, which is given a root directory and works on version directories
// in it. The result goes into a folder named after the current version, not into "/opt/orv/vital".
class MigrateDbSwitch : public Migration
{
protected:
    const QString m_root = QStringLiteral("/opt/orv/root");
    QString target() const { return m_root + "/2_5_5_0/orv.pdb"; }
    QStringList rootEntries() const { return QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }
};

TEST_F(MigrateDbSwitch, createsTheTargetTablesAndMovesTheSourceAside)
{
    // Created without a key file. This way of migrating takes no key along, so its absence is no
    // error.
    ASSERT_TRUE(orvtest::makeVersionDir(m_root, "2_5_4_0", detailsSql({"2_5_4_0", "u4", "K4"})));
    ASSERT_TRUE(QDir().mkpath(m_root + "/bin"));  // where the executable lives
    CMigrationSequence seq;
    // The path ends in "bin/../", which has to lead to the root itself; the version directories
    // lie beside "bin" and not in it.
    EXPECT_EQ(seq.migrateFromPreviousInstallIn(m_root + "/bin/../"), 0);
    EXPECT_EQ(orvtest::sqliteRows(target(), kDetails), QStringList({"localvmo|u4|2.5.4.0"}));
    EXPECT_EQ(rootEntries(), QStringList({"2_5_4_0_old", "2_5_5_0", "bin"}));
    EXPECT_FALSE(QFileInfo::exists(kKeyFile));
}

TEST_F(MigrateDbSwitch, failedTransferLeavesTheSourceAndIsRetried)
{
    ASSERT_TRUE(orvtest::makeVersionDir(m_root, "2_5_4_0",
                                        detailsSql({"2_5_4_0", "u4", "K4"}) +
                                            "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;"));
    CMigrationSequence first;
    EXPECT_EQ(first.migrateFromPreviousInstallIn(m_root), 1);
    // The folder 2_5_5_0 is already there after the failure, while the source still has its plain
    // name.
    EXPECT_EQ(rootEntries(), QStringList({"2_5_4_0", "2_5_5_0"}));

    // The target directory now holds a database of the current version; it
    // is not taken for a source on the next run.
    CDBConnectionPool::instance()->reset();
    ASSERT_TRUE(orvtest::runSqlite(target(), "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;"));
    CMigrationSequence second;
    EXPECT_EQ(second.migrateFromPreviousInstallIn(m_root), 0);
    EXPECT_EQ(orvtest::sqliteRows(target(), kDetails), QStringList({"localvmo|u4|2.5.4.0"}));
    EXPECT_EQ(rootEntries(), QStringList({"2_5_4_0_old", "2_5_5_0"}));
}

TEST_F(MigrateDbSwitch, nothingToMigrate)
{
    // With three fields the name is no version directory, so there is no source. That is a normal
    // end with result 0.
    ASSERT_TRUE(QDir().mkpath(m_root + "/2_5_4"));
    CMigrationSequence seq;
    EXPECT_EQ(seq.migrateFromPreviousInstallIn(m_root), 0);
    EXPECT_TRUE(log().contains("No previous version of ORV detected to migrate, migration is not needed."));
}

// A record of the previous database that cannot be read is not dropped in
// silence: the migration fails and the previous directory stays for the
// next start, as it does for an unreadable "localvmo".
TEST_F(Migration, aPreviousRecordThatCannotBeReadKeepsEverythingForTheNextStart)
{
    // The second record's long password lies in overflow pages; a damaged
    // one makes that record, and only that one, unreadable.
    const QString previous = kVital + "/2_5_4_0/orv.pdb";
    // 20000 letters do not fit into a page of 4096 bytes, so SQLite moves most of them to a chain
    // of overflow pages. The first record is short and stays readable.
    ASSERT_TRUE(orvtest::makeVersionDir(
        kVital, "2_5_4_0",
        orvtest::vmoDetailsSchemaSql() + orvtest::vmoDetailsRowSql(1, "localvmo", "u4", "pw", "2.5.4.0") +
            orvtest::vmoDetailsRowSql(2, "othervmo", "o", QString(20000, 'p'), "2.5.4.0"),
        "K4"));
    // The dbstat table tells which pages belong to the table and what they are for, so the test
    // finds the right page without knowing the file layout.
    const QStringList overflow = orvtest::sqliteRows(
        previous, "SELECT min(pageno) FROM dbstat WHERE name='CORVVmoDetails' AND pagetype='overflow'");
    ASSERT_EQ(overflow.size(), 1);
    {
        QFile file(previous);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite counts pages from 1, so page n starts at (n - 1) × 4096; page 5, for example, at
        // byte 16384.
        ASSERT_TRUE(file.seek((overflow.first().toLongLong() - 1) * 4096));
        ASSERT_EQ(file.write("\xff\xff\xff\xff", 4), 4);  // the next overflow page: none such
    }
    ASSERT_TRUE(orvtest::writeTextFile(kKeyFile, "CURRENT"));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(migrateQuietly(), 1);
        EXPECT_TRUE(logHolds("ERROR :: Could not read the record 2 of CORVVmoDetails")) << log().toStdString();
        EXPECT_FALSE(log().contains("Successfully transfered"));
        EXPECT_EQ(vitalEntries(), QStringList({"2_5_4_0"}));
        EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("CURRENT"));
        CDBConnectionPool::instance()->reset();
        // The readable first record must not stay behind alone: either all records arrive or none.
        // The second start must end in the same way, since the first has left the source as it
        // was.
        EXPECT_EQ(orvtest::sqliteRows(kDatabase, "SELECT count(*) FROM CORVVmoDetails"), QStringList({"0"}));
    }
}

// Only an incoming key used to be narrowed; the current one is too, at
// every start, and never through a link.
TEST_F(Migration, aCurrentKeyOthersMayReadIsNarrowedAtStartUp)
{
    // Bits are only taken away: the result is the old mode cut down to 0600. So 0400 stays 0400
    // and does not gain the right to write.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0644, 0600}, {0640, 0600}, {0604, 0600}, {0666, 0600}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_TRUE(orvtest::writeTextFile(kKeyFile, "CURRENT"));
        ASSERT_EQ(::chmod(QFile::encodeName(kKeyFile).constData(), c.before), 0);
        CMigrationSequence seq;
        // No previous version exists in this test, so the narrowing cannot come from a transfer of
        // a key; it is part of every start.
        EXPECT_FALSE(seq.runAtStartup("/svc"));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(kKeyFile).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(orvtest::readTextFile(kKeyFile), QByteArray("CURRENT"));
        CDBConnectionPool::instance()->reset();
    }
    ASSERT_TRUE(QFile::remove(kKeyFile));
    ASSERT_TRUE(orvtest::writeTextFile("/etc/orv-key-target", "elsewhere"));
    ASSERT_EQ(::chmod("/etc/orv-key-target", 0644), 0);
    // chmod follows links, so a link at the key's name could change the mode of a file elsewhere.
    // The target must keep 0644 and the link must stay a link.
    ASSERT_TRUE(QFile::link("/etc/orv-key-target", kKeyFile));
    CMigrationSequence seq;
    EXPECT_FALSE(seq.runAtStartup("/svc"));
    struct stat st;
    ASSERT_EQ(::stat("/etc/orv-key-target", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
    EXPECT_TRUE(QFileInfo(kKeyFile).isSymLink());
}

TEST_F(Migration, startupStepEndsTheProcessOnlyForTheSwitch)
{
    CMigrationSequence service;
    // Returns false to let the program go on as a service, yet the migration has run, as the new
    // database shows. True means that the migration was all that was asked for and the process
    // should end.
    EXPECT_FALSE(service.runAtStartup("/svc"));
    EXPECT_TRUE(QFileInfo::exists(kDatabase));
    CMigrationSequence onRequest;
    EXPECT_TRUE(onRequest.runAtStartup("-MigrateDB"));
}

}  // namespace

// Under umask 000 the folder of the migrated database is still owner-only
// and root's; a link planted at its name is refused with nothing written.
TEST_F(MigrateDbSwitch, theTargetFolderIsOwnerOnlyWhateverTheUmask)
{
    ASSERT_TRUE(orvtest::makeVersionDir(m_root, "2_5_4_0", detailsSql({"2_5_4_0", "u4", "K4"})));
    const mode_t old = ::umask(0);
    CMigrationSequence seq;
    // The result is kept and checked only after the umask has been restored, so a failure does not
    // leave the process with an empty one.
    const int result = seq.migrateFromPreviousInstallIn(m_root);
    ::umask(old);
    EXPECT_EQ(result, 0);
    struct stat status {};
    // lstat does not follow links, so S_ISDIR shows that the name itself is a directory and not a
    // link to one.
    ASSERT_EQ(::lstat(QFile::encodeName(m_root + "/2_5_5_0").constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(status.st_uid, ::geteuid());
}

TEST_F(MigrateDbSwitch, aLinkAtTheTargetFolderIsRefused)
{
    ASSERT_TRUE(orvtest::makeVersionDir(m_root, "2_5_4_0", detailsSql({"2_5_4_0", "u4", "K4"})));
    ASSERT_TRUE(QDir().mkpath("/tmp/elsewhere"));
    // The link stands where the target folder would be created. It leads to an existing directory,
    // so a check that only asks whether a directory exists would accept it.
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", m_root + "/2_5_5_0"));
    CMigrationSequence seq;
    EXPECT_EQ(seq.migrateFromPreviousInstallIn(m_root), 1);
    // Nothing was written through the link, and the old database is still under its plain name, so
    // a later run can migrate it once the link is gone.
    EXPECT_TRUE(QDir("/tmp/elsewhere").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(m_root + "/2_5_4_0/orv.pdb"));
}
