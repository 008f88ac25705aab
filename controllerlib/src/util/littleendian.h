// Little-endian fields of packets, read and written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqsrv {

inline uint16_t GetLE16(const void* p, size_t offset)
{
    const auto* b = static_cast<const uint8_t*>(p) + offset;
    return uint16_t(b[0] | b[1] << 8);
}

inline uint32_t GetLE32(const void* p, size_t offset)
{
    const auto* b = static_cast<const uint8_t*>(p) + offset;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void PutLE16(void* p, size_t offset, uint16_t v)
{
    auto* b = static_cast<uint8_t*>(p) + offset;
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}

inline void PutLE32(void* p, size_t offset, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

// A NUL-terminated text into a field of `size` bytes: at most size - 1
// characters, the rest zero. A null text leaves the field zero.
void PutText(void* p, size_t offset, size_t size, const char* text);

}  // namespace zqsrv
