/*
 * Converts between bytes and Base64 text on top of a block codec, which is called once to measure
 * and again to write when memory has to be allocated. Returned buffers come from Malloc and belong
 * to the caller, to be released with Free.
 */
#include "orvctl/base64.h"

#include "orv/globalbase64.h"
#include "orvctl/memory.h"

#include <cstring>

namespace zqsrv {

char* Base64Encode(const void* data, size_t length, const char* prefix)
{
    if (length == 0 || !data)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t needed = 0;  // with the terminator
    CGlobal::base64EncodeBlock(nullptr, 0, &needed, bytes, length);
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // SIZE_MAX is refused as a size, and the second test keeps the sum with the prefix from
    // wrapping.
    if (needed == SIZE_MAX || needed > SIZE_MAX - prefixLength)
        return nullptr;
    char* text = static_cast<char*>(Malloc(prefixLength + needed));
    if (prefixLength)
        std::memcpy(text, prefix, prefixLength);
    size_t written = 0;
    if (CGlobal::base64EncodeBlock(text + prefixLength, needed, &written, bytes, length) != 0) {
        Free(text);
        return nullptr;
    }
    return text;
}

int Base64Decode(void* out, size_t capacity, size_t* outLength, const char* text, size_t textLength)
{
    if (!text && textLength)
        return -1;
    size_t written = 0;
    const int r =
        CGlobal::base64DecodeBlock(static_cast<unsigned char*>(out), out ? capacity : 0, &written,
                                   reinterpret_cast<const unsigned char*>(text ? text : ""), text ? textLength : 0);
    // The codec reports a size only when the text is valid.
    if (r == 0 || written != 0) {
        // A failed call can still store a size here, which is how a caller learns the room needed.
        if (outLength)
            *outLength = written;
    }
    return r == 0 ? 0 : -1;
}

uint8_t* Base64DecodeAlloc(const char* text, size_t textLength, size_t* outLength)
{
    size_t needed = 0;
    // With no buffer, text that holds data must fail yet report a size. Success means there is
    // nothing to decode, and size 0 means invalid text; both give null.
    if (Base64Decode(nullptr, 0, &needed, text, textLength) == 0 || needed == 0)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(Malloc(needed));
    size_t written = 0;
    if (Base64Decode(bytes, needed, &written, text, textLength) != 0) {
        Free(bytes);
        return nullptr;
    }
    if (outLength)
        *outLength = written;
    return bytes;
}

}  // namespace zqsrv
