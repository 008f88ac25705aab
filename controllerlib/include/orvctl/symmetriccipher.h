// AES-256 in CBC mode (block padding) or GCM mode, chosen by the bound key.
#pragma once

#include "orvctl/crypto.h"
#include "orvctl/inplaceimpl.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {

class SymmetricKey;

class SymmetricCipher
{
public:
    // outLength: the output capacity in, the bytes written out. The capacity
    // must hold the whole result (CBC encryption adds up to one block).
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        // The key must outlive the cipher. The cipher keeps the key's
        // schedule from one call to the next: set a key again after its bytes change.
        virtual int SetKey(const SymmetricKey& key) = 0;
        virtual int Encrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                            const unsigned char* iv, size_t ivLength) = 0;
        virtual int EncryptAead(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                                const unsigned char* iv, size_t ivLength, unsigned char* tag, size_t tagLength,
                                const unsigned char* aad, size_t aadLength) = 0;
        virtual int Decrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                            const unsigned char* iv, size_t ivLength) = 0;
        // The tag is verified: -21 when it does not match.
        virtual int DecryptAead(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength,
                                const unsigned char* iv, size_t ivLength, const unsigned char* tag, size_t tagLength,
                                const unsigned char* aad, size_t aadLength) = 0;
    };

    SymmetricCipher();

    ImplBase* operator->() const { return m_impl.get(); }
    ImplBase& operator*() const { return *m_impl.get(); }

private:
    InPlaceImpl<ImplBase, 448> m_impl;
};

}  // namespace crypto
}  // namespace zqsrv
