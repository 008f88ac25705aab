// Turning a caller's credential record into the library's processed copy.
#include "orvctl/credentials.h"

#include "orvctl/credentialmasking.h"
#include "orvctl/publickeycontext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zqsrv {
namespace {

using crypto::PublicKeyContext;

// Certificates, keys and PKCS #12 files are small; anything bigger is not one.
constexpr off_t kMaxCredentialFileSize = 1 << 20;

class FileBytes
{
public:
    ~FileBytes()
    {
        volatile unsigned char* p = m_bytes.data();
        for (size_t i = 0; i < m_bytes.size(); ++i)
            p[i] = 0;
    }
    // 0, or -13 when the file cannot be read whole.
    int load(const char* path)
    {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return crypto::kErrIo;
        struct stat st;
        int rc = crypto::kErrIo;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxCredentialFileSize) {
            m_bytes.resize(size_t(st.st_size));
            size_t done = 0;
            while (done < m_bytes.size()) {
                const ssize_t n = ::read(fd, m_bytes.data() + done, m_bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            if (done == m_bytes.size())
                rc = crypto::kOk;
        }
        ::close(fd);
        return rc;
    }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

char* copyString(const char* text)
{
    if (!text || !*text)
        return nullptr;
    char* copy = ::strdup(text);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

int importCertificate(PublicKeyContext& object, const CertificateFields& c)
{
    if (c.CertificateName)
        return object->ImportNamedCertificate(c.CertificateName);
    if (c.PfxFile) {
        FileBytes pfx;
        const int rc = pfx.load(c.PfxFile);
        return rc != crypto::kOk ? rc : object->ImportPFX(pfx.data(), pfx.size(), c.KeyPassword, crypto::kFormatDer);
    }
    if (c.PfxData && c.PfxLength)
        return object->ImportPFX(c.PfxData, size_t(c.PfxLength), c.KeyPassword, crypto::kFormatDer);
    if (c.CertificateFile && c.KeyFile) {
        FileBytes certificate, key;
        int rc = certificate.load(c.CertificateFile);
        if (rc == crypto::kOk)
            rc = key.load(c.KeyFile);
        if (rc == crypto::kOk)
            rc = object->ImportCertificate(certificate.data(), certificate.size(), crypto::kFormatDetect);
        return rc != crypto::kOk
                   ? rc
                   : object->ImportPrivateKey(key.data(), key.size(), c.KeyPassword, crypto::kFormatDetect);
    }
    if (c.CertificateData && c.CertificateLength && c.KeyData && c.KeyLength) {
        const int rc = object->ImportCertificate(c.CertificateData, size_t(c.CertificateLength), crypto::kFormatDetect);
        return rc != crypto::kOk
                   ? rc
                   : object->ImportPrivateKey(c.KeyData, size_t(c.KeyLength), c.KeyPassword, crypto::kFormatDetect);
    }
    return crypto::kErrInvalidParameter;
}

// Import results as the login sees them. A refused key size (-19) and an
// unreadable file (-13) keep their reason.
int mapImportResult(int rc)
{
    switch (rc) {
    case crypto::kOk:
    case crypto::kErrInvalidParameter:
    case crypto::kErrNotSupported:
    case crypto::kErrIo:
    case crypto::kErrBadAlgorithm:
        return rc;
    default:
        return crypto::kErrAccessDenied;
    }
}

}  // namespace

void InitCredentials(Credentials& record)
{
    std::memset(static_cast<void*>(&record), 0, sizeof record);
}

void FreeCredentials(Credentials& record)
{
    switch (record.CredentialType) {
    case kCredentialUserPassword:
    case kCredentialMaskedUserPassword:
        FreeCredentialString(const_cast<char*>(record.UserPassword.pszUserName));
        FreeCredentialString(const_cast<char*>(record.UserPassword.pszPassword));
        break;
    case kCredentialPublicKey:
        if (!record.PublicKey.Borrowed)
            delete record.PublicKey.Certificate;
        break;
    default:
        break;
    }
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        p[i] = 0;
}

int ProcessCredentials(const Credentials& input, Credentials& output)
{
    InitCredentials(output);
    switch (input.CredentialType) {
    case kCredentialDefault:
    case kCredentialNone:
        output.CredentialType = kCredentialNone;
        return crypto::kOk;
    case kCredentialSystemService:
    case kCredentialStored:
        output.CredentialType = input.CredentialType;
        return crypto::kErrNotSupported;
    case kCredentialUserPassword:
    case kCredentialMaskedUserPassword: {
        const UserPasswordFields& in = input.UserPassword;
        if (!in.pszUserName || !in.pszPassword)
            return crypto::kErrInvalidParameter;
        output.CredentialType = kCredentialMaskedUserPassword;
        // An empty text has no masked form: its field stays null.
        if (input.CredentialType == kCredentialUserPassword) {
            output.UserPassword.pszUserName = EncodeCredentialString(in.pszUserName);
            output.UserPassword.pszPassword = EncodeCredentialString(in.pszPassword);
            if ((*in.pszUserName && !output.UserPassword.pszUserName) ||
                (*in.pszPassword && !output.UserPassword.pszPassword)) {
                FreeCredentials(output);
                throw std::bad_alloc();
            }
        } else {
            output.UserPassword.pszUserName = copyString(in.pszUserName);
            try {
                output.UserPassword.pszPassword = copyString(in.pszPassword);
            } catch (...) {
                FreeCredentials(output);
                throw;
            }
        }
        return crypto::kOk;
    }
    case kCredentialCertificateFiles:
    case kCredentialSmartCard: {
        auto* object = new PublicKeyContext;
        output.CredentialType = kCredentialPublicKey;
        output.PublicKey.Certificate = object;
        const int rc = input.CredentialType == kCredentialSmartCard ? (*object)->ImportSmartCard()
                                                                    : importCertificate(*object, input.Certificate);
        const int mapped = input.CredentialType == kCredentialSmartCard
                               ? (rc == crypto::kOk || rc == crypto::kErrCanceled || rc == crypto::kErrNotSupported
                                      ? rc
                                      : crypto::kErrAccessDenied)
                               : mapImportResult(rc);
        if (mapped != crypto::kOk)
            FreeCredentials(output);
        return mapped;
    }
    case kCredentialPublicKey:
        output.CredentialType = kCredentialPublicKey;
        output.PublicKey.Certificate = input.PublicKey.Certificate;
        output.PublicKey.Borrowed = 1;
        return crypto::kOk;
    case kCredentialSessionToken:
        std::memcpy(static_cast<void*>(&output), &input, sizeof output);
        // A token that fills the record still ends in a zero.
        output.Token[sizeof output.Token - 1] = 0;
        if (output.TokenLength > std::strlen(output.Token))
            output.TokenLength = uint32_t(std::strlen(output.Token));
        return crypto::kOk;
    default:
        return crypto::kErrInvalidParameter;
    }
}

}  // namespace zqsrv
