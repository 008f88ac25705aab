/*
 * Holds one X.509 certificate, its public key and optionally the private key, and signs, verifies,
 * encrypts and decrypts with them through OpenSSL. The certificate comes first, alone or out of a
 * PKCS #12 file, and processCertificate accepts it only with an RSA key of 2048 or 4096 bits or a
 * P-384 key. A separate private key can be added after that and is matched against the
 * certificate. The stored handles belong to the object and are released together. Operations that
 * fill a buffer report the needed size when it is missing or too small.
 */
#include "orvctl/publickeycontext.h"

#include "crypto/sslfunctions.h"
#include "orvctl/debuglog.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/securitynames.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace zqsrv {
namespace crypto {
namespace {

constexpr int kNidSecp384r1 = 715;
constexpr int kMinimumRsaBits = 2048;

// Never a prompt on a terminal: the pass phrase given, or none.
int passwordCallback(char* buffer, int size, int, void* password)
{
    if (!password || size <= 0)
        return 0;
    const size_t length = std::strlen(static_cast<const char*>(password));
    // A phrase that does not fit is dropped whole instead of being cut short. OpenSSL goes by the
    // returned length, so no terminator is copied.
    if (length > size_t(size))
        return 0;
    std::memcpy(buffer, password, length);
    return int(length);
}

bool looksLikePem(const void* data, size_t length)
{
    // The marker has 10 characters, so more than 9 bytes must be there before they are compared.
    // PEM with text ahead of the marker is not recognised and is then tried as DER.
    return length > 9 && std::memcmp(data, "-----BEGIN", 10) == 0;
}

// The failed look-ups of a probe leave entries behind that belong to nobody.
void dropErrors()
{
    const SslFunctions& f = Ssl();
    // The error queue belongs to the thread, so entries left here would turn up in the log of a
    // later, unrelated failure.
    while (f.p_ERR_get_error && f.p_ERR_get_error() != 0) {
    }
}

// A read-only BIO over the caller's bytes. OpenSSL does not copy them, so they must outlive this
// object. Length is an int there, so a larger input leaves the BIO null, and users test get()
// first.
class MemoryBio
{
public:
    MemoryBio(const void* data, size_t length)
        : m_bio(length <= INT_MAX ? Ssl().p_BIO_new_mem_buf(data, int(length)) : nullptr)
    {}
    ~MemoryBio()
    {
        if (m_bio)
            Ssl().p_BIO_free(m_bio);
    }
    MemoryBio(const MemoryBio&) = delete;
    MemoryBio& operator=(const MemoryBio&) = delete;
    BIO* get() const { return m_bio; }

private:
    BIO* m_bio;
};

class PublicKeyImpl final : public PublicKeyContext::ImplBase
{
public:
    ~PublicKeyImpl() override { clear(); }

    int ImportCertificate(const void* data, size_t length, int format) override
    {
        // An object takes one certificate in its life; only a refused one leaves room for another
        // try.
        if (m_certificate)
            return kInvalidOperation;
        if (!IsReady())
            return kGeneralFailure;
        if (!data || length == 0 || length > INT_MAX)
            return kInvalidDataFormat;
        const SslFunctions& f = Ssl();
        const bool pem = format == kFormatPem || (format == kFormatDetect && looksLikePem(data, length));
        if (pem) {
            MemoryBio bio(data, length);
            // The callback is passed even without a phrase, because OpenSSL's default would ask
            // for one on the terminal.
            m_certificate = bio.get() ? f.p_PEM_read_bio_X509(bio.get(), nullptr, passwordCallback, nullptr) : nullptr;
        } else if (format == kFormatDer || format == kFormatDetect) {
            // d2i_X509 moves the pointer it is given, so it gets a copy.
            const unsigned char* p = static_cast<const unsigned char*>(data);
            m_certificate = f.p_d2i_X509(nullptr, &p, long(length));
        }
        // An unknown format also ends here, as neither branch above has set the certificate.
        if (!m_certificate) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportCertificate: X509 parse failed");
            LogOpenSSLError("crypto::ImportCertificate");
            return kInvalidDataFormat;
        }
        return processCertificate();
    }

    int ImportNamedCertificate(const char*) override { return kNotSupported; }
    int ImportSmartCard() override { return kNotSupported; }

    // Accepts DER only: PEM is turned down whether it is asked for or detected. The object must
    // hold neither a certificate nor a private key, since the file may supply both.
    int ImportPFX(const void* data, size_t length, const char* password, int format) override
    {
        if (m_certificate || m_privateKey)
            return kInvalidOperation;
        if (!IsReady())
            return kGeneralFailure;
        if (!data || length == 0 || format == kFormatPem || (format == kFormatDetect && looksLikePem(data, length)) ||
            (format != kFormatDer && format != kFormatDetect))
            return kInvalidDataFormat;
        const SslFunctions& f = Ssl();
        MemoryBio bio(data, length);
        PKCS12* p12 = bio.get() ? f.p_d2i_PKCS12_bio(bio.get(), nullptr) : nullptr;
        if (!p12) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportPFX: d2i_PKCS12_bio failed");
            LogOpenSSLError("crypto::ImportPFX");
            return kInvalidDataFormat;
        }
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        // The last argument is null, so further certificates in the file are not kept.
        const int parsed = f.p_PKCS12_parse(p12, password, &key, &certificate, nullptr);
        f.p_PKCS12_free(p12);
        if (parsed != 1) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportPFX: PKCS12_parse failed");
            LogOpenSSLError("crypto::ImportPFX");
            return kInvalidDataFormat;
        }
        if (!certificate) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportPFX: No certificate found");
            // Not yet stored in the object, so clear() would not release it.
            if (key)
                f.p_EVP_PKEY_free(key);
            return kInvalidDataFormat;
        }
        // From here clear() owns both handles, also when processCertificate refuses. The key may
        // be null: a file with only a certificate is accepted, and ImportPrivateKey can add the
        // key later.
        m_certificate = certificate;
        m_privateKey = key;
        return processCertificate();
    }

    int ImportPrivateKey(const void* data, size_t length, const char* password, int format) override
    {
        // The public key exists only after a certificate was accepted, which fixes the order of
        // the two imports. It also means the library is loaded, so IsReady is not asked again.
        if (!m_publicKey || m_privateKey)
            return kInvalidOperation;
        if (!data || length == 0)
            return kInvalidDataFormat;
        const SslFunctions& f = Ssl();
        MemoryBio bio(data, length);
        const bool pem = format == kFormatPem || (format == kFormatDetect && looksLikePem(data, length));
        void* phrase = const_cast<char*>(password);
        EVP_PKEY* key = nullptr;
        // PEM input goes to OpenSSL's general private key reader, while DER input has to be PKCS
        // #8. Both get the phrase through the callback.
        if (bio.get())
            key = pem ? f.p_PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, phrase)
                      : f.p_d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passwordCallback, phrase);
        if (!key) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportPrivateKey: PKCS #8 import failed");
            LogOpenSSLError("crypto::ImportPrivateKey");
            return kInvalidDataFormat;
        }
        if (f.p_X509_check_private_key && f.p_X509_check_private_key(m_certificate, key) != 1) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ImportPrivateKey: Private key doesn't match certificate");
            dropErrors();
            // The certificate stays in place after a mismatch, so the caller can try another key
            // on the same object.
            f.p_EVP_PKEY_free(key);
            return kInvalidDataFormat;
        }
        m_privateKey = key;
        return kNoError;
    }

    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    uint32_t GetKeyType() const override { return m_keyType; }

    void GetSignatureAlgorithm(uint32_t& kind, uint32_t& digest) const override
    {
        kind = 0;
        digest = 0;
        if (!m_certificate || !Ssl().p_X509_get_signature_nid)
            return;
        // The labels are OpenSSL's numeric ids for signature algorithms. An unknown one leaves
        // both outputs 0.
        switch (Ssl().p_X509_get_signature_nid(m_certificate)) {
        case 8:
            kind = kKeyKindRsa, digest = kAlgMd5;
            break;
        case 65:
            kind = kKeyKindRsa, digest = kAlgSha1;
            break;
        case 668:
            kind = kKeyKindRsa, digest = kAlgSha256;
            break;
        case 669:
            kind = kKeyKindRsa, digest = kAlgSha384;
            break;
        case 670:
            kind = kKeyKindRsa, digest = kAlgSha512;
            break;
        case 416:
            kind = kSignatureKindEcdsa, digest = kAlgSha1;
            break;
        case 794:
            kind = kSignatureKindEcdsa, digest = kAlgSha256;
            break;
        case 795:
            kind = kSignatureKindEcdsa, digest = kAlgSha384;
            break;
        case 796:
            kind = kSignatureKindEcdsa, digest = kAlgSha512;
            break;
        case 912:
            // The id for RSA-PSS does not tell the hash, which sits in the signature's parameters,
            // so digest stays 0.
            kind = kSignatureKindRsaPss;
            break;
        default:
            break;
        }
    }

    int ExportCertificate(unsigned char* buffer, size_t& length, int format) const override
    {
        if (format != kFormatDer)
            return kInvalidDataFormat;
        if (!m_certificate)
            return kGeneralFailure;
        const SslFunctions& f = Ssl();
        const int size = f.p_i2d_X509(m_certificate, nullptr);
        if (size <= 0)
            return kGeneralFailure;
        // A null buffer serves as a size query. The result is kInvalidSize here, not the
        // kBufferTooSmall of the signing and encryption calls.
        if (!buffer || size_t(size) > length) {
            length = size_t(size);
            return kInvalidSize;
        }
        // i2d_X509 advances the pointer past what it wrote, so a copy is handed over and buffer
        // keeps its start.
        unsigned char* p = buffer;
        length = size_t(f.p_i2d_X509(m_certificate, &p));
        return kNoError;
    }

    x509_st* GetCertificateHandle() const override { return m_certificate; }
    evp_pkey_st* GetPrivateKeyHandle() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_defaultCertificate; }

    // Gives the two special verdicts first, without any chain check. The default issuer wins, so a
    // certificate that is also self-signed is reported as kDefaultCertificate. An empty object has
    // both flags false and falls through to kInvalidOperation.
    int ValidateCertificate() const override
    {
        if (m_defaultCertificate)
            return kDefaultCertificate;
        if (m_selfSigned)
            return kSelfSignedCertificate;
        if (!m_certificate)
            return kInvalidOperation;
        const SslFunctions& f = Ssl();
        // These functions are looked up at run time and may be absent, so they are tested together
        // before the first one is used.
        if (!f.p_X509_STORE_new || !f.p_X509_STORE_load_locations || !f.p_X509_STORE_set_default_paths ||
            !f.p_X509_STORE_free || !f.p_X509_STORE_CTX_new || !f.p_X509_STORE_CTX_init || !f.p_X509_verify_cert ||
            !f.p_X509_STORE_CTX_free)
            return kNotSupported;
        X509_STORE* store = f.p_X509_STORE_new();
        if (!store)
            return kCannotValidateChain;
        for (const char* file : {kVmoCaFile, kBmcCaFile}) {
            // A missing CA file is skipped and one that fails to load is only logged; the verdict
            // then rests on what the store did receive.
            if (::access(file, F_OK) == 0 && f.p_X509_STORE_load_locations(store, file, nullptr) != 1)
                LogOpenSSLError("crypto::ValidateCertificate");
        }
        f.p_X509_STORE_set_default_paths(store);
        int rc = kCannotValidateChain;
        X509_STORE_CTX* context = f.p_X509_STORE_CTX_new();
        // No extra certificates are passed, so an intermediate needed for the chain must be found
        // through the store.
        if (context && f.p_X509_STORE_CTX_init(context, store, m_certificate, nullptr) == 1) {
            // Only 1 means verified. Zero and negative results both leave rc at
            // kCannotValidateChain, and the reason is read from the context before it is freed.
            if (f.p_X509_verify_cert(context) == 1)
                rc = kNoError;
            else
                LogVerifyError(context, "crypto::ValidateCertificate");
        }
        dropErrors();
        if (context)
            f.p_X509_STORE_CTX_free(context);
        f.p_X509_STORE_free(store);
        return rc;
    }

    int Encrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength) const override
    {
        if (!m_publicKey)
            return kInvalidOperation;
        // m_rsa is set when the certificate's key is RSA; with a P-384 certificate encryption is
        // refused.
        if (!m_rsa)
            return kNotSupported;
        return transform(m_publicKey, true, in, length, out, outLength);
    }

    int Decrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength) const override
    {
        if (!m_privateKey)
            return kInvalidOperation;
        if (!m_rsa)
            return kNotSupported;
        return transform(m_privateKey, false, in, length, out, outLength);
    }

    // An upper bound for one operation, 256 bytes for a 2048-bit RSA key, and 0 while no
    // certificate is loaded.
    size_t GetMaxOutputSize() const override { return m_publicKey ? size_t(Ssl().p_EVP_PKEY_size(m_publicKey)) : 0; }

    // Takes a finished digest, not the message. On entry outLength is the capacity, on success the
    // real signature size.
    int SignMsgDigest(uint32_t code, const unsigned char* digest, size_t length, unsigned char* out,
                      size_t& outLength) const override
    {
        if (!m_privateKey)
            return kInvalidOperation;
        const SslFunctions& f = Ssl();
        EVP_PKEY_CTX* context = signatureContext(m_privateKey, code, true);
        if (!context)
            return kGeneralFailure;
        size_t size = 0;
        int rc = kGeneralFailure;
        // The first call only asks for the largest size. An RSA signature has exactly that size,
        // 256 bytes for 2048 bits, but a DER-coded ECDSA signature can be shorter, so the second
        // call sets outLength anew.
        if (f.p_EVP_PKEY_sign(context, nullptr, &size, digest, length) == 1) {
            if (!out || size > outLength) {
                // The size first asked for is the largest; a short buffer is told so.
                outLength = size;
                rc = kBufferTooSmall;
            } else if (f.p_EVP_PKEY_sign(context, out, &outLength, digest, length) == 1) {
                rc = kNoError;
            }
        }
        // A short buffer is an ordinary answer and is not logged. Logging comes before the context
        // is freed.
        if (rc == kGeneralFailure)
            LogOpenSSLError("crypto::SignMsgDigest");
        f.p_EVP_PKEY_CTX_free(context);
        return rc;
    }

    int VerifyMsgDigest(uint32_t code, const unsigned char* digest, size_t length, const unsigned char* signature,
                        size_t signatureLength) const override
    {
        if (!m_publicKey)
            return kInvalidOperation;
        const SslFunctions& f = Ssl();
        EVP_PKEY_CTX* context = signatureContext(m_publicKey, code, false);
        if (!context)
            return kGeneralFailure;
        const int verified = f.p_EVP_PKEY_verify(context, signature, signatureLength, digest, length);
        dropErrors();
        f.p_EVP_PKEY_CTX_free(context);
        // OpenSSL returns 0 for a wrong signature and a negative value for other errors; both
        // become kIncorrectSignature, so only 1 counts as verified.
        return verified == 1 ? kNoError : kIncorrectSignature;
    }

private:
    // Releases what is held and returns to the state after construction. m_rsa and m_ec come from
    // get1 calls and carry their own references, so they are freed in addition to m_publicKey.
    void clear()
    {
        const SslFunctions& f = Ssl();
        if (m_rsa)
            f.p_RSA_free(m_rsa);
        if (m_ec)
            f.p_EC_KEY_free(m_ec);
        if (m_publicKey)
            f.p_EVP_PKEY_free(m_publicKey);
        if (m_privateKey)
            f.p_EVP_PKEY_free(m_privateKey);
        if (m_certificate)
            f.p_X509_free(m_certificate);
        m_rsa = nullptr;
        m_ec = nullptr;
        m_publicKey = nullptr;
        m_privateKey = nullptr;
        m_certificate = nullptr;
        m_keyType = 0;
        m_selfSigned = false;
        m_defaultCertificate = false;
    }

    // A refused certificate leaves the object empty, as it was.
    int refuse(int rc)
    {
        dropErrors();
        clear();
        return rc;
    }

    // Shared last step of both certificate imports: it extracts the public key, sets the key type
    // and the two name flags, or empties the object through refuse().
    int processCertificate()
    {
        const SslFunctions& f = Ssl();
        m_publicKey = f.p_X509_get_pubkey(m_certificate);
        if (!m_publicKey)
            return refuse(kInvalidDataFormat);
        if ((m_rsa = f.p_EVP_PKEY_get1_RSA(m_publicKey)) != nullptr) {
            // RSA_size counts bytes: 256 * 8 = 2048 passes, while 128 * 8 = 1024 is refused.
            const int bits = f.p_RSA_size(m_rsa) * 8;
            if (bits < kMinimumRsaBits) {
                DebugLog_PrintfAt(zqsrv::kDebugError,
                                  "crypto::ProcessCertificate: RSA key of %d bits refused (below %d)", bits,
                                  kMinimumRsaBits);
                return refuse(kInvalidAlgorithm);
            }
            // Being above the minimum is not enough: a 3072-bit key gets type 0 and is refused
            // below.
            m_keyType = bits == 2048 ? uint32_t(kAlgRsa2048) : bits == 4096 ? uint32_t(kAlgRsa4096) : 0u;
        } else if ((m_ec = f.p_EVP_PKEY_get1_EC_KEY(m_publicKey)) != nullptr) {
            // A key on another curve keeps type 0 and is refused below like an unknown kind of
            // key.
            if (f.p_EC_GROUP_get_curve_name(f.p_EC_KEY_get0_group(m_ec)) == kNidSecp384r1)
                m_keyType = kAlgEcP384;
        }
        if (m_keyType == 0) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::ProcessCertificate: Unknown public key type");
            return refuse(kInvalidAlgorithm);
        }
        // Asking a P-384 key for its RSA form fails and leaves an error entry, even though the
        // import went well.
        dropErrors();
        if (f.p_X509_get_subject_name && f.p_X509_get_issuer_name && f.p_X509_NAME_print_ex) {
            const std::string subject = NameText(f.p_X509_get_subject_name(m_certificate));
            const std::string issuer = NameText(f.p_X509_get_issuer_name(m_certificate));
            // Self-signed is judged by equal names, not by checking the signature. An empty
            // subject never counts, so a certificate with two empty names is not flagged.
            m_selfSigned = !subject.empty() && subject == issuer;
            m_defaultCertificate = issuer == kDefaultIssuerName;
        }
        return kNoError;
    }

    EVP_PKEY_CTX* signatureContext(EVP_PKEY* key, uint32_t code, bool sign) const
    {
        const SslFunctions& f = Ssl();
        const EVP_MD* md = nullptr;
        // An RSA signature names its hash, so an unknown code ends here. For P-384 the code is not
        // looked at, and md stays null.
        if (m_rsa && !(md = GetDigest(code)))
            return nullptr;
        EVP_PKEY_CTX* context = f.p_EVP_PKEY_CTX_new(key, nullptr);
        if (!context)
            return nullptr;
        // Initialising comes before the control call below, because OpenSSL accepts the digest
        // only once the context has its operation.
        const int ready = sign ? f.p_EVP_PKEY_sign_init(context) : f.p_EVP_PKEY_verify_init(context);
        // RSA signs the DigestInfo of the digest type; ECDSA the raw digest.
        if (ready != 1 || (md && f.p_EVP_PKEY_CTX_ctrl(context, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0,
                                                       const_cast<EVP_MD*>(md)) <= 0)) {
            LogOpenSSLError("crypto::PublicKeyImpl");
            f.p_EVP_PKEY_CTX_free(context);
            return nullptr;
        }
        // The caller owns the context and must free it.
        return context;
    }

    // One body for both directions, using OpenSSL's default RSA padding, PKCS #1 v1.5. That takes
    // 11 bytes, so a 2048-bit key encrypts at most 256 - 11 = 245 bytes in one call.
    int transform(EVP_PKEY* key, bool encrypt, const unsigned char* in, size_t length, unsigned char* out,
                  size_t& outLength) const
    {
        const SslFunctions& f = Ssl();
        EVP_PKEY_CTX* context = f.p_EVP_PKEY_CTX_new(key, nullptr);
        if (!context)
            return kGeneralFailure;
        int rc = kGeneralFailure;
        size_t size = 0;
        const int ready = encrypt ? f.p_EVP_PKEY_encrypt_init(context) : f.p_EVP_PKEY_decrypt_init(context);
        const auto step = encrypt ? f.p_EVP_PKEY_encrypt : f.p_EVP_PKEY_decrypt;
        // The null output makes this a size query that gives the upper bound. When decrypting, the
        // plain text is usually shorter, and the second call puts its real length into outLength.
        if (ready == 1 && step(context, nullptr, &size, in, length) == 1) {
            if (!out || size > outLength) {
                outLength = size;
                rc = kBufferTooSmall;
            } else if (step(context, out, &outLength, in, length) == 1) {
                rc = kNoError;
            }
        }
        if (rc == kGeneralFailure)
            LogOpenSSLError(encrypt ? "crypto::PublicKeyImpl::Encrypt" : "crypto::PublicKeyImpl::Decrypt");
        f.p_EVP_PKEY_CTX_free(context);
        return rc;
    }

    X509* m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_defaultCertificate = false;
    // 0 means no accepted key; processCertificate refuses a certificate that would leave it so.
    uint32_t m_keyType = 0;
    EVP_PKEY* m_publicKey = nullptr;
    // At most one of m_rsa and m_ec is set, and a non-null m_rsa is how the other methods
    // recognise an RSA key.
    RSA* m_rsa = nullptr;
    EC_KEY* m_ec = nullptr;
    EVP_PKEY* m_privateKey = nullptr;
};

}  // namespace

PublicKeyContext::PublicKeyContext()
{
    m_impl.emplace<PublicKeyImpl>();
}

}  // namespace crypto
}  // namespace zqsrv
