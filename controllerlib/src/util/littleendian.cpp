/*
 * Zeroes the whole field before copying, so the terminator and the padding are already there after
 * a short text.
 */
#include "util/littleendian.h"

#include <cstring>

namespace zqsrv {

void PutText(void* p, size_t offset, size_t size, const char* text)
{
    auto* field = static_cast<uint8_t*>(p) + offset;
    std::memset(field, 0, size);
    if (!text || size == 0)
        return;
    const size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
}

}  // namespace zqsrv
