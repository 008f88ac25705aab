// How values are read out of a report once the record model has read it.
#include "engine/enginereportfields.h"

#include <gtest/gtest.h>

namespace {

// The keep element gives the root some content even when the body is empty, so the rows without an
// element still test a lookup in a real record. EXPECT_TRUE does not stop a helper, so after a
// failed parse an empty record is returned, which callers can follow without a null check.
HSharedPtr parse(const QString& body)
{
    const HSharedPtr root = CHIntent::fromXml("<?xml version=\"1.0\"?><r><keep>1</keep>" + body + "</r>");
    EXPECT_TRUE(root) << body.toStdString();
    return root ? root : HSharedPtr(new CHIntent());
}

}  // namespace

TEST(EngineReportFields, RecordsAndLists)
{
    struct Case {
        const char* body;
        // recordsAt counts one element or several, while getHIntentByPath gives a record for a
        // single one: two c elements yield 2 and null. Elements with text alone or with nothing in
        // them are no records for either.
        int records;  // recordsAt(root, "c")
        bool single;  // root->getHIntentByPath({"c"}) is a record
    } const cases[] = {
        {"<c><f>a</f></c>", 1, true},
        {"<c><f>a</f></c><c><f>b</f></c>", 2, false},
        {"<c>text only</c>", 0, false},
        {"<c/>", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HSharedPtr root = parse(c.body);
        EXPECT_EQ(EngineReportFields::recordsAt(*root, "c").size(), c.records);
        EXPECT_EQ(!root->getHIntentByPath({"c"}).isNull(), c.single);
    }
    const HSharedPtr root = parse("<a><b><c><f>deep</f></c></b></a>");
    const HSharedPtr deep = root->getHIntentByPath({"a", "b", "c"});
    ASSERT_TRUE(deep);
    EXPECT_EQ(EngineReportFields::text(*deep, "f"), "deep");
    EXPECT_FALSE(root->getHIntentByPath({"a", "x", "c"}));
    EXPECT_FALSE(root->getHIntentByPath({}));
}

TEST(EngineReportFields, TextsFlagsAndIntegers)
{
    struct Case {
        const char* body;  // the element "v", or none
        bool hasText;
        bool flag;
        // A text that is no decimal number or does not fit, such as 99999999999999999999, gives 0.
        // kMissingLongLong means that there was no plain text at all.
        qlonglong integer;
    } const cases[] = {
        {"<v>1</v>", true, true, 1},
        {"<v>0</v>", true, false, 0},
        {"<v>false</v>", true, false, 0},
        {"<v>FaLsE</v>", true, false, 0},
        {"<v>no</v>", true, true, 0},
        {"<v>Yes</v>", true, true, 0},
        {"<v/>", true, false, 0},
        {"<v>-42</v>", true, true, -42},
        {"<v>12abc</v>", true, true, 0},
        {"<v>0x10</v>", true, true, 0},
        {"<v>99999999999999999999</v>", true, true, 0},
        {"<v a=\"1\">7</v>", false, false, CHIntent::kMissingLongLong},
        {"<v><w>7</w></v>", false, false, CHIntent::kMissingLongLong},
        {"", false, false, CHIntent::kMissingLongLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HSharedPtr root = parse(c.body);
        // Starting from the opposite value proves that the call writes the argument in both
        // directions.
        bool hasText = !c.hasText;
        EngineReportFields::text(*root, "v", &hasText);
        EXPECT_EQ(hasText, c.hasText);
        EXPECT_EQ(EngineReportFields::flag(*root, "v"), c.flag);
        EXPECT_EQ(EngineReportFields::integer(*root, "v"), c.integer);
    }
}
