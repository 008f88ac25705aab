// Session keys and pass phrases, their export and import, and data
// encryption in both key sizes.
#include "crypto/cryptointerfacelinux.h"
#include "cryptotesthelpers.h"
#include "orv/globalcrypto.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// googletest builds a fresh fixture for each test, so the log start and the OpenSSL load below run
// again before every test body.
class CryptoInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvtest::startProgramLog();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs its crypto
        // calls after a failed load.
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
    }
};

// Reads a key in plain form by exporting with the encryption flag off. The check inside is an
// EXPECT because ASSERT macros need a function returning void; after a failed export the caller
// still gets a string, and the test goes on.
QString keyOf(CCryptoInterfaceLinux& crypto, int type)
{
    QString key;
    EXPECT_EQ(crypto.exportKey(type, key, false), 0);
    return key;
}

// The star also accepts an empty string, so a match alone does not prove that a key is there; the
// size checks do that for generated keys.
const QRegularExpression kLowerHex("^[0-9a-f]*$");

}  // namespace

TEST_F(CryptoInterface, GeneratedKeysAreRandomLowerCaseHex)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(0), 0);
    ASSERT_EQ(crypto.generateKey(1), 0);
    const QString session = keyOf(crypto, 0), phrase = keyOf(crypto, 1);
    // Two hex digits stand for each byte: 64 digits are a 32-byte key, the default size, and the
    // 16-byte object below gives 32 digits.
    EXPECT_EQ(session.size(), 64);
    EXPECT_EQ(phrase.size(), 64);
    EXPECT_TRUE(kLowerHex.match(session).hasMatch());
    EXPECT_NE(session, phrase);

    CCryptoInterfaceLinux small(16);
    ASSERT_EQ(small.generateKey(0), 0);
    EXPECT_EQ(keyOf(small, 0).size(), 32);

    // Key types are 0 for the session key and 1 for the pass phrase. A refused type must leave
    // both stored keys as they were.
    EXPECT_EQ(crypto.generateKey(2), 1);
    EXPECT_EQ(keyOf(crypto, 0), session);
    EXPECT_EQ(keyOf(crypto, 1), phrase);
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("Key generation of an unknown type [2] is requested"));
    EXPECT_TRUE(log.contains("Failed to generate key"));
    EXPECT_EQ(crypto.unsupportedOperation(), 0);
}

TEST_F(CryptoInterface, EncryptedSessionKeyComesBackWhole)
{
    // About one key in eight ends in a byte that looks like padding.
    for (int i = 0; i < 400; ++i) {
        CCryptoInterfaceLinux writer;
        ASSERT_EQ(writer.generateKey(1), 0);
        ASSERT_EQ(writer.generateKey(0), 0);
        QString exported, phrase;
        ASSERT_EQ(writer.exportKey(0, exported, true), 0);
        ASSERT_EQ(writer.exportKey(1, phrase, true), 0);  // the flag does not apply to the pass phrase
        EXPECT_EQ(phrase, keyOf(writer, 1));
        EXPECT_TRUE(kLowerHex.match(exported).hasMatch());

        CCryptoInterfaceLinux reader;
        // The pass phrase has to go in first, since the session key is decrypted with it. It is
        // plain text here although the flag is true, so the import must ignore the flag for this
        // type too, or the next step would use a wrong key.
        ASSERT_EQ(reader.importKey(1, phrase, true), 0);
        ASSERT_EQ(reader.importKey(0, exported, true), 0);
        ASSERT_EQ(keyOf(reader, 0), keyOf(writer, 0)) << "exported " << exported.toStdString();
    }
}

TEST_F(CryptoInterface, ExportedSessionKeyIsTheAes256FormUnderThePassPhrase)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.importKey(1, orvtest::randomBytes(32).toHex(), false), 0);
    const QString session = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeaa";
    ASSERT_EQ(crypto.importKey(0, session, false), 0);
    QString exported;
    ASSERT_EQ(crypto.exportKey(0, exported, true), 0);
    // With -nopad openssl neither checks nor strips padding, so the output shows exactly what was
    // encrypted. The comparison holds only if the 32 key bytes went in alone; an added padding
    // block would make it 48 bytes.
    auto run = orvtest::runTool(
        "openssl", {"enc", "-d", "-aes-256-cbc", "-nopad", "-K", keyOf(crypto, 1), "-iv", QString(32, '0')},
        QByteArray::fromHex(exported.toLatin1()));
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.out.toHex(), session.toLatin1());
}

TEST_F(CryptoInterface, WrongOrMissingPassPhraseLeavesTheSessionKey)
{
    CCryptoInterfaceLinux writer;
    ASSERT_EQ(writer.generateKey(1), 0);
    ASSERT_EQ(writer.generateKey(0), 0);
    QString exported;
    ASSERT_EQ(writer.exportKey(0, exported, true), 0);

    CCryptoInterfaceLinux reader;
    // A plain import takes the text as it is, even when it is not hex, which makes this word an
    // easy marker for an untouched key.
    ASSERT_EQ(reader.importKey(0, "kept", false), 0);
    EXPECT_EQ(reader.importKey(0, exported, true), 1);  // no pass phrase yet
    EXPECT_EQ(keyOf(reader, 0), QString("kept"));
    EXPECT_TRUE(orvtest::programLog().contains("Failed to decrypt the session key"));
    EXPECT_EQ(reader.importKey(0, exported.left(exported.size() - 2), true), 1);
    EXPECT_EQ(keyOf(reader, 0), QString("kept"));

    ASSERT_EQ(reader.importKey(1, orvtest::randomBytes(32).toHex(), false), 0);
    // CBC carries no integrity check, so decrypting under a wrong random pass phrase may fail or
    // may yield garbage. Both ends are accepted, provided that the writer's key does not appear or
    // the old key stays.
    if (reader.importKey(0, exported, true) == 0)
        EXPECT_NE(keyOf(reader, 0), keyOf(writer, 0));
    else
        EXPECT_EQ(keyOf(reader, 0), QString("kept"));

    CCryptoInterfaceLinux empty;
    QString out = "unchanged";
    // A failed export leaves the caller's string alone, unlike encryptData, which empties its
    // output on failure.
    EXPECT_EQ(empty.exportKey(0, out, true), 1);
    EXPECT_EQ(out, QString("unchanged"));
    EXPECT_TRUE(orvtest::programLog().contains("Failed to encrypt the session key"));
}

TEST_F(CryptoInterface, CredentialsRoundTripAndTheEngineForm)
{
    CCryptoInterfaceLinux store;
    ASSERT_EQ(store.generateKey(0), 0);
    // The values cover non-ASCII text, a length of exactly two 16-byte blocks, and a null string,
    // which Qt compares equal to an empty one.
    for (const QString& secret : {QString("admin"), QString("Pa$$w0rd-with-ünïcode"), QString(32, 'x'), QString()}) {
        QString cipher, back;
        ASSERT_EQ(store.encryptData(secret, cipher), 0);
        ASSERT_EQ(store.decryptData(cipher, back), 0);
        EXPECT_EQ(back, secret);
    }

    CCryptoInterfaceLinux engine(16);
    ASSERT_EQ(engine.generateKey(0), 0);
    QString cipher;
    ASSERT_EQ(engine.encryptData("<input/>", cipher), 0);
    auto run = orvtest::runTool(
        "openssl", {"enc", "-d", "-aes-128-cbc", "-nopad", "-K", keyOf(engine, 0), "-iv", QString(32, '0')},
        QByteArray::fromHex(cipher.toLatin1()));
    ASSERT_EQ(run.rc, 0);
    // The plain text is one leading block of 16 bytes of value 8, then the 8 characters of the
    // input, then 8 padding bytes of value 8 that fill the second block: 32 bytes in all.
    EXPECT_EQ(run.out, QByteArray(16, 8) + "<input/>" + QByteArray(8, 8));

    CCryptoInterfaceLinux noKey(16);
    cipher = "stale";
    EXPECT_EQ(noKey.encryptData("<input/>", cipher), 1);
    EXPECT_TRUE(cipher.isEmpty());

    CCryptoInterfaceLinux odd(24);
    // The constructor accepts the size 24, and the refusal comes only with the first use. No key
    // is set either, so the log line is what ties the failure to the size.
    EXPECT_EQ(odd.encryptData("x", cipher), 1);
    EXPECT_TRUE(orvtest::programLog().contains("Key Size [24] is not supported"));
}

TEST_F(CryptoInterface, UnknownKeyTypesAreRefused)
{
    CCryptoInterfaceLinux crypto;
    QString out = "unchanged";
    // 7 and -1 lie on either side of the valid types 0 and 1, so both ends of the range are tried.
    EXPECT_EQ(crypto.exportKey(7, out, false), 1);
    EXPECT_EQ(out, QString("unchanged"));
    EXPECT_EQ(crypto.importKey(-1, "x", false), 1);
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("Export operation of an unknown type [7] is requested"));
    EXPECT_TRUE(log.contains("Import operation of an unknown type [-1] is requested"));
}
