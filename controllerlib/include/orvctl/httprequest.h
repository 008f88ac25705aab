#pragma once

#include "orvctl/httpheaders.h"
#include "orvctl/string.h"

namespace zqsrv {

// What a transport sends; the URI goes onto the request line as it is.
struct HttpRequest {
    String Method;
    String URI;
    HttpHeaders Headers;
    String Body;  // raw bytes; length 0 means no body
};

}  // namespace zqsrv
