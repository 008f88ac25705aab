/*
 * Exercises a record type that keeps named members of fixed kinds, from the registration of its
 * list types with Qt to reading, writing, nesting and copying. Tests fill a record, act on it and
 * read it back through getters that report success in a separate ok flag, so that a sentinel can
 * be told from a stored value. Records put into another record are cloned on the way in and shared
 * on the way out, which is why pointers and parents are compared as well as values. everyKind
 * supplies a record with ten kinds of member for the tests that need a broad mix.
 */
#include "orv/chintent.h"
#include "orv/hintentinheritor.h"
#include "orv/recordtext.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QSequentialIterable>
#include <QTextCodec>

#include <functional>

namespace {

// A stored record class of the test's own, to see clones keep their class.
class CTestStored : public CHIntentInheritor
{
public:
    // Enabling the active record adds the reserved members, among them h_id with -1. The test on
    // child ownership overwrites that id with 7 to see what a clone does with it.
    CTestStored()
    {
        setClassName("CTestStored");
        setString("label", "");
        enableActiveRecord();
    }
    CTestStored(const CTestStored& other) : CHIntentInheritor(other) {}
    // Were clone() left to the base class, a stored child would be copied as a plain CHIntent and
    // the dynamic_cast in the ownership test would yield null. The returned object is new and
    // belongs to the caller.
    CHIntent* clone() const override { return new CTestStored(*this); }
    CHIntent* create() const override { return new CTestStored(); }
};

// One record holding every kind once.
HSharedPtr everyKind()
{
    HSharedPtr r(new CHIntent("Every"));
    r->setBool("b", true);
    r->setLongLong("i", 42);
    r->setDouble("d", 2.5);
    r->setString("s", "text");
    r->setStringList("sl", {"a", "b"});
    r->setIntList("il", {1, 2, 3});
    r->setDoubleList("dl", {0.5});
    r->setBoolList("bl", {true, false});
    // The child lives on the stack: the holder stores a clone, so the original may end with this
    // function. The false below leaves the clone's reserved members alone.
    CHIntent child("Child");
    child.setString("x", "y");
    r->setHIntentFromPointer("c", &child, false);
    r->setHIntentList("cl", {HSharedPtr(new CHIntent(child))}, false);
    return r;
}

}  // namespace

TEST(CHIntentTypes, MetaTypesAreKnownByTheirNames)
{
    EXPECT_EQ(QMetaType::type("HSharedPtr"), g_hSharedPtrMetaTypeId);
    EXPECT_EQ(QMetaType::type("HIntentList"), g_hIntentListMetaTypeId);
    EXPECT_EQ(QMetaType::type("IntList"), g_intListMetaTypeId);
    EXPECT_EQ(QMetaType::type("DoubleList"), g_doubleListMetaTypeId);
    EXPECT_EQ(QMetaType::type("BoolList"), g_boolListMetaTypeId);
    EXPECT_EQ(g_intListMetaTypeId, qMetaTypeId<IntList>());
    EXPECT_NE(g_intListMetaTypeId, g_doubleListMetaTypeId);
    // Registering again yields the same id.
    const int before = g_hIntentListMetaTypeId;
    CHIntent::registerMetaTypes();
    EXPECT_EQ(before, g_hIntentListMetaTypeId);

    // The number lists walk as sequences; their elements are 64-bit.
    const QVariant list = QVariant::fromValue(IntList{5000000000LL, 7});
    ASSERT_TRUE(list.canConvert<QVariantList>());
    QList<qlonglong> walked;
    // 5000000000 does not fit into 32 bits, so an element cut down to int on the way would not
    // compare equal.
    for (const QVariant& v : list.value<QSequentialIterable>())
        walked.append(v.toLongLong());
    EXPECT_EQ(walked, (IntList{5000000000LL, 7}));
}

TEST(CHIntentTypes, LocaleCodecIsUtf8BeforeMain)
{
    // The test sets no codec itself, so one has to be in place before it runs. The null check is
    // fatal because the next line reads through the pointer.
    ASSERT_NE(QTextCodec::codecForLocale(), nullptr);
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST(CHIntentConstruction, DefaultsAndIdentity)
{
    CHIntent plain;
    EXPECT_EQ(plain.className(), "CHIntent");
    EXPECT_EQ(plain.parent(), nullptr);
    EXPECT_FALSE(plain.isActiveRecord());
    EXPECT_TRUE(plain.memberNames().isEmpty());
    EXPECT_EQ(CHIntent("Named").className(), "Named");
    // create() of a plain record is a plain default record, whatever its name.
    QScopedPointer<CHIntent> made(CHIntent("Named").create());
    // Unlike clone(), create() takes neither the name nor the members along; it starts from the
    // defaults of the class.
    EXPECT_EQ(made->className(), "CHIntent");
}

// Getters: every kind read by every scalar getter, with value and ok flag.
TEST(CHIntentGetters, SentinelsAndConversions)
{
    HSharedPtr r = everyKind();
    r->setString("abc", "abc");
    struct Case {
        const char* what;
        std::function<QVariant(bool&)> get;
        QVariant expected;
        bool ok;
    };
    // The sentinels differ by getter: -3276890 for a missing integer, -65335.0 for a missing
    // double and -32768 for an integer list index out of range. A member could hold these numbers
    // too, so ok decides. It tells that the member has a kind the getter can convert, not that its
    // text was a number: "abc" reads as 0 with ok true. A double read as an integer is rounded,
    // 2.5 to 3.
    const Case cases[] = {
        {"missing longlong", [&](bool& ok) { return QVariant(r->getLongLong("none", ok)); }, QVariant(-3276890LL),
         false},
        {"missing int", [&](bool& ok) { return QVariant(r->getInt("none", ok)); }, QVariant(-3276890), false},
        {"missing double", [&](bool& ok) { return QVariant(r->getDouble("none", ok)); }, QVariant(-65335.0), false},
        {"missing bool", [&](bool& ok) { return QVariant(r->getBool("none", ok)); }, QVariant(false), false},
        {"missing string is null", [&](bool& ok) { return QVariant(r->getString("none", ok).isNull()); },
         QVariant(true), false},
        {"empty name", [&](bool& ok) { return QVariant(r->getLongLongValue("", ok)); }, QVariant(-3276890LL), false},
        {"name is case-sensitive", [&](bool& ok) { return QVariant(r->getLongLong("I", ok)); }, QVariant(-3276890LL),
         false},
        {"longlong as string", [&](bool& ok) { return QVariant(r->getString("i", ok)); }, QVariant("42"), true},
        {"string abc as longlong", [&](bool& ok) { return QVariant(r->getLongLong("abc", ok)); }, QVariant(0LL), true},
        {"double as longlong", [&](bool& ok) { return QVariant(r->getLongLong("d", ok)); }, QVariant(3LL), true},
        {"longlong as double", [&](bool& ok) { return QVariant(r->getDouble("i", ok)); }, QVariant(42.0), true},
        {"bool as longlong", [&](bool& ok) { return QVariant(r->getLongLong("b", ok)); }, QVariant(1LL), true},
        {"longlong as bool", [&](bool& ok) { return QVariant(r->getBool("i", ok)); }, QVariant(true), true},
        {"record as string", [&](bool& ok) { return QVariant(r->getString("c", ok).isNull()); }, QVariant(true), false},
        {"record list as longlong", [&](bool& ok) { return QVariant(r->getLongLong("cl", ok)); }, QVariant(-3276890LL),
         false},
        {"string list from string", [&](bool& ok) { return QVariant(r->getStringList("s", ok)); },
         QVariant(QStringList()), false},
        {"int list from string list", [&](bool& ok) { return QVariant(r->getIntList("sl", ok).size()); }, QVariant(0),
         false},
        {"bool list",
         [&](bool& ok) {
             return QVariant(r->getBoolList("bl", ok) == BoolList{true, false});
         },
         QVariant(true), true},
        {"double list", [&](bool& ok) { return QVariant(r->getDoubleListValue("dl", ok) == DoubleList{0.5}); },
         QVariant(true), true},
        {"record from record list", [&](bool& ok) { return QVariant(r->getHIntent("cl", ok).isNull()); },
         QVariant(true), false},
        {"record list from record", [&](bool& ok) { return QVariant(r->getHIntentList("c", ok).size()); }, QVariant(0),
         false},
        {"int at -1", [&](bool& ok) { return QVariant(r->getIntAt("il", -1, ok)); }, QVariant(-32768LL), false},
        {"int at size", [&](bool& ok) { return QVariant(r->getIntAt("il", 3, ok)); }, QVariant(-32768LL), false},
        {"int at last", [&](bool& ok) { return QVariant(r->getIntAt("il", 2, ok)); }, QVariant(3LL), true},
        {"string at out of range is empty", [&](bool& ok) { return QVariant(r->getStringAt("sl", 2, ok)); },
         QVariant(""), false},
        {"double at on int list", [&](bool& ok) { return QVariant(r->getDoubleAt("il", 0, ok)); }, QVariant(-65335.0),
         false},
        {"bool at", [&](bool& ok) { return QVariant(r->getBoolAt("bl", 0, ok)); }, QVariant(true), true},
        {"record at", [&](bool& ok) { return QVariant(r->getHIntentAt("cl", 0, ok)->className()); }, QVariant("Child"),
         true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of what is expected, so a getter that does not set it
        // fails.
        bool ok = !c.ok;
        const QVariant got = c.get(ok);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
    bool ok = false;
    // An index out of range gives an empty string that is not null, while a missing member gives a
    // null one. The comparison with an empty string in the table cannot tell the two apart.
    EXPECT_FALSE(r->getStringAt("sl", 5, ok).isNull());
}

// Setters: the kind of a member never changes, except integer <-> double.
// A missing record, a missing member and a record member all read as no
// text; a text member gives its value, a number its digits.
TEST(CHIntentGetters, RecordTextOfAbsentRecordsAndMembers)
{
    EXPECT_TRUE(recordText(HSharedPtr(), QStringLiteral("Name")).isNull());
    auto record = HSharedPtr::create();
    record->setString(QStringLiteral("Name"), QStringLiteral("BIOS"));
    record->setInt(QStringLiteral("Order"), 3);
    record->setHIntentValue(QStringLiteral("Child"), HSharedPtr::create(), false);
    EXPECT_EQ(recordText(record, QStringLiteral("Name")), QStringLiteral("BIOS"));
    EXPECT_EQ(recordText(record, QStringLiteral("Order")), QStringLiteral("3"));
    EXPECT_TRUE(recordText(record, QStringLiteral("Missing")).isEmpty());
    EXPECT_TRUE(recordText(record, QStringLiteral("Child")).isEmpty());
}

TEST(CHIntentSetters, TypeRule)
{
    CHIntent r;
    bool ok = false;
    EXPECT_FALSE(r.setBool("", true));
    EXPECT_TRUE(r.memberNames().isEmpty());

    r.setBool("x", true);
    EXPECT_FALSE(r.setString("x", "a"));
    EXPECT_EQ(r.memberType("x"), int(QMetaType::Bool));
    EXPECT_TRUE(r.getBool("x", ok));

    r.setDouble("dbl", 1.5);
    EXPECT_TRUE(r.setLongLong("dbl", 3));
    EXPECT_EQ(r.memberType("dbl"), int(QMetaType::Double));
    EXPECT_EQ(r.getDouble("dbl", ok), 3.0);
    EXPECT_TRUE(r.setInt("dbl", -4));
    EXPECT_EQ(r.getDouble("dbl", ok), -4.0);

    r.setLongLong("ll", 9);
    // Writing a double to an integer member cuts towards zero, 2.7 to 2 and -2.7 to -2, whereas
    // reading a double member as an integer rounds, 2.5 to 3. The result therefore depends on
    // which side converts.
    EXPECT_TRUE(r.setDouble("ll", 2.7));
    EXPECT_EQ(r.memberType("ll"), int(QMetaType::LongLong));
    EXPECT_EQ(r.getLongLong("ll", ok), 2);
    EXPECT_TRUE(r.setDouble("ll", -2.7));
    EXPECT_EQ(r.getLongLong("ll", ok), -2);
    EXPECT_TRUE(r.setDouble("ll", 1e300));  // out of range stays defined
    // The value is held at the largest 64-bit number; a plain cast of 1e300 would be undefined
    // behaviour.
    EXPECT_EQ(r.getLongLong("ll", ok), std::numeric_limits<qlonglong>::max());

    EXPECT_TRUE(r.setInt("int", 7));
    EXPECT_EQ(r.memberType("int"), int(QMetaType::LongLong));
    EXPECT_FALSE(r.setIntList("int", {1}));
    EXPECT_FALSE(r.setStringList("x", {"a"}));

    EXPECT_TRUE(r.setStringFromChars("c", nullptr));
    EXPECT_TRUE(r.getString("c", ok).isNull());
    EXPECT_TRUE(r.setStringFromChars("c", "gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(r.getString("c", ok), QString::fromUtf8("grüß"));
    // The length of 5 puts a NUL and two more characters into the std::string. The stored text
    // ends at the NUL, so ab remains.
    EXPECT_TRUE(r.setStringFromStdString("c", std::string("ab\0cd", 5)));
    EXPECT_EQ(r.getString("c", ok), "ab");

    // Appending does not create a list. An empty list has to be set first, which also fixes the
    // element kind: appendDouble on the integer list is refused.
    EXPECT_FALSE(r.appendInt("l", 5));
    EXPECT_FALSE(r.hasMember("l"));
    r.setIntList("l", {});
    EXPECT_TRUE(r.appendInt("l", 5000000000LL));
    EXPECT_FALSE(r.appendDouble("l", 1.0));
    EXPECT_EQ(r.getIntList("l", ok), IntList{5000000000LL});
    EXPECT_EQ(r.listSize("l"), 1);
    // -1 means no list, for a scalar and for a missing member alike, whereas 0 means an empty
    // list.
    EXPECT_EQ(r.listSize("x"), -1);
    EXPECT_EQ(r.listSize("none"), -1);
    EXPECT_FALSE(r.removeListElementAt("l", 1));
    EXPECT_TRUE(r.removeListElementAt("l", 0));
    EXPECT_EQ(r.listSize("l"), 0);
    EXPECT_FALSE(r.removeListElementAt("x", 0));
}

TEST(CHIntentSetters, ListGettersReturnCopiesRecordGettersShareChildren)
{
    HSharedPtr r = everyKind();
    bool ok = false;
    QStringList copy = r->getStringList("sl", ok);
    copy.append("c");
    EXPECT_EQ(r->listSize("sl"), 2);
    // The getter hands out the stored child itself, so a change through the pointer is there at
    // the next read. A changed list has to be written back with its setter.
    r->getHIntent("c", ok)->setString("x", "changed");
    EXPECT_EQ(r->getHIntent("c", ok)->getString("x", ok), "changed");
    EXPECT_EQ(r->getHIntent("c", ok)->parent(), r.data());
}

TEST(CHIntentRecords, ChildrenAreClonesOwnedByTheHolder)
{
    HSharedPtr stored(new CTestStored());
    stored->setLongLong("h_id", 7);
    stored->setString("label", "mine");
    CHIntent holder("Holder");
    bool ok = false;

    EXPECT_FALSE(holder.setHIntent("c", HSharedPtr(), true));
    EXPECT_FALSE(holder.setHIntentFromPointer("c", nullptr, true));
    // The true asks for fresh reserved members: the clone's h_id goes from 7 to -1, while the
    // original keeps its 7 and stays without a parent.
    ASSERT_TRUE(holder.setHIntent("c", stored, true));
    HSharedPtr child = holder.getHIntent("c", ok);
    EXPECT_NE(child, stored);
    EXPECT_EQ(child->className(), "CTestStored");
    // The class name is just text that a copy of the wrong class could carry too, so the cast
    // checks the real type.
    EXPECT_NE(dynamic_cast<CTestStored*>(child.data()), nullptr);
    EXPECT_EQ(child->getLongLong("h_id", ok), -1);
    EXPECT_EQ(child->parent(), &holder);
    EXPECT_EQ(stored->getLongLong("h_id", ok), 7);
    EXPECT_EQ(stored->parent(), nullptr);

    // Without addReserved the stored id travels along.
    holder.setHIntent("c2", stored, false);
    EXPECT_EQ(holder.getHIntent("c2", ok)->getLongLong("h_id", ok), 7);

    // Null elements are skipped; a refused list is not stored.
    EXPECT_TRUE(holder.setHIntentList("l", {stored, HSharedPtr(), stored}, true));
    // Two of the three elements are stored. The null one leaves no gap, so an index in the stored
    // list can differ from that in the list passed in.
    EXPECT_EQ(holder.listSize("l"), 2);
    EXPECT_FALSE(holder.appendHIntent("l", HSharedPtr(), true));
    EXPECT_TRUE(holder.appendHIntentWrapper("l", stored.data(), true));
    EXPECT_EQ(holder.getHIntentAt("l", 2, ok)->parent(), &holder);
    // The member c is a single record, and neither setting a list nor appending turns it into one;
    // convertMemberToList does that.
    EXPECT_FALSE(holder.setHIntentList("c", {stored}, false));
    EXPECT_FALSE(holder.appendHIntent("c", stored, false));

    // Path lookup follows record members only.
    CHIntent inner("Inner");
    inner.setHIntent("deep", stored, false);
    holder.setHIntentFromPointer("inner", &inner, false);
    EXPECT_EQ(holder.getHIntentByPath({"inner", "deep"})->getString("label", ok), "mine");
    EXPECT_TRUE(holder.getHIntentByPath({"inner", "none"}).isNull());
    // A list has no single record to hand out, so a path that ends on one gives null, and so does
    // an empty path.
    EXPECT_TRUE(holder.getHIntentByPath({"l"}).isNull());
    EXPECT_TRUE(holder.getHIntentByPath({}).isNull());
    EXPECT_EQ(holder.getHIntentByPath({"inner"}), holder.getHIntent("inner", ok));
}

TEST(CHIntentCopy, DeepCopyAndAssignment)
{
    HSharedPtr source = everyKind();
    source->enableActiveRecord();
    source->setLongLong("h_id", 12);
    source->setNotNull("s");
    CHIntent parentRecord;
    source->setParent(&parentRecord);

    CHIntent copy(*source);
    bool ok = false;
    EXPECT_EQ(copy.className(), "Every");
    EXPECT_TRUE(copy.isActiveRecord());
    EXPECT_EQ(copy.getNotNullMembers(), QStringList{"s"});
    // The copy takes over its source's parent pointer as it is, while the children inside the copy
    // get the copy as their parent.
    EXPECT_EQ(copy.parent(), &parentRecord);
    EXPECT_EQ(copy.getLongLong("h_id", ok), 12);
    EXPECT_EQ(copy.memberNames().size(), source->memberNames().size());
    copy.getHIntent("c", ok)->setString("x", "changed");
    EXPECT_EQ(source->getHIntent("c", ok)->getString("x", ok), "y");
    EXPECT_EQ(copy.getHIntent("c", ok)->parent(), &copy);
    EXPECT_EQ(copy.getHIntentAt("cl", 0, ok)->parent(), &copy);
    EXPECT_NE(copy.getHIntentAt("cl", 0, ok), source->getHIntentAt("cl", 0, ok));

    CHIntent assigned("Other");
    assigned.setBool("gone", true);
    assigned = *source;
    // Assignment replaces the whole record, name included. To add members to those already there,
    // copyMembers is the call.
    EXPECT_FALSE(assigned.hasMember("gone"));
    EXPECT_EQ(assigned.className(), "Every");
    CHIntent& self = assigned;
    // A target that is emptied before the copying would lose its members here, being its own
    // source.
    assigned = self;  // self-assignment keeps everything
    EXPECT_EQ(assigned.memberNames().size(), source->memberNames().size());

    QScopedPointer<CHIntent> cloned(source->clone());
    EXPECT_EQ(cloned->getIntList("il", ok), (IntList{1, 2, 3}));
}

// A copy, an assigned record and a clone write their members in the order of
// their source, children included: a page read and written back keeps it.
// Enough members that the store grows several times while it is filled.
TEST(CHIntentCopy, CopiesKeepTheMemberOrderOfTheirSource)
{
    auto wide = [](const QString& className, int members) {
        HSharedPtr r(new CHIntent(className));
        // 7919 shares no factor with 300, 200 or 100, so i * 7919 % members meets each number
        // once, in a scattered order: with 300 members it begins 0, 119, 238, 57. A copy sorted by
        // name or number would show up at once, and Member1 is sure to exist.
        for (int i = 0; i < members; ++i)
            r->setLongLong(QStringLiteral("Member%1").arg(i * 7919 % members), i);
        return r;
    };
    HSharedPtr source = wide(QStringLiteral("Wide"), 300);
    source->setHIntent(QStringLiteral("Child"), wide(QStringLiteral("Child"), 200), false);
    source->setHIntentList(QStringLiteral("Children"), {wide(QStringLiteral("Entry"), 100)}, false);
    source->setString(QStringLiteral("Text"), QStringLiteral("kept"));
    bool ok = false;
    // An ASSERT in here leaves the lambda alone, so the test goes on with the next copy. The ok
    // flag is borrowed from outside and its value is not looked at.
    auto expectSameOrder = [&](const CHIntent& copy) {
        EXPECT_EQ(copy.memberNames().join(',').toStdString(), source->memberNames().join(',').toStdString());
        EXPECT_EQ(copy.toJson().toStdString(), source->toJson().toStdString());
        const HSharedPtr child = copy.getHIntent(QStringLiteral("Child"), ok);
        ASSERT_TRUE(child);
        EXPECT_NE(child, source->getHIntent(QStringLiteral("Child"), ok));
        EXPECT_EQ(child->parent(), &copy);
        EXPECT_EQ(child->toJson().toStdString(),
                  source->getHIntent(QStringLiteral("Child"), ok)->toJson().toStdString());
        const HIntentList children = copy.getHIntentList(QStringLiteral("Children"), ok);
        ASSERT_EQ(children.size(), 1);
        EXPECT_EQ(children[0]->parent(), &copy);
        EXPECT_NE(children[0], source->getHIntentAt(QStringLiteral("Children"), 0, ok));
    };
    const CHIntent copied(*source);
    expectSameOrder(copied);
    CHIntent assigned(QStringLiteral("Other"));
    assigned.setBool(QStringLiteral("gone"), true);
    assigned = *source;
    expectSameOrder(assigned);
    QScopedPointer<CHIntent> cloned(source->clone());
    expectSameOrder(*cloned);
    // The copy's store is its own.
    assigned.setLongLong(QStringLiteral("Member1"), -5);
    assigned.getHIntent(QStringLiteral("Child"), ok)->setLongLong(QStringLiteral("Member1"), -5);
    // The members start with values from 0 to 299, so -5 could get here through nothing but
    // storage shared with the copy.
    EXPECT_NE(source->getLongLong(QStringLiteral("Member1"), ok), -5);
    EXPECT_NE(source->getHIntent(QStringLiteral("Child"), ok)->getLongLong(QStringLiteral("Member1"), ok), -5);
    EXPECT_NE(copied.getLongLong(QStringLiteral("Member1"), ok), -5);
}

// An empty record member (written as null) is copied as empty, into an empty
// record and into one that has members.
TEST(CHIntentCopy, AnEmptyRecordMemberStaysEmptyInCopies)
{
    CHIntent source(QStringLiteral("Holder"));
    // setHIntent refuses a null record, so setValue is used to get an empty one into a member.
    ASSERT_TRUE(source.setValue(QStringLiteral("Empty"), QVariant::fromValue(HSharedPtr())));
    source.setString(QStringLiteral("Text"), QStringLiteral("kept"));
    const CHIntent copied(source);
    CHIntent merged(QStringLiteral("Merged"));
    merged.setBool(QStringLiteral("Own"), true);
    // Copying members adds to what the target already has, so Own survives, unlike in an
    // assignment.
    merged.copyMembers(source);
    for (const CHIntent* copy : {&copied, static_cast<const CHIntent*>(&merged)}) {
        bool ok = false;
        EXPECT_EQ(copy->memberType(QStringLiteral("Empty")), g_hSharedPtrMetaTypeId);
        EXPECT_TRUE(copy->getHIntent(QStringLiteral("Empty"), ok).isNull());
        EXPECT_NE(copy->toJson().indexOf(QStringLiteral("\"Empty\":null")), -1) << copy->toJson().toStdString();
        EXPECT_EQ(copy->getString(QStringLiteral("Text"), ok), QStringLiteral("kept"));
    }
    EXPECT_TRUE(merged.hasMember(QStringLiteral("Own")));
}

TEST(CHIntentMembers, ReservedMembersClearAndNotNull)
{
    CHIntent r("Stored");
    // The name h_id is taken by a text before the reserved members are added. enableActiveRecord
    // cannot set that one, yet it adds the others and marks the record as active.
    r.setString("h_id", "text");
    r.enableActiveRecord();
    bool ok = false;
    EXPECT_TRUE(r.isActiveRecord());
    // A member of another kind refuses its reserved value.
    EXPECT_EQ(r.memberType("h_id"), int(QMetaType::QString));
    EXPECT_EQ(r.getLongLong("attachable_id", ok), -1);
    EXPECT_EQ(r.getString("attachable_type", ok), "");
    r.removeReservedMembers();
    EXPECT_TRUE(r.memberNames().isEmpty());

    r.setLongLong("n", 1);
    r.setStringList("list", {});
    // Marking succeeds once, on an existing scalar member. A repeat, a list and a missing name
    // give false.
    EXPECT_TRUE(r.setNotNull("n"));
    EXPECT_FALSE(r.setNotNull("n"));
    EXPECT_FALSE(r.setNotNull("list"));
    EXPECT_FALSE(r.setNotNull("none"));

    CHIntent p;
    r.setParent(&p);
    // clear() empties the name, the parent and the members, but the active flag and the not-null
    // names stay. That list can thus name a member that no longer exists.
    r.clear();
    EXPECT_EQ(r.className(), "");
    EXPECT_EQ(r.parent(), nullptr);
    EXPECT_TRUE(r.memberNames().isEmpty());
    EXPECT_TRUE(r.isActiveRecord());
    EXPECT_EQ(r.getNotNullMembers(), QStringList{"n"});
    EXPECT_FALSE(r.removeMember("n"));
}

TEST(CHIntentMembers, ConvertToListAndChangeType)
{
    HSharedPtr r = everyKind();
    bool ok = false;
    EXPECT_TRUE(r->convertMemberToList("s"));
    EXPECT_EQ(r->getStringList("s", ok), QStringList{"text"});
    // Converting wraps the value as the one element of a list. A member that is a list already is
    // refused, not nested.
    EXPECT_FALSE(r->convertMemberToList("s"));
    EXPECT_TRUE(r->convertMemberToList("i"));
    EXPECT_EQ(r->getIntList("i", ok), IntList{42});
    EXPECT_TRUE(r->convertMemberToList("d"));
    EXPECT_EQ(r->getDoubleList("d", ok), DoubleList{2.5});
    EXPECT_TRUE(r->convertMemberToList("b"));
    EXPECT_EQ(r->getBoolList("b", ok), BoolList{true});
    EXPECT_TRUE(r->convertMemberToList("c"));
    EXPECT_EQ(r->getHIntentAt("c", 0, ok)->getString("x", ok), "y");
    EXPECT_EQ(r->getHIntentAt("c", 0, ok)->parent(), r.data());
    EXPECT_FALSE(r->convertMemberToList("none"));

    CHIntent t;
    t.setLongLong("n", 5);
    // The value is converted along with the kind: 5 becomes the text "5", then 5.0, then true.
    // Asking for the kind a member already has succeeds, while a list is refused both as source
    // and as goal.
    EXPECT_TRUE(t.changeMemberType("n", QMetaType::QString));
    EXPECT_EQ(t.getString("n", ok), "5");
    EXPECT_TRUE(t.changeMemberType("n", QMetaType::Double));
    EXPECT_EQ(t.memberType("n"), int(QMetaType::Double));
    EXPECT_TRUE(t.changeMemberType("n", QMetaType::Double));
    EXPECT_TRUE(t.changeMemberType("n", QMetaType::Bool));
    EXPECT_TRUE(t.getBool("n", ok));
    t.setStringList("sl", {"a"});
    EXPECT_FALSE(t.changeMemberType("sl", QMetaType::QString));
    EXPECT_FALSE(t.changeMemberType("n", QMetaType::QStringList));
    EXPECT_FALSE(t.changeMemberType("none", QMetaType::Bool));
}

TEST(CHIntentCopy, CopyMembersToSkipsReservedAttributesAndExclusions)
{
    HSharedPtr source = everyKind();
    source->enableActiveRecord();
    source->setString("id__attr", "1");
    source->setLongLong("big", 5000000000LL);
    HSharedPtr target(new CHIntent("Target"));
    // The target's s is a bool, so the text from the source is refused by the kind rule. The copy
    // as a whole still returns true, so its result does not tell that each member arrived.
    target->setBool("s", false);  // keeps its kind and value
    bool ok = false;

    EXPECT_FALSE(source->copyMembersTo(HSharedPtr(), {}));
    EXPECT_FALSE(CHIntent::copyMembersBetween(HSharedPtr(), target, {}));
    EXPECT_TRUE(CHIntent::copyMembersBetween(source, target, {"bl"}));
    EXPECT_FALSE(target->hasMember("h_id"));
    EXPECT_FALSE(target->hasMember("id__attr"));
    EXPECT_FALSE(target->hasMember("bl"));
    EXPECT_FALSE(target->getBool("s", ok));
    EXPECT_EQ(target->getLongLong("big", ok), 5000000000LL);
    EXPECT_EQ(target->getHIntent("c", ok)->parent(), target.data());
    EXPECT_EQ(target->listSize("cl"), 1);

    CHIntent onlyReserved;
    onlyReserved.enableActiveRecord();
    // With nothing but reserved members in the source there is nothing to copy, and the result is
    // false, as it is for a null record.
    EXPECT_FALSE(onlyReserved.copyMembersTo(target, {}));
}
