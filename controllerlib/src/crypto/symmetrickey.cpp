/*
 * Holds one symmetric key of up to 32 bytes in a fixed buffer, along with the algorithm code that
 * sets its length. Generating, setting and reading the key all use that length, so the algorithm
 * has to be chosen first.
 */
#include "orvctl/symmetrickey.h"

#include "orvctl/memory.h"

#include <cstring>

namespace zqsrv {
namespace crypto {
namespace {

constexpr size_t kMaxKeyLength = 32;

class SymmetricKeyImpl final : public SymmetricKey::ImplBase
{
public:
    SymmetricKeyImpl(uint32_t code, bool clearKey)
    {
        // Without clearing, the bytes stay indeterminate until GenerateKey or SetKey fills them.
        if (clearKey)
            std::memset(m_key, 0, sizeof m_key);
        // A rejected code is not reported here; it shows as algorithm 0 and length 0.
        SetAlgorithm(code);
    }
    ~SymmetricKeyImpl() override { SecureZero(m_key, sizeof m_key); }

    int SetAlgorithm(uint32_t code) override
    {
        // A size past the key buffer would make every copy run over it.
        if (AlgorithmSize(code) > kMaxKeyLength) {
            m_code = 0;
            m_length = 0;
            return kInvalidAlgorithm;
        }
        m_code = code;
        m_length = static_cast<uint8_t>(AlgorithmSize(code));
        return kNoError;
    }
    uint32_t GetAlgorithm() const override { return m_code; }
    size_t GetKeyLength() const override { return m_length; }
    int GenerateKey() override { return RandomBytes(m_key, m_length); }
    int SetKey(const unsigned char* bytes) override
    {
        if (!bytes)
            return kInvalidParameter;
        // The caller must supply at least m_length bytes; with length 0 nothing is copied and the
        // call still succeeds.
        std::memcpy(m_key, bytes, m_length);
        return kNoError;
    }
    int GetKey(unsigned char* out) const override
    {
        if (!out)
            return kInvalidParameter;
        std::memcpy(out, m_key, m_length);
        return kNoError;
    }
    // Points into this object, so it is valid only while the key lives.
    const unsigned char* KeyData() const override { return m_key; }

private:
    uint32_t m_code = 0;
    uint8_t m_length = 0;
    unsigned char m_key[kMaxKeyLength];
};

}  // namespace

SymmetricKey::SymmetricKey(uint32_t code, bool clearKey)
{
    m_impl.emplace<SymmetricKeyImpl>(code, clearKey);
}

}  // namespace crypto
}  // namespace zqsrv
