// The library's names for the program's one masking implementation.
#include "orvctl/credentialmasking.h"

#include "orv/globalbase64.h"

char* zqsrv::EncodeCredentialString(const char* text)
{
    return CGlobal::maskString(text);
}

char* zqsrv::DecodeCredentialString(const char* masked)
{
    return CGlobal::unmaskString(masked);
}
