/*
 * Checks the conversion between JSON text and CHIntent records in both directions. Reading goes
 * from the text through jsoncpp to a tree of records, with the kind of each member chosen from the
 * JSON value. Writing goes back through toJson or toJsonUtf8. Most tests write a record and read
 * it again, either with fromJson or with jsoncpp directly, so that an error shared by the reader
 * and the writer does not go unseen. No database is used.
 */
#include "orv/chintent.h"
#include "recordclasses.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// A parse error is reported without stopping the test, and whatever root then holds is returned.
// Comparing parsed values makes the order of members irrelevant.
Json::Value parse(const QString& text)
{
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text.toStdString(), root)) << text.toStdString();
    return root;
}

}  // namespace

// Only an object with at least one member makes a record at the top level. An empty object is
// refused here, although it is accepted as a member inside another one.
TEST(RecordJson, DocumentsThatGiveNoRecord)
{
    for (const char* text : {"", "{}", "[1,2]", "[]", "42", "\"s\"", "null", "{\"a\":", "{\"a\" 1}"})
        EXPECT_TRUE(CHIntent::fromJson(text).isNull()) << text;
    // Nesting deeper than the parser allows is refused, not a crash.
    const QString deep = QString("{\"a\":").repeated(2000) + "1" + QString("}").repeated(2000);
    EXPECT_TRUE(CHIntent::fromJson(deep).isNull());
    // With 100000 levels, code that recursed without a limit would run out of stack, which 2000
    // levels might not show.
    const QString deeper = QString("{\"a\":").repeated(100000) + "1" + QString("}").repeated(100000);
    EXPECT_TRUE(CHIntent::fromJson(deeper).isNull());
    // Arrays nested within the limit throw instead, as a later test shows. Null here means that
    // the text was refused before any conversion to members.
    const QString arrays = "{\"a\":" + QString("[").repeated(100000) + QString("]").repeated(100000) + "}";
    EXPECT_TRUE(CHIntent::fromJson(arrays).isNull());
}

TEST(RecordJson, DeepestAcceptedNestingReadsWritesAndReleases)
{
    // Just inside the parser's limit: the tree is built, written, read again
    // and released without running out of stack.
    const int depth = 999;
    // Opens 999 objects, each the only member of the one around it, with the number 1 in the
    // innermost.
    const QString text = QString("{\"a\":").repeated(depth) + "1" + QString("}").repeated(depth);
    HSharedPtr r = CHIntent::fromJson(text);
    ASSERT_TRUE(r);
    // The writer adds no white space, so the texts can be compared as they are.
    EXPECT_EQ(r->toJson(), text);
    HSharedPtr again = CHIntent::fromJson(r->toJson());
    ASSERT_TRUE(again);
    QStringList path;
    // 998 steps lead from the root to the innermost of the 999 objects, whose own member "a" holds
    // the number.
    for (int i = 0; i < depth - 1; ++i)
        path.append("a");
    bool ok = false;
    EXPECT_EQ(again->getHIntentByPath(path)->getLongLong("a", ok), 1);
}

// The kind of a member follows from its JSON value: integers that fit 64 bits stay integers, other
// numbers become doubles, and null is kept as the text "null".
TEST(RecordJson, EveryValueKind)
{
    const QString text = R"({
        // comments are allowed
        "i": 1, "neg": -7, "u32": 3000000000, "big": 5000000000, "min": -9223372036854775808,
        "huge": 18446744073709551615, "d": 1234567.25, "e": 1.5e-10,
        "s": "caf\u00e9", "t": true, "f": false, "n": null, "": 5,
        "o": {"x": 1, "inner": {}},
        "sl": ["a", true, null], "rl": ["s", {"k": 1}, {"k": 2}], "tie": ["s", {"k": 1}],
        "il": [1, 5000000000, -3], "dl": [1, 2.5], "empty": []
    })";
    HSharedPtr r = CHIntent::fromJson(text);
    ASSERT_TRUE(r);
    bool ok = false;
    // A top-level object has no key to take its class name from, while nested ones are named after
    // theirs.
    EXPECT_EQ(r->className(), "anonymous");
    EXPECT_EQ(r->memberType("i"), int(QMetaType::LongLong));
    EXPECT_EQ(r->getLongLong("i", ok), 1);
    EXPECT_EQ(r->getLongLong("neg", ok), -7);
    EXPECT_EQ(r->getLongLong("u32", ok), 3000000000LL);
    // Integers beyond 32 bits stay integers.
    EXPECT_EQ(r->memberType("big"), int(QMetaType::LongLong));
    EXPECT_EQ(r->getLongLong("big", ok), 5000000000LL);
    EXPECT_EQ(r->getLongLong("min", ok), std::numeric_limits<qlonglong>::min());
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so it is kept as a
    // double.
    EXPECT_EQ(r->memberType("huge"), int(QMetaType::Double));
    EXPECT_EQ(r->getDouble("d", ok), 1234567.25);
    EXPECT_EQ(r->getDouble("e", ok), 1.5e-10);
    EXPECT_EQ(r->getString("s", ok), QString::fromUtf8("café"));
    EXPECT_TRUE(r->getBool("t", ok));
    EXPECT_EQ(r->memberType("f"), int(QMetaType::Bool));
    EXPECT_EQ(r->getString("n", ok), "null");
    // The member with the empty key, \"\": 5 in the text, is left out.
    EXPECT_FALSE(r->hasMember(""));

    HSharedPtr o = r->getHIntent("o", ok);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->className(), "o");
    EXPECT_EQ(o->parent(), r.data());
    EXPECT_EQ(o->getHIntent("inner", ok)->className(), "inner");
    EXPECT_TRUE(o->getHIntent("inner", ok)->memberNames().isEmpty());

    // Within a string list true becomes its word, while null becomes an empty string and not
    // "null" as it does for a single member.
    EXPECT_EQ(r->getStringList("sl", ok), (QStringList{"a", "true", ""}));
    // Two objects outnumber one string, so the array becomes a record list and "s" is dropped. In
    // "tie", with one of each, the strings win and the object is dropped.
    ASSERT_EQ(r->listSize("rl"), 2);
    EXPECT_EQ(r->memberType("rl"), g_hIntentListMetaTypeId);
    EXPECT_EQ(r->getHIntentAt("rl", 1, ok)->className(), "rl");
    EXPECT_EQ(r->getHIntentAt("rl", 1, ok)->getLongLong("k", ok), 2);
    // The parent of a list entry is the record that holds the list.
    EXPECT_EQ(r->getHIntentAt("rl", 0, ok)->parent(), r.data());
    EXPECT_EQ(r->getStringList("tie", ok), QStringList{"s"});
    EXPECT_EQ(r->getIntList("il", ok), (IntList{1, 5000000000LL, -3}));
    EXPECT_TRUE(ok);
    // A whole number beside a fraction makes the list one of doubles.
    EXPECT_EQ(r->getDoubleList("dl", ok), (DoubleList{1.0, 2.5}));
    EXPECT_TRUE(ok);
    // Without elements there is nothing to tell the kind, and a string list is used.
    EXPECT_EQ(r->memberType("empty"), int(QMetaType::QStringList));
    EXPECT_EQ(r->listSize("empty"), 0);
}

// Nested arrays, and numbers mixed with strings or objects, fit no list kind. They raise an
// exception instead of giving a null record, so callers have to be ready for both.
TEST(RecordJson, ArraysWithoutAMemberKindThrow)
{
    // In the last case the array sits inside a nested object, so the exception has to pass through
    // the outer conversion.
    for (const char* text : {R"({"a":[[1]]})", R"({"a":["x",1]})", R"({"a":[{"k":1},2.5]})", R"({"o":{"a":[[]]}})"}) {
        try {
            CHIntent::fromJson(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            // Only runtime_error is caught; an exception of another type would fail the test as
            // uncaught.
            EXPECT_STREQ(e.what(), "Type is not convertible to string") << text;
        }
    }
}

TEST(RecordJson, WritingEachKind)
{
    CHIntent r("Any");
    // Active record adds nothing to the text: it is still {}, and the last check finds no h_id in
    // this record once it is nested.
    r.enableActiveRecord();
    EXPECT_EQ(r.toJson(), "{}");
    r.setBool("b", false);
    EXPECT_EQ(r.toJson(), R"({"b":false})");
    // Each member is removed again so that the next expected text holds a single pair.
    r.removeMember("b");
    // A string that spells null is written as the bare JSON word, even in capitals, so it does not
    // come back as a quoted string.
    r.setString("n", "NULL");
    EXPECT_EQ(r.toJson(), R"({"n":null})");
    r.removeMember("n");
    r.setStringList("e", {});
    EXPECT_EQ(r.toJson(), R"({"e":[]})");
    r.removeMember("e");
    r.setBoolList("bl", {true, false});
    EXPECT_EQ(r.toJson(), R"({"bl":[true,false]})");
    r.removeMember("bl");
    CHIntent empty("Empty");
    r.setHIntentFromPointer("o", &empty, false);
    EXPECT_EQ(r.toJson(), R"({"o":{}})");
    r.removeMember("o");
    // The list owns its entries through shared pointers, so each needs a heap copy; the local
    // object is destroyed at the end of the test.
    r.setHIntentList("l", {HSharedPtr(new CHIntent(empty)), HSharedPtr(new CHIntent(empty))}, false);
    EXPECT_EQ(r.toJson(), R"({"l":[{},{}]})");

    // The whole text is valid JSON that jsoncpp reads back to the same values.
    HSharedPtr all(new CHIntent("All"));
    all->setLongLong("ll", -5000000000LL);
    all->setDouble("d", 0.1);
    all->setString("s", "x");
    all->setStringList("sl", {"a\"", "b"});
    all->setIntList("il", {1, -2});
    all->setDoubleList("dl", {0.25, 1e300});
    all->setHIntentFromPointer("c", &r, false);
    const Json::Value v = parse(all->toJson());
    EXPECT_EQ(v["ll"].asInt64(), -5000000000LL);
    // Exact equality is intended: the digits written must be enough to give back the same double.
    EXPECT_EQ(v["d"].asDouble(), 0.1);
    EXPECT_EQ(v["sl"][0].asString(), "a\"");
    EXPECT_EQ(v["il"][1].asInt(), -2);
    EXPECT_EQ(v["dl"][1].asDouble(), 1e300);
    // The nested record still holds the two empty entries of "l" from above.
    EXPECT_EQ(v["c"]["l"].size(), 2u);
    EXPECT_FALSE(v["c"].isMember("h_id"));
}

// A double is written with just enough digits to read back as the same value, and with ".0" when
// it would otherwise look like an integer. 1e20 is written out in full and 1e21 with an exponent;
// at the small end 0.000001 is written out and 1.5e-07 is not.
TEST(RecordJson, DoublesKeepTheirDigits)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234567.25, "1234567.25"},
        {5000000000.0, "5000000000.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {1.5e-7, "1.5e-07"},
        {1e-6, "0.000001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.0, "2.0"},
        {-7.0, "-7.0"},
        {1.0 / 3, "0.3333333333333333"},
        {-1e-300, "-1e-300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHIntent::formatDouble(c.value), c.text);
        EXPECT_EQ(QString(c.text).toDouble(), c.value) << c.text;
        // Written and read back, every one stays a real of the same value.
        CHIntent r("R");
        r.setDouble("d", c.value);
        r.setDoubleList("dl", {c.value, c.value});
        HSharedPtr back = CHIntent::fromJson(r.toJson());
        ASSERT_TRUE(back) << c.text;
        bool ok = false;
        // Were 2.0 written as "2", it would come back as an integer member.
        EXPECT_EQ(back->memberType("d"), int(QMetaType::Double)) << c.text;
        EXPECT_EQ(back->getDouble("d", ok), c.value) << c.text;
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(back->getDouble("d", ok)), std::signbit(c.value)) << c.text;
        EXPECT_EQ(back->getDoubleList("dl", ok), (DoubleList{c.value, c.value})) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
}

// JSON has no notation for infinity or NaN, so null takes their place, both for a single member
// and within a list.
TEST(RecordJson, NonFiniteDoublesAreWrittenAsNull)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double value : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        CHIntent r("R");
        r.setDouble("d", value);
        // Taken before the list is added, because the read-back below is about the single member
        // alone.
        const QString single = r.toJson();
        r.setDoubleList("dl", {1.5, value});
        const std::string text = r.toJson().toStdString();
        Json::Value strict;
        std::string errors;
        // With its default settings this reader does not accept NaN or Infinity, so such a word in
        // the text would fail the parse.
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &strict, &errors)) << text;
        EXPECT_EQ(strict, parse(R"({"d":null,"dl":[1.5,null]})")) << text;
        // The record reads back; the member is JSON null again.
        HSharedPtr back = CHIntent::fromJson(single);
        ASSERT_TRUE(back) << single.toStdString();
        bool ok = false;
        // The kind is lost on the way: what was a double returns as the text "null".
        EXPECT_EQ(back->getString("d", ok), "null");
    }
}

TEST(RecordJson, EscapesAndRoundTrip)
{
    // A hex escape in C++ goes on for as long as hex digits follow, so the spaces also serve to
    // end \x01 and \x1f.
    const QString nasty = QString::fromUtf8("q\" b\\ n\n r\r t\t b\b f\f u\x01 \x1f é €");
    EXPECT_EQ(CHIntent::escapeString(nasty),
              QString::fromUtf8("q\\\" b\\\\ n\\n r\\r t\\t b\\b f\\f u\\u0001 \\u001f é €"));
    CHIntent r("R");
    r.setString("s", nasty);
    // Keys need the same escaping as values, or the quotes here would end the key early.
    r.setString("key \"quoted\"", "v");
    HSharedPtr back = CHIntent::fromJson(r.toJson());
    ASSERT_TRUE(back);
    bool ok = false;
    EXPECT_EQ(back->getString("s", ok), nasty);
    EXPECT_EQ(back->getString("key \"quoted\"", ok), "v");

    // A page read and written back keeps its values and kinds.
    const QString page = R"({"Id":"1","Size":5000000000,"Ratio":1234567.25,"Flag":true,"None":null,)"
                         R"("Tags":["a","b"],"Counts":[3,4],"Ratios":[0.5,2.25],)"
                         R"("Items":[{"Name":"x","Members@odata.count":2},{"Name":"y"}],"Sub":{"Deep":{"V":-1}}})";
    HSharedPtr first = CHIntent::fromJson(page);
    ASSERT_TRUE(first);
    const QString written = first->toJson();
    // Compared as parsed values, since the writer may order the members differently from the page.
    EXPECT_EQ(parse(written), parse(page));
    HSharedPtr second = CHIntent::fromJson(written);
    ASSERT_TRUE(second);
    // Only the lengths are compared, which leaves the order of members open.
    EXPECT_EQ(second->toJson().size(), written.size());
    for (const QString& name : first->memberNames())
        EXPECT_EQ(second->memberType(name), first->memberType(name)) << name.toStdString();
}

// A key that names a registered class gives a record of that class, whose declared members decide
// the kinds instead of the JSON values.
TEST(RecordJson, RegisteredClassesGiveTheirOwnMembers)
{
    // Has to run before fromJson, which can otherwise make only a plain record from the key.
    registerTestRecordClasses();
    HSharedPtr r =
        CHIntent::fromJson(R"({"CTestComponent":{"version":"1.0","size":2.9,"waittime":"x","updatableby":["VMO"]}})");
    ASSERT_TRUE(r);
    bool ok = false;
    HSharedPtr c = r->getHIntent("CTestComponent", ok);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->className(), "CTestComponent");
    EXPECT_EQ(c->getString("version", ok), "1.0");
    // A real lands in an integer member with its fraction dropped.
    EXPECT_EQ(c->memberType("size"), int(QMetaType::LongLong));
    EXPECT_EQ(c->getLongLong("size", ok), 2);
    // A value of another kind is dropped.
    EXPECT_EQ(c->memberType("waittime"), int(QMetaType::LongLong));
    // "x" is no number, so the member keeps 0.
    EXPECT_EQ(c->getLongLong("waittime", ok), 0);
    EXPECT_EQ(c->getStringList("updatableby", ok), QStringList{"VMO"});
    // The text has no such key: the member comes from the class, which shows that more than the
    // name was taken over.
    EXPECT_TRUE(c->hasMember("targetGUIDs"));
}

TEST(RecordJson, FromJsonValueOfNullIsNull)
{
    // A default Json::Value is JSON null.
    EXPECT_TRUE(CHIntent::fromJsonValue(Json::Value(), "x").isNull());
    HSharedPtr r = CHIntent::fromJsonValue(parse(R"({"a":1})"), "Given");
    ASSERT_TRUE(r);
    // The name passed in takes the place of "anonymous".
    EXPECT_EQ(r->className(), "Given");
}

// The bytes written straight as UTF-8 are the UTF-8 of the text writer's
// output: unicode in keys and values, every escape, numbers of each kind.
TEST(RecordJson, TheUtf8WriterGivesTheBytesOfTheTextWriter)
{
    CHIntent r("R");
    // The four bytes from \xf0 on are one character beyond 16 bits, which QString holds as two
    // units. The UTF-8 writer has to join them into one sequence.
    r.setString(QString::fromUtf8("Schlüssel"),
                QString::fromUtf8("é € 日本 \xf0\x9f\x98\x80 q\" b\\ n\n t\t u\x01 \x1f"));
    // Written as bare null in this mixed case too, so both writers must apply the same rule.
    r.setString("none", "Null");
    r.setLongLong("big", -5000000000LL);
    r.setDouble("d", 1.5e-08);
    r.setDouble("whole", 5000000000.0);
    r.setDouble("inf", std::numeric_limits<double>::infinity());
    r.setIntList("il", {1, -2});
    r.setDoubleList("dl", {0.25, 1e21});
    r.setBoolList("bl", {true, false});
    r.setStringList("sl", {QString::fromUtf8("ä\""), ""});
    CHIntent child("C");
    child.setString("Name", QString::fromUtf8("Gerät"));
    r.setHIntentFromPointer("o", &child, false);
    r.setHIntentList("l", {HSharedPtr(new CHIntent(child)), HSharedPtr(new CHIntent(child))}, false);
    const QByteArray bytes = r.toJsonUtf8();
    EXPECT_EQ(bytes, r.toJson().toUtf8());
    // Looks at the bytes themselves, because two writers making the same mistake would still agree
    // with each other.
    EXPECT_TRUE(bytes.contains("\"Schl\xc3\xbcssel\":\"\xc3\xa9 \xe2\x82\xac"));
    EXPECT_TRUE(bytes.contains("\\\"")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\\u0001 \\u001f")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"d\":1.5e-08")) << bytes.constData();
    EXPECT_EQ(CHIntent("E").toJsonUtf8(), "{}");
}

// A record list may hold an empty entry (set as a value, not through the
// list setters): the writers leave it out as a copy of the record does,
// instead of following the empty pointer.
TEST(RecordJson, AnEmptyListEntryIsLeftOutAsTheCopyLeavesItOut)
{
    CHIntent entry("E");
    entry.setString("Name", "a");
    CHIntent r("R");
    // setValue stores the list as given, so the empty pointers stay in it and listSize counts
    // four.
    r.setValue("l", QVariant::fromValue(HIntentList{HSharedPtr(), HSharedPtr(new CHIntent(entry)), HSharedPtr(),
                                                    HSharedPtr(new CHIntent(entry))}));
    EXPECT_EQ(r.listSize("l"), 4);
    EXPECT_EQ(r.toJson(), R"({"l":[{"Name":"a"},{"Name":"a"}]})");
    EXPECT_EQ(r.toJsonUtf8(), R"({"l":[{"Name":"a"},{"Name":"a"}]})");
    const CHIntent copy(r);
    // Copying the record drops the two empty entries, so the copy has a shorter list but gives the
    // same text.
    EXPECT_EQ(copy.listSize("l"), 2);
    EXPECT_EQ(copy.toJson(), r.toJson());

    r.setValue("only", QVariant::fromValue(HIntentList{HSharedPtr()}));
    // A list with nothing but empty entries is still written, as an empty array, so the member
    // does not vanish.
    EXPECT_TRUE(r.toJson().contains(R"("only":[])")) << r.toJson().toStdString();
}
