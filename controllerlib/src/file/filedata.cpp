/*
 * Reads a whole file into the buffer and puts two zero bytes after the content. Length stays 0 on
 * every failure.
 */
#include "orvctl/filedata.h"

#include <cstdio>

namespace zqsrv {

bool FileData::Load(const char* path)
{
    Buffer.Length = 0;
    if (!path)
        return false;
    FILE* file = std::fopen(path, Mode ? Mode : "rb");
    if (!file)
        return false;
    bool ok = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size >= 0 && uint64_t(size) <= kMaxSize && std::fseek(file, 0, SEEK_SET) == 0) {
            // The two extra bytes hold the terminator and are not counted: a 10-byte file asks for
            // 12 and ends with Length 10.
            Buffer.Resize(uint64_t(size) + 2);
            const size_t read = std::fread(Buffer.Data, 1, size_t(size), file);
            // A read error (a directory, say) is a failure, not a short file.
            ok = !std::ferror(file);
            Buffer.Length = ok ? read : 0;
            if (ok) {
                Buffer.Data[read] = 0;
                Buffer.Data[read + 1] = 0;
            }
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace zqsrv
