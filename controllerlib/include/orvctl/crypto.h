// The library's cryptography: algorithm codes and the free functions of the
// crypto module, whose results are the library's error codes (errors.h). The
// objects are in ecdh.h, msgdigest.h, publickeycontext.h, symmetriccipher.h
// and symmetrickey.h.
#pragma once

#include "orvctl/errors.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {

// Algorithm codes: bits 0-7 the kind, 8-15 the variant, 19 and up the size in bytes.
enum : uint32_t {
    kAlgSha1 = 0xA00002,
    kAlgHmacSha1 = 0xA00102,
    kAlgSha256 = 0x1000002,
    kAlgHmacSha256 = 0x1000102,
    kAlgSha384 = 0x1800002,
    kAlgHmacSha384 = 0x1800102,
    kAlgSha512 = 0x2000002,
    kAlgHmacSha512 = 0x2000102,
    kAlgMd5 = 0x800001,  // only ever reported as a certificate's signature digest
    kAlgAes256Cbc = 0x1000103,
    kAlgAes256Gcm = 0x1000203,
    kAlgRsa1024 = 0x4000004,  // named, never accepted: below 2048 bits
    kAlgRsa2048 = 0x8000004,
    kAlgRsa4096 = 0x10000004,
    kAlgEcP384 = 0x1808005,
    kAlgEcdhP384 = 0x1808006,
};

constexpr uint32_t AlgorithmKind(uint32_t code)
{
    return code & 0xFF;
}
constexpr uint32_t AlgorithmVariant(uint32_t code)
{
    return (code >> 8) & 0xFF;
}
constexpr uint32_t AlgorithmSize(uint32_t code)
{
    return code >> 19;
}

// Kinds of GetKeyType() and of GetSignatureAlgorithm().
enum : uint32_t { kKeyKindRsa = 4, kKeyKindEc = 5, kSignatureKindEcdsa = 7, kSignatureKindRsaPss = 260 };

// Key-derivation selectors of DeriveKeyBySelector.
enum : uint32_t { kDeriveCopy = 264, kDeriveSessionKey = 520 };

// 0 when the module is ready (the crypto library is loaded), else -1. Any
// thread, any number of times; only the first call loads, and a failed load
// is final for the process.
int Initialize();

// One-shot digest, or HMAC when a key is given.
int Digest(uint32_t code, const void* data, size_t length, unsigned char* out, size_t capacity,
           const void* key = nullptr, size_t keyLength = 0);

// Random bytes from the loaded library.
int RandomBytes(void* buffer, size_t length);

// Session key from the shared secret and the derivation message; outLength must be 32.
int DeriveKey(const unsigned char* secret, size_t length, unsigned char* out, size_t outLength);

// Zeroes out, then: kDeriveCopy copies the secret, kDeriveSessionKey runs DeriveKey.
int DeriveKeyBySelector(uint32_t selector, const unsigned char* secret, size_t length, unsigned char* out,
                        size_t outLength);

}  // namespace crypto
}  // namespace zqsrv
