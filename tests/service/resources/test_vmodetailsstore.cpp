// The stored controller-details row through the real database: its table and
// columns, no row, and a second store over the first.
#include "qtprint.h"
#include "recorddatabasetest.h"
#include "rest/orvvmodetails.h"

#include <gtest/gtest.h>

namespace {

// Both tests of stored values rely on a new CORVVmoDetails naming itself "localvmo": they never
// set vmoname, yet the lookup here finds the row by it.
class VmoDetailsStoreTest : public orvtest::RecordDatabaseTest
{
protected:
    // A null result has two meanings, so callers check ok as well: null with ok true is a table
    // without the row, while ok false is a failed lookup.
    static HSharedPtr findLocal(bool* ok)
    {
        return CHIntent::findFirstByField(QStringLiteral("CORVVmoDetails"), ok, QStringLiteral("vmoname"),
                                          QStringLiteral("localvmo"));
    }
};

}  // namespace

TEST_F(VmoDetailsStoreTest, NoRowIsNullWithoutAnError)
{
    bool ok = false;
    EXPECT_TRUE(findLocal(&ok).isNull());
    EXPECT_TRUE(ok);
}

TEST_F(VmoDetailsStoreTest, ColumnsByTheNamingRule)
{
    // Nothing is set before the save, so the expected row shows the defaults: provider type 0, an
    // empty user name after the last separator.
    CORVVmoDetails details;
    ASSERT_GT(details.save(-1, QString()), 0);
    const QStringList row = rows("SELECT vmoname_h_STRING, providertype_h_LONGLONG, orvversionDB_h_STRING, "
                                 "username_h_STRING FROM CORVVmoDetails");
    EXPECT_EQ(row, QStringList({"localvmo|0|2.5.5.0|"}));
}

TEST_F(VmoDetailsStoreTest, SecondStoreUpdatesTheOneRow)
{
    const struct {
        const char* user;
        const char* password;
        qlonglong providerType;
    } stores[] = {{"enc-user-1", "enc-pass-1", 3}, {"enc-user-2", "enc-pass-2", 5}};
    // The first pass finds no row and saves a new object; the second finds that row and updates
    // it, taking providertype from 3 to 5.
    for (const auto& s : stores) {
        bool ok = false;
        HSharedPtr row = findLocal(&ok);
        ASSERT_TRUE(ok);
        const bool stored = !row.isNull();
        if (!stored)
            row.reset(new CORVVmoDetails);
        row->setString("username", s.user);
        row->setString("password", s.password);
        row->setLongLong("providertype", s.providerType);
        EXPECT_GT(stored ? row->update(true) : row->save(-1, QString()), 0) << s.user;
    }
    // A count of 1 shows that the second pass changed the row instead of adding another.
    EXPECT_EQ(rows("SELECT count(*) FROM CORVVmoDetails"), QStringList({"1"}));
    bool ok = false;
    const HSharedPtr found = findLocal(&ok);
    ASSERT_TRUE(found);
    EXPECT_NE(dynamic_cast<CORVVmoDetails*>(found.data()), nullptr);  // made by its class
    EXPECT_EQ(found->getString("username", ok), "enc-user-2");
    EXPECT_EQ(found->getString("password", ok), "enc-pass-2");
    EXPECT_EQ(found->getLongLong("providertype", ok), 5);
    // Neither pass sets this field or orvversionDB, so both must still hold their defaults after
    // the update.
    EXPECT_EQ(found->getString("certificatepath", ok), "");
    EXPECT_EQ(found->getString("orvversionDB", ok), "2.5.5.0");
}
