// Base64 (RFC 4648, no line breaks on output) and the reversible masking of
// short texts held in memory. Silent by design: results say it all.
#include "orv/globalbase64.h"
#include "orv/mallocblock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Overflow wraps modulo 2^32, which quint32 defines, so masking and unmasking reach the same
// value. The order of the bytes counts.
quint32 checkValue(const unsigned char* bytes, size_t length)
{
    quint32 value = CGlobal::kMaskCheckSeed;
    for (size_t i = 0; i < length; ++i)
        value = value * CGlobal::kMaskCheckFactor + bytes[i];
    return value;
}

// XORs offsets last..0 with the mask bytes 0, 1, 2, 3, 0, ... in turn.
void applyMask(unsigned char* bytes, size_t last, const unsigned char* mask)
{
    size_t k = 0;
    // Counting down with p-- > 0 reaches offset 0 without wrapping size_t. The mask must lie past
    // last, or it would change while in use.
    for (size_t p = last + 1; p-- > 0; ++k)
        bytes[p] ^= mask[k % 4];
}

}  // namespace

// Draws again until the low byte is non-zero, since XOR with 0 would leave a byte unchanged. The
// whole rand() value is returned, so the caller cuts it with & 0xff.
int CGlobal::randomNonZeroByte()
{
    int value;
    do {
        value = std::rand();
    } while ((value & 0xff) == 0);
    return value;
}

// On success written leaves out the closing NUL. A null or short destination gives -1 and the size
// needed, NUL included: five bytes need 9 and write 8.
int CGlobal::base64EncodeBlock(char* destination, size_t destinationSize, size_t* written, const unsigned char* source,
                               size_t sourceLength)
{
    if (sourceLength == 0) {
        *written = 0;
        return 0;
    }
    const size_t groups = sourceLength / 3 + (sourceLength % 3 != 0);
    // Keeps 4 * groups + 1 from overflowing. SIZE_MAX tells base64Encode() that no buffer is large
    // enough.
    if (groups > (SIZE_MAX - 1) / 4) {
        *written = SIZE_MAX;
        return -1;
    }
    const size_t needed = 4 * groups + 1;
    if (!destination || destinationSize < needed) {
        *written = needed;
        return -1;
    }
    char* out = destination;
    size_t i = 0;
    for (; i + 3 <= sourceLength; i += 3) {
        const quint32 group = quint32(source[i]) << 16 | quint32(source[i + 1]) << 8 | source[i + 2];
        *out++ = kAlphabet[(group >> 18) & 0x3f];
        *out++ = kAlphabet[(group >> 12) & 0x3f];
        *out++ = kAlphabet[(group >> 6) & 0x3f];
        *out++ = kAlphabet[group & 0x3f];
    }
    if (i < sourceLength) {
        // One byte left over gives two characters and "==", two give three and "=": "M" becomes
        // "TQ==", "Ma" becomes "TWE=".
        const bool two = i + 1 < sourceLength;
        const quint32 group = quint32(source[i]) << 16 | (two ? quint32(source[i + 1]) << 8 : 0);
        *out++ = kAlphabet[(group >> 18) & 0x3f];
        *out++ = kAlphabet[(group >> 12) & 0x3f];
        *out++ = two ? kAlphabet[(group >> 6) & 0x3f] : '=';
        *out++ = '=';
    }
    *out = 0;
    *written = size_t(out - destination);
    return 0;
}

// The first pass checks the whole input and counts, the second writes. Invalid input returns -1
// with written untouched, a null or short buffer returns -1 with the size needed; base64Decode()
// tells the two apart by that.
int CGlobal::base64DecodeBlock(unsigned char* destination, size_t destinationSize, size_t* written,
                               const unsigned char* source, size_t sourceLength)
{
    size_t count = 0;
    size_t padding = 0;
    for (size_t i = 0; i < sourceLength; ++i) {
        size_t blanks = 0;
        while (i < sourceLength && source[i] == ' ') {
            ++i;
            ++blanks;
        }
        if (i == sourceLength)
            break;
        if (sourceLength - i >= 2 && source[i] == '\r' && source[i + 1] == '\n') {
            // Steps over the CR, and the loop steps over the LF. A CR without LF is refused
            // further down.
            ++i;
            continue;
        }
        if (source[i] == '\n')
            continue;
        // Spaces pass only before a line end or the end of the input.
        if (blanks != 0)
            return -1;
        if (source[i] == '=') {
            if (++padding > 2)
                return -1;
        } else if (source[i] > 127 || alphabetValue(source[i]) < 0 || padding != 0) {
            return -1;
        }
        ++count;
    }
    if (count == 0) {
        *written = 0;
        return 0;
    }
    // A group cut short would lose its bytes without a word.
    if (count % 4 != 0)
        return -1;
    // Six bits a character, counted in eights so that the product cannot overflow, less the
    // padding: "TQ==" gives 0 + 3 - 2 = 1.
    const size_t needed = 6 * (count >> 3) + ((6 * (count & 7) + 7) >> 3) - padding;
    if (!destination || destinationSize < needed) {
        *written = needed;
        return -1;
    }
    unsigned char* out = destination;
    quint32 group = 0;
    int inGroup = 0;
    int padInGroup = 0;
    for (size_t i = 0; i < sourceLength; ++i) {
        const unsigned char c = source[i];
        if (c == ' ' || c == '\r' || c == '\n')
            continue;
        padInGroup += c == '=';
        group = group << 6 | (c == '=' ? 0 : quint32(alphabetValue(c)));
        if (++inGroup == 4) {
            *out++ = static_cast<unsigned char>(group >> 16);
            if (padInGroup < 2)
                *out++ = static_cast<unsigned char>(group >> 8);
            if (padInGroup < 1)
                *out++ = static_cast<unsigned char>(group);
            group = 0;
            inGroup = 0;
            padInGroup = 0;
        }
    }
    *written = size_t(out - destination);
    return 0;
}

char* CGlobal::base64Encode(const unsigned char* source, size_t sourceLength, const char* prefix)
{
    if (sourceLength == 0)
        return nullptr;
    size_t needed = 0;
    // Asks only for the size, so the -1 it returns is expected.
    base64EncodeBlock(nullptr, 0, &needed, source, sourceLength);
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    if (needed == SIZE_MAX || needed > SIZE_MAX - prefixLength - 1)
        return nullptr;
    CGlobal::MallocBlock<char> text(static_cast<char*>(std::malloc(prefixLength + needed + 1)));
    if (!text)
        return nullptr;
    if (prefixLength)
        std::memcpy(text.get(), prefix, prefixLength);
    size_t written = 0;
    if (base64EncodeBlock(text.get() + prefixLength, needed, &written, source, sourceLength) != 0)
        return nullptr;
    return text.release();
}

unsigned char* CGlobal::base64Decode(const char* text, size_t textLength, size_t* decodedLength)
{
    if (!text)
        return nullptr;
    const auto source = reinterpret_cast<const unsigned char*>(text);
    size_t needed = 0;
    const int probe = base64DecodeBlock(nullptr, 0, &needed, source, textLength);
    // Empty input is valid: the one-byte block keeps it apart from the null of a failure.
    if (probe == 0 && needed == 0) {
        *decodedLength = 0;
        return static_cast<unsigned char*>(std::malloc(1));
    }
    if (needed == 0)
        return nullptr;  // not valid Base64
    CGlobal::MallocBlock<unsigned char> bytes(static_cast<unsigned char*>(std::malloc(needed)));
    if (!bytes)
        return nullptr;
    size_t written = 0;
    if (base64DecodeBlock(bytes.get(), needed, &written, source, textLength) != 0)
        return nullptr;
    *decodedLength = written;
    return bytes.release();
}

// Before Base64 the block holds n text bytes, 4 bytes of check value with the low byte first, and
// 4 mask bytes: "abc" makes 11 bytes, hence 16 characters. Null or empty text gives null, as a
// failure does.
char* CGlobal::maskString(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    if (n == 0 || n > SIZE_MAX - 8)
        return nullptr;
    const auto work = CGlobal::secretBlock(static_cast<unsigned char*>(std::malloc(n + 8)), n + 8);
    if (!work)
        return nullptr;
    unsigned char* w = work.get();
    std::memcpy(w, text, n);
    const quint32 check = checkValue(w, n);
    for (int i = 0; i < 4; ++i)
        w[n + i] = static_cast<unsigned char>(check >> (8 * i));
    for (int i = 0; i < 4; ++i)
        w[n + 4 + i] = static_cast<unsigned char>(randomNonZeroByte() & 0xff);
    // Covers the text and the check value but leaves the mask bytes as they are, so that
    // unmaskString() can read them back.
    applyMask(w, n + 3, w + n + 4);
    return base64Encode(w, n + 8, nullptr);
}

char* CGlobal::unmaskString(const char* masked)
{
    if (!masked)
        return nullptr;
    size_t length = 0;
    // Clear text once unmasked: cleared again if it is not handed out.
    auto block = CGlobal::secretBlock(base64Decode(masked, std::strlen(masked), &length), 0);
    if (!block || length < 8)
        return nullptr;
    // The length is known only after decoding, so the deleter started with 0. From here an early
    // return clears the whole block.
    block.get_deleter().size = length;
    unsigned char* bytes = block.get();
    // length - 5 equals n + 3, the offset maskString() started from. Another start would pair the
    // bytes with the wrong mask bytes.
    applyMask(bytes, length - 5, bytes + length - 4);
    const size_t n = length - 8;
    const quint32 stored =
        quint32(bytes[n]) | quint32(bytes[n + 1]) << 8 | quint32(bytes[n + 2]) << 16 | quint32(bytes[n + 3]) << 24;
    // Removes the check value and the mask, and ends the text with a NUL.
    std::memset(bytes + n, 0, 8);
    if (checkValue(bytes, n) != stored)
        return nullptr;
    return reinterpret_cast<char*>(block.release());
}
