// The library's names for the program's one masking implementation.
#include "orvctl/credentialmasking.h"

#include "orv/globalbase64.h"

#include <cstdlib>
#include <cstring>

char* zqsrv::EncodeCredentialString(const char* text)
{
    return CGlobal::maskString(text);
}

char* zqsrv::DecodeCredentialString(const char* masked)
{
    return CGlobal::unmaskString(masked);
}

void zqsrv::FreeCredentialString(char* text)
{
    if (!text)
        return;
    volatile char* p = text;
    while (*p)
        *p++ = 0;
    std::free(text);
}
