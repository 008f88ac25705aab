// Turning a caller's credential record into the library's processed copy.
#include "orvctl/credentials.h"

#include "orvctl/credentialmasking.h"
#include "orvctl/publickeycontext.h"

#include "orvctl/filedata.h"
#include "orvctl/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zqsrv {
namespace {

using crypto::PublicKeyContext;

// Certificates, keys and PKCS #12 files are small; anything bigger is not one.
constexpr uint64_t kMaxCredentialFileSize = 1 << 20;

// A credential file read whole; its bytes are wiped when it goes.
class CredentialFile
{
public:
    CredentialFile() = default;
    ~CredentialFile() { SecureZero(m_file.Buffer.Data, m_file.Buffer.Length); }
    CredentialFile(const CredentialFile&) = delete;
    CredentialFile& operator=(const CredentialFile&) = delete;
    // 0, or -13 when the file cannot be read whole or is too big to be one.
    int load(const char* path)
    {
        const bool loaded = m_file.Load(path);
        // The size is tested after the read, and a file of exactly 1,048,576 bytes still passes.
        // One byte more gives the same kIoError as an unreadable file.
        return loaded && m_file.Buffer.Length <= kMaxCredentialFileSize ? kNoError : kIoError;
    }
    const unsigned char* data() const { return m_file.Buffer.Data; }
    size_t size() const { return size_t(m_file.Buffer.Length); }

private:
    FileData m_file;
};

// Null and empty text both give null, so a login that arrives already masked ends up with the same
// empty fields as one masked here.
char* copyString(const char* text)
{
    if (!text || !*text)
        return nullptr;
    return StrDup(text);
}

// Takes the first source that is filled in, in the order below, and ignores the later ones. A
// source of two parts counts only when both are there: a CertificateFile without a KeyFile falls
// through to the in-memory pair, and if that is incomplete too the result is kInvalidParameter.
int importCertificate(PublicKeyContext& object, const CertificateFields& c)
{
    if (c.CertificateName)
        return object->ImportNamedCertificate(c.CertificateName);
    if (c.PfxFile) {
        CredentialFile pfx;
        const int rc = pfx.load(c.PfxFile);
        return rc != kNoError ? rc : object->ImportPFX(pfx.data(), pfx.size(), c.KeyPassword, crypto::kFormatDer);
    }
    if (c.PfxData && c.PfxLength)
        return object->ImportPFX(c.PfxData, size_t(c.PfxLength), c.KeyPassword, crypto::kFormatDer);
    if (c.CertificateFile && c.KeyFile) {
        CredentialFile certificate, key;
        // Both files are read before the object is touched, so an unreadable key file gives
        // kIoError with no certificate imported. The certificate must go in first, because
        // ImportPrivateKey refuses to run until a public key is there to match.
        int rc = certificate.load(c.CertificateFile);
        if (rc == kNoError)
            rc = key.load(c.KeyFile);
        if (rc == kNoError)
            rc = object->ImportCertificate(certificate.data(), certificate.size(), crypto::kFormatDetect);
        return rc != kNoError ? rc
                              : object->ImportPrivateKey(key.data(), key.size(), c.KeyPassword, crypto::kFormatDetect);
    }
    if (c.CertificateData && c.CertificateLength && c.KeyData && c.KeyLength) {
        const int rc = object->ImportCertificate(c.CertificateData, size_t(c.CertificateLength), crypto::kFormatDetect);
        return rc != kNoError
                   ? rc
                   : object->ImportPrivateKey(c.KeyData, size_t(c.KeyLength), c.KeyPassword, crypto::kFormatDetect);
    }
    return kInvalidParameter;
}

// Import results as the login sees them. A refused key size (-19) and an
// unreadable file (-13) keep their reason.
int mapImportResult(int rc)
{
    switch (rc) {
    case kNoError:
    case kInvalidParameter:
    case kNotSupported:
    case kIoError:
    case kInvalidAlgorithm:
        return rc;
    // A damaged file and a wrong pass phrase both come back as kInvalidDataFormat, and the login
    // sees them as kAccessDenied.
    default:
        return kAccessDenied;
    }
}

}  // namespace

void InitCredentials(Credentials& record)
{
    // Overwrites without releasing anything: a record that already owns strings or a key object
    // has to go through FreeCredentials first.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
}

// CredentialType decides which fields are released, so code that fills a record must set the type
// before anything can fail.
void FreeCredentials(Credentials& record)
{
    switch (record.CredentialType) {
    case kCredentialUserPassword:
    case kCredentialMaskedUserPassword:
        WipeString(const_cast<char*>(record.UserPassword.pszUserName));
        WipeString(const_cast<char*>(record.UserPassword.pszPassword));
        break;
    case kCredentialPublicKey:
        // A borrowed object belongs to whoever supplied the input record and must survive this
        // call.
        if (!record.PublicKey.Borrowed)
            delete record.PublicKey.Certificate;
        break;
    default:
        break;
    }
    // Clears a session token as well, and leaves no stale pointer behind in the record.
    SecureZero(&record, sizeof record);
}

// The output is cleared before the input is read, so the two must be different records and the
// output must own nothing on entry. After success the caller releases the output with
// FreeCredentials.
int ProcessCredentials(const Credentials& input, Credentials& output)
{
    InitCredentials(output);
    switch (input.CredentialType) {
    case kCredentialDefault:
    case kCredentialNone:
        output.CredentialType = kCredentialNone;
        return kNoError;
    case kCredentialSystemService:
    case kCredentialStored:
        output.CredentialType = input.CredentialType;
        return kNotSupported;
    case kCredentialUserPassword:
    case kCredentialMaskedUserPassword: {
        const UserPasswordFields& in = input.UserPassword;
        if (!in.pszUserName || !in.pszPassword)
            return kInvalidParameter;
        // Set before the strings are made, so that FreeCredentials finds the right fields on the
        // failure paths below.
        output.CredentialType = kCredentialMaskedUserPassword;
        // An empty text has no masked form: its field stays null.
        if (input.CredentialType == kCredentialUserPassword) {
            output.UserPassword.pszUserName = EncodeCredentialString(in.pszUserName);
            output.UserPassword.pszPassword = EncodeCredentialString(in.pszPassword);
            // Null is a failure only when the source text was not empty. One of the two strings
            // may already have been made, so the record is cleaned up before the throw.
            if ((*in.pszUserName && !output.UserPassword.pszUserName) ||
                (*in.pszPassword && !output.UserPassword.pszPassword)) {
                FreeCredentials(output);
                throw std::bad_alloc();
            }
        } else {
            output.UserPassword.pszUserName = copyString(in.pszUserName);
            // If the second copy throws, the first is already in the record and would be lost
            // without this cleanup.
            try {
                output.UserPassword.pszPassword = copyString(in.pszPassword);
            } catch (...) {
                FreeCredentials(output);
                throw;
            }
        }
        return kNoError;
    }
    case kCredentialCertificateFiles:
    case kCredentialSmartCard: {
        auto* object = new PublicKeyContext;
        output.CredentialType = kCredentialPublicKey;
        // Stored in the output before the import, so a single FreeCredentials call deletes the
        // object, with whatever it had imported, on failure. Borrowed is still 0 from
        // InitCredentials, which marks the object as owned.
        output.PublicKey.Certificate = object;
        const int rc = input.CredentialType == kCredentialSmartCard ? (*object)->ImportSmartCard()
                                                                    : importCertificate(*object, input.Certificate);
        // Only the smart card path passes kCanceled on; mapImportResult would turn it into
        // kAccessDenied.
        const int mapped = input.CredentialType == kCredentialSmartCard
                               ? (rc == kNoError || rc == kCanceled || rc == kNotSupported ? rc : kAccessDenied)
                               : mapImportResult(rc);
        if (mapped != kNoError)
            FreeCredentials(output);
        return mapped;
    }
    case kCredentialPublicKey:
        output.CredentialType = kCredentialPublicKey;
        output.PublicKey.Certificate = input.PublicKey.Certificate;
        // Only the pointer is taken over, so the input's object has to outlive this record.
        output.PublicKey.Borrowed = 1;
        return kNoError;
    case kCredentialSessionToken:
        std::memcpy(static_cast<void*>(&output), &input, sizeof output);
        // A token that fills the record still ends in a zero.
        output.Token[sizeof output.Token - 1] = 0;
        // The length is only ever lowered: a length of 10 with the text "abc" becomes 3, while a
        // length of 2 stays 2.
        if (output.TokenLength > std::strlen(output.Token))
            output.TokenLength = uint32_t(std::strlen(output.Token));
        return kNoError;
    default:
        return kInvalidParameter;
    }
}

}  // namespace zqsrv
