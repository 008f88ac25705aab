// The library's masking is the program's masking: either side unmasks what
// the other masked, and the layout matches one written independently.
#include "ctlcryptofixtures.h"
#include "orv/globalbase64.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/memory.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace {

// Hands the string to WipeString when its owner goes out of scope, for strings from the library
// and from the program alike. A unique_ptr does not call its deleter for null, so failed
// conversions need no special care.
struct Freed {
    void operator()(char* p) const { zqsrv::WipeString(p); }
};
using Text = std::unique_ptr<char, Freed>;

// Covers a single character, separators and quotes, UTF-8 sequences of two and three bytes, and a
// text much longer than the mask.
const char* const kTexts[] = {"a", "Administrator", "pa:ss word\twith\"quotes\"", "p\xc3\xa4sswort \xe2\x82\xac",
                              "0123456789012345678901234567890123456789012345678901234567890123456789"};

}  // namespace

TEST(CredentialMasking, EitherSideUnmasksTheOther)
{
    for (const char* text : kTexts) {
        Text byLibrary(zqsrv::EncodeCredentialString(text));
        Text byProgram(CGlobal::maskString(text));
        ASSERT_TRUE(byLibrary && byProgram) << text;
        // The forms are crossed on purpose: the program reads what the library wrote and the other
        // way round. A mistake made alike in one side's two directions would otherwise go
        // unnoticed.
        Text a(CGlobal::unmaskString(byLibrary.get()));
        Text b(zqsrv::DecodeCredentialString(byProgram.get()));
        ASSERT_TRUE(a && b) << text;
        EXPECT_STREQ(a.get(), text);
        EXPECT_STREQ(b.get(), text);
        // A random mask each time; both forms decode.
        Text again(zqsrv::EncodeCredentialString(text));
        // The same text masked twice must look different, so equal passwords cannot be recognised
        // by their masked form.
        EXPECT_STRNE(again.get(), byLibrary.get()) << text;
        Text c(zqsrv::DecodeCredentialString(again.get()));
        EXPECT_STREQ(c.get(), text);
    }
}

TEST(CredentialMasking, TheLayoutOfAnIndependentWriterDecodes)
{
    QJsonArray ops;
    // All texts go to the writer in one batch with a fixed mask, and the results come back in the
    // same order, so an index links each result to its text.
    for (const char* text : kTexts)
        ops.append(QJsonObject{{"op", "mask"},
                               {"text", QString::fromUtf8(text)},
                               {"seed", double(CGlobal::kMaskCheckSeed)},
                               {"factor", double(CGlobal::kMaskCheckFactor)},
                               {"mask", "9c01ff37"}});
    const QJsonArray masked = orvtest::oracle(ops);
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(masked.size(), int(std::size(kTexts)));
    for (int i = 0; i < masked.size(); ++i) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid for the whole call.
        Text clear(zqsrv::DecodeCredentialString(masked[i].toString().toLatin1().constData()));
        ASSERT_TRUE(clear) << kTexts[i];
        EXPECT_STREQ(clear.get(), kTexts[i]);
    }
}

TEST(CredentialMasking, DamagedOrForeignFormsDecodeToNull)
{
    EXPECT_EQ(zqsrv::EncodeCredentialString(""), nullptr);
    EXPECT_EQ(zqsrv::EncodeCredentialString(nullptr), nullptr);
    EXPECT_EQ(zqsrv::DecodeCredentialString(nullptr), nullptr);
    // The last three are well-formed Base64, so passing that decoding is not enough: the content
    // has to be a masked form as well.
    for (const char* foreign : {"", "not base64!", "YWJj", "YWJjZGVmZw==", "QUJDREVGR0g="})
        EXPECT_EQ(zqsrv::DecodeCredentialString(foreign), nullptr) << foreign;
    const Text masked(zqsrv::EncodeCredentialString("Secret-Password"));
    const QByteArray text(masked.get());
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int decoded = 0;
    // Every position changed to every other character that keeps it Base64.
    for (int p = 0; p < text.size() && text[p] != '='; ++p) {
        for (char c : alphabet) {
            if (c == text[p])
                continue;
            QByteArray changed = text;
            changed[p] = c;
            Text clear(zqsrv::DecodeCredentialString(changed.constData()));
            // Null is the expected answer, and the unchanged text is acceptable where only unused
            // bits differ. What counts is a different text passed off as the password.
            if (clear && std::strcmp(clear.get(), "Secret-Password") != 0)
                ++decoded;
        }
    }
    // The last character's low bits are padding; any other change is caught
    // unless the check value happens to match again.
    EXPECT_LE(decoded, 1);
    // Null is accepted, so callers can pass on a failed result without checking it.
    zqsrv::WipeString(nullptr);
}
