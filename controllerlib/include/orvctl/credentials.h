// The 128-byte credential record every login takes its credentials from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqsrv {

namespace crypto {
class PublicKeyContext;
}

enum CredentialType : uint32_t {
    kCredentialDefault = 0,
    kCredentialNone = 1,
    kCredentialSystemService = 2,
    kCredentialStored = 3,
    kCredentialUserPassword = 4,
    kCredentialMaskedUserPassword = 5,
    kCredentialCertificateFiles = 6,
    kCredentialSmartCard = 7,
    kCredentialPublicKey = 8,
    kCredentialSessionToken = 9,
};

struct UserPasswordFields {
    const char* pszUserName;
    const char* pszPassword;
};

// The first applicable source is used: name, PKCS #12 file, PKCS #12 data,
// certificate and key files, certificate and key data.
struct CertificateFields {
    const char* CertificateName;
    const char* PfxFile;
    const char* CertificateFile;
    const char* KeyFile;
    const char* KeyPassword;
    const void* PfxData;
    uint64_t PfxLength;
    const void* CertificateData;
    uint64_t CertificateLength;
    const void* KeyData;
    uint64_t KeyLength;
};

struct PublicKeyFields {
    crypto::PublicKeyContext* Certificate;
    uint32_t Borrowed;  // 1: the record does not own the object
};

constexpr size_t kCredentialRecordSize = 128;
constexpr size_t kMaxTokenLength = kCredentialRecordSize - 8 - 1;

struct Credentials {
    uint32_t CredentialType;
    uint32_t TokenLength;  // kind 9
    union {
        UserPasswordFields UserPassword;  // kinds 4 and 5
        CertificateFields Certificate;  // kind 6
        PublicKeyFields PublicKey;  // kind 8
        char Token[kCredentialRecordSize - 8];  // kind 9, zero-terminated
    };
};
static_assert(sizeof(Credentials) == kCredentialRecordSize, "the credential record has 128 bytes");

// Zero-fills the record (kind 0).
void InitCredentials(Credentials& record);
// Zero-fills output and makes it the library's own copy of input: names and
// passwords masked, certificates loaded. A library error code; on failure
// output is empty or carries only its kind.
int ProcessCredentials(const Credentials& input, Credentials& output);
// Wipes and frees what a processed record owns, then zero-fills it.
void FreeCredentials(Credentials& record);

}  // namespace zqsrv
