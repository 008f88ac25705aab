// A growable byte buffer. Capacity 0 means Data is borrowed: never freed,
// and copied into owned storage as soon as the buffer must grow.
#pragma once

#include <cstdint>

namespace zqsrv {

struct Buffer {
    uint8_t* Data;
    uint64_t Length;
    uint64_t Capacity;

    Buffer() { Init(); }
    ~Buffer() { Free(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void Init();
    void Free();
    // Refers to bytes without owning them.
    void Borrow(const void* data, uint64_t length);
    void Reserve(uint64_t size, bool exact);
    // New bytes are left as they are.
    void SetLength(uint64_t size);
    // New bytes are zero.
    void Resize(uint64_t size);

    // The capacity Reserve gives for a wanted size (rounding rule only).
    static uint64_t RoundCapacity(uint64_t size, bool exact);
};

}  // namespace zqsrv
