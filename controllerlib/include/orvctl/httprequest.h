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

    // True when Method and URI can go onto the request line as they are: a
    // method of token characters, a URI without CR, LF, NUL, blanks or other
    // control bytes. URIs taken from answers ("@odata.id", "Location") could
    // otherwise end the line and add requests of their own.
    bool HasValidRequestLine() const;
};

}  // namespace zqsrv
