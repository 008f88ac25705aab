/*
 * Manages a byte block that is either owned, with a non-zero Capacity, or borrowed, with Capacity
 * zero. Growing past Capacity goes through Reserve, which copies borrowed bytes into a block of
 * its own; Free releases only an owned block.
 */
#include "orvctl/buffer.h"

#include "orvctl/memory.h"

#include <cstring>
#include <new>

namespace zqsrv {

void Buffer::Init()
{
    Data = nullptr;
    Length = 0;
    Capacity = 0;
}

void Buffer::Free()
{
    if (Capacity)
        zqsrv::Free(Data);
    Init();
}

void Buffer::Borrow(const void* data, uint64_t length)
{
    // Releases an owned block first, so data must not point into it.
    Free();
    Data = static_cast<uint8_t*>(const_cast<void*>(data));
    Length = data ? length : 0;
}

uint64_t Buffer::RoundCapacity(uint64_t size, bool exact)
{
    uint64_t wanted = size;
    if (!exact) {
        // The smallest power of two above size: 100 gives 128, while 16 gives 32 here and 48 after
        // the steps below. The shift reaches 0 for sizes from 2^63 up.
        wanted = 1;
        while (wanted <= size && wanted != 0)
            wanted <<= 1;
        if (wanted == 0)
            throw std::bad_alloc();
    }
    if (wanted <= 15)
        return 16;
    if (wanted <= 31)
        return 32;
    if (wanted <= 47)
        return 48;
    if (wanted <= 63)
        return 64;
    return wanted;
}

void Buffer::Reserve(uint64_t size, bool exact)
{
    if (Capacity >= size)
        return;
    // Owning borrowed bytes keeps all of them.
    if (!Capacity && size < Length)
        size = Length;
    const uint64_t capacity = RoundCapacity(size, exact);
    if (Capacity) {
        Data = static_cast<uint8_t*>(Realloc(Data, capacity));
    } else {
        uint8_t* block = static_cast<uint8_t*>(Malloc(capacity));
        // The borrowed bytes, and a terminator where one fits (the borrowed
        // block itself may end at Length).
        if (Data && Length)
            std::memcpy(block, Data, Length < capacity ? Length : capacity);
        if (Length < capacity)
            block[Length] = 0;
        Data = block;
    }
    Capacity = capacity;
}

void Buffer::SetLength(uint64_t size)
{
    // Bytes gained here are left unset; Resize zeroes them.
    if (size > Capacity)
        Reserve(size, true);
    Length = size;
}

void Buffer::Resize(uint64_t size)
{
    const uint64_t old = Length;
    SetLength(size);
    if (size > old)
        std::memset(Data + old, 0, size - old);
}

}  // namespace zqsrv
