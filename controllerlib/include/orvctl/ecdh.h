// Elliptic-curve Diffie-Hellman on P-384: own key pair, peer point, shared secret.
#pragma once

#include "orvctl/crypto.h"
#include "orvctl/inplaceimpl.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {

class SymmetricKey;

class ECDH
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(uint32_t code) = 0;
        virtual int GenerateKey() = 0;
        virtual size_t GetMaxPublicKeySize() const = 0;
        // Uncompressed point; length: capacity in, point size out.
        virtual int GetPublicKey(unsigned char* buffer, size_t& length) const = 0;
        virtual int SetPeerPublicKey(const unsigned char* data, size_t length) = 0;
        virtual int ComputeSharedSecret() = 0;
        // Fills the key (its own length) by the selector of DeriveKeyBySelector.
        virtual int DeriveSessionKey(uint32_t selector, SymmetricKey& key) = 0;
    };

    ECDH();

    ImplBase* operator->() const { return m_impl.get(); }
    ImplBase& operator*() const { return *m_impl.get(); }

private:
    InPlaceImpl<ImplBase, 192> m_impl;
};

}  // namespace crypto
}  // namespace zqsrv
