/*
 * Runs CConditionParser over a table of condition texts and checks both results of each parse: the
 * string it returns and the text it prints to stdout. Accepted conditions come back with the parts
 * of a comparison joined by |$|, brace literals in double quotes and AND/OR in upper case, while
 * rejected ones give a null QString and a printed error. A second test calls the character readers
 * directly, without parse().
 */
#include "orv/conditionparser.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* condition;
    const char* normalised;  // null: a syntax error
    const char* printed;  // what the parser prints
};

QString runParser(const QString& condition, std::string* printed)
{
    // The capture must be open before parse() runs and be read afterwards, because gtest allows
    // one stdout capture at a time.
    testing::internal::CaptureStdout();
    const QString out = CConditionParser(condition).parse();
    *printed = testing::internal::GetCapturedStdout();
    return out;
}

TEST(ConditionParser, NormalisesAndRejectsConditions)
{
    // For example, name LiKe{a b%} gives name|$|LiKe|$|"a%20b%": like keeps its spelling and the
    // blank becomes %20, while a %20 already in a literal stays as it is.
    const Case cases[] = {
        {"a={1}", "a|$|=|$|\"1\"", ""},
        {"(a = b) or c like d", "( a|$|=|$|b ) OR c|$|like|$|d", ""},
        {"  a=={x}  ", "a|$|==|$|\"x\"", ""},
        {"a<>b", "a|$|<>|$|b", ""},
        {"a!=b AND c<=d And e>=f oR g<h aNd i>j", "a|$|!=|$|b AND c|$|<=|$|d AND e|$|>=|$|f OR g|$|<|$|h AND i|$|>|$|j",
         ""},
        {"name LiKe{a b%}", "name|$|LiKe|$|\"a%20b%\"", ""},
        {"a={x%20y}", "a|$|=|$|\"x%20y\"", ""},
        {"a={it's; --}", "a|$|=|$|\"it's;%20--\"", ""},
        {"a={1}\tAND\tb={2}", "a|$|=|$|\"1\" AND b|$|=|$|\"2\"", ""},
        {"((a={1}) AND (b={2} OR c=d))", "( ( a|$|=|$|\"1\" ) AND ( b|$|=|$|\"2\" OR c|$|=|$|d ) )", ""},
        {"x.y_z=q.r", "x.y_z|$|=|$|q.r", ""},
        {"", nullptr, "Error parsing ident at \n"},
        {"   ", nullptr, "Error parsing ident at \n"},
        {"=a", nullptr, "Error parsing ident at =a\n"},
        {"( =a", nullptr, "Error parsing ident at (\n"},
        {"a b", nullptr, "Error parsing operator at a\n"},
        {"a=<b", nullptr, "Error parsing ident/value at a\n"},
        {"a lik b", nullptr, "Error parsing operator at a li\n"},
        {"a={}", nullptr, "Error parsing ident/value at a=\n"},
        {"a={x", nullptr, "Error parsing ident/value at a={\n"},
        {"a={x{y}", nullptr, "Error parsing ident/value at a={\n"},
        {"a={1} AND", nullptr, "Error parsing, expecting a space at a={1} AN\n"},
        {"a={1} ANDb={2}", nullptr, "Error parsing, expecting a space at a={1} AN\n"},
        {"(a={1})AND b={2}", nullptr, "Error parsing, expecting a space at (a={1})AN\n"},
        {"a={1} XOR b={2}", nullptr, "Error parsing string operator at a={1}\n"},
        {"a={1}\nb={2}", nullptr, "Error parsing string operator at a={1\n"},
        {"(a={1}", nullptr, "Error parsing, expecting a ) at (a={1\n"},
        {"a={1})", nullptr, "Error parsing, additional parenthese  a={1\n"},
        {"a={1}) AND b={2}", nullptr, "Error parsing, additional parenthese  a={1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        std::string printed;
        const QString out = runParser(QString::fromUtf8(c.condition), &printed);
        if (c.normalised) {
            EXPECT_EQ(out.toStdString(), c.normalised);
        } else {
            // An empty but non-null string would not count as a rejection.
            EXPECT_TRUE(out.isNull());
        }
        EXPECT_EQ(printed, c.printed);
    }
}

TEST(ConditionParser, CharacterReaders)
{
    // The calls share one read position, so their order matters. peek(n) looks n characters ahead
    // without moving, which is why nextChar() still starts at 'a'. Past the end both return
    // QChar(0), and currentChar() stays on 'b'.
    CConditionParser p(QStringLiteral(" ab "));
    EXPECT_EQ(p.peek(), QLatin1Char('a'));
    EXPECT_EQ(p.peek(2), QLatin1Char('b'));
    EXPECT_EQ(p.peek(3), QChar(0));
    EXPECT_EQ(p.nextChar(), QLatin1Char('a'));
    EXPECT_EQ(p.currentChar(), QLatin1Char('a'));
    EXPECT_EQ(p.nextChar(), QLatin1Char('b'));
    EXPECT_EQ(p.nextChar(), QChar(0));
    EXPECT_EQ(p.currentChar(), QLatin1Char('b'));
    EXPECT_FALSE(p.skipSpaces());
}

}  // namespace
