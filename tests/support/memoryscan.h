// A scan of the test process's own memory, for showing that a secret left
// no clear copy behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace orvtest {

// Whether the bytes lie in the process's writable anonymous memory (the
// heap, freed blocks included); stacks and files are left out. Reads what
// the address sanitizer would call freed on purpose.
__attribute__((no_sanitize("address"))) inline bool inAnonymousMemory(const char* needle, size_t length)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[8] = {};
        char path[256] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %255s", &begin, &end, perms, path) < 3)
            continue;
        const std::string name(path);
        if (std::string(perms) != "rw-p" || (!name.empty() && name != "[heap]") || end - begin > (1ul << 30))
            continue;
        const auto* from = reinterpret_cast<const unsigned char*>(begin);
        // A loop of its own: the sanitizer's memcmp would check the bytes.
        for (size_t i = 0; i + length <= end - begin; ++i) {
            size_t n = 0;
            while (n < length && from[i + n] == static_cast<unsigned char>(needle[n]))
                ++n;
            if (n == length)
                return true;
        }
    }
    return false;
}

}  // namespace orvtest
