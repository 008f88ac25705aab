// The one-pass reader of plain JSON objects against the strict reader it
// stands in for: the record it makes is the one fromJsonValue makes from
// jsoncpp's strict reading, member for member and in the same order, and
// every text outside its plain forms is left to the strict reader.
#include "orv/chintent.h"
#include "recordclasses.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

namespace {

// What the REST client's strict reader makes of text: null unless it is
// one JSON object that the record model takes.
HSharedPtr strictRecord(const std::string& text, const QString& className)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return HSharedPtr();
        return CHIntent::fromJsonValue(root, className);
    } catch (const std::exception&) {
        return HSharedPtr();
    }
}

HSharedPtr plainRecord(const std::string& text, const QString& className = QStringLiteral("anonymous"))
{
    return CHIntent::fromPlainJsonObject(text.data(), text.data() + text.size(), className);
}

// Member kinds and class names through the tree, and the written text,
// whose member order is the records' own.
void expectSameTree(const CHIntent& plain, const CHIntent& strict)
{
    EXPECT_EQ(plain.className(), strict.className());
    EXPECT_EQ(plain.toJson(), strict.toJson());
    const QStringList names = strict.memberNames();
    EXPECT_EQ(plain.memberNames(), names);
    bool ok = false;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(plain.memberType(name), strict.memberType(name));
        if (plain.memberType(name) == g_hSharedPtrMetaTypeId) {
            const HSharedPtr child = plain.getHIntent(name, ok);
            EXPECT_EQ(child->parent(), &plain);
            expectSameTree(*child, *strict.getHIntent(name, ok));
        } else if (plain.memberType(name) == g_hIntentListMetaTypeId) {
            const HIntentList children = plain.getHIntentList(name, ok);
            const HIntentList others = strict.getHIntentList(name, ok);
            ASSERT_EQ(children.size(), others.size());
            for (int i = 0; i < children.size(); ++i) {
                EXPECT_EQ(children[i]->parent(), &plain);
                expectSameTree(*children[i], *others[i]);
            }
        }
    }
}

}  // namespace

TEST(RecordJsonText, APageOfEveryKindReadsAsTheStrictReaderReadsIt)
{
    const std::string text = R"( {
        "@odata.type": "#ORVSettings.v2_5_5.ORVSettings", "Mode": "AutoDeploy", "zeta": 1, "Alpha": 2,
        "i": 1, "neg": -7, "zero": -0, "big": 5000000000, "max": 9223372036854775807,
        "min": -9223372036854775808, "d": 1234567.25, "e": 1.5e-10, "E": 2E+3, "z": 0.0, "nz": -0.0,
        "s": "caf\u00e9 \"quoted\" \\ \/ \b\f\n\r\t \u20ac", "raw": "café", "empty": "", "t": true,
        "f": false, "n": null, "": 5,
        "o": {"x": 1, "inner": {}, "deeper": {"list": [{"k": "v"}]}},
        "sl": ["a", true, null, false], "rl": ["s", {"k": 1}, {"k": 2}], "tie": ["s", {"k": 1}],
        "il": [1, 5000000000, -3], "dl": [1, 2.5], "none": [], "ws" : [ 1 , 2 ]
    }
    )";
    const HSharedPtr strict = strictRecord(text, QStringLiteral("anonymous"));
    ASSERT_TRUE(strict);
    const HSharedPtr plain = plainRecord(text);
    ASSERT_TRUE(plain);
    expectSameTree(*plain, *strict);
    EXPECT_FALSE(plain->hasMember(""));
}

TEST(RecordJsonText, ARegisteredClassGetsItsPresetsAndConversions)
{
    registerTestRecordClasses();
    // The component's integer members take a real by its whole part and
    // drop a text; its list member stays a list.
    const std::string text =
        R"({"CTestComponent":{"version":"1.0","size":2.9,"waittime":"x","updatableby":["VMO"]},"n":1})";
    const HSharedPtr strict = strictRecord(text, QStringLiteral("CTestComponent"));
    const HSharedPtr plain = plainRecord(text, QStringLiteral("CTestComponent"));
    ASSERT_TRUE(strict);
    ASSERT_TRUE(plain);
    expectSameTree(*plain, *strict);
    bool ok = false;
    EXPECT_TRUE(plain->getHIntent(QStringLiteral("CTestComponent"), ok)->hasMember(QStringLiteral("targetGUIDs")));
}

TEST(RecordJsonText, NumbersOutsideThePlainFormsAreLeftToTheStrictReader)
{
    // Leading zeros and a bare sign, which jsoncpp takes in its own way.
    EXPECT_FALSE(plainRecord(R"({"a": 01})"));
    EXPECT_FALSE(plainRecord(R"({"a": -})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1.})"));
    EXPECT_FALSE(plainRecord(R"({"a": .5})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1e})"));
    EXPECT_FALSE(plainRecord(R"({"a": +1})"));
    // Integers beyond 64 bits, and reals that overflow, underflow or are subnormal.
    EXPECT_FALSE(plainRecord(R"({"a": 9223372036854775808})"));
    EXPECT_FALSE(plainRecord(R"({"a": -9223372036854775809})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1e400})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1e-400})"));
    EXPECT_FALSE(plainRecord(R"({"a": 4e-320})"));
    // The strict reader still takes them.
    EXPECT_TRUE(strictRecord(R"({"a": 9223372036854775808})", QStringLiteral("anonymous")));
    EXPECT_TRUE(plainRecord(R"({"a": 9223372036854775807, "b": 2.2250738585072014e-308})"));
}

TEST(RecordJsonText, TextsOutsideThePlainFormsAreLeftToTheStrictReader)
{
    EXPECT_FALSE(plainRecord(R"({"a\u0062": 1})"));
    EXPECT_FALSE(plainRecord("{\"caf\xc3\xa9\": 1}"));
    EXPECT_FALSE(plainRecord(R"({"a": "\u0000"})"));
    EXPECT_FALSE(plainRecord(R"({"a": "\ud83d\ude00"})"));
    EXPECT_FALSE(plainRecord(R"({"a": "\udc00"})"));
    EXPECT_FALSE(plainRecord(R"({"a": "\x"})"));
    EXPECT_FALSE(plainRecord(R"({"a": "\u12"})"));
    EXPECT_FALSE(plainRecord("{\"a\": \"tab\there\"}"));
    EXPECT_FALSE(plainRecord(R"({"a": "open)"));
    // A surrogate pair is read by the strict reader.
    const HSharedPtr pair = strictRecord(R"({"a": "\ud83d\ude00"})", QStringLiteral("anonymous"));
    ASSERT_TRUE(pair);
    bool ok = false;
    EXPECT_EQ(pair->getString(QStringLiteral("a"), ok), QString::fromUtf8("\xf0\x9f\x98\x80"));
}

TEST(RecordJsonText, StructureOutsideThePlainFormsIsLeftToTheStrictReader)
{
    EXPECT_FALSE(plainRecord(""));
    EXPECT_FALSE(plainRecord("[]"));
    EXPECT_FALSE(plainRecord("\xef\xbb\xbf{}"));
    EXPECT_FALSE(plainRecord(R"({"a": 1} {})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1} // note)"));
    EXPECT_FALSE(plainRecord(R"({"a": 1,})"));
    EXPECT_FALSE(plainRecord(R"({"a": 1, "a": 2})"));
    EXPECT_FALSE(plainRecord(R"({"a": [[1]]})"));
    EXPECT_FALSE(plainRecord(R"({"a": ["s", 1]})"));
    EXPECT_FALSE(plainRecord(R"({"a": [1, {"k": 1}]})"));
    EXPECT_FALSE(plainRecord(R"({"a": tru})"));
    EXPECT_FALSE(plainRecord(R"({"a" 1})"));
    // 64 objects inside the outermost are read; one more is left.
    std::string inside;
    for (int i = 0; i < 64; ++i)
        inside += "{\"a\":";
    inside += "1" + std::string(64, '}');
    EXPECT_TRUE(plainRecord("{\"a\":" + inside + "}"));
    EXPECT_FALSE(plainRecord("{\"a\":{\"a\":" + inside + "}}"));
    std::string deepest;
    for (int i = 0; i < 100000; ++i)
        deepest += "{\"a\":";
    EXPECT_FALSE(plainRecord(deepest));
    EXPECT_TRUE(plainRecord(" \t\r\n{ } \n"));
}

// Reads one after another in a thread: each record holds only its own
// members, whatever the reads before it held or where they stopped, and
// keeps nothing of it alive once its caller lets it go.
TEST(RecordJsonText, ReadsOneAfterAnotherShareNothing)
{
    std::string wide = "{";
    for (int i = 0; i < 300; ++i)
        wide += "\"m" + std::to_string(i) + "\": {\"c\": " + std::to_string(i) + "},";
    wide += "\"z\": {\"c\": \"last\"}}";
    const std::string narrow = R"({"b": {"c": true}, "a": "x"})";
    // Duplicate keys end a read once their object is full.
    const std::string broken = R"({"q": 1, "r": {"c": 2, "d": 3, "d": 4}})";
    QWeakPointer<CHIntent> child;
    for (const std::string& text : {wide, narrow, broken, narrow, wide, narrow}) {
        SCOPED_TRACE(text.substr(0, 40));
        const HSharedPtr plain = plainRecord(text);
        const HSharedPtr strict = strictRecord(text, QStringLiteral("anonymous"));
        ASSERT_EQ(bool(plain), bool(strict) && text != broken);
        if (!plain)
            continue;
        expectSameTree(*plain, *strict);
        bool ok = false;
        child = plain->getHIntent(text == wide ? QStringLiteral("z") : QStringLiteral("b"), ok);
        ASSERT_TRUE(ok);
    }
    EXPECT_TRUE(child.isNull());
}
