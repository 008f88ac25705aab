// CHIntent::queryJoined over test record classes of their own: owners, the
// items that point at them, and the detail records the owners hold.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <cstdio>

#include "database/dbconnectionpool.h"
#include "orv/chintent.h"
#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"
#include "sqlitecli.h"
#include "testsupport.h"

namespace {

// The connection pool and the direct sqliteRows() calls use this same path, so raw SQL sees and
// changes the rows that the records saved.
const QString kDb = QStringLiteral("/opt/orv/vital/joined.pdb");

// The record that owners hold, both as the single member detail and as elements of the list parts.
// Its note is the text by which the tests tell one stored detail from another.
class CJqDetail : public CHIntentInheritor
{
public:
    CJqDetail()
    {
        setClassName(QStringLiteral("JqDetail"));
        setString(QStringLiteral("note"), QString(""));
        // Needed for a class to take part in joined queries: queryJoined refuses JqPlain, which is
        // registered but leaves this call out.
        enableActiveRecord();
    }
    // clone() goes through the copy constructor, whereas create() runs the default constructor and
    // so gives the members their start values.
    CHIntent* clone() const override { return new CJqDetail(*this); }
    CHIntent* create() const override { return new CJqDetail(); }
};

// The left side of the joins. It has scalar members as well as record members, because the two are
// read differently: scalars come from columns of the owner's table, records through rows of
// JqOwner_polymorphic.
class CJqOwner : public CHIntentInheritor
{
public:
    CJqOwner()
    {
        setClassName(QStringLiteral("JqOwner"));
        // The setter chosen here fixes the column suffix that raw SQL has to use: name is stored
        // as name_h_STRING, flag as flag_h_BOOL and tags as tags_h_STRINGLIST.
        setString(QStringLiteral("name"), QString(""));
        // An ordinary member, separate from the automatic h_id. JqItem.owner holds its value, and
        // the join conditions compare the two.
        setLongLong(QStringLiteral("id"), 0);
        setBool(QStringLiteral("flag"), false);
        setStringList(QStringLiteral("tags"), QStringList());
        setHIntent(QStringLiteral("detail"), HSharedPtr(new CJqDetail()), true);
        setHIntentList(QStringLiteral("parts"), HIntentList(), true);
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new CJqOwner(*this); }
    CHIntent* create() const override { return new CJqOwner(); }
};

// Points at its owner by number alone, so nothing but the condition of a query ties the two
// classes together.
class CJqItem : public CHIntentInheritor
{
public:
    CJqItem()
    {
        setClassName(QStringLiteral("JqItem"));
        setLongLong(QStringLiteral("owner"), 0);
        setLongLong(QStringLiteral("size"), 0);
        setString(QStringLiteral("label"), QString(""));
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new CJqItem(*this); }
    CHIntent* create() const override { return new CJqItem(); }
};

// Registered but never stored: no active record.
class CJqPlain : public CHIntentInheritor
{
public:
    CJqPlain()
    {
        setClassName(QStringLiteral("JqPlain"));
        setString(QStringLiteral("name"), QString(""));
    }
    CHIntent* clone() const override { return new CJqPlain(*this); }
    CHIntent* create() const override { return new CJqPlain(); }
};

// Queries name classes as text, and these objects make the names known before main() starts, hence
// before createAllTables() runs in SetUp. JqNope is not registered, and the refusal cases depend
// on that.
const CHIntentRegistrar g_detail(QStringLiteral("JqDetail"), HSharedPtr(new CJqDetail()));
const CHIntentRegistrar g_owner(QStringLiteral("JqOwner"), HSharedPtr(new CJqOwner()));
const CHIntentRegistrar g_item(QStringLiteral("JqItem"), HSharedPtr(new CJqItem()));
const CHIntentRegistrar g_plain(QStringLiteral("JqPlain"), HSharedPtr(new CJqPlain()));

HSharedPtr detail(const QString& note)
{
    HSharedPtr d(new CJqDetail());
    d->setString(QStringLiteral("note"), note);
    return d;
}

// Saves an owner with one detail carrying note and one more detail for each entry of parts. The
// function returns void because ASSERT_GT needs that, and a failed save ends this helper, not its
// caller.
void saveOwner(const QString& name, qlonglong id, const QString& note, const QStringList& parts)
{
    CJqOwner owner;
    owner.setString(QStringLiteral("name"), name);
    owner.setLongLong(QStringLiteral("id"), id);
    // The flag and tags are the same for each owner, so a test that alters one row can use another
    // as its unchanged counterpart.
    owner.setBool(QStringLiteral("flag"), true);
    owner.setStringList(QStringLiteral("tags"), {QStringLiteral("a"), QStringLiteral("b")});
    owner.setHIntent(QStringLiteral("detail"), detail(note), true);
    HIntentList list;
    for (const QString& p : parts)
        list.append(detail(p));
    owner.setHIntentList(QStringLiteral("parts"), list, true);
    ASSERT_GT(owner.save(-1, QString()), 0);
}

// Saves one item; owner is the id member of a JqOwner, not its h_id. Call order matters, since
// tests expect the h_id values 1, 2 and 3 in the order of saving.
void saveItem(qlonglong owner, qlonglong size, const QString& label)
{
    CJqItem item;
    item.setLongLong(QStringLiteral("owner"), owner);
    item.setLongLong(QStringLiteral("size"), size);
    item.setString(QStringLiteral("label"), label);
    ASSERT_GT(item.save(-1, QString()), 0);
}

// "member=value" texts of a row's scalar members, sorted.
QString describe(const HSharedPtr& row)
{
    // Takes in whatever members the row has, so an automatic id left in a row by mistake would
    // change the text and fail the comparison.
    QStringList parts;
    bool ok = false;
    for (const QString& name : row->memberNames())
        parts.append(name + QLatin1Char('=') + row->getString(name, ok));
    parts.sort();
    return parts.join(QLatin1Char(','));
}

// Makes comparisons independent of row order but keeps duplicates. The sort is by text, so
// "name=alice,sz=10" comes before "name=alice,sz=3".
QStringList describeAll(const HIntentList& rows)
{
    QStringList all;
    for (const HSharedPtr& row : rows)
        all.append(describe(row));
    all.sort();
    return all;
}

// Gives each test three owners and three items: alice (1) has sizes 3 and 10, bob (2) has size 7
// and o'brien x (3) has none. Expected h_id values and the owner count of 3 rely on starting with
// an empty database.
class JoinedQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the following lines write below /opt/orv. After it the order is
        // fixed too: the directory, the pool on that file, the tables, then the rows.
        ORV_REQUIRE_SANDBOX();
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/opt/orv/vital")));
        CDBConnectionPool::instance()->init(kDb);
        CHIntent::createAllTables();
        saveOwner(QStringLiteral("alice"), 1, QStringLiteral("alice-note"),
                  {QStringLiteral("p1"), QStringLiteral("p2")});
        saveOwner(QStringLiteral("bob"), 2, QStringLiteral("bob-note"), {});
        saveOwner(QStringLiteral("o'brien x"), 3, QStringLiteral("c-note"), {});
        saveItem(1, 3, QStringLiteral("small"));
        saveItem(1, 10, QStringLiteral("big"));
        saveItem(2, 7, QStringLiteral("mid"));
    }
    void TearDown() override { CDBConnectionPool::instance()->reset(); }

    // Takes select by value and uses a local groupBy, because queryJoined may rewrite both. Tests
    // that check the rewritten texts call queryJoined themselves.
    static HIntentList query(QStringList select, bool& ok, const QString& condition = QString(), bool distinct = false,
                             int offset = 0, int count = -1)
    {
        QString groupBy;
        return CHIntent::queryJoined(select, ok, condition, groupBy, distinct, offset, count);
    }
};

TEST_F(JoinedQuery, joinsClassesByTheConditionAndDropsAutomaticIds)
{
    bool ok = false;
    // Blanks around the class, member and alias are accepted, and the alias sz becomes the member
    // name in the result. The third owner has no item, so the join leaves it out.
    const HIntentList rows = query({QStringLiteral("JqOwner.name"), QStringLiteral(" JqItem . size ( sz ) ")}, ok,
                                   QStringLiteral("JqOwner.id = JqItem.owner"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(describeAll(rows), QStringList({"name=alice,sz=10", "name=alice,sz=3", "name=bob,sz=7"}));
}

TEST_F(JoinedQuery, selectedIdStaysInTheRecord)
{
    bool ok = false;
    const HIntentList rows = query({QStringLiteral("JqItem.h_id"), QStringLiteral("JqItem.label")}, ok);
    EXPECT_TRUE(ok);
    // Here h_id was asked for by name, so it is kept, unlike the ids in the join test above.
    EXPECT_EQ(describeAll(rows), QStringList({"h_id=1,label=small", "h_id=2,label=big", "h_id=3,label=mid"}));
}

TEST_F(JoinedQuery, starItemIsExpandedInTheCallersList)
{
    // The star is replaced in this list by one entry for each member of the registered prototype,
    // in memberNames() order. The alias all has no effect on a star, so no member of that name
    // appears.
    QStringList select{QStringLiteral("JqOwner.name"), QStringLiteral("JqItem.*(all)")};
    QString groupBy;
    bool ok = false;
    const HIntentList rows = CHIntent::queryJoined(select, ok,
                                                   QStringLiteral("JqItem.label = {mid} AND "
                                                                  "JqOwner.id = JqItem.owner"),
                                                   groupBy, false, 0, -1);
    ASSERT_TRUE(ok);
    QStringList expected{QStringLiteral("JqOwner.name")};
    for (const QString& member : CHIntent::registeredPrototype(QStringLiteral("JqItem"))->memberNames())
        expected.append(QStringLiteral("JqItem.") + member);
    EXPECT_EQ(select, expected);
    // The label picks the item saved third, which belongs to owner 2. That is why the row has the
    // name bob, size 7 and h_id 3.
    ASSERT_EQ(rows.size(), 1);
    const HSharedPtr row = rows.first();
    EXPECT_FALSE(row->hasMember(QStringLiteral("all")));
    EXPECT_EQ(row->getString(QStringLiteral("name"), ok), "bob");
    EXPECT_EQ(row->getLongLong(QStringLiteral("size"), ok), 7);
    EXPECT_EQ(row->getLongLong(QStringLiteral("h_id"), ok), 3);
    EXPECT_EQ(row->getLongLong(QStringLiteral("attachable_id"), ok), -1);
}

TEST_F(JoinedQuery, classNamedOnlyByTheConditionIsJoinedNotRead)
{
    bool ok = false;
    // JqItem is not in the select list, yet its rows still multiply the result: alice has two
    // matching items and appears twice until distinct merges them. The size must be compared as a
    // number, since as text "10" sorts below "2" and one alice row would be lost.
    const QString condition = QStringLiteral("JqItem.owner = JqOwner.id AND JqItem.size > {2}");
    EXPECT_EQ(describeAll(query({QStringLiteral("JqOwner.name")}, ok, condition)),
              QStringList({"name=alice", "name=alice", "name=bob"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(describeAll(query({QStringLiteral("JqOwner.name")}, ok, condition, true)),
              QStringList({"name=alice", "name=bob"}));
    EXPECT_TRUE(ok);
}

TEST_F(JoinedQuery, literalsAreDataNotSql)
{
    bool ok = false;
    EXPECT_EQ(describeAll(query({QStringLiteral("JqOwner.id")}, ok, QStringLiteral("JqOwner.name = {o'brien x}"))),
              QStringList({"id=3"}));
    EXPECT_TRUE(ok);
    // The quotes inside the braces belong to the value, so this looks for an owner with that odd
    // name and finds none. Had the text become part of the statement, the OR would have matched
    // each owner.
    EXPECT_TRUE(query({QStringLiteral("JqOwner.id")}, ok, QStringLiteral("JqOwner.name = {x' OR '1'='1}")).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(orvtest::sqliteRows(kDb, "SELECT count(*) FROM JqOwner"), QStringList({"3"}));
    // No rows is a complete answer.
    EXPECT_TRUE(query({QStringLiteral("JqOwner.id")}, ok, QStringLiteral("JqOwner.id > {99}")).isEmpty());
    EXPECT_TRUE(ok);
}

TEST_F(JoinedQuery, offsetAndCount)
{
    struct Case {
        int offset;
        int count;
        QStringList sizes;
    };
    // A count of -1 means no limit, and the offset is then ignored: {2, -1} still gives all three
    // rows. A count beyond the end gives what is left, so {2, 5} yields just "7", and a count of 0
    // yields nothing. The sizes are compared unsorted, in the order of saving.
    const Case cases[] = {
        {0, 2, {"3", "10"}},       {1, 2, {"10", "7"}}, {0, -1, {"3", "10", "7"}},
        {2, -1, {"3", "10", "7"}}, {2, 5, {"7"}},       {0, 0, {}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        QStringList sizes;
        for (const HSharedPtr& row : query({QStringLiteral("JqItem.size")}, ok, QString(), false, c.offset, c.count))
            sizes.append(row->getString(QStringLiteral("size"), ok));
        EXPECT_EQ(sizes, c.sizes) << c.offset << "," << c.count;
    }
}

TEST_F(JoinedQuery, groupByIsResolvedInTheCallersText)
{
    QStringList select{QStringLiteral("JqItem.owner")};
    QString groupBy = QStringLiteral("JqItem.owner");
    bool ok = false;
    const HIntentList rows = CHIntent::queryJoined(select, ok, QString(), groupBy, false, 0, -1);
    EXPECT_TRUE(ok);
    // The caller's text is replaced by the real column name, with the suffix for the member's
    // type. Grouping then folds the two items of owner 1 into a single row.
    EXPECT_EQ(groupBy, "JqItem.owner_h_LONGLONG");
    EXPECT_EQ(describeAll(rows), QStringList({"owner=1", "owner=2"}));
}

TEST_F(JoinedQuery, refusalsRunNothing)
{
    struct Case {
        QStringList select;
        const char* condition;
        const char* groupBy;
        const char* printed;
    };
    // A single bad part refuses the whole query, as with the valid JqOwner.name next to a bare
    // label. Members need their class in the select list, the condition and groupBy alike, and a
    // plain value must stand in braces. {a|$|b} is refused because it contains the separator that
    // the parser puts between its parts.
    const Case cases[] = {
        {{}, "", "", ""},
        {{"name"}, "", "", ""},
        {{"JqOwner.name", "label"}, "", "", ""},
        {{"JqNope.name"}, "", "", "Class JqNope not registered or doesn't exist\n"},
        {{"JqNope.*"}, "", "", "Class JqNope not registered or doesn't exist\n"},
        {{"JqPlain.name"}, "", "", "Class JqPlain is not an active record enabled class\n"},
        {{"JqOwner.nosuch"}, "", "", "Variable nosuch not found in class JqOwner\n"},
        {{"JqOwner.name"}, "name = {alice}", "", ""},
        {{"JqOwner.name"}, "JqOwner.name = alice", "", ""},
        {{"JqOwner.name"}, "JqOwner.name = ", "", "Error parsing ident/value at "},
        {{"JqOwner.name"}, "JqOwner.name = {a|$|b}", "", ""},
        {{"JqItem.owner"}, "", "JqItem.nosuch", "Variable nosuch not found in class JqItem\n"},
        {{"JqItem.owner"}, "", "owner", ""},
        {{"JqOwner.name(  )"}, "", "", ""},
        // An alias is pasted into the statement: only identifier characters pass.
        {{"JqOwner.name(s/**/FROM/**/JqOwner--)"},
         "JqOwner.id = {1}",
         "",
         "Alias s/**/FROM/**/JqOwner-- is not an identifier\n"},
        {{"JqOwner.name(a,JqItem.label)"}, "", "", "Alias a,JqItem.label is not an identifier\n"},
        {{"JqOwner.name(x\"y)"}, "", "", "Alias x\"y is not an identifier\n"},
        {{"JqOwner.name(1st)"}, "", "", "Alias 1st is not an identifier\n"},
        {{"JqOwner.name(na;me)"}, "", "", "Alias na;me is not an identifier\n"},
    };
    for (const Case& c : cases) {
        QStringList select = c.select;
        QString groupBy = QString::fromLatin1(c.groupBy);
        // Starts as true so that the check below proves queryJoined itself cleared it.
        bool ok = true;
        testing::internal::CaptureStdout();
        const HIntentList rows =
            CHIntent::queryJoined(select, ok, QString::fromLatin1(c.condition), groupBy, false, 0, -1);
        // Pushes out text still held in the stdio buffer, so that the capture contains it when it
        // is read.
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.select.join(' ').toStdString() << " / " << c.condition;
        EXPECT_TRUE(rows.isEmpty());
        // Expected messages are matched as a part of the output, since some entries hold just the
        // beginning. A case without one must print nothing at all.
        if (*c.printed)
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "") << c.select.join(' ').toStdString() << " / " << c.condition;
    }
}

TEST_F(JoinedQuery, recordMembersAreLoadedThroughTheirLinks)
{
    bool ok = false;
    const QStringList select{QStringLiteral("JqOwner.name"), QStringLiteral("JqOwner.detail(d)"),
                             QStringLiteral("JqOwner.parts")};
    HIntentList rows = query(select, ok, QStringLiteral("JqOwner.name = {alice}"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    // The alias renames record members too, so detail is found as d. A positive h_id shows that it
    // was loaded from storage and is not a new record.
    const HSharedPtr d = rows.first()->getHIntent(QStringLiteral("d"), ok);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->className(), "JqDetail");
    EXPECT_EQ(d->getString(QStringLiteral("note"), ok), "alice-note");
    EXPECT_GT(d->getLongLong(QStringLiteral("h_id"), ok), 0);
    QStringList notes;
    for (const HSharedPtr& p : rows.first()->getHIntentList(QStringLiteral("parts"), ok))
        notes.append(p->getString(QStringLiteral("note"), ok));
    // The order in which list elements are loaded is not part of what is tested.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, QStringList({"p1", "p2"}));

    // Without link rows the member keeps a new record of the stored class.
    ASSERT_FALSE(
        orvtest::sqliteRows(kDb, "DELETE FROM JqOwner_polymorphic WHERE parent_id = 2; SELECT changes();").isEmpty());
    rows = query(select, ok, QStringLiteral("JqOwner.name = {bob}"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    const HSharedPtr empty = rows.first()->getHIntent(QStringLiteral("d"), ok);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->className(), "JqDetail");
    EXPECT_EQ(empty->getString(QStringLiteral("note"), ok), "");
    // An h_id of -1 marks a record that has not been stored, so bob's old detail was not picked up
    // in some other way.
    EXPECT_EQ(empty->getLongLong(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(rows.first()->listSize(QStringLiteral("parts")), 0);
}

TEST_F(JoinedQuery, storedFormsAreDecodedByTheirSuffix)
{
    // Writes column values directly, past the setters, to see how reading copes with them. Only
    // alice is changed; bob keeps the forms that save() wrote.
    ASSERT_FALSE(orvtest::sqliteRows(kDb, "UPDATE JqOwner SET flag_h_BOOL='true', tags_h_STRINGLIST='' "
                                          "WHERE name_h_STRING='alice'; SELECT changes();")
                     .isEmpty());
    bool ok = false;
    const HIntentList rows =
        query({QStringLiteral("JqOwner.name"), QStringLiteral("JqOwner.flag"), QStringLiteral("JqOwner.tags")}, ok,
              QStringLiteral("JqOwner.id < {3}"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2);
    for (const HSharedPtr& row : rows) {
        const bool alice = row->getString(QStringLiteral("name"), ok) == QLatin1String("alice");
        // The text 'true' reads back as false for alice, while bob's saved flag reads as true.
        // Likewise, alice's emptied tags must give a list without elements, not a list holding one
        // empty string.
        EXPECT_EQ(row->getBool(QStringLiteral("flag"), ok), !alice);
        EXPECT_EQ(row->getStringList(QStringLiteral("tags"), ok),
                  alice ? QStringList() : QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_TRUE(ok);
    }
}

}  // namespace
