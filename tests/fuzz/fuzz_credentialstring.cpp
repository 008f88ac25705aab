// The masked in-memory form of credentials: unmasking any text neither
// crashes nor leaks, and a masked text unmasks to what was masked.
#include "fuzzinput.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/memory.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text = orvfuzz::cString(data, size);
    zqsrv::WipeString(zqsrv::DecodeCredentialString(text.c_str()));
    char* masked = zqsrv::EncodeCredentialString(text.c_str());
    if (text.empty()) {
        zqsrv::WipeString(masked);
        return 0;
    }
    if (!masked)
        orvfuzz::fail("a text that cannot be masked", QString::fromStdString(text));
    char* clear = zqsrv::DecodeCredentialString(masked);
    const bool same = clear && text == clear;
    zqsrv::WipeString(clear);
    zqsrv::WipeString(masked);
    if (!same)
        orvfuzz::fail("unmasked text differs", QString::fromStdString(text));
    return 0;
}
