// A running digest, or an HMAC when made with a key.
#pragma once

#include "orvctl/crypto.h"
#include "orvctl/inplaceimpl.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {

class MsgDigest
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        // Digest length in bytes, 0 when the object could not be made.
        virtual size_t GetSize() const = 0;
        virtual int Update(const void* data, size_t length) = 0;
        virtual int Finish(unsigned char* out, size_t capacity) = 0;
    };

    // SHA-1/256/384/512 codes; a key makes the variant HMAC.
    explicit MsgDigest(uint32_t code, const void* key = nullptr, size_t keyLength = 0);

    ImplBase* operator->() const { return m_impl.get(); }
    ImplBase& operator*() const { return *m_impl.get(); }

private:
    InPlaceImpl<ImplBase, 64> m_impl;
};

}  // namespace crypto
}  // namespace zqsrv
