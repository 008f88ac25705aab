// The masked in-memory form of user names and passwords: the same layout,
// seed and factor as the program's own masking, so either side unmasks what
// the other masked.
#pragma once

namespace zqsrv {

// A new masked form (free it with FreeCredentialString), null for a null or empty text.
char* EncodeCredentialString(const char* text);
// A new clear copy, null when the masked form is damaged or is not one.
char* DecodeCredentialString(const char* masked);
// Wipes and frees a text of either kind; null is fine.
void FreeCredentialString(char* text);

}  // namespace zqsrv
