/*
 * Empties a response so that it can be filled anew.
 */
#include "orvctl/httpresponse.h"

namespace zqsrv {

void HttpResponse::Clear()
{
    StatusCode = 0;
    StatusText.Clear();
    Headers.Clear();
    Body.Clear();
}

}  // namespace zqsrv
