/*
 * Ties the controller to the certificate first seen: its SHA-256 fingerprint is recorded in a
 * file, and later certificates must match that record. CheckCertificatePin makes the fingerprint,
 * then either records it when no file exists or compares it with the file's text. Both sides are
 * lower-case hex without separators, which makes a plain string comparison enough. A file that
 * exists but can't be used leads to refusal and is never overwritten here.
 */
#include "channel/certificatepin.h"

#include "orvctl/crypto.h"
#include "orvctl/debuglog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqsrv {
namespace {

constexpr size_t kFingerprintBytes = 32;
// A pin file holds one fingerprint; anything much longer is not a pin.
constexpr size_t kMaxPinFile = 512;

// The format must hold exactly two %s, for a and b in that order.
void logLine(const char* format, const char* a, const char* b)
{
    if (DebugLog_IsEnabled(kDebugWarning))
        DebugLog_Printf(format, a, b);
}

// The hex digits of the file, without white space or colons (both ways of
// writing a fingerprint); empty for anything else.
std::string pinText(const char* bytes, size_t length)
{
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (std::isxdigit(c))
            hex += char(std::tolower(c));
        else if (!std::isspace(c) && c != ':')
            return std::string();
    }
    // Exactly 64 digits are needed. "AB:CD" is reduced to "abcd" by the loop and then turned down
    // here as too short.
    return hex.size() == 2 * kFingerprintBytes ? hex : std::string();
}

// Goes on after short writes and interruptions; any other error, or a write of nothing, fails.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Beside the pin, then renamed over it: a reader sees no pin or the whole pin.
bool recordPin(const char* path, const std::string& fingerprint)
{
    // In the same directory as the pin, because rename can't move a file across file systems.
    // mkostemp replaces the X's in place, so the string then holds the real name.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // The data is synced before the rename, so that a crash doesn't leave the pin's name on a file
    // whose text never reached the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, fingerprint + "\n") && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), path) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

// Two lower-case digits per byte, high half first, so 0xA7 gives "a7"; empty when the digest
// fails.
std::string CertificateFingerprint(const unsigned char* der, size_t length)
{
    unsigned char digest[kFingerprintBytes];
    if (crypto::Digest(crypto::kAlgSha256, der, length, digest, sizeof digest) != kNoError)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool CheckCertificatePin(const char* path, const unsigned char* der, size_t length)
{
    const std::string fingerprint = CertificateFingerprint(der, length);
    if (fingerprint.empty())
        return false;
    // With O_NOFOLLOW a symbolic link at path fails with ELOOP, not ENOENT, so it ends in refusal
    // and not in a new pin.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file counts as first use. Any other failure to open goes on to the refusal
    // below.
    if (fd < 0 && errno == ENOENT) {
        if (!recordPin(path, fingerprint)) {
            logLine("KvatSec_NegotiateEncryption: Can't record the controller certificate %s in %s; the controller "
                    "is not trusted",
                    fingerprint.c_str(), path);
            // Without a record the next connection would again count as the first, so the
            // certificate is refused.
            return false;
        }
        logLine("KvatSec_NegotiateEncryption: Controller certificate %s pinned at first use in %s", fingerprint.c_str(),
                path);
        return true;
    }
    char bytes[kMaxPinFile];
    // Stays -1 if the file can't be opened, isn't a regular file or can't be read, and each of
    // these then gives an empty pin.
    ssize_t n = -1;
    struct stat st;
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            n = ::read(fd, bytes, sizeof bytes);
        ::close(fd);
    }
    // A read that fills the whole buffer may have been cut off, so 512 bytes or more count as
    // unreadable.
    const std::string pin = n >= 0 && size_t(n) < sizeof bytes ? pinText(bytes, size_t(n)) : std::string();
    if (pin.empty()) {
        logLine("KvatSec_NegotiateEncryption: Controller certificate %s refused: the pin in %s can't be read. "
                "Replace that file with the controller's fingerprint, or remove it to pin the certificate at the "
                "next connection",
                fingerprint.c_str(), path);
        return false;
    }
    if (pin != fingerprint) {
        logLine("KvatSec_NegotiateEncryption: Controller certificate %s doesn't match the pin in %s. If the "
                "controller's certificate was replaced, replace that file with the new fingerprint, or remove it to "
                "pin the certificate at the next connection",
                fingerprint.c_str(), path);
        return false;
    }
    return true;
}

}  // namespace zqsrv
