// Base64 (RFC 4648 alphabet, "=" padding, no line breaks on output), on the
// program's shared block codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqsrv {

// prefix followed by the text, allocated with zqsrv::Malloc; null for length 0.
char* Base64Encode(const void* data, size_t length, const char* prefix);

// 0 with outLength set; -1 on invalid input. When out is null or capacity is
// too small: -1 with outLength set to the bytes needed. A last group of
// fewer than four characters is invalid.
int Base64Decode(void* out, size_t capacity, size_t* outLength, const char* text, size_t textLength);

// Allocated with zqsrv::Malloc; null for invalid input or nothing to decode.
uint8_t* Base64DecodeAlloc(const char* text, size_t textLength, size_t* outLength);

}  // namespace zqsrv
