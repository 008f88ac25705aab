// Certificates and keys: import, key types, names, validation, RSA and
// ECDSA operations, checked against the fixtures' own facts and python3-cryptography.
#include "ctlcryptofixtures.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/msgdigest.h"
#include "orvctl/publickeycontext.h"

#include <gtest/gtest.h>

using namespace zqsrv;
using namespace zqsrv::crypto;

namespace {

// The pointer is good only while the array lives and isn't changed, so a temporary may be passed
// only within the same call expression.
const unsigned char* u(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

class PublicKey : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Initialize(), 0);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with empty
        // fixture data.
        ASSERT_FALSE(orvtest::ctlCryptoFixtureDir().isEmpty()) << "fixtures could not be made";
    }
    static QByteArray fx(const QString& name) { return orvtest::ctlFixture(name); }
    // The file's bytes are gone when this returns, while the tests go on using the key. The import
    // must therefore keep nothing that points into its input; the same holds for the two helpers
    // below.
    static int importFile(PublicKeyContext& key, const QString& name, int format = kFormatDetect)
    {
        const QByteArray data = fx(name);
        return key->ImportCertificate(data.constData(), size_t(data.size()), format);
    }
    // The key must already hold its certificate, since a private key is checked against it on
    // import.
    static int importKey(PublicKeyContext& key, const QString& name, const char* password)
    {
        const QByteArray data = fx(name);
        return key->ImportPrivateKey(data.constData(), size_t(data.size()), password, kFormatDetect);
    }
    // The default format is DER, not detection as in importFile.
    static int importPfx(PublicKeyContext& key, const QString& name, const char* password, int format = kFormatDer)
    {
        const QByteArray data = fx(name);
        return key->ImportPFX(data.constData(), size_t(data.size()), password, format);
    }
    // As a member it covers the whole test, SetUp included.
    orvtest::DebugLogCapture m_log;
};

}  // namespace

TEST_F(PublicKey, KeyTypesAndSizes)
{
    struct Case {
        const char* file;
        int rc;
        uint32_t type;
        // 0 skips the check of GetMaxOutputSize for that row; it doesn't say what the method
        // returns for an EC key.
        size_t outputSize;
    };
    // The accepted types are a fixed list and not a minimum strength: RSA with 3072 bits is
    // refused although 2048 passes, and P-256 is refused beside P-384.
    const Case cases[] = {
        {"rsa2048.pem", 0, kAlgRsa2048, 256},     {"rsa2048.der", 0, kAlgRsa2048, 256},
        {"rsa4096.pem", 0, kAlgRsa4096, 512},     {"p384.pem", 0, kAlgEcP384, 0},
        {"rsa1024.pem", kInvalidAlgorithm, 0, 0},  // below 2048 bits: refused
        {"rsa3072.pem", kInvalidAlgorithm, 0, 0}, {"p256.pem", kInvalidAlgorithm, 0, 0},
    };
    for (const Case& c : cases) {
        PublicKeyContext key;
        EXPECT_EQ(importFile(key, c.file), c.rc) << c.file;
        EXPECT_EQ(key->GetKeyType(), c.type) << c.file;
        EXPECT_EQ(key->HasCertificate(), c.rc == 0) << c.file;
        EXPECT_EQ(key->HasPublicKey(), c.rc == 0) << c.file;
        if (c.outputSize) {
            EXPECT_EQ(key->GetMaxOutputSize(), c.outputSize) << c.file;
        }
        // A refused certificate leaves the object empty and usable.
        if (c.rc != 0) {
            // This is the same object again. Had the refused certificate been kept, the second
            // import would return kInvalidOperation, as it does for an object that is already
            // filled.
            EXPECT_EQ(importFile(key, "rsa2048.pem"), 0) << c.file;
        }
    }
    // The return code is kInvalidAlgorithm for a short RSA key and for an unknown type alike, so
    // only the log tells the two apart.
    EXPECT_TRUE(m_log.contains("crypto::ProcessCertificate: RSA key of 1024 bits refused"));
    EXPECT_TRUE(m_log.contains("crypto::ProcessCertificate: Unknown public key type"));
}

TEST_F(PublicKey, FormatsAndDamagedInput)
{
    struct Case {
        const char* what;
        QByteArray data;
        int format;
        int rc;
    };
    const QByteArray pem = fx("rsa2048.pem"), der = fx("rsa2048.der");
    // Each refusal here is kInvalidDataFormat, which keeps unreadable input apart from a readable
    // certificate with an unsuitable key (kInvalidAlgorithm). The last row uses a good DER file,
    // so that only the format number 7 can be the cause. An empty QByteArray still hands out a
    // valid pointer, so "empty" tests length 0 and not a null pointer.
    const Case cases[] = {
        {"PEM detected", pem, kFormatDetect, 0},
        {"DER detected", der, kFormatDetect, 0},
        {"PEM given", pem, kFormatPem, 0},
        {"DER given", der, kFormatDer, 0},
        {"PEM read as DER", pem, kFormatDer, kInvalidDataFormat},
        {"DER read as PEM", der, kFormatPem, kInvalidDataFormat},
        {"cut short", der.left(der.size() - 10), kFormatDetect, kInvalidDataFormat},
        {"PEM cut short", pem.left(pem.size() / 2), kFormatDetect, kInvalidDataFormat},
        {"just the marker", "-----BEGIN", kFormatDetect, kInvalidDataFormat},
        {"a key, not a certificate", fx("rsa2048.plainkey.pem"), kFormatDetect, kInvalidDataFormat},
        {"empty", QByteArray(), kFormatDetect, kInvalidDataFormat},
        {"unknown format", der, 7, kInvalidDataFormat},
    };
    for (const Case& c : cases) {
        PublicKeyContext key;
        EXPECT_EQ(key->ImportCertificate(c.data.constData(), size_t(c.data.size()), c.format), c.rc) << c.what;
    }
    PublicKeyContext twice;
    ASSERT_EQ(importFile(twice, "rsa2048.pem"), 0);
    // An object takes one certificate in its life unless the import fails. The second import is
    // refused and the first certificate stays in place.
    EXPECT_EQ(importFile(twice, "p384.pem"), kInvalidOperation);
    EXPECT_EQ(twice->GetKeyType(), uint32_t(kAlgRsa2048));
}

TEST_F(PublicKey, ExportGivesTheToolsDer)
{
    PublicKeyContext key;
    ASSERT_EQ(importFile(key, "p384.pem"), 0);
    // The expected bytes come from the openssl tool, so the export isn't measured against the
    // library's own reading of the file.
    const auto tool =
        orvtest::runTool("openssl", {"x509", "-in", orvtest::ctlFixturePath("p384.pem"), "-outform", "DER"});
    ASSERT_EQ(tool.rc, 0);
    // Any wrong size will do as a start. The call without a buffer fails with kInvalidSize but
    // stores the size it needs in length, which then sizes the real buffer: ask first, allocate,
    // then export.
    size_t length = 10;
    EXPECT_EQ(key->ExportCertificate(nullptr, length, kFormatDer), kInvalidSize);
    EXPECT_EQ(length, size_t(tool.out.size()));
    QByteArray out(int(length), 0);
    // The buffer and its size are right here, so the format alone is refused. length has to
    // survive the refusal, because the next call passes it on.
    EXPECT_EQ(key->ExportCertificate(reinterpret_cast<unsigned char*>(out.data()), length, kFormatPem),
              kInvalidDataFormat);
    ASSERT_EQ(key->ExportCertificate(reinterpret_cast<unsigned char*>(out.data()), length, kFormatDer), 0);
    EXPECT_EQ(out, tool.out);
    PublicKeyContext empty;
    // An object without a certificate answers kGeneralFailure here, whereas ValidateCertificate
    // and Encrypt answer kInvalidOperation in that state.
    EXPECT_EQ(empty->ExportCertificate(reinterpret_cast<unsigned char*>(out.data()), length, kFormatDer),
              kGeneralFailure);
}

TEST_F(PublicKey, SignatureAlgorithmsOfCertificates)
{
    struct Case {
        const char* file;
        uint32_t kind;
        uint32_t digest;
    };
    // What counts is the signature on the certificate and not the key inside it. Plain RSA
    // signatures are reported with the key kind, ECDSA and PSS with signature kinds of their own.
    // For PSS the digest is 0, so a caller can't learn it from this method.
    const Case cases[] = {{"rsa2048.pem", kKeyKindRsa, kAlgSha256},
                          {"rsa4096.pem", kKeyKindRsa, kAlgSha512},
                          {"sha1.pem", kKeyKindRsa, kAlgSha1},
                          {"ecdsasigned.pem", kSignatureKindEcdsa, kAlgSha384},
                          {"pss.pem", kSignatureKindRsaPss, 0}};
    for (const Case& c : cases) {
        PublicKeyContext key;
        ASSERT_EQ(importFile(key, c.file), 0) << c.file;
        // 99 is none of the expected answers. It shows that both outputs are written in each case,
        // also for the empty object below, where they must become 0 and not stay as they were.
        uint32_t kind = 99, digest = 99;
        key->GetSignatureAlgorithm(kind, digest);
        EXPECT_EQ(kind, c.kind) << c.file;
        EXPECT_EQ(digest, c.digest) << c.file;
    }
    PublicKeyContext empty;
    uint32_t kind = 99, digest = 99;
    empty->GetSignatureAlgorithm(kind, digest);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(digest, 0u);
}

TEST_F(PublicKey, SelfSignedAndFactoryCertificatesAreNeverValidated)
{
    // The library looks for its CA certificates at fixed paths, so the test has to delete and
    // rewrite the files at those very places.
    ORV_REQUIRE_SANDBOX();
    struct Case {
        const char* file;
        bool selfSigned;
        bool isDefault;
        // The expected result while neither CA file exists; withCa is the one with ca.pem in
        // place.
        int withoutCa;
        int withCa;
    };
    // Being self-signed or a default certificate decides before the chain does: ca.pem remains
    // kSelfSignedCertificate even when it is itself the trusted file. Only rsa2048.pem and
    // p384.pem change, from kCannotValidateChain to 0, because their issuer becomes known; the
    // issuer of untrusted.pem never does.
    const Case cases[] = {
        {"rsa2048.pem", false, false, kCannotValidateChain, 0},
        {"p384.pem", false, false, kCannotValidateChain, 0},
        {"selfsigned.pem", true, false, kSelfSignedCertificate, kSelfSignedCertificate},
        {"default.pem", false, true, kDefaultCertificate, kDefaultCertificate},
        {"untrusted.pem", false, false, kCannotValidateChain, kCannotValidateChain},
        {"ca.pem", true, false, kSelfSignedCertificate, kSelfSignedCertificate},
    };
    // Left over from an earlier run, either file would spoil the checks made without a CA.
    QFile::remove(zqsrv::kVmoCaFile);
    QFile::remove(zqsrv::kBmcCaFile);
    // One file at a time, to show that each of them is enough alone.
    for (const char* caFile : {zqsrv::kVmoCaFile, zqsrv::kBmcCaFile}) {
        for (const Case& c : cases) {
            PublicKeyContext key;
            ASSERT_EQ(importFile(key, c.file), 0) << c.file;
            EXPECT_EQ(key->IsSelfSigned(), c.selfSigned) << c.file;
            EXPECT_EQ(key->IsDefaultCertificate(), c.isDefault) << c.file;
            EXPECT_EQ(key->ValidateCertificate(), c.withoutCa) << c.file;
        }
        ASSERT_TRUE(orvtest::writeTextFile(caFile, fx("ca.pem")));
        for (const Case& c : cases) {
            PublicKeyContext key;
            ASSERT_EQ(importFile(key, c.file), 0) << c.file;
            EXPECT_EQ(key->ValidateCertificate(), c.withCa) << c.file << " with " << caFile;
        }
        // Without this the next round would start with a trusted CA, and rsa2048.pem would give 0
        // where withoutCa expects kCannotValidateChain.
        QFile::remove(caFile);
    }
    EXPECT_TRUE(m_log.contains("crypto::ValidateCertificate: unable to get local issuer certificate (depth 0)"));
    // A damaged CA file is no trust at all.
    ASSERT_TRUE(orvtest::writeTextFile(zqsrv::kVmoCaFile, fx("ca.pem").left(300)));
    PublicKeyContext key;
    ASSERT_EQ(importFile(key, "rsa2048.pem"), 0);
    // The other CA file was removed at the end of the loop, so it can't supply the missing trust.
    EXPECT_EQ(key->ValidateCertificate(), kCannotValidateChain);
    PublicKeyContext empty;
    EXPECT_EQ(empty->ValidateCertificate(), kInvalidOperation);
}

TEST_F(PublicKey, PrivateKeysFromEveryForm)
{
    struct Case {
        const char* what;
        const char* certificate;
        const char* keyFile;
        const char* password;
        int rc;
    };
    // A wrong password, a missing one, a foreign key and a file that holds no key share one return
    // code; only the log names the mismatch. The row without a password matters because OpenSSL's
    // default is to ask for one on the terminal, which would hang a service: the import has to
    // fail at once.
    const Case cases[] = {
        {"encrypted PKCS #8 PEM", "rsa2048.pem", "rsa2048.key.pem", orvtest::kFixturePassword, 0},
        {"encrypted PKCS #8 DER", "rsa2048.pem", "rsa2048.key.der", orvtest::kFixturePassword, 0},
        {"plain PEM, no password", "p384.pem", "p384.plainkey.pem", nullptr, 0},
        {"wrong password", "rsa2048.pem", "rsa2048.key.pem", "nope", kInvalidDataFormat},
        {"no password for an encrypted key: no prompt", "rsa2048.pem", "rsa2048.key.pem", nullptr, kInvalidDataFormat},
        {"wrong password, DER", "rsa2048.pem", "rsa2048.key.der", "nope", kInvalidDataFormat},
        {"another certificate's key", "rsa2048.pem", "untrusted.plainkey.pem", nullptr, kInvalidDataFormat},
        {"a certificate as the key", "rsa2048.pem", "rsa2048.pem", nullptr, kInvalidDataFormat},
    };
    for (const Case& c : cases) {
        PublicKeyContext key;
        ASSERT_EQ(importFile(key, c.certificate), 0) << c.what;
        EXPECT_EQ(importKey(key, c.keyFile, c.password), c.rc) << c.what;
        // The foreign key can be read without trouble and fails only in the comparison with the
        // certificate. It must be dropped then, so that neither this nor the handle below reports
        // it.
        EXPECT_EQ(key->HasPrivateKey(), c.rc == 0) << c.what;
        EXPECT_EQ(key->GetPrivateKeyHandle() != nullptr, c.rc == 0) << c.what;
    }
    EXPECT_TRUE(m_log.contains("crypto::ImportPrivateKey: Private key doesn't match certificate"));
    PublicKeyContext noCertificate;
    // Certificate first, then key: without a certificate there is nothing to compare the key with.
    EXPECT_EQ(importKey(noCertificate, "rsa2048.plainkey.pem", nullptr), kInvalidOperation);
    PublicKeyContext twice;
    ASSERT_EQ(importFile(twice, "rsa2048.pem"), 0);
    ASSERT_EQ(importKey(twice, "rsa2048.plainkey.pem", nullptr), 0);
    // A second key is refused even when it is the same one.
    EXPECT_EQ(importKey(twice, "rsa2048.plainkey.pem", nullptr), kInvalidOperation);
}

TEST_F(PublicKey, Pkcs12)
{
    struct Case {
        const char* what;
        const char* file;
        const char* password;
        int format;
        int rc;
    };
    // The last row has the right password and a sound bundle, so it gets as far as the key check
    // and fails with kInvalidAlgorithm. The other refusals end earlier, as kInvalidDataFormat.
    const Case cases[] = {
        {"RSA", "rsa2048.p12", orvtest::kFixturePassword, kFormatDer, 0},
        {"P-384, detected", "p384.p12", orvtest::kFixturePassword, kFormatDetect, 0},
        {"wrong password", "rsa2048.p12", "nope", kFormatDer, kInvalidDataFormat},
        {"no password", "rsa2048.p12", nullptr, kFormatDer, kInvalidDataFormat},
        {"PEM format asked", "rsa2048.p12", orvtest::kFixturePassword, kFormatPem, kInvalidDataFormat},
        {"a certificate, not PKCS #12", "rsa2048.der", orvtest::kFixturePassword, kFormatDer, kInvalidDataFormat},
        {"a PEM text", "rsa2048.pem", orvtest::kFixturePassword, kFormatDetect, kInvalidDataFormat},
        {"1024-bit key", "rsa1024.p12", orvtest::kFixturePassword, kFormatDer, kInvalidAlgorithm},
    };
    for (const Case& c : cases) {
        PublicKeyContext key;
        EXPECT_EQ(importPfx(key, c.file, c.password, c.format), c.rc) << c.what;
        // One import brings both the certificate and its key, or neither: a failure must not leave
        // half of the pair behind.
        EXPECT_EQ(key->HasPrivateKey(), c.rc == 0) << c.what;
        EXPECT_EQ(key->HasCertificate(), c.rc == 0) << c.what;
    }
    PublicKeyContext full;
    ASSERT_EQ(importFile(full, "rsa2048.pem"), 0);
    // The object already holds the same certificate, but a bundle is accepted only by an empty
    // object and doesn't add the missing key.
    EXPECT_EQ(importPfx(full, "rsa2048.p12", orvtest::kFixturePassword), kInvalidOperation);
}

TEST_F(PublicKey, RsaTransportAgreesWithTheOracle)
{
    PublicKeyContext pfx;
    ASSERT_EQ(importPfx(pfx, "rsa2048.p12", orvtest::kFixturePassword), 0);
    const QByteArray secret = orvtest::randomBytes(32);
    unsigned char out[256];
    // length is the capacity on the way in and the size written on the way out. A 2048-bit key
    // gives 2048 / 8 = 256 bytes, so 255 is the largest capacity that must be refused. This is
    // also why length is set again before the later calls.
    size_t length = 255;
    EXPECT_EQ(pfx->Encrypt(u(secret), 32, out, length), kBufferTooSmall);
    length = sizeof out;
    ASSERT_EQ(pfx->Encrypt(u(secret), 32, out, length), 0);
    ASSERT_EQ(length, 256u);
    // The other implementation decrypts our output and encrypts the same secret for us to decrypt.
    // Checking both directions would show a padding that only our own code understands.
    const QJsonArray results =
        orvtest::oracle({QJsonObject{{"op", "rsa-decrypt"},
                                     {"keyfile", orvtest::ctlFixturePath("rsa2048.key.pem")},
                                     {"password", orvtest::kFixturePassword},
                                     {"data", orvtest::hexOf(QByteArray(reinterpret_cast<char*>(out), 256))}},
                         QJsonObject{{"op", "rsa-encrypt"},
                                     {"certfile", orvtest::ctlFixturePath("rsa2048.pem")},
                                     {"data", orvtest::hexOf(secret)}}});
    // The results are indexed below, so the test must stop here when the oracle gave fewer.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].toString(), orvtest::hexOf(secret));
    const QByteArray theirs = orvtest::bytesOf(results[1].toString());
    unsigned char back[256];
    length = sizeof back;
    ASSERT_EQ(pfx->Decrypt(u(theirs), size_t(theirs.size()), back, length), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(back), int(length)), secret);
    QByteArray damaged = theirs;
    damaged[5] = char(damaged[5] ^ 1);
    length = sizeof back;
    // One flipped bit in the sixth byte has to make decryption fail; which error code it gives is
    // left open.
    EXPECT_NE(pfx->Decrypt(u(damaged), size_t(damaged.size()), back, length), 0);

    PublicKeyContext publicOnly, ec;
    ASSERT_EQ(importFile(publicOnly, "rsa2048.pem"), 0);
    length = sizeof back;
    // The three refusals differ: a missing private key or certificate is kInvalidOperation, while
    // an EC key is present but can't encrypt at all, which is kNotSupported.
    EXPECT_EQ(publicOnly->Decrypt(u(theirs), 256, back, length), kInvalidOperation);
    ASSERT_EQ(importFile(ec, "p384.pem"), 0);
    length = sizeof out;
    EXPECT_EQ(ec->Encrypt(u(secret), 32, out, length), kNotSupported);
    PublicKeyContext empty;
    EXPECT_EQ(empty->Encrypt(u(secret), 32, out, length), kInvalidOperation);
    EXPECT_EQ(empty->GetMaxOutputSize(), 0u);
}

TEST_F(PublicKey, SignaturesAgreeWithTheOracleBothWays)
{
    struct Case {
        const char* stem;
        uint32_t code;
        const char* alg;
    };
    // SHA-1 is still accepted for signing and verifying; MD5 is refused at the end of the test.
    const Case cases[] = {{"rsa2048", kAlgSha256, "sha256"},
                          {"rsa4096", kAlgSha512, "sha512"},
                          {"p384", kAlgSha384, "sha384"},
                          {"rsa2048", kAlgSha1, "sha1"}};
    for (const Case& c : cases) {
        const QString stem = c.stem;
        PublicKeyContext key;
        ASSERT_EQ(importPfx(key, stem + ".p12", orvtest::kFixturePassword), 0) << c.stem;
        const QByteArray message = orvtest::randomBytes(500);
        QByteArray digest(64, 0);
        ASSERT_EQ(Digest(c.code, message.constData(), size_t(message.size()),
                         reinterpret_cast<unsigned char*>(digest.data()), 64),
                  0);
        // The buffer has room for the longest digest, 64 bytes for SHA-512. It is cut to the real
        // size, 32 for SHA-256, because the size is passed on with the digest.
        digest.truncate(int(AlgorithmSize(c.code)));
        // 512 bytes fit the largest signature here, that of the 4096-bit RSA key. ECDSA signatures
        // are shorter and vary in length, so the returned length has to be used and not the size
        // of the array.
        unsigned char signature[512];
        size_t length = sizeof signature;
        ASSERT_EQ(key->SignMsgDigest(c.code, u(digest), size_t(digest.size()), signature, length), 0) << c.stem;
        const QByteArray ours(reinterpret_cast<char*>(signature), int(length));
        // Signatures are verified across the two sides and not compared, since two ECDSA
        // signatures of one digest normally differ.
        const QJsonArray results = orvtest::oracle({QJsonObject{{"op", "verify"},
                                                                {"certfile", orvtest::ctlFixturePath(stem + ".pem")},
                                                                {"alg", c.alg},
                                                                {"digest", orvtest::hexOf(digest)},
                                                                {"signature", orvtest::hexOf(ours)}},
                                                    QJsonObject{{"op", "sign"},
                                                                {"keyfile", orvtest::ctlFixturePath(stem + ".key.pem")},
                                                                {"password", orvtest::kFixturePassword},
                                                                {"alg", c.alg},
                                                                {"digest", orvtest::hexOf(digest)}}});
        ASSERT_EQ(results.size(), 2) << c.stem;
        EXPECT_EQ(results[0].toString(), "ok") << c.stem << " " << c.alg;
        const QByteArray theirs = orvtest::bytesOf(results[1].toString());
        // Made from the certificate alone: verifying must work without a private key, and signing
        // with this object must be refused at the end of the loop.
        PublicKeyContext verifier;
        ASSERT_EQ(importFile(verifier, stem + ".pem"), 0);
        EXPECT_EQ(verifier->VerifyMsgDigest(c.code, u(digest), size_t(digest.size()), u(theirs), size_t(theirs.size())),
                  0)
            << c.stem;
        QByteArray other = digest;
        other[0] = char(other[0] ^ 1);
        EXPECT_EQ(verifier->VerifyMsgDigest(c.code, u(other), size_t(other.size()), u(theirs), size_t(theirs.size())),
                  kIncorrectSignature)
            << c.stem;
        QByteArray broken = theirs;
        // A flipped bit in the middle of the signature must be reported as an incorrect signature,
        // just like a wrong digest, so that callers have one code to test for.
        broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 1);
        EXPECT_EQ(verifier->VerifyMsgDigest(c.code, u(digest), size_t(digest.size()), u(broken), size_t(broken.size())),
                  kIncorrectSignature)
            << c.stem;
        EXPECT_EQ(verifier->SignMsgDigest(c.code, u(digest), size_t(digest.size()), signature, length),
                  kInvalidOperation);
    }
    PublicKeyContext rsa;
    ASSERT_EQ(importPfx(rsa, "rsa2048.p12", orvtest::kFixturePassword), 0);
    const QByteArray digest(32, 1);
    unsigned char signature[256];
    size_t length = 100;
    EXPECT_EQ(rsa->SignMsgDigest(kAlgSha256, u(digest), 32, signature, length), kBufferTooSmall);
    // The refused call reports the size it needs. The MD5 call below then runs with a sufficient
    // length of 256, so its failure comes from the algorithm.
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(rsa->SignMsgDigest(kAlgMd5, u(digest), 16, signature, length), kGeneralFailure);
}
