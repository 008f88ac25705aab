/*
 * Wraps the C heap so that a failed allocation throws std::bad_alloc instead of returning null,
 * and adds helpers that copy, wipe and change the case of C strings. Zero sizes are raised to one.
 */
#include "orvctl/memory.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace zqsrv {

void* Malloc(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* Calloc(size_t count, size_t size)
{
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* Realloc(void* pointer, size_t size)
{
    // If this fails, the old block is still allocated and still belongs to the caller.
    void* p = std::realloc(pointer, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void Free(void* pointer)
{
    if (pointer)
        std::free(pointer);
}

char* StrDup(const char* text)
{
    // A null text yields an owned empty string, which also has to be freed.
    const size_t n = text ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(Malloc(n + 1));
    if (n)
        std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

void WipeString(char* text)
{
    if (!text)
        return;
    // Writing through volatile keeps the overwrite from being dropped as a dead store before the
    // free.
    volatile char* p = text;
    for (; *p; ++p)
        *p = char(0xFF);
    Free(text);
}

void SecureZero(void* memory, size_t size)
{
    if (memory && size)
        explicit_bzero(memory, size);
}

void RunOnce(pthread_once_t* control, void (*routine)())
{
    pthread_once(control, routine);
}

void ToUpper(char* text)
{
    for (; text && *text; ++text)
        *text = char(std::toupper(static_cast<unsigned char>(*text)));
}

void ToLower(char* text)
{
    for (; text && *text; ++text)
        *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

}  // namespace zqsrv
