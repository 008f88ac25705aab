// The library string: growth, borrowing, formatting and its operations.
#include "orvctl/buffer.h"
#include "orvctl/string.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using zqsrv::String;

namespace {

// Builds from the length, not the terminator, so zero bytes inside the text and a wrong length
// show up in comparisons.
std::string str(const String& s)
{
    return std::string(s.Data(), s.Length());
}

// Capacity leaves out the terminator, so the storage is one byte larger and that is the number
// being rounded. 16 needs 17 bytes, gets 32 and reports 31; 62 needs 63, gets 64 and reports 63.
// At 63 the need reaches 64 bytes and the storage goes to the next higher power of two, 128,
// unless exact keeps the number as asked.
TEST(LibraryString, ReserveGrowsInSixteenByteStepsThenDoubles)
{
    struct Case {
        uint32_t n;
        bool exact;
        uint32_t capacity;
    } const cases[] = {
        {1, false, 15},   {15, false, 15},   {16, false, 31},   {31, false, 31},  {32, false, 47},
        {47, false, 47},  {48, false, 63},   {62, false, 63},   {63, false, 127}, {63, true, 63},
        {100, true, 100}, {127, false, 255}, {200, false, 255},
    };
    for (const Case& c : cases) {
        String s;
        s.Reserve(c.n, c.exact);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.n << (c.exact ? " exact" : "");
        EXPECT_EQ(s.Length(), 0u);
        EXPECT_EQ(s.Data()[0], 0);
    }
}

TEST(LibraryString, ReserveOfZeroOnAnEmptyStringAllocatesNothing)
{
    String s;
    s.Reserve(0);
    EXPECT_FALSE(s.IsOwned());
    String other;
    EXPECT_EQ(s.Data(), other.Data()) << "both are the shared empty text";
}

// Appending has to copy the borrowed text into storage of the string's own first; writing on in
// place would run past the end of the caller's array.
TEST(LibraryString, BorrowedTextBecomesOwnedOnAppendAndKeepsItsBytesFirst)
{
    char text[] = "borrowed";
    String s;
    s.Borrow(text);
    EXPECT_FALSE(s.IsOwned());
    EXPECT_EQ(s.Data(), text);
    s.AppendText(" and more");
    EXPECT_TRUE(s.IsOwned());
    EXPECT_EQ(str(s), "borrowed and more");
    EXPECT_STREQ(text, "borrowed");
    String empty;
    empty.Borrow("");
    EXPECT_FALSE(empty.IsOwned());
    empty.Borrow(nullptr);
    EXPECT_EQ(empty.Length(), 0u);
}

// Emptying owned text only needs a terminator at its start, so the storage stays for reuse. Doing
// the same to borrowed text would write into the caller's array, so there the string lets go of it
// instead.
TEST(LibraryString, ResizeToZeroKeepsOwnedStorageAndDropsBorrowedText)
{
    String owned("some text");
    const uint32_t capacity = owned.Capacity();
    owned.Resize(0);
    EXPECT_EQ(owned.Capacity(), capacity);
    EXPECT_STREQ(owned.Data(), "");
    char text[] = "abc";
    String borrowed;
    borrowed.Borrow(text);
    borrowed.Resize(0);
    EXPECT_FALSE(borrowed.IsOwned());
    EXPECT_STREQ(text, "abc") << "the borrowed text is not written";
}

// The position is limited before the count: 7 with 100 leaves the last three characters, and a
// position at or past the end gives an empty string. Adding the two first would wrap in 32 bits
// for the 0xFFFFFFFF pair. The static and the member form must agree.
TEST(LibraryString, SubstringClampsPositionAndCount)
{
    const String source("0123456789");
    struct Case {
        uint32_t position, count;
        const char* expected;
    } const cases[] = {
        {0, 3, "012"}, {7, 100, "789"}, {10, 1, ""}, {11, 1, ""}, {0xFFFFFFFF, 0xFFFFFFFF, ""}, {2, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(String::Substring(source, c.position, c.count)), c.expected) << c.position;
        EXPECT_EQ(str(source.Substring(c.position, c.count)), c.expected) << c.position;
    }
}

// The result has 43 characters against a capacity of 15, so the storage has to grow and the whole
// text be written again, terminator included.
TEST(LibraryString, FormatLongerThanTheCapacityEndsExact)
{
    String s;
    s.Reserve(15);
    const std::string expected = std::string(40, 'a') + "-42";
    s.Format("%s-%d", std::string(40, 'a').c_str(), 42);
    EXPECT_EQ(str(s), expected);
    EXPECT_EQ(s.Length(), expected.size());
    EXPECT_EQ(s.Data()[s.Length()], 0);
    s.AppendFormat("/%03u", 7u);
    EXPECT_EQ(str(s), expected + "/007");
}

TEST(LibraryString, FormatOfExactlyTheCapacityFitsInOnePass)
{
    // The storage holds capacity + 1 bytes: a text as long as the capacity fits.
    String s;
    // 15 characters and the terminator fill the 16 bytes exactly; a check that is off by one would
    // grow the storage and change the capacity.
    s.Reserve(15);
    s.Format("%s", "123456789012345");
    EXPECT_EQ(str(s), "123456789012345");
    EXPECT_EQ(s.Capacity(), 15u);
    s.Format("%s", "");
    EXPECT_EQ(s.Length(), 0u);
}

// The starting "x" shows that the old text is really dropped. A null pointer empties the string
// whatever the count says.
TEST(LibraryString, AssignBytesTreatsALeadingZeroAsEmpty)
{
    String s("x");
    s.AssignBytes("\0abc", 4);
    EXPECT_EQ(s.Length(), 0u);
    s.AssignBytes("ab\0c", 4);
    EXPECT_EQ(s.Length(), 4u) << "only the first byte decides";
    s.AssignBytes(nullptr, 3);
    EXPECT_EQ(s.Length(), 0u);
}

// The source lies inside the string being changed. Append may move the storage while still reading
// from it, and Assign copies from offset 6 to the front of the same block. In the borrowed case
// the source is the caller's array, which must stay as it was.
TEST(LibraryString, AssignAndAppendFromTheirOwnText)
{
    String s("hello world");
    s.Append(s);
    EXPECT_EQ(str(s), "hello worldhello world");
    s.Assign(s.Data() + 6, 5);
    EXPECT_EQ(str(s), "world");
    char text[] = "borrowed text";
    String b;
    b.Borrow(text);
    b.Assign(b.Data() + 9, 4);
    EXPECT_EQ(str(b), "text");
    EXPECT_STREQ(text, "borrowed text");
}

TEST(LibraryString, SearchesReturnTheNotFoundMarker)
{
    // The characters sit at indexes 0 to 6, with commas at 1 and 5 and the semicolon at 3.
    // ReverseFind looks at its start index first and then goes down, so from 4 it finds 1, and
    // from 0 it can still find index 0.
    const String s("a,b;c,d");
    struct Case {
        uint32_t got, expected;
        const char* what;
    } const cases[] = {
        {s.Find(',', 0), 1, "Find"},
        {s.Find(',', 2), 5, "Find from"},
        {s.Find('x', 0), String::kNotFound, "Find missing"},
        {s.Find(',', 100), String::kNotFound, "Find past end"},
        {s.ReverseFind(','), 5, "ReverseFind"},
        {s.ReverseFind(',', 4), 1, "ReverseFind from"},
        {s.ReverseFind('a', 0), 0, "ReverseFind at 0"},
        {s.ReverseFind('x'), String::kNotFound, "ReverseFind missing"},
        {s.FindFirstOf(";,", 2), 3, "FindFirstOf"},
        {s.FindFirstOf("", 0), String::kNotFound, "FindFirstOf empty set"},
        {s.FindText("c,d", 0), 4, "FindText"},
        {s.FindText("c,d,", 0), String::kNotFound, "FindText longer"},
        {s.FindText("a", 1), String::kNotFound, "FindText from"},
        {String().ReverseFind('a'), String::kNotFound, "ReverseFind empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // The marker is the largest signed 32-bit value, not all bits set, so a caller must compare
    // with the constant and not with -1.
    EXPECT_EQ(String::kNotFound, 0x7FFFFFFFu);
}

// Where one text is the start of the other, the shorter sorts first: "ab" comes before "ABC". Only
// the sign of the result is compared, except that null gives exactly 1.
TEST(LibraryString, CompareNoCaseSortsTheShorterFirst)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } const cases[] = {
        {"Content-Type", "content-type", 0},
        {"abc", "abd", -1},
        {"abc", "ab", 1},
        {"ab", "ABC", -1},
        {"", "", 0},
        {"", "a", -1},
    };
    for (const Case& c : cases) {
        const int r = String(c.a).CompareNoCase(c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(String("a").CompareNoCase(nullptr), 1);
    EXPECT_TRUE(String("Host").EqualsExact("Host"));
    EXPECT_FALSE(String("Host").EqualsExact("host"));
    EXPECT_FALSE(String("Host").EqualsExact("Hos"));
}

// The search goes on behind the inserted text, otherwise replacing "a" by "aa" would never end. An
// empty search text replaces nothing, and a null replacement deletes: "aaaaaa" holds three
// separate pairs, so nothing is left.
TEST(LibraryString, ReplaceAllContinuesAfterEachReplacement)
{
    String s("line one\nline two\n");
    EXPECT_EQ(s.ReplaceAll("\n", "\r\n"), 2u);
    EXPECT_EQ(str(s), "line one\r\nline two\r\n");
    String t("aaa");
    EXPECT_EQ(t.ReplaceAll("a", "aa"), 3u) << "replaced text is not searched again";
    EXPECT_EQ(str(t), "aaaaaa");
    EXPECT_EQ(t.ReplaceAll("", "x"), 0u);
    EXPECT_EQ(t.ReplaceAll("aa", nullptr), 3u);
    EXPECT_EQ(str(t), "");
}

TEST(LibraryString, TrimEraseAndConcat)
{
    String s(" \t text \r\n");
    s.TrimRight();
    EXPECT_EQ(str(s), " \t text");
    s.Trim();
    EXPECT_EQ(str(s), "text");
    String blank("   ");
    blank.Trim();
    EXPECT_EQ(blank.Length(), 0u);
    String e("0123456789");
    // Removes indexes 2 to 4. The next call's count is cut at the end of the text, and a position
    // past the end changes nothing.
    e.Erase(2, 3);
    EXPECT_EQ(str(e), "0156789");
    e.Erase(5, 100);
    EXPECT_EQ(str(e), "01567");
    e.Erase(50, 1);
    EXPECT_EQ(str(e), "01567");
    EXPECT_EQ(str(String::Concat(String("/redfish"), "/v1")), "/redfish/v1");
    const char range[] = "abcdef";
    EXPECT_EQ(str(String::FromRange(range + 1, range + 4)), "bcd");
    // An end before its start gives an empty string; the negative distance must not turn into a
    // huge unsigned length.
    EXPECT_EQ(str(String::FromRange(range + 4, range + 1)), "");
}

// "\r\n" counts as one line end, while "\n\n" holds an empty line between its two. At the end of
// the buffer further calls give "" and leave the position alone, so only the position tells the
// end from an empty line.
TEST(LibraryString, NextLineTakesEachKindOfLineEnd)
{
    const char text[] = "one\r\ntwo\rthree\n\nlast";
    zqsrv::Buffer b;
    b.Borrow(text, sizeof text - 1);
    uint64_t position = 0;
    const char* const expected[] = {"one", "two", "three", "", "last", "", ""};
    for (const char* line : expected)
        EXPECT_EQ(str(String::NextLine(b, position)), line);
    EXPECT_EQ(position, b.Length);
    // NextBytes does not care about line ends: from 2 it takes 'e', both end bytes and 't', and
    // moves on to 6. Near the end it returns what is left.
    uint64_t p = 2;
    EXPECT_EQ(str(String::NextBytes(b, p, 4)), "e\r\nt");
    EXPECT_EQ(p, 6u);
    p = b.Length - 2;
    EXPECT_EQ(str(String::NextBytes(b, p, 10)), "st");
    EXPECT_EQ(p, b.Length);
}

TEST(LibraryString, CopiesAndMovesAreIndependent)
{
    String a("first");
    String b(a);
    b.AppendText("!");
    EXPECT_EQ(str(a), "first");
    String c(std::move(b));
    EXPECT_EQ(str(c), "first!");
    EXPECT_EQ(b.Length(), 0u);  // NOLINT: a moved-from string is empty
    a = c;
    EXPECT_EQ(str(a), "first!");
    // An unsigned argument reserves room and sets no text: 40 and the terminator need 41 bytes,
    // which round to 48, so the capacity is 47.
    String d(40u);
    EXPECT_EQ(d.Capacity(), 47u);
    EXPECT_EQ(d.Length(), 0u);
}

}  // namespace
