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

// A regular file only, judged on the open descriptor: a pipe or a device
// in its place would hang the check or never end.
int openForReading(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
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

bool fail(const QString& message)
{
    ORV_LOG_ERROR(message);
    return false;
}

// The RSA public key from the key file, in either PEM form.
bool readPublicKey(VerifyResources& r, const QString& publicKeyPath, bool subjectPublicKeyInfo)
{
    if (!g_OpenSSL_fptr_RSA_new)
        return fail(QStringLiteral("OpenSSL RSA_new function pointer is  NULL"));
    r.rsa = g_OpenSSL_fptr_RSA_new();
    if (!r.rsa)
        return fail(QStringLiteral("Unable to initialize RSA structure"));
    r.keyFile = std::fopen(QFile::encodeName(publicKeyPath).constData(), "rb");
    if (!r.keyFile)
        return fail(QStringLiteral("Unable to find VMO.rsa public key file"));
    const auto readKey =
        subjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!readKey)
        return fail(subjectPublicKeyInfo ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                                         : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"));
    // On a decoding failure the reader may free the object and clear the pointer.
    const RSA* readBack = readKey(r.keyFile, &r.rsa, nullptr, nullptr);
    std::fclose(r.keyFile);
    r.keyFile = nullptr;
    if (!readBack || !r.rsa)
        return fail(QStringLiteral("Unable to read the public key from %1").arg(publicKeyPath));
    return true;
}

// Hands the RSA key to a key object, which the verification takes.
bool wrapPublicKey(VerifyResources& r)
{
    if (!g_OpenSSL_fptr_EVP_PKEY_new)
        return fail(QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL"));
    r.key = g_OpenSSL_fptr_EVP_PKEY_new();
    if (!r.key)
        return fail(QStringLiteral("Unable to initialize EVP_PKEY structure"));
    if (!g_OpenSSL_fptr_EVP_PKEY_assign)
        return fail(QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL"));
    if (g_OpenSSL_fptr_EVP_PKEY_assign(r.key, EVP_PKEY_RSA, r.rsa) != 1)
        return fail(QStringLiteral("Unable to assign the RSA key"));
    r.rsa = nullptr;  // the key object owns it now
    return true;
}

// A SHA-512 context, a verifying one when the library has it and a plain
// digest otherwise.
bool startDigest(VerifyResources& r)
{
    if (!g_OpenSSL_fptr_EVP_MD_CTX_create)
        return fail(QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL"));
    r.context = g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!r.context)
        return fail(QStringLiteral("Unable to initialize EVP context"));
    if (!g_OpenSSL_fptr_EVP_sha512)
        return fail(QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL"));
    int rc;
    if (g_OpenSSL_fptr_EVP_DigestVerifyInit)
        rc = g_OpenSSL_fptr_EVP_DigestVerifyInit(r.context, nullptr, g_OpenSSL_fptr_EVP_sha512(), nullptr, r.key);
    else if (g_OpenSSL_fptr_EVP_DigestInit_ex)
        rc = g_OpenSSL_fptr_EVP_DigestInit_ex(r.context, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    else
        return fail(QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
    if (rc != 1)
        return fail(QStringLiteral("Verify init mdctx failed"));
    if (!g_OpenSSL_fptr_EVP_DigestUpdate)
        return fail(QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL"));
    return true;
}

// The signature file's signed part, from the image marker on, goes to the
// digest; what comes before the marker is left in header.
bool digestSignedPart(VerifyResources& r, const QString& signaturePath, QByteArray& header)
{
    r.fd = openForReading(signaturePath);
    if (r.fd < 0)
        return fail(QStringLiteral("Error opening the hash signature file at %1").arg(signaturePath));
    // The header is kept until the marker shows up, even when the marker
    // straddles two chunks; the signed part goes to the digest as it comes.
    bool markerFound = false;
    char chunk[kSignatureChunk];
    qint64 total = 0;
    for (;;) {
        const ssize_t n = readSome(r.fd, chunk, sizeof chunk);
        if (n < 0)
            return fail(QStringLiteral("Error reading the hash signature file at %1").arg(signaturePath));
        if (n == 0)
            break;
        total += n;
        if (total > kLargestHeader + kSignedFileLimit)
            return fail(QStringLiteral("The hash signature file at %1 is longer than %2 bytes")
                            .arg(signaturePath, QString::number(kLargestHeader + kSignedFileLimit)));
        if (markerFound) {
            if (!digest(r.context, chunk, size_t(n)))
                return false;
            continue;
        }
        const int searchFrom = qMax(0, header.size() - (kImageMarker.size() - 1));
        header.append(chunk, int(n));
        const int at = header.indexOf(kImageMarker, searchFrom);
        if (at > kLargestHeader || (at < 0 && header.size() - kImageMarker.size() >= kLargestHeader))
            return fail(QStringLiteral("No image marker in the first %1 bytes of the hash signature file at %2")
                            .arg(QString::number(kLargestHeader), signaturePath));
        if (at >= 0) {
            markerFound = true;
            if (!digest(r.context, header.constData() + at, size_t(header.size() - at)))
                return false;
            header.truncate(at);
        }
    }
    ::close(r.fd);
    r.fd = -1;
    return true;
}

// The checked file goes to the digest; one longer than the signature covers
// is refused, as its bytes past the limit would go unchecked.
bool digestCoveredFile(VerifyResources& r, const QString& fileToVerify)
{
    r.fd = openForReading(fileToVerify);
    if (r.fd < 0)
        return fail(QStringLiteral("Error in opening %1").arg(fileToVerify));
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
        if (n < 0)
            return fail(QStringLiteral("Error in reading %1").arg(fileToVerify));
        if (n == 0)
            break;
        if (!digest(r.context, buffer, size_t(n)))
            return false;
        total += n;
    }
    if (longer)
        return fail(QStringLiteral("File %1 is longer than the %2 bytes its signature covers")
                        .arg(fileToVerify, QString::number(kSignedFileLimit)));
    return true;
}

// The digest checked against the signature, with whichever final call the
// library has.
bool verifyDigest(VerifyResources& r, const QByteArray& signature)
{
    const auto sig = reinterpret_cast<const unsigned char*>(signature.constData());
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal) {
        if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(r.context, sig, size_t(signature.size())) != 1)
            return fail(QStringLiteral("EVP_DigestVerifyFinal failure"));
        return true;
    }
    if (g_OpenSSL_fptr_EVP_VerifyFinal) {
        if (g_OpenSSL_fptr_EVP_VerifyFinal(r.context, sig, unsigned(signature.size()), r.key) != 1)
            return fail(QStringLiteral("EVP_VerifyFinal failure"));
        return true;
    }
    return fail(QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
}

}  // namespace

bool CGlobal::verifyHasSignature(const QString& fileToVerify, const QString& signaturePath,
                                 const QString& publicKeyPath, bool subjectPublicKeyInfo)
{
    ORV_LOG_INFO(QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                     .arg(fileToVerify, signaturePath));
    VerifyResources r;
    QByteArray header;
    return readPublicKey(r, publicKeyPath, subjectPublicKeyInfo) && wrapPublicKey(r) && startDigest(r) &&
           digestSignedPart(r, signaturePath, header) && digestCoveredFile(r, fileToVerify) &&
           verifyDigest(r, signatureFromHeader(header));
}
