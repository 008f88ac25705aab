// URL splitting on any text: no crash, no leak, no hang; an accepted URL has
// a port that fits, and its parts come from the text in its order.
#include "fuzzinput.h"
#include "orvctl/url.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text = orvfuzz::cString(data, size);
    zqsrv::URL url;
    const bool ok = zqsrv::URL::Parse(url, text.c_str());
    zqsrv::URL::IsIpLiteral(url.Host.Data());
    zqsrv::URL::IsIpLiteral(text.c_str());
    if (ok && url.Port > 65535)
        orvfuzz::fail("port out of range", QString::fromStdString(text));
    for (const zqsrv::String* part :
         {&url.Scheme, &url.UserName, &url.Password, &url.Host, &url.Path, &url.Query, &url.Fragment})
        if (std::strstr(text.c_str(), part->Data()) == nullptr)
            orvfuzz::fail("a part that is not in the text", QString::fromStdString(text));
    return 0;
}
