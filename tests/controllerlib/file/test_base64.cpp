// The library's Base64 on the shared codec: encoding with a prefix, the
// decoder's text rules and its sizing answers.
#include "orvctl/base64.h"
#include "orvctl/memory.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The text returned by the library belongs to the caller and is released with zqsrv::Free, which
// is also reached here with null. Null becomes "(null)" so that the tables can compare plain
// strings.
std::string encode(const std::string& bytes, const char* prefix = nullptr)
{
    char* text = zqsrv::Base64Encode(bytes.data(), bytes.size(), prefix);
    std::string out = text ? text : "(null)";
    zqsrv::Free(text);
    return out;
}

TEST(LibraryBase64, EncodePadsAndKeepsThePrefix)
{
    // Empty input yields null even when a prefix is given, not the prefix alone. The binary case
    // states its length because a literal would end at its zero byte. The 57 bytes become 57 / 3 *
    // 4 = 76 characters in one line, with no break inserted.
    struct Case {
        std::string bytes;
        const char* prefix;
        const char* text;
    } const cases[] = {
        {"", nullptr, "(null)"},
        {"", "Basic ", "(null)"},
        {"a", nullptr, "YQ=="},
        {"ab", nullptr, "YWI="},
        {"abc", nullptr, "YWJj"},
        {"user:pa ss", "Basic ", "Basic dXNlcjpwYSBzcw=="},
        {std::string("\0\xff\xfe", 3), nullptr, "AP/+"},
        {std::string(57, 'x'), nullptr, "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode(c.bytes, c.prefix), c.text) << c.text;
    EXPECT_EQ(zqsrv::Base64Encode(nullptr, 3, nullptr), nullptr);
}

TEST(LibraryBase64, DecodeTextRules)
{
    struct Case {
        const char* text;
        int result;
        std::string bytes;
        const char* what;
    } const cases[] = {
        {"YWJj", 0, "abc", "one group"},
        {"YWI=", 0, "ab", "one padding"},
        {"YQ==", 0, "a", "two padding"},
        {"YWJj  \r\nZGVm", 0, "abcdef", "spaces at a line end, CR LF between groups"},
        {"YWJj\nZGVm  ", 0, "abcdef", "LF between groups, spaces at the end"},
        {"YW Jj", -1, "", "a space inside a line"},
        {"YWJj\rZGVm", -1, "", "a CR without LF"},
        {"YQ=a", -1, "", "a letter after padding"},
        {"Y===", -1, "", "three padding characters"},
        {"YWJ*", -1, "", "outside the alphabet"},
        {"YWJ\xc3\xa4", -1, "", "a byte above 127"},
        {"", 0, "", "empty text"},
        {"  \r\n\n", 0, "", "only line breaks and spaces"},
        // The shared codec refuses a cut-short last group instead of
        // decoding it to nothing: a lost group would go unnoticed.
        {"YWJ", -1, "", "three characters without padding"},
        {"YWJjZA", -1, "", "a group and two characters"},
    };
    for (const Case& c : cases) {
        unsigned char out[64];
        std::memset(out, 0xEE, sizeof out);
        // Preset to a value no case expects, so a successful decode has to store the length
        // itself, including 0 for empty text. After a refusal just the return code is checked.
        size_t length = 999;
        EXPECT_EQ(zqsrv::Base64Decode(out, sizeof out, &length, c.text, std::strlen(c.text)), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(length, c.bytes.size()) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes) << c.what;
        }
    }
}

TEST(LibraryBase64, DecodeSizesForTheCaller)
{
    const char text[] = "dXNlcjpwYXNz";  // "user:pass"
    size_t length = 0;
    // Twelve characters without padding decode to 12 / 4 * 3 = 9 bytes. With no buffer the call
    // still returns -1, but it stores the size needed, so a caller can ask first and allocate
    // afterwards.
    EXPECT_EQ(zqsrv::Base64Decode(nullptr, 0, &length, text, sizeof text - 1), -1);
    EXPECT_EQ(length, 9u);
    unsigned char small[8];
    // Cleared so that the 9 below must come from this call and not from the one before.
    length = 0;
    EXPECT_EQ(zqsrv::Base64Decode(small, sizeof small, &length, text, sizeof text - 1), -1);
    EXPECT_EQ(length, 9u);
    unsigned char exact[9];
    // Nine bytes suffice exactly: no terminating zero is written, and the comparison therefore
    // passes the length.
    EXPECT_EQ(zqsrv::Base64Decode(exact, sizeof exact, &length, text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), 9), "user:pass");
}

// Here null covers two outcomes: invalid text, and text that decodes to nothing, for which
// Base64Decode itself returns 0.
TEST(LibraryBase64, DecodeAllocRefusesNothingAndInvalid)
{
    size_t length = 77;
    uint8_t* bytes = zqsrv::Base64DecodeAlloc("dXNlcjpwYXNz", 12, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "user:pass");
    // The decoded block is the caller's and goes back through the library's own Free.
    zqsrv::Free(bytes);
    struct Case {
        const char* text;
        const char* what;
    } const cases[] = {{"", "empty"}, {"\r\n", "nothing to decode"}, {"YW Jj", "invalid"}, {"YWJ", "cut short"}};
    for (const Case& c : cases) {
        length = 77;
        EXPECT_EQ(zqsrv::Base64DecodeAlloc(c.text, std::strlen(c.text), &length), nullptr) << c.what;
        // On failure the length keeps its old value, so callers must test the pointer before they
        // use it.
        EXPECT_EQ(length, 77u) << c.what;
    }
    EXPECT_EQ(zqsrv::Base64DecodeAlloc(nullptr, 4, &length), nullptr);
}

TEST(LibraryBase64, RoundTripOfEveryByteValueAndLength)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    // The lengths are 1, 38, 75 and so on up to 223. As 37 leaves a remainder of 1 when divided by
    // 3, they pass in turn through two, one and no padding characters.
    for (size_t n = 1; n <= all.size(); n += 37) {
        const std::string bytes = all.substr(0, n);
        char* text = zqsrv::Base64Encode(bytes.data(), n, nullptr);
        ASSERT_NE(text, nullptr);
        size_t length = 0;
        uint8_t* back = zqsrv::Base64DecodeAlloc(text, std::strlen(text), &length);
        ASSERT_NE(back, nullptr) << n;
        // The bytes start with a zero, so the string is built from pointer and length; reading up
        // to a terminator would give an empty one.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), length), bytes) << n;
        zqsrv::Free(back);
        zqsrv::Free(text);
    }
}

}  // namespace
