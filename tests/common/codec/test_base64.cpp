// Base64 against the openssl tool, and the masked form of texts.
#include "cryptotesthelpers.h"
#include "orv/globalbase64.h"
#include "orv/mallocblock.h"

#include <QSet>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// A null result comes back as "<null>", which no encoding can equal because "<" is outside the
// Base64 alphabet. prefix goes in front of the encoded text, not into it.
QByteArray encoded(const QByteArray& bytes, const char* prefix = nullptr)
{
    const CGlobal::MallocBlock<char> text(
        CGlobal::base64Encode(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), prefix));
    return text ? QByteArray(text.get()) : QByteArray("<null>");
}

// Decoded bytes, or "<invalid>".
QByteArray decoded(const QByteArray& text)
{
    // The length has to come from the decoder: decoded bytes may hold zeros, so they can't be
    // measured as a C string.
    size_t length = 0;
    const CGlobal::MallocBlock<unsigned char> bytes(
        CGlobal::base64Decode(text.constData(), size_t(text.size()), &length));
    // Null means refused. Empty or blank input is not refused: it gives a block of length 0, and
    // so an empty array.
    if (!bytes)
        return "<invalid>";
    return QByteArray(reinterpret_cast<const char*>(bytes.get()), int(length));
}

QByteArray masked(const char* text)
{
    const CGlobal::MallocBlock<char> m(CGlobal::maskString(text));
    return m ? QByteArray(m.get()) : QByteArray();
}

// A refused text and an empty one both return an empty array; isNull tells them apart.
QByteArray unmasked(const QByteArray& text, bool* isNull = nullptr)
{
    const CGlobal::MallocBlock<char> t(CGlobal::unmaskString(text.constData()));
    if (isNull)
        *isNull = t == nullptr;
    return t ? QByteArray(t.get()) : QByteArray();
}

}  // namespace

TEST(Base64, EncodingMatchesOpenssl)
{
    EXPECT_EQ(encoded("abc"), QByteArray("YWJj"));
    EXPECT_EQ(encoded("ab"), QByteArray("YWI="));
    EXPECT_EQ(encoded("a"), QByteArray("YQ=="));
    EXPECT_EQ(encoded("abc", "Basic "), QByteArray("Basic YWJj"));
    EXPECT_EQ(encoded(QByteArray()), QByteArray("<null>"));
    QByteArray all;
    // Lengths 1 to 64 pass through each remainder modulo 3, so endings with no, one and two "="
    // all occur.
    for (int n = 1; n <= 64; ++n) {
        const QByteArray data = orvtest::randomBytes(n);
        const QByteArray text = encoded(data);
        all += data;
        EXPECT_EQ(text, data.toBase64()) << n;
        EXPECT_EQ(decoded(text), data) << n;
    }
    // -A makes openssl write everything on one line, as base64Encode does; trimmed() drops a line
    // end after it.
    auto run = orvtest::runTool("openssl", {"base64", "-A"}, all);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(encoded(all), run.out.trimmed());
    // openssl wraps its output at 64 characters with plain line feeds.
    run = orvtest::runTool("openssl", {"base64"}, all);
    EXPECT_EQ(decoded(run.out), all);
}

TEST(Base64, BlockSizesAndRefusals)
{
    const unsigned char four[] = {1, 2, 3, 4};
    size_t written = 0;
    // Four bytes make two groups of four characters, and the terminating zero makes 9. Too small a
    // buffer, here none at all, returns -1 and reports the size needed.
    EXPECT_EQ(CGlobal::base64EncodeBlock(nullptr, 0, &written, four, 4), -1);
    EXPECT_EQ(written, 9u);
    char small[8];
    // Eight bytes would hold the characters but not the terminating zero.
    EXPECT_EQ(CGlobal::base64EncodeBlock(small, sizeof small, &written, four, 4), -1);
    char enough[9];
    EXPECT_EQ(CGlobal::base64EncodeBlock(enough, sizeof enough, &written, four, 4), 0);
    // On success the count leaves the terminating zero out: 8, not 9.
    EXPECT_EQ(written, 8u);
    EXPECT_STREQ(enough, "AQIDBA==");
    EXPECT_EQ(CGlobal::base64EncodeBlock(nullptr, 0, &written, four, 0), 0);
    EXPECT_EQ(written, 0u);

    const QByteArray text = "YWJj";
    unsigned char out[3];
    // Four characters without "=" decode to 3 bytes, one more than the 2 offered. The decoder adds
    // no terminating zero to the size it reports.
    EXPECT_EQ(CGlobal::base64DecodeBlock(out, 2, &written, reinterpret_cast<const unsigned char*>(text.data()), 4), -1);
    EXPECT_EQ(written, 3u);

    struct Case {
        QByteArray text;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"YWJj\r\nZGVm  \r\nZw==  ", "abcdefg"},
        {"YWJj\nZGVm\n", "abcdef"},
        {"   ", ""},
        {"", ""},
        {"YWJj ZGVm", "<invalid>"},  // blank inside a line
        {"YW*j", "<invalid>"},  // outside the alphabet
        {"Y===", "<invalid>"},  // three "="
        {"YQ==YQ==", "<invalid>"},  // a letter after "="
        {"YWJ\xc3\xa9", "<invalid>"},  // above 127
        {"YWJ", "<invalid>"},  // a group cut short
        {"YW\rJj", "<invalid>"},  // a lone carriage return
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(c.text), c.bytes) << c.text.constData();
}

TEST(Masking, MaskedFormAndItsLayout)
{
    for (const char* text : {"a", "admin", "p@ss:w0rd/with~all*kinds", "0123456789012345678901234567890123456789"}) {
        const size_t n = std::strlen(text);
        const QByteArray m1 = masked(text);
        // Four check bytes and four mask bytes join the text before encoding: "admin" gives 5 + 8
        // = 13 bytes, hence 4 * 5 = 20 characters.
        EXPECT_EQ(size_t(m1.size()), 4 * ((n + 8 + 2) / 3)) << text;
        EXPECT_EQ(unmasked(m1), QByteArray(text));

        // The layout: masked text, masked check value, four non-zero mask bytes.
        const QByteArray raw = QByteArray::fromBase64(m1);
        // Must stop the test on failure, since the indexing below relies on these n + 8 bytes.
        ASSERT_EQ(size_t(raw.size()), n + 8);
        const QByteArray mask = raw.right(4);
        EXPECT_FALSE(mask.contains('\0'));
        QByteArray plain = raw.left(int(n) + 4);
        // The mask is applied from the end backwards: the last check byte takes mask[0], the one
        // before it mask[1], and so on in a cycle of four. For "a" the five bytes use mask[0] to
        // mask[3], then mask[0] again for the letter.
        for (int p = int(n) + 3, k = 0; p >= 0; --p, ++k)
            plain[p] = char(plain[p] ^ mask[k % 4]);
        EXPECT_EQ(plain.left(int(n)), QByteArray(text));
        // The check value is computed over the plain text in 32-bit arithmetic that wraps. Each
        // byte counts as unsigned, so characters above 127 add the same on every platform.
        quint32 check = CGlobal::kMaskCheckSeed;
        for (size_t i = 0; i < n; ++i)
            check = check * CGlobal::kMaskCheckFactor + static_cast<unsigned char>(text[i]);
        // Stored with the lowest byte first. The uchar casts keep a byte above 127 from being
        // sign-extended over the others.
        const quint32 stored = quint32(uchar(plain[int(n)])) | quint32(uchar(plain[int(n) + 1])) << 8 |
                               quint32(uchar(plain[int(n) + 2])) << 16 | quint32(uchar(plain[int(n) + 3])) << 24;
        EXPECT_EQ(stored, check);
    }
    // Fresh mask bytes each time.
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i)
        seen.insert(masked("same text"));
    EXPECT_GT(seen.size(), 1);
}

TEST(Masking, DamagedShortAndEmptyInputGiveNull)
{
    // 19 characters and 8 more bytes make 27, which encode to 36 characters without "=".
    const QByteArray m = masked("controller-password");
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int refused = 0;
    for (int i = 0; i < m.size(); ++i) {
        if (m[i] == '=')
            continue;
        QByteArray changed = m;
        // The step grows with the position, from 1 at the first character to 36 at the last. It is
        // never a multiple of 64, so the character always changes.
        changed[i] = alphabet[(alphabet.indexOf(m[i]) + 1 + i) % 64];
        if (QByteArray::fromBase64(changed) == QByteArray::fromBase64(m))
            continue;  // only unused low bits changed
        bool isNull = false;
        unmasked(changed, &isNull);
        EXPECT_TRUE(isNull) << "position " << i;
        ++refused;
    }
    EXPECT_GT(refused, 20);

    bool isNull = false;
    // Fewer than the 8 bytes that the check value and mask alone take up.
    unmasked(QByteArray("short").toBase64(), &isNull);  // 5 bytes
    EXPECT_TRUE(isNull);
    unmasked("not*base64", &isNull);
    EXPECT_TRUE(isNull);
    // An empty text has no masked form, so callers get null for it just as for a null pointer.
    EXPECT_EQ(CGlobal::maskString(""), nullptr);
    EXPECT_EQ(CGlobal::maskString(nullptr), nullptr);
    EXPECT_EQ(CGlobal::unmaskString(nullptr), nullptr);
}

// Clearing a secret must not clear the copies others hold of it (implicitly
// shared texts), and leaves the cleared one empty.
TEST(SecretMemory, WipingLeavesSharedCopiesWhole)
{
    QByteArray held = QByteArray("session key");
    // Both arrays share one buffer here, so overwriting it in place would destroy held as well.
    QByteArray copy = held;
    CGlobal::wipeBytes(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(held, QByteArray("session key"));
    CGlobal::wipeBytes(held);
    EXPECT_TRUE(held.isEmpty());

    // The literal's characters lie in static storage that both strings point to, so the wipe may
    // not write to them directly.
    QString text = QStringLiteral("pass phrase");
    QString textCopy = text;
    CGlobal::wipeText(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(textCopy, QStringLiteral("pass phrase"));
}
