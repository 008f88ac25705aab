/*
 * Encrypts and decrypts AES-256 data in CBC or GCM mode through OpenSSL functions reached by a
 * table of pointers. SetKey must come first: it picks the mode from the key's algorithm and makes
 * a fresh context. The four public operations then pack their arguments into one struct and share
 * a single routine that checks them, prepares the context and processes the data. The context and
 * its key schedule are kept between calls, so a run of packets under one key pays for the key
 * setup once. A failure inside OpenSSL drops that schedule, and the next call builds it again.
 */
#include "orvctl/symmetriccipher.h"

#include "crypto/sslfunctions.h"
#include "orvctl/debuglog.h"
#include "orvctl/symmetrickey.h"

#include <climits>
#include <cstring>

namespace zqsrv {
namespace crypto {
namespace {

// Serves as the CBC padding unit, the exact CBC IV length and the longest GCM tag accepted.
constexpr size_t kBlock = 16;
constexpr size_t kAesKeyLength = 32;
// Room for a cipher context of the older line, which has no constructor.
constexpr size_t kEmbeddedContextSize = 384;

struct Run {
    bool encrypt;
    bool gcm;
    const unsigned char* in;
    size_t length;
    unsigned char* out;
    // Holds the capacity of out on entry and the bytes produced on success; an error leaves it
    // unchanged.
    size_t& outLength;
    const unsigned char* iv;
    size_t ivLength;
    unsigned char* tag;  // read from on decryption
    size_t tagLength;
    const unsigned char* aad;
    size_t aadLength;
};

class SymmetricCipherImpl final : public SymmetricCipher::ImplBase
{
public:
    ~SymmetricCipherImpl() override { releaseContext(); }

    // Keeps only the address of the key, so the key object must outlive its use here. Its bytes
    // are read when the schedule is next built, so after changing them call SetKey again, or a
    // cached schedule may still carry the old ones.
    int SetKey(const SymmetricKey& key) override
    {
        releaseContext();
        m_keyed = false;
        m_key = &key;
        // Variant 2 selects GCM; every other variant is handled as CBC.
        m_gcm = AlgorithmVariant(key->GetAlgorithm()) == 2;
        return makeContext() ? kNoError : kGeneralFailure;
    }

    int Encrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength, const unsigned char* iv,
                size_t ivLength) override
    {
        return run({true, false, in, length, out, outLength, iv, ivLength, nullptr, 0, nullptr, 0});
    }
    int EncryptAead(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                    const unsigned char* iv, size_t ivLength, unsigned char* tag, size_t tagLength,
                    const unsigned char* aad, size_t aadLength) override
    {
        return run({true, true, in, length, out, outLength, iv, ivLength, tag, tagLength, aad, aadLength});
    }
    int Decrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength, const unsigned char* iv,
                size_t ivLength) override
    {
        return run({false, false, in, length, out, outLength, iv, ivLength, nullptr, 0, nullptr, 0});
    }
    int DecryptAead(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                    const unsigned char* iv, size_t ivLength, const unsigned char* tag, size_t tagLength,
                    const unsigned char* aad, size_t aadLength) override
    {
        // The cast is sound because a decrypting run only hands the tag to OpenSSL to be read; the
        // tag is written on the encrypting path alone.
        return run({false, true, in, length, out, outLength, iv, ivLength, const_cast<unsigned char*>(tag), tagLength,
                    aad, aadLength});
    }

private:
    bool makeContext()
    {
        if (!IsReady())
            return false;
        const SslFunctions& f = Ssl();
        // Both pointers are required together, because releaseContext calls the free function
        // without testing it.
        if (f.p_EVP_CIPHER_CTX_new && f.p_EVP_CIPHER_CTX_free) {
            m_context = f.p_EVP_CIPHER_CTX_new();
        } else if (f.p_EVP_CIPHER_CTX_init) {
            std::memset(m_embedded, 0, sizeof m_embedded);
            m_context = reinterpret_cast<EVP_CIPHER_CTX*>(m_embedded);
            f.p_EVP_CIPHER_CTX_init(m_context);
        }
        return m_context != nullptr;
    }

    void releaseContext()
    {
        if (!m_context)
            return;
        const SslFunctions& f = Ssl();
        // The address tells how the context was made: the embedded buffer is cleaned up in place,
        // and anything else came from EVP_CIPHER_CTX_new and must be freed.
        if (m_context == reinterpret_cast<EVP_CIPHER_CTX*>(m_embedded)) {
            if (f.p_EVP_CIPHER_CTX_cleanup)
                f.p_EVP_CIPHER_CTX_cleanup(m_context);
            std::memset(m_embedded, 0, sizeof m_embedded);
        } else {
            f.p_EVP_CIPHER_CTX_free(m_context);
        }
        m_context = nullptr;
    }

    int fail(const char* what)
    {
        m_keyed = false;  // the context starts over with the next call
        DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::SymmetricCipherImpl: %s failed", what);
        LogOpenSSLError("crypto::SymmetricCipherImpl");
        return kGeneralFailure;
    }

    int run(const Run& r)
    {
        // Catches use before SetKey, and also use after a SetKey that could not make a context.
        if (!m_key || !m_context)
            return kInvalidOperation;
        // The plain calls work only with a CBC key and the Aead calls only with a GCM key.
        if (r.gcm != m_gcm)
            return kNotSupported;
        if ((*m_key)->GetKeyLength() != kAesKeyLength)
            return kInvalidAlgorithm;
        // OpenSSL takes lengths as int. Leaving one block of headroom keeps the padded CBC total
        // within int too.
        if (r.length > INT_MAX - kBlock || r.aadLength > INT_MAX || r.ivLength > INT_MAX)
            return kInvalidSize;
        if ((!r.in && r.length) || !r.out || !r.iv || (r.aadLength && !r.aad))
            return kInvalidParameter;
        if (r.gcm ? (r.ivLength == 0 || !r.tag || r.tagLength == 0 || r.tagLength > kBlock) : r.ivLength != kBlock)
            return kInvalidParameter;
        // The whole result must fit: CBC encryption pads to the next block.
        const size_t needed = r.gcm || !r.encrypt ? r.length : (r.length / kBlock + 1) * kBlock;
        // For CBC encryption 15 bytes need (15 / 16 + 1) * 16 = 16, but 16 bytes need 32, as a
        // full block of padding is added. The other cases need no more than the input length.
        if (r.outLength < needed)
            return kBufferTooSmall;

        const SslFunctions& f = Ssl();
        const int enc = r.encrypt ? 1 : 0;
        // The key schedule is made once per key, not per packet: GCM runs
        // the forward cipher both ways, so its schedule serves both
        // directions; CBC decrypts with another schedule.
        const bool keyed = m_keyed && (r.gcm || r.encrypt == m_keyedForEncryption);
        // This first init selects the cipher without key or IV, because a GCM IV length has to be
        // set before the IV itself is passed. Zeroing m_ivLength forces that setting to be made
        // again, since a GCM IV is never empty here.
        if (!keyed) {
            m_keyed = false;
            const EVP_CIPHER* cipher = r.gcm ? f.p_EVP_aes_256_gcm() : f.p_EVP_aes_256_cbc();
            if (f.p_EVP_CipherInit_ex(m_context, cipher, nullptr, nullptr, nullptr, enc) != 1)
                return fail("EVP_CipherInit_ex[1]");
            m_ivLength = 0;
        }
        if (r.gcm && r.ivLength != m_ivLength) {
            if (f.p_EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_IVLEN, int(r.ivLength), nullptr) != 1)
                return fail("EVP_CTRL_GCM_SET_IVLEN");
            m_ivLength = r.ivLength;
        }
        // A null key keeps the schedule already in the context and loads only the new IV, which
        // also starts a new message.
        if (f.p_EVP_CipherInit_ex(m_context, nullptr, nullptr, keyed ? nullptr : (*m_key)->KeyData(), r.iv, enc) != 1)
            return fail("EVP_CipherInit_ex[2]");
        m_keyed = true;
        m_keyedForEncryption = r.encrypt;
        int written = 0;
        // A null output pointer marks the input as additional data, which is authenticated but not
        // encrypted. The call still stores a count in written, hence the reset before the payload.
        if (r.gcm && r.aadLength && f.p_EVP_CipherUpdate(m_context, nullptr, &written, r.aad, int(r.aadLength)) != 1)
            return fail("EVP_CipherUpdate[aad]");
        written = 0;
        if (r.length && f.p_EVP_CipherUpdate(m_context, r.out, &written, r.in, int(r.length)) != 1)
            return fail("EVP_CipherUpdate");
        size_t total = size_t(written);
        // The expected tag must be in place before the final call, which does the comparison.
        if (r.gcm && !r.encrypt &&
            f.p_EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_TAG, int(r.tagLength), r.tag) != 1)
            return fail("EVP_CTRL_GCM_SET_TAG");
        int last = 0;
        // CBC encryption writes its last padded block here, and CBC decryption checks and strips
        // the padding, so bad padding ends in the failure branch. GCM adds no bytes at this point.
        if (f.p_EVP_CipherFinal_ex(m_context, r.out + total, &last) != 1) {
            if (r.gcm && !r.encrypt) {
                m_keyed = false;
                DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::SymmetricCipherImpl: GCM tag mismatch");
                LogOpenSSLError("crypto::SymmetricCipherImpl");
                std::memset(r.out, 0, r.length);  // nothing unauthenticated is handed on
                return kIncorrectGcmTag;
            }
            return fail("EVP_CipherFinal_ex");
        }
        total += size_t(last);
        // The tag exists only once the final call has completed.
        if (r.gcm && r.encrypt &&
            f.p_EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_GET_TAG, int(r.tagLength), r.tag) != 1)
            return fail("EVP_CTRL_GCM_GET_TAG");
        r.outLength = total;
        return kNoError;
    }

    const SymmetricKey* m_key = nullptr;
    bool m_gcm = false;
    // The context holds the key's schedule, made for that direction.
    bool m_keyed = false;
    bool m_keyedForEncryption = false;
    // Compared on each GCM call, so packets with the same IV length skip the control call.
    size_t m_ivLength = 0;  // the GCM IV length set in the context
    EVP_CIPHER_CTX* m_context = nullptr;
    // Used as the context itself when the library offers no allocator, hence the alignment.
    alignas(16) unsigned char m_embedded[kEmbeddedContextSize];
};

}  // namespace

SymmetricCipher::SymmetricCipher()
{
    m_impl.emplace<SymmetricCipherImpl>();
}

}  // namespace crypto
}  // namespace zqsrv
