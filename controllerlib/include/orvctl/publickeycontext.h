// A certificate with its public key and, when imported, the private key.
#pragma once

#include "orvctl/crypto.h"
#include "orvctl/inplaceimpl.h"

#include <cstddef>
#include <cstdint>

struct x509_st;
struct evp_pkey_st;

namespace zqsrv {
namespace crypto {

// Formats of the import and export operations.
enum : int { kFormatDetect = 0, kFormatDer = 1, kFormatPem = 2 };

class PublicKeyContext
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void* data, size_t length, int format) = 0;
        // Named (stored) certificates: not on this platform (-4).
        virtual int ImportNamedCertificate(const char* name) = 0;
        // Smart-card credentials: not on this platform (-4).
        virtual int ImportSmartCard() = 0;
        // PKCS #12, DER only.
        virtual int ImportPFX(const void* data, size_t length, const char* password, int format) = 0;
        virtual int ImportPrivateKey(const void* data, size_t length, const char* password, int format) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t GetKeyType() const = 0;
        virtual void GetSignatureAlgorithm(uint32_t& kind, uint32_t& digest) const = 0;
        // DER only; length: capacity in, size out.
        virtual int ExportCertificate(unsigned char* buffer, size_t& length, int format) const = 0;
        virtual x509_st* GetCertificateHandle() const = 0;
        virtual evp_pkey_st* GetPrivateKeyHandle() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() const = 0;
        // RSA, PKCS #1 v1.5 padding; outLength: capacity in, size out.
        virtual int Encrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength) const = 0;
        virtual int Decrypt(const unsigned char* in, size_t length, unsigned char* out, size_t& outLength) const = 0;
        virtual size_t GetMaxOutputSize() const = 0;
        // RSA: PKCS #1 v1.5 with the digest type of code; EC: ECDSA over the digest.
        virtual int SignMsgDigest(uint32_t code, const unsigned char* digest, size_t length, unsigned char* out,
                                  size_t& outLength) const = 0;
        virtual int VerifyMsgDigest(uint32_t code, const unsigned char* digest, size_t length,
                                    const unsigned char* signature, size_t signatureLength) const = 0;
    };

    PublicKeyContext();

    ImplBase* operator->() const { return m_impl.get(); }
    ImplBase& operator*() const { return *m_impl.get(); }

private:
    InPlaceImpl<ImplBase, 96> m_impl;
};

}  // namespace crypto
}  // namespace zqsrv
