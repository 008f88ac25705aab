/*
 * Runs one elliptic-curve Diffie-Hellman agreement on P-384 through the OpenSSL functions that
 * Ssl() supplies. The calls build on each other: choose the curve, generate the own key and take
 * in the peer's point in either order, compute the secret, then derive the session key from it. A
 * step called before its inputs exist returns kInvalidOperation. The own key and the peer's point
 * can each be set only once, so a new agreement needs a new object. The raw secret stays inside
 * the object and is wiped with it.
 */
#include "orvctl/ecdh.h"

#include "crypto/sslfunctions.h"
#include "orvctl/debuglog.h"
#include "orvctl/memory.h"
#include "orvctl/symmetrickey.h"

#include <cstring>

namespace zqsrv {
namespace crypto {
namespace {

constexpr int kNidSecp384r1 = 715;
constexpr size_t kMaxSecret = 128;
constexpr size_t kMaxPublicKey = 129;

class ECDHImpl final : public ECDH::ImplBase
{
public:
    ~ECDHImpl() override
    {
        SecureZero(m_secret, sizeof m_secret);
        const SslFunctions& f = Ssl();
        if (m_peerPoint)
            f.p_EC_POINT_free(m_peerPoint);
        if (m_peerKey)
            f.p_EC_KEY_free(m_peerKey);
        if (m_key)
            f.p_EC_KEY_free(m_key);
    }

    int SetCurve(uint32_t code) override
    {
        // Just one curve is accepted. Until this has succeeded m_nid is 0, which blocks both
        // GenerateKey and SetPeerPublicKey.
        if (code != kAlgEcdhP384)
            return kGeneralFailure;
        m_nid = kNidSecp384r1;
        return kNoError;
    }

    int GenerateKey() override
    {
        if (!m_nid || m_key)
            return kInvalidOperation;
        if (!IsReady())
            return kGeneralFailure;
        const SslFunctions& f = Ssl();
        EC_KEY* key = f.p_EC_KEY_new_by_curve_name(m_nid);
        if (!key || f.p_EC_KEY_generate_key(key) != 1) {
            LogOpenSSLError("crypto::ECDHImpl::GenerateKey");
            if (key)
                f.p_EC_KEY_free(key);
            return kGeneralFailure;
        }
        // Stored only after generation succeeded, so a failed call leaves the object ready for
        // another try.
        m_key = key;
        return kNoError;
    }

    size_t GetMaxPublicKeySize() const override { return kMaxPublicKey; }

    // On entry length is the buffer's capacity, on success the size written. A null or short
    // buffer gets kBufferTooSmall with the needed size in length. An uncompressed P-384 point
    // takes 1 + 2 * 48 = 97 bytes, within the 129 that GetMaxPublicKeySize reports.
    int GetPublicKey(unsigned char* buffer, size_t& length) const override
    {
        if (!m_key)
            return kInvalidOperation;
        const SslFunctions& f = Ssl();
        const EC_GROUP* group = f.p_EC_KEY_get0_group(m_key);
        const EC_POINT* point = f.p_EC_KEY_get0_public_key(m_key);
        const size_t size = f.p_EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
        if (size == 0)
            return kGeneralFailure;
        if (!buffer || size > length) {
            length = size;
            return kBufferTooSmall;
        }
        if (f.p_EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, buffer, length, nullptr) != size)
            return kGeneralFailure;
        length = size;
        return kNoError;
    }

    int SetPeerPublicKey(const unsigned char* data, size_t length) override
    {
        if (!m_nid || m_peerPoint)
            return kInvalidOperation;
        if (!IsReady() || !data || length == 0)
            return kGeneralFailure;
        const SslFunctions& f = Ssl();
        // Kept when decoding fails, so a second attempt with other bytes reuses it.
        if (!m_peerKey)
            m_peerKey = f.p_EC_KEY_new_by_curve_name(m_nid);
        if (!m_peerKey)
            return kGeneralFailure;
        const EC_GROUP* group = f.p_EC_KEY_get0_group(m_peerKey);
        EC_POINT* point = f.p_EC_POINT_new(group);
        // Decoding checks that the point lies on the curve.
        if (!point || f.p_EC_POINT_oct2point(group, point, data, length, nullptr) != 1) {
            LogOpenSSLError("crypto::ECDHImpl::SetPeerPublicKey");
            if (point)
                f.p_EC_POINT_free(point);
            return kGeneralFailure;
        }
        // Only a point that decoded is stored; this is what lets ComputeSharedSecret run.
        m_peerPoint = point;
        return kNoError;
    }

    int ComputeSharedSecret() override
    {
        if (!m_key || !m_peerPoint)
            return kInvalidOperation;
        const SslFunctions& f = Ssl();
        // The field size in bytes, rounded up: for P-384 (384 + 7) / 8 = 48.
        const size_t size = (size_t(f.p_EC_GROUP_get_degree(f.p_EC_KEY_get0_group(m_key))) + 7) / 8;
        if (size > kMaxSecret) {
            m_secretLength = 0;
            return kGeneralFailure;
        }
        // With no derivation function passed, OpenSSL writes the shared point's x coordinate
        // itself; the hashing is left to DeriveSessionKey.
        const int written = f.p_ECDH_compute_key(m_secret, size, m_peerPoint, m_key, nullptr);
        if (written <= 0) {
            LogOpenSSLError("crypto::ECDHImpl::ComputeSharedSecret");
            // A zero length marks the secret as absent, so DeriveSessionKey cannot go on with an
            // unfinished one.
            m_secretLength = 0;
            return kGeneralFailure;
        }
        m_secretLength = size_t(written);
        return kNoError;
    }

    int DeriveSessionKey(uint32_t selector, SymmetricKey& key) override
    {
        if (m_secretLength == 0)
            return kInvalidOperation;
        unsigned char derived[32];
        // The target key's own length sets how much is derived. With kDeriveSessionKey it has to
        // be 32, or DeriveKey returns kInvalidSize.
        const size_t length = key->GetKeyLength();
        int rc = DeriveKeyBySelector(selector, m_secret, m_secretLength, derived, length);
        if (rc == kNoError)
            rc = key->SetKey(derived);
        // Wiped on failure too, since key bytes may already be there when SetKey refuses them.
        SecureZero(derived, sizeof derived);
        return rc;
    }

private:
    EC_KEY* m_key = nullptr;
    EC_KEY* m_peerKey = nullptr;  // gives the curve's group for decoding the peer's point
    EC_POINT* m_peerPoint = nullptr;
    int m_nid = 0;
    unsigned char m_secret[kMaxSecret] = {};
    size_t m_secretLength = 0;
};

}  // namespace

ECDH::ECDH()
{
    m_impl.emplace<ECDHImpl>();
}

}  // namespace crypto
}  // namespace zqsrv
