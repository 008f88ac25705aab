// The session key from a key agreement's shared secret.
#include "orvctl/crypto.h"
#include "orvctl/memory.h"
#include "orvctl/securitynames.h"

#include <algorithm>
#include <cstring>

namespace {

// 01 000000 | label | 00 | context | 00 | 02 0000
constexpr size_t kMessageLength = 31;

// With the label at 4 to 11 and the context at 13 to 26, the zeros at 12 and 27 come from the
// memset, as do the two bytes after the 0x02 at 28.
void derivationMessage(unsigned char* message)
{
    std::memset(message, 0, kMessageLength);
    message[0] = 0x01;
    // Bytes, not strings: the message holds no terminators of its own.
    std::copy_n(zqsrv::kKeyDerivationLabel, 8, message + 4);
    std::copy_n(zqsrv::kKeyDerivationContext, 14, message + 13);
    message[28] = 0x02;
}

}  // namespace

// Hashes the secret with SHA-384, uses that as the HMAC-SHA-512 key over the fixed message, and
// returns the first 32 of the 64 result bytes. The output is written only on success.
int zqsrv::crypto::DeriveKey(const unsigned char* secret, size_t length, unsigned char* out, size_t outLength)
{
    if (outLength != 32)
        return kInvalidSize;
    if (!secret || !out)
        return kInvalidParameter;
    // The digest fills 48 bytes and the other 16 stay zero.
    unsigned char hmacKey[64] = {};
    unsigned char message[kMessageLength];
    unsigned char full[64];
    derivationMessage(message);
    int rc = Digest(kAlgSha384, secret, length, hmacKey, 48);
    if (rc == kNoError)
        rc = Digest(kAlgHmacSha512, message, sizeof message, full, sizeof full, hmacKey, sizeof hmacKey);
    if (rc == kNoError)
        std::memcpy(out, full, outLength);
    zqsrv::SecureZero(hmacKey, sizeof hmacKey);
    zqsrv::SecureZero(full, sizeof full);
    return rc;
}

int zqsrv::crypto::DeriveKeyBySelector(uint32_t selector, const unsigned char* secret, size_t length,
                                       unsigned char* out, size_t outLength)
{
    if (!out)
        return kInvalidParameter;
    // Cleared first, so a failed derivation leaves zeros instead of old key bytes.
    std::memset(out, 0, outLength);
    switch (selector) {
    case kDeriveCopy:
        if (!secret)
            return kInvalidParameter;
        // A 48-byte secret gives its first 32 bytes to a 32-byte key; a 16-byte secret leaves the
        // last 16 bytes zero.
        std::memcpy(out, secret, std::min(outLength, length));
        return kNoError;
    case kDeriveSessionKey:
        return DeriveKey(secret, length, out, outLength);
    default:
        return kInvalidAlgorithm;
    }
}
