// The masked in-memory form of user names and passwords: the same layout,
// seed and factor as the program's own masking, so either side unmasks what
// the other masked.
#pragma once

namespace zqsrv {

// A new masked form, null for a null or empty text. Give either kind up
// with WipeString (memory.h).
char* EncodeCredentialString(const char* text);
// A new clear copy, null when the masked form is damaged or is not one.
char* DecodeCredentialString(const char* masked);

}  // namespace zqsrv
