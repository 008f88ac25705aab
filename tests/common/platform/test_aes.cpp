// AES forms and hex text, checked against the openssl command-line tool.
#include "cryptotesthelpers.h"
#include "orv/globalcrypto.h"
#include "orv/mallocblock.h"
#include "platform/opensslfunctions.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The count is in bytes, so the text is twice as long: 32 bytes give the 64 digits of an AES-256
// key, 16 give the 32 of an AES-128 key. The same text serves as the key argument of CGlobal and
// as openssl's -K.
QString randomKey(int bytes)
{
    return hexOf(orvtest::randomBytes(bytes));
}

// The raw decryption of a whole ciphertext, no padding removed.
QByteArray opensslDecrypt(const char* cipher, const QString& key, const QString& cipherHex)
{
    // 32 hex digits are 16 bytes, one AES block, which is the size of a CBC initialization vector.
    const QString iv(32, QLatin1Char('0'));
    // With -nopad openssl leaves the tail alone, so the caller can compare the padding bytes
    // themselves.
    auto run = orvtest::runTool("openssl", {"enc", "-d", cipher, "-nopad", "-K", key, "-iv", iv},
                                QByteArray::fromHex(cipherHex.toLatin1()));
    EXPECT_EQ(run.rc, 0) << run.err.constData();
    return run.out;
}

// The form must already be a whole number of 16-byte blocks, because -nopad makes openssl refuse
// anything else. Callers therefore append the padding by hand, as in 27 bytes of text plus five
// 5s.
QString opensslEncrypt(const char* cipher, const QString& key, const QByteArray& form)
{
    const QString iv(32, QLatin1Char('0'));
    auto run = orvtest::runTool("openssl", {"enc", "-e", cipher, "-nopad", "-K", key, "-iv", iv}, form);
    EXPECT_EQ(run.rc, 0) << run.err.constData();
    return hexOf(run.out);
}

class Aes : public ::testing::Test
{
protected:
    // Runs before each TEST_F. If OpenSSL does not load, the fatal assertion keeps the test body
    // from running; the log is started first so that tests can look for messages in it.
    void SetUp() override
    {
        orvtest::startProgramLog();
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
    }
};

// The last argument true marks the text as hex of raw bytes, so any byte value, zero included, can
// make the trip. A failed step is only recorded here, and the caller's comparison then shows the
// damage.
QByteArray roundTrip256(const QByteArray& data, const QString& key)
{
    QString cipherHex, back;
    EXPECT_TRUE(CGlobal::encryptToHex(hexOf(data), key, cipherHex, true));
    EXPECT_TRUE(CGlobal::decryptFromHex(cipherHex, key, back, true));
    return QByteArray::fromHex(back.toLatin1());
}

}  // namespace

// Padding fills up to units of 32 bytes, not the AES block of 16, and each padding byte holds the
// padding length: 31 bytes get a single 1, 33 bytes get 31 bytes of 31. Data that already fills
// its units gets none, unless its own end could be taken for padding.
TEST_F(Aes, Aes256FormMatchesOpenssl)
{
    const QString key = randomKey(32);
    struct Case {
        QByteArray data;
        QByteArray padding;
    };
    const QByteArray plain33 = QByteArray(33, 'x');
    // The reader strips whatever looks like valid padding. Without the extra unit, 32 bytes ending
    // in 1 would come back as 31; with it the form is 64 bytes and exactly the last 32 go. A lone
    // 5 needs no such guard, since padding of that length would be five 5s.
    const QList<Case> cases = {
        {QByteArray(), QByteArray()},
        {QByteArray(31, 'a'), QByteArray(1, 1)},
        {plain33, QByteArray(31, 31)},
        {QByteArray(64, 'b'), QByteArray()},
        {QByteArray(31, 'c') + char(5), QByteArray()},  // one 5 is not padding
        // Whole units whose end looks like padding get a full unit more.
        {QByteArray(31, 'd') + char(1), QByteArray(32, 32)},
        {QByteArray(28, 'e') + QByteArray(4, 4), QByteArray(32, 32)},
        {QByteArray(32, 32), QByteArray(32, 32)},
    };
    for (const Case& c : cases) {
        QString cipherHex;
        ASSERT_TRUE(CGlobal::encryptToHex(hexOf(c.data), key, cipherHex, true));
        EXPECT_EQ(cipherHex, cipherHex.toLower());
        EXPECT_EQ(opensslDecrypt("-aes-256-cbc", key, cipherHex), c.data + c.padding) << c.data.size();
        QString back;
        ASSERT_TRUE(CGlobal::decryptFromHex(cipherHex, key, back, true));
        EXPECT_EQ(back, hexOf(c.data));
    }
}

TEST_F(Aes, Aes256ReadsStoredFormsWrittenElsewhere)
{
    const QString key = randomKey(32);
    // Forms as the earlier writer stored them, encrypted by openssl.
    struct Case {
        QByteArray form;
        QByteArray data;
    };
    const QByteArray text27 = QByteArray("controller-password-2026-xy");
    // The last byte is 05 but the one before it is ee, so the tail is not five 5s and all 32 bytes
    // must come back.
    const QByteArray key32 = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddee05");
    const QList<Case> cases = {
        {text27 + QByteArray(5, 5), text27},
        {QByteArray(33, 'z') + QByteArray(31, 31), QByteArray(33, 'z')},
        {QByteArray(64, 'q'), QByteArray(64, 'q')},
        // A 32-byte session key ending in 5 was stored without padding.
        {key32, key32},
    };
    for (const Case& c : cases) {
        QString back;
        ASSERT_TRUE(CGlobal::decryptFromHex(opensslEncrypt("-aes-256-cbc", key, c.form), key, back, true));
        EXPECT_EQ(QByteArray::fromHex(back.toLatin1()), c.data);
    }
    // The first form again, now read with the flag false: the result is the text itself and not
    // its hex.
    QString text;
    ASSERT_TRUE(
        CGlobal::decryptFromHex(opensslEncrypt("-aes-256-cbc", key, text27 + QByteArray(5, 5)), key, text, false));
    EXPECT_EQ(text, QString::fromLatin1(text27));
}

TEST_F(Aes, Aes256RoundTripIsExactForEveryInput)
{
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < 3000; ++i) {
        const QString key = randomKey(32);
        // The first half uses exactly one 32-byte unit, the length at which real data and padding
        // can be confused; the rest runs from 0 to 99 bytes.
        QByteArray data = orvtest::randomBytes(i < 1500 ? 32 : int(rng->bounded(100)));
        // Force endings that look like padding now and then.
        if (!data.isEmpty() && i % 3 == 0) {
            // The upper bound of bounded() is exclusive, so v runs from 1 to the smaller of 32 and
            // the data size, and the loop below never writes before the first byte.
            const int v = 1 + int(rng->bounded(qMin(32, data.size())));
            for (int k = 0; k < v; ++k)
                data[data.size() - 1 - k] = char(v);
        }
        ASSERT_EQ(roundTrip256(data, key), data) << "key " << key.toStdString() << " data " << data.toHex().data();
    }
}

TEST_F(Aes, Aes256TextAndEmptyAndRefusals)
{
    const QString key = randomKey(32);
    QString cipherHex, back;
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("Pässwörd"), key, cipherHex, false));
    ASSERT_TRUE(CGlobal::decryptFromHex(cipherHex, key, back, false));
    EXPECT_EQ(back, QStringLiteral("Pässwörd"));

    // Empty input is a success in both directions and clears the output, which still holds the
    // earlier result. A failed decryption, further down, leaves the output text as it was.
    ASSERT_TRUE(CGlobal::encryptToHex(QString(), key, cipherHex, false));
    EXPECT_TRUE(cipherHex.isEmpty());
    back = QStringLiteral("unchanged");
    ASSERT_TRUE(CGlobal::decryptFromHex(QString(), key, back, false));
    EXPECT_TRUE(back.isEmpty());

    // Made-up cipher text decrypts to random bytes, which end in valid
    // padding one time in 256 under a random key: this fixed key is one
    // under which both texts below have bad padding.
    const QString fixedKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // A non-null start value shows that the failing call itself resets the pointer; the length,
    // which goes in as the cipher size, must likewise come back as 0.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    quint64 length = 48;
    const QByteArray cipher48(48, 'x');
    EXPECT_FALSE(CGlobal::aes256Decrypt(reinterpret_cast<const unsigned char*>(cipher48.constData()),
                                        fixedKey.toLatin1(), out, length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);

    back = QStringLiteral("unchanged");
    EXPECT_FALSE(CGlobal::decryptFromHex(QString(96, QLatin1Char('a')), fixedKey, back, false));
    EXPECT_EQ(back, QStringLiteral("unchanged"));
    EXPECT_TRUE(orvtest::programLog().contains("Decryption failed."));

    // A key text shorter than the key is refused.
    EXPECT_FALSE(CGlobal::encryptToHex(QStringLiteral("abc"), key.left(40), cipherHex, false));
}

// This form starts with a block of 16 bytes that each hold the padding length, then come the data
// and the padding up to a multiple of 16. As the count stands in front, 16 bytes of data need no
// extra block, whatever they end in.
TEST_F(Aes, Aes128FormMatchesOpenssl)
{
    const QString key = randomKey(16);
    struct Case {
        QByteArray data;
        int pad;
    };
    // Text beyond Latin-1 is encrypted as its UTF-8 bytes.
    const QList<Case> cases = {{QByteArray("0123456789"), 6},
                               {QByteArray(16, 'k'), 0},
                               {QByteArray(), 0},
                               {QByteArray(17, 'm'), 15},
                               {QByteArray("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac 1"), 15}};
    for (const Case& c : cases) {
        QString cipherHex;
        ASSERT_EQ(CGlobal::encryptDataToHex(QString::fromUtf8(c.data), cipherHex, key), 0);
        // Two digits for each byte: ten characters give 16 + 10 + 6 = 32 bytes, so 64 digits, and
        // empty data still gives the leading block, 32 digits.
        EXPECT_EQ(cipherHex.size(), 2 * (16 + c.data.size() + c.pad));
        const QByteArray form = QByteArray(16, char(c.pad)) + c.data + QByteArray(c.pad, char(c.pad));
        EXPECT_EQ(opensslDecrypt("-aes-128-cbc", key, cipherHex), form);
    }
    QString untouched = QStringLiteral("x");
    EXPECT_EQ(CGlobal::encryptDataToHex(QStringLiteral("data"), untouched, QString()), 1);
    EXPECT_EQ(untouched, QStringLiteral("x"));
}

TEST_F(Aes, Aes128RoundTripIsExact)
{
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < 1000; ++i) {
        // The key goes in as its hex text, 32 characters, not as 16 raw bytes.
        const QByteArray key = randomKey(16).toLatin1();
        QByteArray data = orvtest::randomBytes(int(rng->bounded(70)));
        if (!data.isEmpty() && i % 2 == 0)
            data[data.size() - 1] = char(1 + rng->bounded(16));
        unsigned char* cipherBytes = nullptr;
        // In and out: the data size before the call, the cipher size after it. Decryption below
        // takes that cipher size and replaces it with the plain size.
        quint64 length = quint64(data.size());
        ASSERT_TRUE(
            CGlobal::aes128Encrypt(reinterpret_cast<const unsigned char*>(data.constData()), key, cipherBytes, length));
        const CGlobal::MallocBlock<unsigned char> cipher(cipherBytes);
        // Kept because decryption overwrites length; the zero check at the end needs both. For 17
        // bytes of data the cipher has 48, so bytes 17 to 47 of the plain buffer must be zero.
        const quint64 cipherLength = length;
        unsigned char* plainBytes = nullptr;
        ASSERT_TRUE(CGlobal::aes128Decrypt(cipher.get(), key, plainBytes, length));
        const CGlobal::MallocBlock<unsigned char> plain(plainBytes);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.get()), int(length)), data);
        // The rest of the buffer is zero, so text reads as a C string.
        for (quint64 k = length; k < cipherLength; ++k)
            ASSERT_EQ(plain.get()[k], 0);
    }
}

TEST_F(Aes, DecryptionWithoutThePaddingSwitchFeedsASpareBlock)
{
    // The pointer is global to the process, so it is put back at the end for the tests that run
    // later.
    const auto saved = g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
    const QString key = randomKey(32);
    for (int n : {1, 31, 32, 33, 64, 100}) {
        const QByteArray data = orvtest::randomBytes(n);
        QString cipherHex;
        ASSERT_TRUE(CGlobal::encryptToHex(hexOf(data), key, cipherHex, true));
        // Only the first n bytes are compared, since padding follows them: for n = 1 openssl
        // returns a whole 32-byte unit.
        EXPECT_EQ(opensslDecrypt("-aes-256-cbc", key, cipherHex).left(n), data);
        EXPECT_EQ(roundTrip256(data, key), data);
    }
    g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = saved;
}

TEST_F(Aes, MissingEntryPointsFailCleanly)
{
    const auto saved = g_OpenSSL_fptr_EVP_aes_256_cbc;
    // A null pointer stands for a library that lacks this function. The call has to return false,
    // leave the output text alone and name the function in the log.
    g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    QString cipherHex = QStringLiteral("unchanged");
    EXPECT_FALSE(CGlobal::encryptToHex(QStringLiteral("secret"), randomKey(32), cipherHex, false));
    EXPECT_EQ(cipherHex, QStringLiteral("unchanged"));
    EXPECT_TRUE(orvtest::programLog().contains("OpenSSL EVP_aes_256_cbc call failed"));
    g_OpenSSL_fptr_EVP_aes_256_cbc = saved;
}

TEST(Hex, EncodeAndDecode)
{
    const unsigned char bytes[] = {0x0a, 0xff, 0x00, 0x7f};
    // In and out as well: 4 bytes go in and 8 characters come out, and the comparison relies on
    // the updated value.
    quint64 length = 4;
    const CGlobal::MallocBlock<char> text(CGlobal::hexEncode(bytes, length));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(QByteArray(text.get(), int(length)), QByteArray("0aff007f"));

    struct Case {
        const char* text;
        QByteArray bytes;
    };
    // Either case is read, an odd last digit is dropped, and a character that is no hex digit
    // counts as 0, so "zz1g" becomes 00 10. Empty text still returns a non-null block, with length
    // 0.
    const QList<Case> cases = {{"0aFf", QByteArray::fromHex("0aff")},
                               {"abc", QByteArray::fromHex("ab")},
                               {"zz1g", QByteArray::fromHex("0010")},
                               {"", QByteArray()}};
    for (const Case& c : cases) {
        quint64 n = qstrlen(c.text);
        const CGlobal::MallocBlock<unsigned char> out(CGlobal::hexDecode(c.text, n));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.get()), int(n)), c.bytes) << c.text;
    }
    EXPECT_EQ(CGlobal::hexDigitValue('F'), 15);
    EXPECT_EQ(CGlobal::hexDigit(11), 'b');
}
