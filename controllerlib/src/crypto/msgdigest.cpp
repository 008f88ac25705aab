/*
 * Computes a plain hash or an HMAC over data fed in pieces, through OpenSSL contexts. The
 * constructor picks the kind by whether a key is given, and records any failure in m_status
 * instead of throwing. Update and Finish return that status before they touch a context, so a
 * caller can skip the check after construction. Finish ends the object's use. Digest wraps the
 * whole sequence for data that is already in one piece.
 */
#include "orvctl/msgdigest.h"

#include "crypto/sslfunctions.h"
#include "orvctl/debuglog.h"

#include <climits>

namespace zqsrv {
namespace crypto {
namespace {

class MsgDigestImpl final : public MsgDigest::ImplBase
{
public:
    MsgDigestImpl(uint32_t code, const void* key, size_t keyLength)
    {
        if (!IsReady()) {
            m_status = kGeneralFailure;
            return;
        }
        const EVP_MD* md = GetDigest(code);
        // HMAC_Init_ex takes the key length as an int, so a longer key is refused before the cast
        // below could change it.
        if (!md || (key && keyLength > INT_MAX)) {
            m_status = kInvalidAlgorithm;
            return;
        }
        const SslFunctions& f = Ssl();
        // The pointer decides, not the length: a non-null key of length 0 still makes an HMAC. At
        // most one of the two contexts is ever created, and a non-null m_hmac later tells which.
        if (key) {
            m_hmac = NewHmacContext();
            if (!m_hmac || f.p_HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), md, nullptr) != 1) {
                LogOpenSSLError("crypto::MsgDigestImpl");
                m_status = kGeneralFailure;
                return;
            }
        } else {
            m_digest = NewDigestContext();
            if (!m_digest || f.p_EVP_DigestInit_ex(m_digest, md, nullptr) != 1) {
                LogOpenSSLError("crypto::MsgDigestImpl");
                m_status = kGeneralFailure;
                return;
            }
        }
        // Known only once set-up has succeeded; after a failed construction GetSize returns 0.
        m_size = static_cast<size_t>(f.p_EVP_MD_size(md));
        m_status = kNoError;
    }
    ~MsgDigestImpl() override
    {
        FreeHmacContext(m_hmac);
        FreeDigestContext(m_digest);
    }

    size_t GetSize() const override { return m_size; }

    int Update(const void* data, size_t length) override
    {
        if (m_status != kNoError)
            return m_status;
        const SslFunctions& f = Ssl();
        const int ok = m_hmac ? f.p_HMAC_Update(m_hmac, static_cast<const unsigned char*>(data), length)
                              : f.p_EVP_DigestUpdate(m_digest, data, length);
        if (ok != 1) {
            LogOpenSSLError("crypto::MsgDigestImpl::Update");
            return kGeneralFailure;
        }
        return kNoError;
    }

    int Finish(unsigned char* out, size_t capacity) override
    {
        if (m_status != kNoError)
            return m_status;
        // Checked before the context is finalised, so the caller can repeat the call with a larger
        // buffer and lose nothing. SHA-384 needs 48 bytes.
        if (capacity < m_size) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)",
                              static_cast<unsigned long>(capacity), static_cast<unsigned long>(m_size));
            return kBufferTooSmall;
        }
        const SslFunctions& f = Ssl();
        unsigned int written = 0;
        const int ok = m_hmac ? f.p_HMAC_Final(m_hmac, out, &written) : f.p_EVP_DigestFinal_ex(m_digest, out, &written);
        // A finished context takes no more data.
        m_status = kInvalidOperation;
        if (ok != 1) {
            LogOpenSSLError("crypto::MsgDigestImpl::Finish");
            return kGeneralFailure;
        }
        return kNoError;
    }

private:
    EVP_MD_CTX* m_digest = nullptr;
    HMAC_CTX* m_hmac = nullptr;
    size_t m_size = 0;
    int m_status = kGeneralFailure;
};

}  // namespace

MsgDigest::MsgDigest(uint32_t code, const void* key, size_t keyLength)
{
    m_impl.emplace<MsgDigestImpl>(code, key, keyLength);
}

// A null key gives a plain hash, any other an HMAC. A construction failure comes out through
// Update's result.
int Digest(uint32_t code, const void* data, size_t length, unsigned char* out, size_t capacity, const void* key,
           size_t keyLength)
{
    if (!IsReady())
        return kGeneralFailure;
    MsgDigest digest(code, key, keyLength);
    const int rc = digest->Update(data, length);
    return rc != kNoError ? rc : digest->Finish(out, capacity);
}

}  // namespace crypto
}  // namespace zqsrv
