// Processing credential records of every kind into the library's own copy.
#include "ctlcryptofixtures.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/credentials.h"
#include "orvctl/memory.h"
#include "orvctl/publickeycontext.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace zqsrv;

namespace {

// Empty is every byte of the record zero, as the library's zero-fill leaves
// it: the bytes are what is compared, not the members of one kind.
bool isEmpty(const Credentials& record)
{
    // A static object is zeroed before any other initialisation, so its padding bytes compare as
    // zero as well. A plain local could carry leftover stack bytes in the gaps and make memcmp
    // report a difference that no member has.
    static const Credentials zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

// The decoded buffer is copied into the string before WipeString takes it away, so the order
// matters. A failed decode becomes "<null>", because building a std::string from a null pointer is
// undefined; the comparison in the test then fails with readable text instead of crashing.
std::string unmasked(const char* masked)
{
    char* clear = DecodeCredentialString(masked);
    std::string text = clear ? clear : "<null>";
    WipeString(clear);
    return text;
}

// Each test fills m_in as a caller would and lets ProcessCredentials write m_out. Only m_out is
// freed here: what m_in points to is literals, local arrays or objects that the test itself owns.
// Several tests free m_out on their own before TearDown does it again, so FreeCredentials has to
// leave a record that can be freed a second time.
class CredentialRecords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(crypto::Initialize(), 0);
        InitCredentials(m_in);
        InitCredentials(m_out);
    }
    void TearDown() override { FreeCredentials(m_out); }

    Credentials m_in;
    Credentials m_out;
};

}  // namespace

TEST_F(CredentialRecords, KindsWithoutFields)
{
    struct Case {
        uint32_t kind;
        int rc;
        // The kind left in the output, also when the call fails: the service and stored kinds are
        // refused but keep their kind, while smart cards and unknown numbers fall back to
        // kCredentialDefault.
        uint32_t outputKind;
    };
    const Case cases[] = {{kCredentialDefault, 0, kCredentialNone},
                          {kCredentialNone, 0, kCredentialNone},
                          {kCredentialSystemService, kNotSupported, kCredentialSystemService},
                          {kCredentialStored, kNotSupported, kCredentialStored},
                          {kCredentialSmartCard, kNotSupported, kCredentialDefault},
                          {10, kInvalidParameter, kCredentialDefault},
                          {0xFFFFFFFF, kInvalidParameter, kCredentialDefault}};
    for (const Case& c : cases) {
        m_in.CredentialType = c.kind;
        std::memset(&m_out, 0x5A, sizeof m_out);  // whatever was there is replaced
        // The 0x5A pattern would be a wild pointer in any pointer member, so the call has to
        // overwrite the output without freeing what it finds there. Live credentials must
        // therefore be freed by their owner before the record is used as output again.
        EXPECT_EQ(ProcessCredentials(m_in, m_out), c.rc) << c.kind;
        EXPECT_EQ(m_out.CredentialType, c.outputKind) << c.kind;
        // The kind is cleared in a copy, so that the rest can be compared with zero while m_out
        // itself still goes to FreeCredentials as it was returned.
        Credentials rest = m_out;
        rest.CredentialType = 0;
        EXPECT_TRUE(isEmpty(rest)) << c.kind;
        FreeCredentials(m_out);
    }
}

TEST_F(CredentialRecords, UserNamesAndPasswordsAreHeldMasked)
{
    m_in.CredentialType = kCredentialUserPassword;
    m_in.UserPassword = {"admin", "S3cret pass"};
    ASSERT_EQ(ProcessCredentials(m_in, m_out), 0);
    EXPECT_EQ(m_out.CredentialType, uint32_t(kCredentialMaskedUserPassword));
    EXPECT_STRNE(m_out.UserPassword.pszPassword, "S3cret pass");
    EXPECT_EQ(unmasked(m_out.UserPassword.pszUserName), "admin");
    EXPECT_EQ(unmasked(m_out.UserPassword.pszPassword), "S3cret pass");

    // Twice: two masked forms of one password.
    Credentials second;
    // The local records here skip InitCredentials; that works because ProcessCredentials writes
    // the whole output record.
    ASSERT_EQ(ProcessCredentials(m_in, second), 0);
    // Masking one password twice gives two different texts, so masked texts can't be compared to
    // find out whether two passwords are equal. They have to be decoded first.
    EXPECT_STRNE(second.UserPassword.pszPassword, m_out.UserPassword.pszPassword);
    EXPECT_EQ(unmasked(second.UserPassword.pszPassword), "S3cret pass");

    // Already masked texts are copied as they are, into the record's own memory.
    Credentials masked;
    // The input now has the masked kind. If it were masked a second time, decoding once would give
    // back the first masked text and not the password.
    ASSERT_EQ(ProcessCredentials(second, masked), 0);
    EXPECT_STREQ(masked.UserPassword.pszPassword, second.UserPassword.pszPassword);
    // Unlike the line above, this compares the addresses: equal text, separate buffers.
    EXPECT_NE(masked.UserPassword.pszPassword, second.UserPassword.pszPassword);
    // The source is freed first, so that decoding the copy afterwards shows that it doesn't lean
    // on the source's memory.
    FreeCredentials(second);
    EXPECT_TRUE(isEmpty(second));
    EXPECT_EQ(unmasked(masked.UserPassword.pszPassword), "S3cret pass");
    FreeCredentials(masked);
}

TEST_F(CredentialRecords, MissingOrEmptyNamesAndPasswords)
{
    struct Case {
        uint32_t kind;
        const char* user;
        const char* password;
        int rc;
        bool userSet;
        bool passwordSet;
    };
    // A null pointer is refused, while an empty text is accepted and held as null. For example
    // {"u", ""} returns 0 with a user name and a null password. With both texts empty the kind is
    // still the masked one, so readers of a processed record must expect null in either member.
    const Case cases[] = {{kCredentialUserPassword, nullptr, "p", kInvalidParameter, false, false},
                          {kCredentialUserPassword, "u", nullptr, kInvalidParameter, false, false},
                          {kCredentialMaskedUserPassword, nullptr, nullptr, kInvalidParameter, false, false},
                          {kCredentialUserPassword, "u", "", 0, true, false},
                          {kCredentialUserPassword, "", "p", 0, false, true},
                          {kCredentialMaskedUserPassword, "", "", 0, false, false}};
    for (const Case& c : cases) {
        m_in.CredentialType = c.kind;
        m_in.UserPassword = {c.user, c.password};
        EXPECT_EQ(ProcessCredentials(m_in, m_out), c.rc);
        EXPECT_EQ(m_out.CredentialType, c.rc == 0 ? uint32_t(kCredentialMaskedUserPassword) : 0u);
        // In the row with "u" and no password the user name was given, yet it must not remain in
        // the refused output.
        EXPECT_EQ(m_out.UserPassword.pszUserName != nullptr, c.userSet);
        EXPECT_EQ(m_out.UserPassword.pszPassword != nullptr, c.passwordSet);
        FreeCredentials(m_out);
    }
}

TEST_F(CredentialRecords, CertificateSources)
{
    ASSERT_FALSE(orvtest::ctlCryptoFixtureDir().isEmpty());
    // CertificateFields holds bare pointers into these arrays, so they must stay alive and
    // unchanged until the loop is done.
    const QByteArray pfxPath = orvtest::ctlFixturePath("p384.p12").toUtf8();
    const QByteArray certPath = orvtest::ctlFixturePath("rsa2048.pem").toUtf8();
    const QByteArray keyPath = orvtest::ctlFixturePath("rsa2048.key.pem").toUtf8();
    const QByteArray otherKeyPath = orvtest::ctlFixturePath("untrusted.plainkey.pem").toUtf8();
    const QByteArray smallPath = orvtest::ctlFixturePath("rsa1024.p12").toUtf8();
    const QByteArray missing = "/nonexistent/cert.pem";
    const QByteArray pfx = orvtest::ctlFixture("rsa2048.p12");
    const QByteArray cert = orvtest::ctlFixture("p384.der");
    const QByteArray key = orvtest::ctlFixture("p384.key.der");
    const char* pw = orvtest::kFixturePassword;
    struct Case {
        const char* what;
        // Filled by position: name, PKCS #12 file, certificate file, key file, password, then a
        // pointer and a length each for PKCS #12, certificate and key data.
        CertificateFields fields;
        int rc;
        uint32_t keyType;
    };
    // The rows also fix which source wins. A name is looked at first and refused even beside a
    // usable file. In "PKCS #12 file" the p384 bundle is given together with the rsa2048 pair, and
    // the expected P-384 type shows that the bundle was taken. A data pointer with length 0 counts
    // as absent, as in "certificate data without key". A wrong password and a foreign key both
    // come out as kAccessDenied, although the import methods themselves report kInvalidDataFormat
    // for them.
    const Case cases[] = {
        {"named certificate",
         {"My cert", pfxPath, nullptr, nullptr, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kNotSupported,
         0},
        {"PKCS #12 file",
         {nullptr, pfxPath, certPath, keyPath, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         0,
         crypto::kAlgEcP384},
        {"PKCS #12 data",
         {nullptr, nullptr, nullptr, nullptr, pw, pfx, uint64_t(pfx.size()), nullptr, 0, nullptr, 0},
         0,
         crypto::kAlgRsa2048},
        {"certificate and key files",
         {nullptr, nullptr, certPath, keyPath, pw, pfx, 0, nullptr, 0, nullptr, 0},
         0,
         crypto::kAlgRsa2048},
        {"certificate and key data",
         {nullptr, nullptr, nullptr, nullptr, pw, nullptr, 0, cert, uint64_t(cert.size()), key, uint64_t(key.size())},
         0,
         crypto::kAlgEcP384},
        {"certificate file alone",
         {nullptr, nullptr, certPath, nullptr, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kInvalidParameter,
         0},
        {"certificate data without key",
         {nullptr, nullptr, nullptr, nullptr, pw, nullptr, 0, cert, uint64_t(cert.size()), key, 0},
         kInvalidParameter,
         0},
        {"nothing", {}, kInvalidParameter, 0},
        {"missing PKCS #12 file",
         {nullptr, missing, nullptr, nullptr, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kIoError,
         0},
        {"missing certificate file",
         {nullptr, nullptr, missing, keyPath, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kIoError,
         0},
        {"missing key file",
         {nullptr, nullptr, certPath, missing, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kIoError,
         0},
        {"a directory as the file",
         {nullptr, "/tmp", nullptr, nullptr, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kIoError,
         0},
        {"wrong password",
         {nullptr, pfxPath, nullptr, nullptr, "nope", nullptr, 0, nullptr, 0, nullptr, 0},
         kAccessDenied,
         0},
        {"key of another certificate",
         {nullptr, nullptr, certPath, otherKeyPath, nullptr, nullptr, 0, nullptr, 0, nullptr, 0},
         kAccessDenied,
         0},
        {"1024-bit client certificate",
         {nullptr, smallPath, nullptr, nullptr, pw, nullptr, 0, nullptr, 0, nullptr, 0},
         kInvalidAlgorithm,
         0},
    };
    for (const Case& c : cases) {
        m_in.CredentialType = kCredentialCertificateFiles;
        m_in.Certificate = c.fields;
        EXPECT_EQ(ProcessCredentials(m_in, m_out), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(m_out.CredentialType, uint32_t(kCredentialPublicKey)) << c.what;
            // Here the library made the key object, so the record owns it and FreeCredentials has
            // to destroy it; APublicKeyIsBorrowed shows the opposite case.
            EXPECT_EQ(m_out.PublicKey.Borrowed, 0u) << c.what;
            ASSERT_NE(m_out.PublicKey.Certificate, nullptr) << c.what;
            // Certificate points to a PublicKeyContext, whose own arrow operator leads to the
            // methods, hence the dereference before the arrow.
            EXPECT_EQ((*m_out.PublicKey.Certificate)->GetKeyType(), c.keyType) << c.what;
            EXPECT_TRUE((*m_out.PublicKey.Certificate)->HasPrivateKey()) << c.what;
        } else {
            EXPECT_TRUE(isEmpty(m_out)) << c.what;
        }
        FreeCredentials(m_out);
        EXPECT_TRUE(isEmpty(m_out));
    }
}

TEST_F(CredentialRecords, AHugeFileIsNotReadWhole)
{
    ORV_REQUIRE_SANDBOX();
    const QString path = "/tmp/huge.p12";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 64 << 20 is 67,108,864 bytes. Resizing without writing sets the size and takes next to no
    // disk space. The refusal is expected as kIoError, like an unreadable file, and not as an
    // error about the content.
    ASSERT_TRUE(f.resize(qint64(64) << 20));  // sparse
    f.close();
    const QByteArray p = path.toUtf8();
    m_in.CredentialType = kCredentialCertificateFiles;
    m_in.Certificate.PfxFile = p.constData();
    EXPECT_EQ(ProcessCredentials(m_in, m_out), kIoError);
    EXPECT_TRUE(isEmpty(m_out));
}

TEST_F(CredentialRecords, APublicKeyIsBorrowed)
{
    ASSERT_FALSE(orvtest::ctlCryptoFixtureDir().isEmpty());
    auto* object = new crypto::PublicKeyContext;
    const QByteArray der = orvtest::ctlFixture("rsa2048.der");
    ASSERT_EQ((*object)->ImportCertificate(der.constData(), size_t(der.size()), crypto::kFormatDer), 0);
    m_in.CredentialType = kCredentialPublicKey;
    m_in.PublicKey.Certificate = object;
    ASSERT_EQ(ProcessCredentials(m_in, m_out), 0);
    EXPECT_EQ(m_out.PublicKey.Certificate, object);
    // The flag tells FreeCredentials to leave the object alone. The caller stays the owner and has
    // to keep the object alive for as long as the processed record is in use.
    EXPECT_EQ(m_out.PublicKey.Borrowed, 1u);
    FreeCredentials(m_out);
    // The caller's object is still whole (the sanitizers see any use after free).
    EXPECT_TRUE((*object)->HasCertificate());
    // TearDown frees m_out once more after this delete, so the first FreeCredentials must already
    // have dropped the pointer.
    delete object;
}

TEST_F(CredentialRecords, SessionTokensAreCopiedAndStayTerminated)
{
    m_in.CredentialType = kCredentialSessionToken;
    const char token[] = "0123456789abcdef0123456789abcdef";
    // sizeof counts the terminator: 33 bytes are copied and the length is 32.
    m_in.TokenLength = sizeof token - 1;
    std::memcpy(m_in.Token, token, sizeof token);
    ASSERT_EQ(ProcessCredentials(m_in, m_out), 0);
    // The processed token record is the input, byte for byte.
    EXPECT_EQ(std::memcmp(&m_in, &m_out, sizeof m_in), 0);  // NOLINT(bugprone-suspicious-memory-comparison)
    // A token that fills the record and a length past it.
    std::memset(m_in.Token, 'x', sizeof m_in.Token);
    // The input array now holds no terminator at all and claims 5000 characters. The output has to
    // be cut to kMaxTokenLength and terminated there, or the strlen below would run past the
    // array.
    m_in.TokenLength = 5000;
    ASSERT_EQ(ProcessCredentials(m_in, m_out), 0);
    EXPECT_EQ(std::strlen(m_out.Token), kMaxTokenLength);
    EXPECT_EQ(m_out.TokenLength, kMaxTokenLength);
}
