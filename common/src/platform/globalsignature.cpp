// SHA-512 RSA signature check of a component file against its signature
// file: a text header with the Base64 signature, then the signed part that
// begins with the image marker. The signature covers the signed part and at
// most the first 32 MiB of the file.
#include "orv/globalbase64.h"
#include "orv/globalcrypto.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "platform/opensslfunctions.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSignedFileLimit = 33554432;
constexpr int kSignatureChunk = 1000;
constexpr int kFileChunk = 16384;
// The header holds a few labelled text lines and one signature; the marker
// must begin within this many bytes, so a file without one is not kept in
// memory whatever its size.
constexpr int kLargestHeader = 65536;
const QByteArray kImageMarker("ZQIMAGE\0", 8);

// Releases what the check made, with the release functions when bound.
struct VerifyResources {
    RSA* rsa = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_MD_CTX* context = nullptr;
    FILE* keyFile = nullptr;
    int fd = -1;

    ~VerifyResources()
    {
        if (keyFile)
            std::fclose(keyFile);
        if (fd >= 0)
            ::close(fd);
        if (context && g_OpenSSL_fptr_EVP_MD_CTX_free)
            g_OpenSSL_fptr_EVP_MD_CTX_free(context);
        if (key && g_OpenSSL_fptr_EVP_PKEY_free)
            g_OpenSSL_fptr_EVP_PKEY_free(key);  // holds the RSA key once assigned
        if (rsa && g_OpenSSL_fptr_RSA_free)
            g_OpenSSL_fptr_RSA_free(rsa);
    }
};

int openForReading(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

ssize_t readSome(int fd, char* buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool digest(EVP_MD_CTX* context, const char* data, size_t length)
{
    if (length == 0)
        return true;
    if (g_OpenSSL_fptr_EVP_DigestUpdate(context, data, length) != 1) {
        ORV_LOG_ERROR(QStringLiteral("Failed to hash the data"));
        return false;
    }
    return true;
}

// The Base64 text after the first "Signature: " and before the line end
// that precedes the last "Fingerprint Length", decoded leniently.
QByteArray signatureFromHeader(const QByteArray& header)
{
    const QByteArray label("Signature: ");
    const int start = header.indexOf(label);
    const int end = header.lastIndexOf("Fingerprint Length");
    if (start < 0 || end < 0)
        return QByteArray();
    const int from = start + label.size();
    const int to = end - 1;
    if (to <= from)
        return QByteArray();
    QByteArray text;
    for (char c : header.mid(from, to - from)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            text += c;
    }
    size_t length = 0;
    const CGlobal::MallocBlock<unsigned char> bytes(
        CGlobal::base64Decode(text.constData(), size_t(text.size()), &length));
    if (!bytes)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bytes.get()), int(length));
}

}  // namespace

bool CGlobal::verifyHasSignature(const QString& fileToVerify, const QString& signaturePath,
                                 const QString& publicKeyPath, bool subjectPublicKeyInfo)
{
    ORV_LOG_INFO(QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                     .arg(fileToVerify, signaturePath));
    VerifyResources r;
    if (!g_OpenSSL_fptr_RSA_new) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL RSA_new function pointer is  NULL"));
        return false;
    }
    r.rsa = g_OpenSSL_fptr_RSA_new();
    if (!r.rsa) {
        ORV_LOG_ERROR(QStringLiteral("Unable to initialize RSA structure"));
        return false;
    }
    r.keyFile = std::fopen(QFile::encodeName(publicKeyPath).constData(), "rb");
    if (!r.keyFile) {
        ORV_LOG_ERROR(QStringLiteral("Unable to find VMO.rsa public key file"));
        return false;
    }
    const auto readKey =
        subjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!readKey) {
        ORV_LOG_ERROR(subjectPublicKeyInfo ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                                           : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"));
        return false;
    }
    // On a decoding failure the reader may free the object and clear the pointer.
    const RSA* readBack = readKey(r.keyFile, &r.rsa, nullptr, nullptr);
    std::fclose(r.keyFile);
    r.keyFile = nullptr;
    if (!readBack || !r.rsa) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the public key from %1").arg(publicKeyPath));
        return false;
    }

    if (!g_OpenSSL_fptr_EVP_PKEY_new) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL"));
        return false;
    }
    r.key = g_OpenSSL_fptr_EVP_PKEY_new();
    if (!r.key) {
        ORV_LOG_ERROR(QStringLiteral("Unable to initialize EVP_PKEY structure"));
        return false;
    }
    if (!g_OpenSSL_fptr_EVP_PKEY_assign) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL"));
        return false;
    }
    if (g_OpenSSL_fptr_EVP_PKEY_assign(r.key, EVP_PKEY_RSA, r.rsa) != 1) {
        ORV_LOG_ERROR(QStringLiteral("Unable to assign the RSA key"));
        return false;
    }
    r.rsa = nullptr;  // the key object owns it now

    if (!g_OpenSSL_fptr_EVP_MD_CTX_create) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL"));
        return false;
    }
    r.context = g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!r.context) {
        ORV_LOG_ERROR(QStringLiteral("Unable to initialize EVP context"));
        return false;
    }
    if (!g_OpenSSL_fptr_EVP_sha512) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL"));
        return false;
    }
    int rc;
    if (g_OpenSSL_fptr_EVP_DigestVerifyInit) {
        rc = g_OpenSSL_fptr_EVP_DigestVerifyInit(r.context, nullptr, g_OpenSSL_fptr_EVP_sha512(), nullptr, r.key);
    } else if (g_OpenSSL_fptr_EVP_DigestInit_ex) {
        rc = g_OpenSSL_fptr_EVP_DigestInit_ex(r.context, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    } else {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
        return false;
    }
    if (rc != 1) {
        ORV_LOG_ERROR(QStringLiteral("Verify init mdctx failed"));
        return false;
    }
    if (!g_OpenSSL_fptr_EVP_DigestUpdate) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL"));
        return false;
    }

    r.fd = openForReading(signaturePath);
    if (r.fd < 0) {
        ORV_LOG_ERROR(QStringLiteral("Error opening the hash signature file at %1").arg(signaturePath));
        return false;
    }
    // The header is kept until the marker shows up, even when the marker
    // straddles two chunks; the signed part goes to the digest as it comes.
    QByteArray header;
    bool markerFound = false;
    char chunk[kSignatureChunk];
    for (;;) {
        const ssize_t n = readSome(r.fd, chunk, sizeof chunk);
        if (n < 0) {
            ORV_LOG_ERROR(QStringLiteral("Error reading the hash signature file at %1").arg(signaturePath));
            return false;
        }
        if (n == 0)
            break;
        if (markerFound) {
            if (!digest(r.context, chunk, size_t(n)))
                return false;
            continue;
        }
        const int searchFrom = qMax(0, header.size() - (kImageMarker.size() - 1));
        header.append(chunk, int(n));
        const int at = header.indexOf(kImageMarker, searchFrom);
        if (at > kLargestHeader || (at < 0 && header.size() - kImageMarker.size() >= kLargestHeader)) {
            ORV_LOG_ERROR(QStringLiteral("No image marker in the first %1 bytes of the hash signature file at %2")
                              .arg(QString::number(kLargestHeader), signaturePath));
            return false;
        }
        if (at >= 0) {
            markerFound = true;
            if (!digest(r.context, header.constData() + at, size_t(header.size() - at)))
                return false;
            header.truncate(at);
        }
    }
    ::close(r.fd);
    r.fd = -1;

    r.fd = openForReading(fileToVerify);
    if (r.fd < 0) {
        ORV_LOG_ERROR(QStringLiteral("Error in opening %1").arg(fileToVerify));
        return false;
    }
    // Bytes past what the signature covers would go unchecked.
    struct stat status;
    bool longer = ::fstat(r.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > kSignedFileLimit;
    char buffer[kFileChunk];
    qint64 total = 0;
    while (!longer) {
        const qint64 room = kSignedFileLimit - total;
        if (room == 0) {
            char probe;
            longer = readSome(r.fd, &probe, 1) != 0;
            break;
        }
        const ssize_t n = readSome(r.fd, buffer, size_t(qMin<qint64>(room, kFileChunk)));
        if (n < 0) {
            ORV_LOG_ERROR(QStringLiteral("Error in reading %1").arg(fileToVerify));
            return false;
        }
        if (n == 0)
            break;
        if (!digest(r.context, buffer, size_t(n)))
            return false;
        total += n;
    }
    if (longer) {
        ORV_LOG_ERROR(QStringLiteral("File %1 is longer than the %2 bytes its signature covers")
                          .arg(fileToVerify, QString::number(kSignedFileLimit)));
        return false;
    }

    const QByteArray signature = signatureFromHeader(header);
    const auto sig = reinterpret_cast<const unsigned char*>(signature.constData());
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal) {
        if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(r.context, sig, size_t(signature.size())) != 1) {
            ORV_LOG_ERROR(QStringLiteral("EVP_DigestVerifyFinal failure"));
            return false;
        }
        return true;
    }
    if (g_OpenSSL_fptr_EVP_VerifyFinal) {
        if (g_OpenSSL_fptr_EVP_VerifyFinal(r.context, sig, unsigned(signature.size()), r.key) != 1) {
            ORV_LOG_ERROR(QStringLiteral("EVP_VerifyFinal failure"));
            return false;
        }
        return true;
    }
    ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
    return false;
}
