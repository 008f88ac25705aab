// The stored controller-details row through the real database: the lookup
// (the row, no row, and the failures that must never read as no row) and the
// store (one row, provider type 0 keeps the stored type, a failed lookup
// writes nothing).
#include "dbfixture.h"
#include "orv/vmodetailsrow.h"
#include "qtprint.h"
#include "recorddatabasetest.h"
#include "sqlitecli.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using orvdetails::LookupStatus;

// Checks the stored controller row from two sides: the calls under test go through the program's
// own record code, while the sqlite3 tool prepares the table and reads it back, so a mistake
// shared by storing and loading still shows. The first two tests are tables of cases; a case
// starts from an emptied table, may get a starting state through alter, and then goes through
// quietLookup or quietStore. The last test builds one large table and compares SQLite's query plan
// before and after indexLookup.
const char* statusName(LookupStatus s)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a status is added. Until then such a value reads as "?".
    switch (s) {
    case LookupStatus::Found:
        return "Found";
    case LookupStatus::Absent:
        return "Absent";
    case LookupStatus::Failed:
        return "Failed";
    }
    return "?";
}

class VmoDetailsRowTest : public orvtest::RecordDatabaseTest
{
protected:
    // Runs SQL on the database beside the program, as another process would.
    static void alter(const QString& sql)
    {
        // Cases without a starting state pass an empty string, which runs nothing. A failing
        // ASSERT_TRUE returns from this helper and not from the calling test, so the test is
        // marked failed but goes on.
        if (!sql.isEmpty()) {
            ASSERT_TRUE(orvtest::sqliteExec(kDb, sql)) << sql.toStdString();
        }
    }
    // The row's members as the sqlite3 tool sees them, one line per row.
    static QStringList storedRows()
    {
        return rows("SELECT vmoname_h_STRING,passphrase_h_STRING,username_h_STRING,password_h_STRING,"
                    "certificatepath_h_STRING,privatekeypath_h_STRING,privatekeypassword_h_STRING,"
                    "providertype_h_LONGLONG,orvversionDB_h_STRING FROM CORVVmoDetails ORDER BY h_id_h_LONGLONG");
    }
    static bool quietStore(const QHash<QString, QString>& texts, qlonglong providerType)
    {
        // Googletest allows one stdout capture at a time, so the capture must end before the next
        // begins. The captured text is dropped; what counts is the returned value.
        testing::internal::CaptureStdout();
        const bool stored = orvdetails::storeLocalVmo(texts, providerType);
        testing::internal::GetCapturedStdout();
        return stored;
    }
    static orvdetails::LocalVmoLookup quietLookup()
    {
        testing::internal::CaptureStdout();
        orvdetails::LocalVmoLookup found = orvdetails::findLocalVmo();
        testing::internal::GetCapturedStdout();
        return found;
    }
};

}  // namespace

TEST_F(VmoDetailsRowTest, LookupTellsNoRowFromAFailedQuery)
{
    // The two-row case inserts id 9 before id 6 and expects u6, so the first row is the one with
    // the lowest id, not the one inserted first. The id 0 row matches by name but cannot be
    // loaded, which must read as Failed and not as Absent.
    const struct {
        const char* what;
        QString sql;  // run on the freshly set-up database
        LookupStatus status;
        const char* user;  // of the row found
    } cases[] = {
        {"an empty table", QString(), LookupStatus::Absent, nullptr},
        {"only another controller's row", orvtest::vmoDetailsRowSql(4, "vmo2", "u2", "p2", "2.5.5.0"),
         LookupStatus::Absent, nullptr},
        {"the row", orvtest::vmoDetailsRowSql(5, "localvmo", "u5", "p5", "2.5.5.0"), LookupStatus::Found, "u5"},
        {"the first of two rows",
         orvtest::vmoDetailsRowSql(9, "localvmo", "u9", "p9", "2.5.5.0") +
             orvtest::vmoDetailsRowSql(6, "localvmo", "u6", "p6", "2.5.5.0"),
         LookupStatus::Found, "u6"},
        {"the table gone", QStringLiteral("DROP TABLE CORVVmoDetails;"), LookupStatus::Failed, nullptr},
        {"a row whose id cannot be loaded", orvtest::vmoDetailsRowSql(0, "localvmo", "u0", "p0", "2.5.5.0"),
         LookupStatus::Failed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The schema runs again for every case because one of them drops the table; the DELETE
        // then removes the rows the case before left.
        ASSERT_TRUE(orvtest::sqliteExec(kDb, orvtest::vmoDetailsSchemaSql() + "DELETE FROM CORVVmoDetails;"));
        alter(c.sql);
        const orvdetails::LocalVmoLookup found = quietLookup();
        EXPECT_STREQ(statusName(found.status), statusName(c.status));
        // A null user marks the cases without a usable row. Absent and Failed both come with a
        // null record, so the status alone tells them apart.
        if (!c.user) {
            EXPECT_TRUE(found.record.isNull());
            continue;
        }
        ASSERT_TRUE(found.record);
        bool ok = false;
        EXPECT_EQ(found.record->className(), "CORVVmoDetails");
        EXPECT_EQ(found.record->getString("username", ok), c.user);
    }
}

TEST_F(VmoDetailsRowTest, StoresKeepOneRow)
{
    using Texts = QHash<QString, QString>;
    const Texts credentials1 = {{"passphrase", "pp1"}, {"username", "eu1"}, {"password", "ep1"}};
    const Texts credentials2 = {{"passphrase", "pp2"}, {"username", "eu2"}, {"password", "ep2"}};
    const Texts certificate = {{"passphrase", "pp3"},
                               {"certificatepath", "/c.pem"},
                               {"privatekeypath", "/k.pem"},
                               {"privatekeypassword", "ek"}};
    // A key present with an empty text clears that member, while a key left out keeps what is
    // stored. Passphrase pp1 therefore survives this store.
    const Texts clearCredentials = {{"username", ""}, {"password", ""}};
    struct Store {
        Texts texts;
        qlonglong providerType;
        bool stored;
    };
    // The stores of a case run in order on the same row. In "provider type 0 over 3 keeps 3" the
    // first store writes type 3 and user eu1; the second brings the certificate members and type
    // 0, so the row ends with pp3, eu1, the certificate paths and still type 3.
    const struct {
        const char* what;
        QString sql;  // run on the freshly set-up database first
        QList<Store> stores;
        QStringList after;
    } cases[] = {
        {"a first store makes the row with the defaults",
         QString(),
         {{credentials1, 3, true}},
         {"localvmo|pp1|eu1|ep1||||3|2.5.5.0"}},
        {"a second store updates the one row",
         QString(),
         {{credentials1, 3, true}, {credentials2, 5, true}},
         {"localvmo|pp2|eu2|ep2||||5|2.5.5.0"}},
        {"provider type 0 over 3 keeps 3",
         QString(),
         {{credentials1, 3, true}, {certificate, 0, true}},
         {"localvmo|pp3|eu1|ep1|/c.pem|/k.pem|ek|3|2.5.5.0"}},
        {"provider type 0 on a new row stays 0",
         QString(),
         {{credentials1, 0, true}},
         {"localvmo|pp1|eu1|ep1||||0|2.5.5.0"}},
        {"the row of an earlier version keeps its version",
         orvtest::vmoDetailsRowSql(4, "localvmo", "old", "old", "2.5.4.0"),
         {{credentials2, 0, true}},
         {"localvmo|pp2|eu2|ep2||||1|2.5.4.0"}},
        {"clearing empties only the members named",
         QString(),
         {{credentials1, 3, true}, {clearCredentials, 0, true}},
         {"localvmo|pp1||||||3|2.5.5.0"}},
        {"a failed lookup writes no second row",
         orvtest::vmoDetailsRowSql(0, "localvmo", "old", "old", "2.5.4.0"),
         {{credentials1, 3, false}},
         {"localvmo|pp|old|old||||1|2.5.4.0"}},
        {"the key is not the store's", QString(), {{{{"vmoname", "other"}}, 0, false}}, {}},
        {"nor is the version", QString(), {{{{"username", "eu1"}, {"orvversionDB", "9.9.9.9"}}, 0, false}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(orvtest::sqliteExec(kDb, orvtest::vmoDetailsSchemaSql() + "DELETE FROM CORVVmoDetails;"));
        alter(c.sql);
        for (const Store& store : c.stores)
            EXPECT_EQ(quietStore(store.texts, store.providerType), store.stored);
        // Comparing the whole list also catches a second row, since every stored row adds one
        // string. An empty list means the refused store left nothing behind.
        EXPECT_EQ(storedRows(), c.after);
    }
}

// The lookup of a database that holds many rows besides the program's,
// which comes last: with the index it searches, it never scans the table,
// and it finds the same row as without. The index is made once; a database
// of an earlier version, without it, gets it.
TEST_F(VmoDetailsRowTest, TheIndexedLookupSearchesAndFindsTheSameRow)
{
    // Dropping the index puts the table in the state of a database that never had one, whatever
    // the schema script creates.
    QString history = orvtest::vmoDetailsSchemaSql() +
                      "DROP INDEX IF EXISTS CORVVmoDetails_index_vmoname; DELETE FROM CORVVmoDetails;";
    // The 200 other rows take the lower ids, so a walk in id order would pass all of them before
    // it reaches id 201.
    for (int id = 1; id <= 200; ++id)
        history += orvtest::vmoDetailsRowSql(id, "vmo2", "u2", "p2", "2.5.5.0");
    history += orvtest::vmoDetailsRowSql(201, "localvmo", "u201", "p201", "2.5.5.0");
    ASSERT_TRUE(orvtest::sqliteExec(kDb, history));
    // EXPLAIN QUERY PLAN reports how SQLite would run the statement without running it. The
    // statement is written out here and not taken from findLocalVmo, so it has to be kept in step
    // with the lookup by hand.
    const QString plan = QStringLiteral("EXPLAIN QUERY PLAN SELECT h_id_h_LONGLONG FROM CORVVmoDetails WHERE "
                                        "vmoname_h_STRING='localvmo' ORDER BY h_id_h_LONGLONG ASC LIMIT 0,1");
    EXPECT_TRUE(orvtest::sqliteCli(kDb, plan).contains("SCAN"));

    ASSERT_TRUE(orvdetails::indexLookup());
    // The second call meets the index already made and must still report success.
    ASSERT_TRUE(orvdetails::indexLookup());
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type='index' AND name='CORVVmoDetails_index_vmoname'"),
              QStringList{"CORVVmoDetails_index_vmoname"});
    const QString searched = orvtest::sqliteCli(kDb, plan);
    // A plan can have several steps, so finding SEARCH is not enough; SCAN must be gone as well.
    EXPECT_TRUE(searched.contains("SEARCH")) << searched.toStdString();
    EXPECT_FALSE(searched.contains("SCAN")) << searched.toStdString();
    const orvdetails::LocalVmoLookup found = quietLookup();
    ASSERT_EQ(found.status, LookupStatus::Found);
    bool ok = false;
    EXPECT_EQ(found.record->getString("username", ok), "u201");
}
