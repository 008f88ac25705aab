// A whole file read into memory (certificates, keys, PKCS #12 files).
#pragma once

#include "orvctl/buffer.h"

#include <cstdint>

namespace zqsrv {

struct FileData {
    static constexpr uint64_t kMaxSize = 64ull * 1024 * 1024;

    zqsrv::Buffer Buffer;
    const char* Mode = "rb";  // the C library's open mode

    // False when the file cannot be opened or read, or is larger than
    // kMaxSize. The bytes are followed by two zero bytes not counted in the
    // length, so a text file is a C string.
    bool Load(const char* path);
};

}  // namespace zqsrv
