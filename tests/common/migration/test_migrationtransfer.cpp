// Reading the controller-details records of a previous database by its own
// column list, and writing them into the current database.
#include "orv/orvversion.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "database/dbconnectionpool.h"
#include "dbfixture.h"
#include "orv/globallogging.h"
#include "orv/migrationsequence.h"
#include "orv/processstate.h"
#include "sqlitecli.h"
#include "testsupport.h"

namespace {

// These are fixed absolute paths rather than temporary ones, which is why the fixture demands a
// sandbox before a test creates databases there.
const QString kPrevious = QStringLiteral("/opt/orv/vital/2_5_4_0/orv.pdb");
const QString kTarget = QStringLiteral("/opt/orv/vital/orv.pdb");
// The named columns and the sort by id give each row a fixed text form. The time stamps are left
// out because they change with every run, and one test checks them by pattern instead.
const QString kDetailsRows =
    QStringLiteral("SELECT h_id_h_LONGLONG,vmoname_h_STRING,username_h_STRING,password_h_STRING,passphrase_h_STRING,"
                   "providertype_h_LONGLONG,attachable_id_h_LONGLONG,attachable_type_h_STRING FROM CORVVmoDetails "
                   "ORDER BY h_id_h_LONGLONG");

// Tests build both databases with SQL outside the code under test, run the sequence through the
// shared connection pool, and then inspect the files and the log.
class MigrationTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must stay first, before logging starts or any database is created.
        ORV_REQUIRE_SANDBOX();
        // Several tests judge the outcome by log messages, so logging has to be running before the
        // sequence does its work.
        CGlobal::initLogging(QStringLiteral("orv"));
    }
    void TearDown() override
    {
        CGlobal::releaseGlobalLogger();
        // The pool is a single instance for the process. Resetting it keeps a connection to this
        // test's database from reaching the next test.
        CDBConnectionPool::instance()->reset();
    }

    // The reset drops the connection to the former database before the new path is set. Without
    // it, a transfer could go on working with the database it had just read.
    static void pointPoolAt(const QString& path)
    {
        CDBConnectionPool::instance()->reset();
        CDBConnectionPool::instance()->init(path);
    }

    // Reads the previous database, then writes into the target.
    bool transfer(CMigrationSequence& seq)
    {
        // The pool serves one database at a time, so the records must be held in seq while it is
        // switched from the previous database to the target. A false result can come from either
        // half, and tests that care which one look at the log.
        pointPoolAt(kPrevious);
        if (!seq.readPreviousRecords())
            return false;
        pointPoolAt(kTarget);
        return seq.transferRecords();
    }

    // Reads the file anew on each call, so a check sees everything logged up to that moment.
    static QString log() { return QString::fromUtf8(orvtest::readTextFile(orvState().g_logFilePath)); }

    static void makeDb(const QString& path, const QString& sql)
    {
        // mkpath also succeeds when the directory already exists, so the two databases can be
        // created in either order.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(orvtest::runSqlite(path, sql)) << sql.toStdString();
    }
};

TEST_F(MigrationTransfer, carriesEveryRecordWithANewIdAndFreshReservedMembers)
{
    // Ids 7 and 9 differ from the 1 and 2 that an empty target hands out, so copied ids would
    // show. The apostrophe in o'neil would break SQL built by plain quoting, and the empty
    // password must stay empty.
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql() +
                          orvtest::vmoDetailsRowSql(7, "localvmo", "admin", "c2VjcmV0", "2.5.4.0") +
                          orvtest::vmoDetailsRowSql(9, "othervmo", "o'neil", "", "2.5.4.0"));
    makeDb(kTarget, orvtest::vmoDetailsSchemaSql());

    CMigrationSequence seq;
    ASSERT_TRUE(transfer(seq));

    EXPECT_EQ(orvtest::sqliteRows(kTarget, kDetailsRows),
              QStringList({"1|localvmo|admin|c2VjcmV0|pp|1|-1|", "2|othervmo|o'neil||pp|1|-1|"}));
    const QStringList stamps =
        orvtest::sqliteRows(kTarget, "SELECT created_at_h_STRING, update_at_h_STRING FROM CORVVmoDetails");
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(stamps.size(), 2);
    // Matches two stamps joined by the column separator, each of a form such as Mar-04-2025
    // 09:15:30:123 am.
    const QRegularExpression stamp(QStringLiteral("^[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} (am|pm)\\|"
                                                  "[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} (am|pm)$"));
    EXPECT_TRUE(stamp.match(stamps.at(0)).hasMatch()) << stamps.at(0).toStdString();
    // A stamp with this date would count as carried over from the source row instead of being set
    // during the transfer.
    EXPECT_FALSE(stamps.at(0).contains("Jan-01-2025"));
    EXPECT_TRUE(log().contains("Successfully transfered and saved data for CORVVmoDetails"));
    // The previous database is only read.
    EXPECT_EQ(orvtest::sqliteRows(kPrevious, "SELECT h_id_h_LONGLONG FROM CORVVmoDetails"), QStringList({"7", "9"}));
}

TEST_F(MigrationTransfer, replacesTheTargetsDefaultRecordInsteadOfShadowingIt)
{
    makeDb(kPrevious,
           orvtest::vmoDetailsSchemaSql() + orvtest::vmoDetailsRowSql(3, "localvmo", "admin", "pw", "2.5.4.0"));
    // Only localvmo has a namesake among the incoming records. keptvmo shows that replacement goes
    // by name and does not clear the table.
    makeDb(kTarget, orvtest::vmoDetailsSchemaSql() +
                        orvtest::vmoDetailsRowSql(1, "localvmo", "", "", ORV_VERSION_TEXT) +
                        orvtest::vmoDetailsRowSql(2, "keptvmo", "k", "k", ORV_VERSION_TEXT));

    CMigrationSequence seq;
    ASSERT_TRUE(transfer(seq));
    EXPECT_EQ(orvtest::sqliteRows(kTarget, "SELECT vmoname_h_STRING,username_h_STRING FROM CORVVmoDetails "
                                           "ORDER BY vmoname_h_STRING"),
              QStringList({"keptvmo|k", "localvmo|admin"}));

    // Running the same transfer again (a retried start) still leaves one record.
    CMigrationSequence again;
    // A new sequence reads the previous database again and now meets the localvmo record written
    // by the first run. Replacing by name keeps the count at one, where a plain insert would make
    // it two.
    ASSERT_TRUE(transfer(again));
    EXPECT_EQ(orvtest::sqliteRows(kTarget, "SELECT count(*) FROM CORVVmoDetails WHERE vmoname_h_STRING='localvmo'"),
              QStringList({"1"}));
}

TEST_F(MigrationTransfer, ofRecordsWithOneNameTheFirstIsKept)
{
    // An earlier database may hold a shadowed second "localvmo"; the agent
    // always found the first one.
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql() +
                          orvtest::vmoDetailsRowSql(2, "localvmo", "first", "a", "2.5.4.0") +
                          orvtest::vmoDetailsRowSql(5, "localvmo", "second", "b", "2.5.4.0") +
                          orvtest::vmoDetailsRowSql(6, "othervmo", "other", "c", "2.5.4.0"));
    makeDb(kTarget, orvtest::vmoDetailsSchemaSql());
    CMigrationSequence seq;
    ASSERT_TRUE(transfer(seq));
    // If every incoming record simply replaced its namesake, id 5 would displace id 2 and "second"
    // would remain. Later duplicates therefore have to be dropped from the incoming set.
    EXPECT_EQ(orvtest::sqliteRows(kTarget, "SELECT vmoname_h_STRING,username_h_STRING FROM CORVVmoDetails ORDER BY 1"),
              QStringList({"localvmo|first", "othervmo|other"}));
}

TEST_F(MigrationTransfer, previousDatabaseWithoutTheTableReadsNothing)
{
    makeDb(kPrevious, "CREATE TABLE other (x INTEGER);");
    CMigrationSequence seq;
    pointPoolAt(kPrevious);
    // A missing table is a failure, unlike an empty one, which reads successfully with no records.
    // No target is needed because a transfer would stop here.
    EXPECT_FALSE(seq.readPreviousRecords());
    EXPECT_TRUE(seq.previousRecords().isEmpty());
    EXPECT_TRUE(log().contains("ERROR :: Table CORVVmoDetails does not exist."));
}

TEST_F(MigrationTransfer, emptyTableTransfersNothingAndSucceeds)
{
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql());
    makeDb(kTarget,
           orvtest::vmoDetailsSchemaSql() + orvtest::vmoDetailsRowSql(1, "localvmo", "", "", ORV_VERSION_TEXT));
    CMigrationSequence seq;
    // With no incoming names there is nothing to replace, so the target's default record keeps its
    // id 1.
    EXPECT_TRUE(transfer(seq));
    EXPECT_TRUE(seq.previousRecords().isEmpty());
    EXPECT_EQ(orvtest::sqliteRows(kTarget, "SELECT h_id_h_LONGLONG, vmoname_h_STRING FROM CORVVmoDetails"),
              QStringList({"1|localvmo"}));
}

TEST_F(MigrationTransfer, columnTheTargetLacksFailsAndLeavesTheTargetUntouched)
{
    // The extra column exists only in the previous database. As records are read by that
    // database's own column list, the insert then names a column the target does not have.
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql() + "ALTER TABLE CORVVmoDetails ADD COLUMN legacy_h_STRING TEXT;" +
                          orvtest::vmoDetailsRowSql(4, "localvmo", "admin", "pw", "2.5.4.0"));
    makeDb(kTarget,
           orvtest::vmoDetailsSchemaSql() + orvtest::vmoDetailsRowSql(1, "localvmo", "", "", ORV_VERSION_TEXT));

    CMigrationSequence seq;
    EXPECT_FALSE(transfer(seq));
    EXPECT_TRUE(log().contains("ERROR :: to save data for CORVVmoDetails"));
    // The default record is still there: its replacement was rolled back with the insert.
    EXPECT_EQ(
        orvtest::sqliteRows(kTarget, "SELECT h_id_h_LONGLONG,vmoname_h_STRING,username_h_STRING FROM CORVVmoDetails"),
        QStringList({"1|localvmo|"}));
}

// The first record can be inserted and the second cannot, so this covers undoing work that had
// already succeeded.
TEST_F(MigrationTransfer, laterFailingRecordUndoesTheWholeTransfer)
{
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql() +
                          orvtest::vmoDetailsRowSql(1, "localvmo", "same", "a", "2.5.4.0") +
                          orvtest::vmoDetailsRowSql(2, "othervmo", "same", "b", "2.5.4.0"));
    // Both records have the user name "same", so this index accepts the first and rejects the
    // second.
    makeDb(kTarget,
           orvtest::vmoDetailsSchemaSql() + "CREATE UNIQUE INDEX one_user ON CORVVmoDetails (username_h_STRING);");

    CMigrationSequence seq;
    EXPECT_FALSE(transfer(seq));
    // A count of one would mean that records were committed singly instead of in one transaction.
    EXPECT_EQ(orvtest::sqliteRows(kTarget, "SELECT count(*) FROM CORVVmoDetails"), QStringList({"0"}));
    // Success may be reported only after the whole set is stored, not after the first record.
    EXPECT_FALSE(log().contains("Successfully transfered"));
    EXPECT_TRUE(log().contains("ERROR :: to save data for CORVVmoDetails"));
}

TEST_F(MigrationTransfer, membersNamedAlikeAndRealListsArriveIntact)
{
    // a_b and ab become equal once underscores are dropped, so a name derived that way would mix
    // up their values. The last two columns test number handling.
    const QString extra = "ALTER TABLE CORVVmoDetails ADD COLUMN a_b_h_STRING TEXT;"
                          "ALTER TABLE CORVVmoDetails ADD COLUMN ab_h_STRING TEXT;"
                          "ALTER TABLE CORVVmoDetails ADD COLUMN reals_h_DOUBLELIST TEXT;"
                          "ALTER TABLE CORVVmoDetails ADD COLUMN big_h_LONGLONG INTEGER;";
    // 5000000000 does not fit in 32 bits. Written with six significant digits, 1234567.25 would
    // turn into 1.23457e+06, while too many digits would turn 0.1 into 0.10000000000000001.
    makeDb(kPrevious, orvtest::vmoDetailsSchemaSql() + extra +
                          orvtest::vmoDetailsRowSql(3, "localvmo", "admin", "pw", "2.5.4.0") +
                          "UPDATE CORVVmoDetails SET a_b_h_STRING='first', ab_h_STRING='second',"
                          " reals_h_DOUBLELIST='0.1|$|1234567.25', big_h_LONGLONG=5000000000;");
    makeDb(kTarget, orvtest::vmoDetailsSchemaSql() + extra);

    CMigrationSequence seq;
    ASSERT_TRUE(transfer(seq));
    // The column separator is also part of the list separator |$|, so the expected row shows the
    // two run together.
    EXPECT_EQ(orvtest::sqliteRows(
                  kTarget, "SELECT a_b_h_STRING, ab_h_STRING, reals_h_DOUBLELIST, big_h_LONGLONG FROM CORVVmoDetails"),
              QStringList({"first|second|0.1|$|1234567.25|5000000000"}));
}

TEST_F(MigrationTransfer, readsStoredFormsByTheirColumnSuffix)
{
    // A column name holds the member name, then _h_, then the type that decides how its text is
    // parsed. The row mixes regular values with edge cases such as lower-case true, an empty list,
    // an empty list element and x among integers.
    makeDb(kPrevious,
           "CREATE TABLE CORVVmoDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, vmoname_h_STRING TEXT,"
           "up_h_BOOL VARCHAR(6), low_h_BOOL VARCHAR(6), none_h_STRINGLIST TEXT, three_h_STRINGLIST TEXT,"
           "nums_h_INTLIST TEXT, reals_h_DOUBLELIST TEXT, flags_h_BOOLLIST TEXT, ratio_h_DOUBLE DOUBLE,"
           "size_h_LONGLONG INTEGER, odd_h_WHATEVER TEXT, plain TEXT);"
           "INSERT INTO CORVVmoDetails VALUES(5,'localvmo','TRUE','true','','a|$||$|b','1|$|-2|$|x','0.5|$|2',"
           "'1|$|0|$|7',1.25,-3,'w','p');");
    CMigrationSequence seq;
    pointPoolAt(kPrevious);
    ASSERT_TRUE(seq.readPreviousRecords());
    // Fatal, because first() on an empty list is not allowed.
    ASSERT_EQ(seq.previousRecords().size(), 1);
    const HSharedPtr r = seq.previousRecords().first();
    bool ok = false;
    EXPECT_EQ(r->className(), "CORVVmoDetails");
    EXPECT_EQ(r->getLongLong("h_id", ok), 5);
    EXPECT_TRUE(r->getBool("up", ok));
    // Only the upper-case TRUE reads as true, so the stored text "true" gives false.
    EXPECT_FALSE(r->getBool("low", ok));
    EXPECT_TRUE(r->getStringList("none", ok).isEmpty());
    // An empty list alone could also mean that the member is missing. The flag shows that it was
    // found and is really empty.
    EXPECT_TRUE(ok);
    // Two separators in a row enclose an empty element, which is kept, so a|$||$|b has three
    // elements.
    EXPECT_EQ(r->getStringList("three", ok), QStringList({"a", "", "b"}));
    // The unreadable x becomes 0 rather than being dropped, so later elements would keep their
    // positions.
    EXPECT_EQ(r->getIntList("nums", ok), IntList({1, -2, 0}));
    EXPECT_EQ(r->getDoubleList("reals", ok), DoubleList({0.5, 2.0}));
    // Any non-zero number counts as true here, as the 7 shows.
    EXPECT_EQ(r->getBoolList("flags", ok), BoolList({true, false, true}));
    EXPECT_DOUBLE_EQ(r->getDouble("ratio", ok), 1.25);
    EXPECT_EQ(r->getLongLong("size", ok), -3);
    // An unknown type suffix, or none at all, leaves the column out of the record without failing
    // the read.
    EXPECT_FALSE(r->hasMember("odd"));
    EXPECT_FALSE(r->hasMember("plain"));
}

}  // namespace
