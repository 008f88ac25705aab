// A symmetric key: its algorithm code and up to 32 key bytes, wiped on destruction.
#pragma once

#include "orvctl/crypto.h"
#include "orvctl/inplaceimpl.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {

class SymmetricKey
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        // Key length = code >> 19; above 32 bytes -19.
        virtual int SetAlgorithm(uint32_t code) = 0;
        virtual uint32_t GetAlgorithm() const = 0;
        virtual size_t GetKeyLength() const = 0;
        virtual int GenerateKey() = 0;
        // Key-length bytes in or out.
        virtual int SetKey(const unsigned char* bytes) = 0;
        virtual int GetKey(unsigned char* out) const = 0;
        virtual const unsigned char* KeyData() const = 0;
    };

    // Key bytes are zero unless clearKey is false.
    explicit SymmetricKey(uint32_t code = 0, bool clearKey = true);

    ImplBase* operator->() const { return m_impl.get(); }
    ImplBase& operator*() const { return *m_impl.get(); }

private:
    InPlaceImpl<ImplBase, 64> m_impl;
};

}  // namespace crypto
}  // namespace zqsrv
