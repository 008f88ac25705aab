// The 368-byte info record every blob carries.
#pragma once

#include <cstdint>

namespace Vmo {

struct BlobInfo {
    static constexpr uint32_t kBytes = 368;

    uint32_t Kind;
    char ContentType[64];
    char ContentEncoding[32];
    char ETag[64];
    char Owner[64];
    char Access[140];

    // What Create sends when the caller gives no record.
    static BlobInfo Default();
    void Write(uint8_t* bytes) const;
    // The last byte of each text field is forced to zero.
    static BlobInfo Read(const uint8_t* bytes);
};

}  // namespace Vmo
