// A URL split into its parts in the manner of RFC 3986, nothing decoded.
#pragma once

#include "orvctl/string.h"

#include <cstdint>

namespace zqsrv {

struct URL {
    String Scheme;  // without ":"
    String UserName;
    String Password;
    String Host;
    uint32_t Port = 0;  // 0: none given
    String Path;
    String Query;  // with its "?"
    String Fragment;  // with its "#"

    // False on a leading ":" or a bad port; the fields keep what was parsed
    // up to the failure.
    static bool Parse(URL& url, const char* text);

    // Digits and dots with a dot, or hex digits, ":", "[", "]", "%" with a ":".
    static bool IsIpLiteral(const char* host);
};

}  // namespace zqsrv
