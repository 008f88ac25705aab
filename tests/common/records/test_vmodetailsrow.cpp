// The one lookup of the stored controller-details row, through the real
// database: the row, no row, and the failures that must never read as no row.
#include "dbfixture.h"
#include "orv/vmodetailsrow.h"
#include "qtprint.h"
#include "recorddatabasetest.h"
#include "sqlitecli.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using orvdetails::LookupStatus;

const char* statusName(LookupStatus s)
{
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
        if (!sql.isEmpty()) {
            ASSERT_TRUE(orvtest::sqliteExec(kDb, sql)) << sql.toStdString();
        }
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
        ASSERT_TRUE(orvtest::sqliteExec(kDb, orvtest::vmoDetailsSchemaSql() + "DELETE FROM CORVVmoDetails;"));
        alter(c.sql);
        const orvdetails::LocalVmoLookup found = quietLookup();
        EXPECT_STREQ(statusName(found.status), statusName(c.status));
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
