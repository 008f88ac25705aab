#pragma once

#include "orvctl/httpheaders.h"
#include "orvctl/string.h"

#include <cstdint>

namespace zqsrv {

// Reused for every exchange; each receiver clears it first.
struct HttpResponse {
    uint32_t StatusCode = 0;  // 100..999 once a status line was accepted
    String StatusText;
    HttpHeaders Headers;
    String Body;
    int32_t Result = 0;  // a library error code, set by the Redfish layer

    void Clear();
};

}  // namespace zqsrv
