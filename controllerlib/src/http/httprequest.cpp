/*
 * Checks that a method and URI fit on one request line: the method must be a token, and the URI
 * may hold no blank or control character, which could end it early or start another line.
 */
#include "orvctl/httprequest.h"

#include <cstring>

namespace zqsrv {

namespace {

bool isTokenCharacter(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

bool HttpRequest::HasValidRequestLine() const
{
    if (Method.IsEmpty() || URI.IsEmpty())
        return false;
    for (uint32_t i = 0; i < Method.Length(); ++i)
        if (!isTokenCharacter(static_cast<unsigned char>(Method.Data()[i])))
            return false;
    for (uint32_t i = 0; i < URI.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(URI.Data()[i]);
        // The unsigned cast keeps bytes from 0x80 up from comparing below a space.
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace zqsrv
