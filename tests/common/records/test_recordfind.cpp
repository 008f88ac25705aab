/*
 * Checks how CHIntent finds, counts, saves and removes records in a SQLite database. Some tests
 * compare only the SQL text built from field names or condition strings. The others save leaves,
 * twigs and parents, call the static finders and removers by class name, and compare both the
 * returned objects and the raw rows that rows() reads back. The finders report through a bool
 * pointer whether the lookup could be carried out, which is separate from whether it found
 * something. Many expected ids are literal numbers, so these tests count on empty tables whose ids
 * start at 1.
 */
#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "database/dbstatement.h"
#include "orv/chintent.h"
#include "orv/globaldatabase.h"
#include "recordclasses.h"
#include "recorddatabasetest.h"
#include "sqlitecli.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Drops the read flag, so a failed read shows only in the string that comes back. The record is
// dereferenced unchecked and must not be null.
QString nameOf(const HSharedPtr& r)
{
    bool ok = false;
    return r->getString(QStringLiteral("name"), ok);
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
QStringList namesOf(const HIntentList& list)
{
    QStringList names;
    for (const HSharedPtr& r : list)
        names.append(nameOf(r));
    return names;
}

// Returns what save() gives, which callers require to be above 0. Twigs are labelled after the
// leaf: name "x" with two twigs gives "x.0" and "x.1".
int saveLeaf(const QString& name, qlonglong n, int twigs = 0)
{
    CTestLeaf r;
    r.setString(QStringLiteral("name"), name);
    r.setLongLong(QStringLiteral("n"), n);
    for (int i = 0; i < twigs; ++i) {
        // The twig ends with its pass while the save comes after the loop, so the leaf must not
        // depend on this object once the append returns.
        CTestTwig twig;
        twig.setString(QStringLiteral("label"), QStringLiteral("%1.%2").arg(name).arg(i));
        r.appendHIntentWrapper(QStringLiteral("twigs"), &twig, true);
    }
    return r.save(-1, QString());
}

// The name "b" occurs twice, with n 10 and 40, so a lookup by name has two hits to choose from.
// Sorting by n gives another order than sorting by id, which lets the tests tell the two apart.
class RecordFindTest : public orvtest::RecordDatabaseTest
{
protected:
    // Leaves "a" (n 30), "b" (10), "c" (20), "b" (40), "e" (50), ids 1 to 5.
    void saveFive()
    {
        const struct {
            const char* name;
            int n;
        } leaves[] = {{"a", 30}, {"b", 10}, {"c", 20}, {"b", 40}, {"e", 50}};
        // ASSERT_GT returns from the function it stands in, which is why this helper returns void.
        // The array order decides the ids.
        for (const auto& l : leaves)
            ASSERT_GT(saveLeaf(QString::fromLatin1(l.name), l.n), 0);
    }
};

// Compares query texts only; no record is saved here. A column is named after the member and its
// type, as in vmoname_h_STRING, so a wrong type in the class description would show up in these
// strings.
TEST_F(RecordFindTest, IdQueryTexts)
{
    HSharedPtr vmo = CHIntent::registeredPrototype(QStringLiteral("CORVVmoDetails"));
    ASSERT_TRUE(vmo);
    // With offset 0 the LIMIT clause holds the count alone.
    EXPECT_EQ(vmo->selectIdsByField(QStringLiteral("vmoname"), QStringLiteral("localvmo"), 0, 1, QStringLiteral("h_id"),
                                    true, false),
              QStringLiteral("SELECT h_id_h_LONGLONG FROM CORVVmoDetails WHERE vmoname_h_STRING='localvmo' ORDER BY "
                             "h_id_h_LONGLONG ASC LIMIT 1 "));
    // The last flag adds the two attachable columns, and false before it turns the order to DESC.
    // The quote in the value is doubled, and the value stays quoted even though the column is an
    // integer one. Offset 5 and count 10 become "LIMIT 5 , 10".
    EXPECT_EQ(
        vmo->selectIdsByField(QStringLiteral("providertype"), QStringLiteral("it's"), 5, 10, QStringLiteral("username"),
                              false, true),
        QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM CORVVmoDetails "
                       "WHERE providertype_h_LONGLONG='it''s' ORDER BY username_h_STRING DESC LIMIT 5 , 10"));
    // An unknown member gives no statement at all, rather than one without its WHERE part, which
    // would match the whole table.
    EXPECT_EQ(vmo->selectIdsByField(QStringLiteral("nosuch"), QStringLiteral("x"), 0, 1, QString(), true, false),
              QString());
    // In the list form an unknown name is dropped together with its value, so only the vmoname
    // test is left, without an AND.
    EXPECT_EQ(vmo->selectIdsByFields({QStringLiteral("vmoname"), QStringLiteral("nosuch")},
                                     {QStringLiteral("v"), QStringLiteral("w")}, 0, 1, QString(), true, false),
              QStringLiteral("SELECT h_id_h_LONGLONG FROM CORVVmoDetails WHERE  vmoname_h_STRING='v'  ORDER BY "
                             "h_id_h_LONGLONG ASC LIMIT 1 "));
    // One name without a value to go with it gives no statement.
    EXPECT_EQ(vmo->selectIdsByFields({QStringLiteral("vmoname")}, {}, 0, 1, QString(), true, false), QString());
    // Given a list for the binds, the text holds numbered placeholders and the values go into the
    // list in the same order: ?1 is "v" and ?2 is "u". Count -1 is written out as it is, and
    // SQLite reads a negative LIMIT as no limit.
    QVariantList binds;
    EXPECT_EQ(vmo->selectIdsByFields({QStringLiteral("vmoname"), QStringLiteral("username")},
                                     {QStringLiteral("v"), QStringLiteral("u")}, 0, -1, QString(), true, false, &binds),
              QStringLiteral(
                  "SELECT h_id_h_LONGLONG FROM CORVVmoDetails WHERE  vmoname_h_STRING=?1  AND  username_h_STRING=?2  "
                  "ORDER BY h_id_h_LONGLONG ASC LIMIT -1 "));
    EXPECT_EQ(binds, (QVariantList{QStringLiteral("v"), QStringLiteral("u")}));
    // The order argument works both ways: passed in empty, it comes back as the member that was
    // used, h_id.
    QString order;
    EXPECT_EQ(vmo->orderByClause(order, false), QStringLiteral(" ORDER BY h_id_h_LONGLONG DESC"));
    EXPECT_EQ(order, QStringLiteral("h_id"));
}

// Braces mark values and bare words name members, which the parser swaps for their column names. A
// condition that cannot be turned into a statement gives an empty string.
TEST_F(RecordFindTest, ConditionsBecomeStatements)
{
    // In the first case "flag = d" compares two columns, since d has no braces. The lone percent
    // sign in {a b%} stays for LIKE, while %20 in {x%20y} is decoded to a space.
    const struct {
        const char* condition;
        int offset;
        int count;
        const char* sql;  // empty: no statement
    } cases[] = {
        {"n>{5} AND (name like {a b%} or flag = d)", 0, 1,
         "SELECT h_id_h_LONGLONG FROM CTestLeaf WHERE n_h_LONGLONG > '5' AND  ( name_h_STRING like 'a b%' OR "
         "flag_h_BOOL = d_h_DOUBLE ) "
         " ORDER BY h_id_h_LONGLONG ASC LIMIT 1 "},
        {"name={it's}", 10, 5,
         "SELECT h_id_h_LONGLONG FROM CTestLeaf WHERE name_h_STRING = 'it''s' ORDER BY h_id_h_LONGLONG ASC LIMIT 10 , "
         "5"},
        {"name={x%20y}", 0, 2,
         "SELECT h_id_h_LONGLONG FROM CTestLeaf WHERE name_h_STRING = 'x y' ORDER BY h_id_h_LONGLONG ASC LIMIT 2 "},
        {"n<>{1}", 0, 1,
         "SELECT h_id_h_LONGLONG FROM CTestLeaf WHERE n_h_LONGLONG <> '1' ORDER BY h_id_h_LONGLONG ASC LIMIT 1 "},
        {"n=5", 0, 1, ""},  // a bare value names a member
        {"nosuch={1}", 0, 1, ""},  // no such member
        {"CTestLeaf.n={1}", 0, 1, ""},  // qualified names name no member here
        {"n={1", 0, 1, ""},  // syntax error
        {"name={a|$|b}", 0, 1, ""},  // the item separator cannot be a value
        {"", 0, 1, ""},
    };
    HSharedPtr proto = CHIntent::registeredPrototype(QStringLiteral("CTestLeaf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        // Keeps what is printed during the call out of the test output; the captured text is
        // thrown away.
        testing::internal::CaptureStdout();
        // An empty QString converts to "", so the cases without a statement need no branch of
        // their own.
        EXPECT_EQ(proto->selectIdsByCondition(QString::fromUtf8(c.condition), c.offset, c.count, QString(), true)
                      .toStdString(),
                  c.sql);
        testing::internal::GetCapturedStdout();
    }
    // The bound form takes values without braces or quotes, so "b c" is one value with its space.
    // The list member tags is compared as a single text.
    QVariantList binds;
    EXPECT_EQ(
        proto->selectIdsByCondition(QStringLiteral("name={a} OR tags={b c}"), 0, 3, QStringLiteral("n"), false, &binds),
        QStringLiteral("SELECT h_id_h_LONGLONG FROM CTestLeaf WHERE name_h_STRING = ?1 OR tags_h_STRINGLIST = ?2 "
                       "ORDER BY n_h_LONGLONG DESC LIMIT 3 "));
    EXPECT_EQ(binds, (QVariantList{QStringLiteral("a"), QStringLiteral("b c")}));
}

// Values made of quotes, comment marks and whole statements must match only themselves, both when
// the finders run them and when they are written into statement text.
TEST_F(RecordFindTest, HostileValuesStayData)
{
    const QStringList hostile = {
        QStringLiteral("x' OR '1'='1"),
        QStringLiteral("'; DROP TABLE CTestLeaf; --"),
        QStringLiteral("a\"b /* c"),
        QStringLiteral("-- comment"),
        QStringLiteral("\\'; DELETE FROM CTestLeaf; SELECT '"),
    };
    // Value i is stored with n equal to i and gets id i + 1, which the checks below rely on.
    for (int i = 0; i < hostile.size(); ++i)
        ASSERT_GT(saveLeaf(hostile.at(i), i), 0);
    // A row that none of the lookups should return. If "x' OR '1'='1" ended its literal early,
    // this row and the others would turn up in the result.
    ASSERT_GT(saveLeaf(QStringLiteral("plain"), 99), 0);
    HSharedPtr proto = CHIntent::registeredPrototype(QStringLiteral("CTestLeaf"));

    for (int i = 0; i < hostile.size(); ++i) {
        const QString value = hostile.at(i);
        SCOPED_TRACE(value.toStdString());
        bool ok = false;
        // Count -1 lifts the limit, so surplus matches would be seen instead of being cut off.
        HIntentList byField = CHIntent::findAllByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), value,
                                                       0, -1, QString(), true);
        EXPECT_TRUE(ok);
        EXPECT_EQ(namesOf(byField), QStringList{value});
        EXPECT_TRUE(CHIntent::existsByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), value));

        // Braces cannot hold braces; everything else goes in as it stands.
        const QString condition = QStringLiteral("name={%1} AND n={%2}").arg(value).arg(i);
        HIntentList byCondition =
            CHIntent::findAllByCondition(QStringLiteral("CTestLeaf"), &ok, condition, 0, -1, QString(), true);
        EXPECT_TRUE(ok);
        EXPECT_EQ(namesOf(byCondition), QStringList{value});

        // The text form, run by a tool that executes every statement it is given.
        const QString sql = proto->selectIdsByCondition(condition, 0, 10, QString(), true);
        ASSERT_FALSE(sql.isEmpty());
        EXPECT_EQ(rows(sql), QStringList{QString::number(i + 1)});
        // The lookup by field builds its text by another route than the condition parser, so its
        // quoting is checked separately.
        const QString byFieldSql =
            proto->selectIdsByField(QStringLiteral("name"), value, 0, 10, QString(), true, false);
        EXPECT_EQ(rows(byFieldSql), QStringList{QString::number(i + 1)});
    }
    // Five such values plus "plain": no DROP or DELETE inside a value has run.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestLeaf")), QStringList{"6"});
    // Removal quotes its values too. The first call takes value 0, and the second needs both the
    // name and n to match, with n given as the text "1" for an integer column.
    EXPECT_TRUE(CHIntent::removeByField(QStringLiteral("CTestLeaf"), QStringLiteral("name"), hostile.at(0)));
    EXPECT_TRUE(CHIntent::removeByFields(QStringLiteral("CTestLeaf"), {QStringLiteral("name"), QStringLiteral("n")},
                                         {hostile.at(1), QStringLiteral("1")}));
    EXPECT_EQ(rows(QStringLiteral("SELECT name_h_STRING FROM CTestLeaf ORDER BY h_id_h_LONGLONG")),
              (QStringList{hostile.at(2), hostile.at(3), hostile.at(4), QStringLiteral("plain")}));
}

// The flag says whether the lookup could be carried out. A valid lookup that matches nothing gives
// a null record with the flag true; one that cannot be built gives a null record with the flag
// false.
TEST_F(RecordFindTest, FindFirstAndOkFlags)
{
    saveFive();
    bool ok = false;
    HSharedPtr first =
        CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), QStringLiteral("b"));
    EXPECT_TRUE(ok);
    // Ids 2 and 4 both carry "b", and the lower id comes first.
    EXPECT_EQ(idOf(first), 2);
    // Both fields have to match: n 40 rules out id 2 and leaves id 4.
    first = CHIntent::findFirstByFields(QStringLiteral("CTestLeaf"), &ok, {QStringLiteral("name"), QStringLiteral("n")},
                                        {QStringLiteral("b"), QStringLiteral("40")});
    EXPECT_TRUE(ok);
    EXPECT_EQ(idOf(first), 4);
    // n 30 (id 1) and n 40 (id 4) lie in the range from 25 up to but not including 45, and the
    // lower id is returned.
    first = CHIntent::findFirstByCondition(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("n >= {25} and n < {45}"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(idOf(first), 1);
    // saveLeaf sets no flag, so the loaded record answers false.
    bool flag = true;
    EXPECT_FALSE(first->getBool(QStringLiteral("flag"), flag));

    // Only the first case is a lookup that can run. An empty value is refused outright, not
    // searched for as an empty name.
    const struct {
        const char* what;
        std::function<HSharedPtr(bool*)> find;
        bool ok;
    } misses[] = {
        {"no row has the value",
         [](bool* f) {
             return CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), f, QStringLiteral("name"),
                                               QStringLiteral("zzz"));
         },
         true},
        {"not a member",
         [](bool* f) {
             return CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), f, QStringLiteral("nosuch"),
                                               QStringLiteral("b"));
         },
         false},
        {"empty value",
         [](bool* f) {
             return CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), f, QStringLiteral("name"), QString());
         },
         false},
        {"unregistered",
         [](bool* f) {
             return CHIntent::findFirstByField(QStringLiteral("CNoSuch"), f, QStringLiteral("name"),
                                               QStringLiteral("b"));
         },
         false},
        {"bad condition",
         [](bool* f) { return CHIntent::findFirstByCondition(QStringLiteral("CTestLeaf"), f, QStringLiteral("n >")); },
         false},
        {"no such list", [](bool* f) { return CHIntent::findFirstByFields(QStringLiteral("CTestLeaf"), f, {}, {}); },
         false},
    };
    for (const auto& m : misses) {
        SCOPED_TRACE(m.what);
        // Starts as the opposite of the expected result, so a finder that leaves the flag
        // untouched fails the check.
        bool foundOk = !m.ok;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m.find(&foundOk));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(foundOk, m.ok);
    }
    // The flag is still true from the condition lookup above, so false here must come from this
    // call.
    CHIntent::findAllByField(QStringLiteral("CNoSuch"), &ok, QStringLiteral("name"), QStringLiteral("b"), 0, 1,
                             QString(), true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CHIntent::countRecords(QStringLiteral("CTestLeaf")), 5);
    // -1 sets an unknown class apart from a table with no rows, which counts as 0.
    EXPECT_EQ(CHIntent::countRecords(QStringLiteral("CNoSuch")), -1);
    EXPECT_TRUE(
        CHIntent::existsByFields(QStringLiteral("CTestLeaf"), &ok, {QStringLiteral("name")}, {QStringLiteral("e")}));
    EXPECT_TRUE(ok);
    // False with the flag true means the row is absent, not that the question could not be asked.
    EXPECT_FALSE(
        CHIntent::existsByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), QStringLiteral("q")));
    EXPECT_TRUE(ok);
}

// Offset and count apply after sorting. A count of -1 asks for everything and a count of 0 for
// nothing, and both are successful lookups.
TEST_F(RecordFindTest, FindAllWithOrderOffsetAndLimit)
{
    saveFive();
    bool ok = false;
    const QString leaf = QStringLiteral("CTestLeaf");
    EXPECT_EQ(namesOf(CHIntent::findAll(leaf, &ok, 0, -1, QString(), true)), (QStringList{"a", "b", "c", "b", "e"}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::findAll(leaf, &ok, 0, 0, QString(), true).isEmpty());
    EXPECT_TRUE(ok);
    // By n descending: e 50, b 40, a 30, c 20, b 10; skip two.
    EXPECT_EQ(namesOf(CHIntent::findAll(leaf, &ok, 2, 5, QStringLiteral("n"), false)), (QStringList{"a", "c", "b"}));
    // An unknown order member does not fail the lookup. The names that come back are those of id
    // order with one row skipped; sorting by n would give "b" and "a".
    EXPECT_EQ(namesOf(CHIntent::findAll(leaf, &ok, 1, 2, QStringLiteral("nosuch"), false)), (QStringList{"b", "c"}));
    // Sorted by n descending, id 4 with n 40 precedes id 2 with n 10.
    HIntentList bs = CHIntent::findAllByField(leaf, &ok, QStringLiteral("name"), QStringLiteral("b"), 0, 10,
                                              QStringLiteral("n"), false);
    ASSERT_EQ(bs.size(), 2);
    EXPECT_EQ(idOf(bs.at(0)), 4);
    // n above 15 leaves c 20, a 30, b 40 and e 50 in rising order; skipping one and taking two
    // gives a and b.
    EXPECT_EQ(
        namesOf(CHIntent::findAllByCondition(leaf, &ok, QStringLiteral("n > {15}"), 1, 2, QStringLiteral("n"), true)),
        (QStringList{"a", "b"}));
    // Two rows match "b" and one is skipped, so a single name is left.
    EXPECT_EQ(namesOf(CHIntent::findAllByFields(leaf, &ok, {QStringLiteral("name")}, {QStringLiteral("b")}, 1, 5,
                                                QString(), true)),
              QStringList{"b"});
    EXPECT_TRUE(CHIntent::findAllByCondition(leaf, &ok, QStringLiteral("n > {100}"), 0, 5, QString(), true).isEmpty());
    EXPECT_TRUE(ok);
}

// Finding a parent loads the whole tree under it, here down to a twig two levels below.
TEST_F(RecordFindTest, FoundRecordsHoldTheirChildren)
{
    CTestParent p;
    p.setString(QStringLiteral("title"), QStringLiteral("t"));
    CTestLeaf one;
    one.setString(QStringLiteral("name"), QStringLiteral("one"));
    CTestTwig twig;
    twig.setString(QStringLiteral("label"), QStringLiteral("deep"));
    // The tree is built from the inside out: the leaf already holds its twig when it goes into the
    // parent.
    one.appendHIntentWrapper(QStringLiteral("twigs"), &twig, true);
    p.appendHIntentWrapper(QStringLiteral("items"), &one, true);
    // One save on the parent has to write the leaf and the twig as well, as neither is saved by
    // itself.
    ASSERT_GT(p.save(-1, QString()), 0);
    bool ok = false;
    HSharedPtr found =
        CHIntent::findFirstByField(QStringLiteral("CTestParent"), &ok, QStringLiteral("title"), QStringLiteral("t"));
    ASSERT_TRUE(found);
    HSharedPtr deep = found->getHIntentAt(QStringLiteral("items"), 0, ok);
    ASSERT_TRUE(deep);
    // Compares addresses: the child points back at the very object that was returned, not at a
    // second copy of the parent.
    EXPECT_EQ(deep->parent(), found.data());
    EXPECT_EQ(deep->getHIntentAt(QStringLiteral("twigs"), 0, ok)->getString(QStringLiteral("label"), ok),
              QStringLiteral("deep"));
}

// Follows one tree through three removals and a new save: a search without a match, one child
// removed by value, then the parent removed as an object.
TEST_F(RecordFindTest, RemovingTakesDescendantsAndLinkRows)
{
    CTestParent p;
    for (int i = 0; i < 3; ++i) {
        CTestLeaf l;
        l.setString(QStringLiteral("name"), QStringLiteral("l%1").arg(i));
        CTestTwig twig;
        twig.setString(QStringLiteral("label"), QStringLiteral("t%1").arg(i));
        l.appendHIntentWrapper(QStringLiteral("twigs"), &twig, true);
        p.appendHIntentWrapper(QStringLiteral("items"), &l, true);
    }
    const int id = p.save(-1, QString());
    ASSERT_GT(id, 0);
    // Removing nothing is reported as false.
    EXPECT_FALSE(
        CHIntent::removeByField(QStringLiteral("CTestLeaf"), QStringLiteral("name"), QStringLiteral("nothing")));

    // A child removed by value leaves its parent's link table too.
    EXPECT_TRUE(CHIntent::removeByField(QStringLiteral("CTestLeaf"), QStringLiteral("name"), QStringLiteral("l1")));
    // Twig "t1" belonged to leaf "l1" and went with it.
    EXPECT_EQ(rows(QStringLiteral("SELECT label_h_STRING FROM CTestTwig ORDER BY 1")), (QStringList{"t0", "t2"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestParent_polymorphic WHERE child_name='items'")),
              QStringList{"2"});
    bool ok = false;
    // The parent is loaded afresh because p still holds all three leaves in memory. The id is
    // passed as text, like other field values.
    HSharedPtr reloaded =
        CHIntent::findFirstByField(QStringLiteral("CTestParent"), &ok, QStringLiteral("h_id"), QString::number(id));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(namesOf(reloaded->getHIntentList(QStringLiteral("items"), ok)), (QStringList{"l0", "l2"}));

    // A parent removed as an object takes children it no longer holds as well.
    ASSERT_TRUE(reloaded->removeListElementAt(QStringLiteral("items"), 0));
    EXPECT_TRUE(reloaded->remove());
    // Once removed, the record and the child it still holds go back to id -1, which marks them as
    // not stored.
    EXPECT_EQ(idOf(reloaded), -1);
    EXPECT_EQ(idOf(reloaded->getHIntentAt(QStringLiteral("items"), 0, ok)), -1);
    // The link tables are counted too, since rows left there would point at records that no longer
    // exist.
    for (const char* table :
         {"CTestParent", "CTestLeaf", "CTestTwig", "CTestParent_polymorphic", "CTestLeaf_polymorphic"})
        EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))), QStringList{"0"}) << table;

    // Saved again, it is a new record.
    EXPECT_GT(reloaded->save(-1, QString()), id);
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestLeaf")), QStringList{"2"});  // the single child and l2
}

// A holder without a row of its own still passes the removal on to the stored records in its
// lists.
TEST_F(RecordFindTest, RemovingAnUnstoredRecordRemovesItsStoredChildren)
{
    // The one twig shows that the removal reaches the level below the leaf.
    ASSERT_GT(saveLeaf(QStringLiteral("stored"), 1, 1), 0);
    bool ok = false;
    HSharedPtr stored =
        CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), QStringLiteral("stored"));
    CTestParent holder;
    ASSERT_TRUE(holder.appendHIntent(QStringLiteral("items"), stored, false));
    // True although the holder was not saved: having no row to delete is not a failure.
    EXPECT_TRUE(holder.remove());
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestLeaf")), QStringList{"0"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestTwig")), QStringList{"0"});
}

// A removal is all or nothing. When one delete fails, the twig and link rows must still be there
// and the objects in memory must keep their ids.
TEST_F(RecordFindTest, AFailedRemovalLeavesRowsAndIds)
{
    ASSERT_GT(saveLeaf(QStringLiteral("x"), 1, 2), 0);
    bool ok = false;
    // Loaded before the table is swapped, so that only the removal meets the view.
    HSharedPtr r =
        CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), QStringLiteral("x"));
    ASSERT_TRUE(r);
    // The leaf's own row cannot go: its table has become a view.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("ALTER TABLE CTestLeaf RENAME TO Kept; CREATE VIEW CTestLeaf AS SELECT * FROM Kept;")));
    testing::internal::CaptureStdout();
    // SQLite does not delete from a view that has no INSTEAD OF trigger, so the delete of the leaf
    // fails.
    EXPECT_FALSE(r->remove());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(idOf(r), 1);
    // Ids reset before the outcome is known would leave objects marked as unstored while their
    // rows remain.
    for (const HSharedPtr& twig : r->getHIntentList(QStringLiteral("twigs"), ok))
        EXPECT_GT(idOf(twig), 0);
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestTwig")), QStringList{"2"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestLeaf_polymorphic")), QStringList{"2"});
}

// The delete succeeds here and the failure comes only at the commit, a later point than in the
// test above.
TEST_F(RecordFindTest, ARemovalWhoseCommitFailsLeavesNoTransactionOpen)
{
    // As the first row it gets id 1, which the guard row refers to.
    CTestTwig twig;
    ASSERT_GT(twig.save(-1, QString()), 0);
    // A deferred reference makes the COMMIT fail and SQLite keep the transaction.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("CREATE TABLE guard (twig INTEGER REFERENCES CTestTwig(h_id_h_LONGLONG) "
                            "DEFERRABLE INITIALLY DEFERRED); INSERT INTO guard VALUES (1);")));
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    QSharedPointer<CDBConnection> conn = pool->acquire();
    CDBStatement* stmt = conn->prepare(QStringLiteral("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(stmt && stmt->step());
    // Release the statement while the connection is still held; the connection goes back to the
    // pool after it.
    conn->releaseStatement(&stmt);
    pool->release(conn, false);

    testing::internal::CaptureStdout();
    // Deferred checking lets the DELETE pass and refuses the COMMIT, because guard still refers to
    // twig 1.
    EXPECT_FALSE(CHIntent::removeAll(QStringLiteral("CTestTwig")));
    testing::internal::GetCapturedStdout();
    // The twig is back, so the failed commit was followed by a rollback.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestTwig")), QStringList{"1"});
    // The pooled connection serves the next write.
    EXPECT_GT(saveLeaf(QStringLiteral("after"), 1), 0);
    EXPECT_EQ(rows(QStringLiteral("SELECT name_h_STRING FROM CTestLeaf")), QStringList{"after"});
}

// Record ids have to fit a signed 32-bit integer although SQLite row ids have 64 bits.
TEST_F(RecordFindTest, IdsBeyond32BitsFailTheSave)
{
    // Plants the largest id that fits, so the next insert gets 2147483648, one too many.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("INSERT INTO CTestTwig (h_id_h_LONGLONG, label_h_STRING) VALUES (2147483647, 'last');")));
    CTestTwig next;
    testing::internal::CaptureStdout();
    // Here 0 stands for the failed save, not -1.
    EXPECT_EQ(next.save(-1, QString()), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("CTestTwig Error :: row id 2147483648 does not fit a record id"), std::string::npos)
        << printed;
    bool ok = false;
    // The object keeps the id of an unstored record, so the one that did not fit is not left
    // behind in it.
    EXPECT_EQ(next.getLongLong(QStringLiteral("h_id"), ok), -1);
    // Only the planted row is left: the insert that produced the large id was undone.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CTestTwig")), QStringList{"1"});
}

// A row that matches but cannot be turned into an object counts as a failed lookup, not as an
// empty result.
TEST_F(RecordFindTest, ARowFoundButNotLoadedIsNoRecord)
{
    // Each fixture leaves a leaf named "x" that the finders find but cannot load.
    const struct {
        const char* what;
        // The first id, 4294967297, is 2^32 + 1 and would pass for id 1 if it were cut to 32 bits.
        // In the second case the leaf itself could be read, but its link row names a class that
        // cannot be created.
        const char* sql;
    } cases[] = {
        {"an id beyond 32 bits", "INSERT INTO CTestLeaf (h_id_h_LONGLONG, name_h_STRING) VALUES (4294967297, 'x');"},
        {"a child of a class that is not registered",
         "INSERT INTO CTestLeaf (h_id_h_LONGLONG, name_h_STRING, twigs_h_HINTENTLIST) VALUES (3, 'x', 'Nope');"
         "INSERT INTO CTestLeaf_polymorphic (parent_id, child_id, child_type, child_name) VALUES (3, 1, 'Nope', "
         "'twigs');"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are emptied so that one case does not supply the row the next one finds.
        ASSERT_TRUE(
            orvtest::sqliteExec(kDb, QStringLiteral("DELETE FROM CTestLeaf; DELETE FROM CTestLeaf_polymorphic;")));
        ASSERT_TRUE(orvtest::sqliteExec(kDb, QString::fromLatin1(c.sql)));
        bool ok = true;
        EXPECT_FALSE(
            CHIntent::findFirstByField(QStringLiteral("CTestLeaf"), &ok, QStringLiteral("name"), QStringLiteral("x")));
        EXPECT_FALSE(ok);
        // Set back to true, since the finder before left it false.
        ok = true;
        // An empty list with the flag false differs from an empty table, where the flag would be
        // true.
        EXPECT_TRUE(CHIntent::findAll(QStringLiteral("CTestLeaf"), &ok, 0, 10, QString(), true).isEmpty());
        EXPECT_FALSE(ok);
    }
}

// One removal by value handles at most 9999 records and still reports success, so a caller with
// more matches has to call again.
TEST_F(RecordFindTest, RemovalByValueStopsAt9999)
{
    // The recursive query counts from 1 to 10000 and inserts one twig for each number, far faster
    // than saving single records.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 10000) "
                            "INSERT INTO CTestTwig (label_h_STRING) SELECT 'same' FROM k;")));
    EXPECT_TRUE(CHIntent::removeByField(QStringLiteral("CTestTwig"), QStringLiteral("label"), QStringLiteral("same")));
    // The row left over has the highest id, so the matches were taken in id order.
    EXPECT_EQ(rows(QStringLiteral("SELECT h_id_h_LONGLONG FROM CTestTwig")), QStringList{"10000"});
    EXPECT_TRUE(CHIntent::removeAll(QStringLiteral("CTestTwig")));
    EXPECT_EQ(CHIntent::countRecords(QStringLiteral("CTestTwig")), 0);
    // With nothing left to remove the same call returns false.
    EXPECT_FALSE(CHIntent::removeAll(QStringLiteral("CTestTwig")));
}

}  // namespace
