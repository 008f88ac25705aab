// Allocation that fails by exception, wiping of secrets, run-once and case
// changes for C strings.
#pragma once

#include <cstddef>
#include <pthread.h>

namespace zqsrv {

// The C allocator's operations; they throw std::bad_alloc instead of
// returning null.
void* Malloc(size_t size);
void* Calloc(size_t count, size_t size);
void* Realloc(void* pointer, size_t size);
void Free(void* pointer);

// A copy made with Malloc; null gives an empty string.
char* StrDup(const char* text);
// Overwrites every byte with 0xFF, then frees. Null is ignored.
void WipeString(char* text);
// Zero bytes that the optimiser may not drop.
void SecureZero(void* memory, size_t size);

void RunOnce(pthread_once_t* control, void (*routine)());

void ToUpper(char* text);
void ToLower(char* text);

}  // namespace zqsrv
