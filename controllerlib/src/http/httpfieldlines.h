// The field lines of an HTTP message head, taken one line at a time into a
// header list (RFC 9112 5). A line that starts with white space (obs-fold)
// goes on with the value before it after one space. A NUL or a CR in a
// line, a name that is no token (white space before the colon included) and
// a fold before the first field refuse the message: such bytes would cut a
// value short or read as another field.
#pragma once

#include "orvctl/httpheaders.h"
#include "orvctl/string.h"

#include <cstdint>

namespace zqsrv {

class HttpFieldLines
{
public:
    explicit HttpFieldLines(HttpHeaders& headers) : headers_(headers) {}
    ~HttpFieldLines();
    HttpFieldLines(const HttpFieldLines&) = delete;
    HttpFieldLines& operator=(const HttpFieldLines&) = delete;

    // One line without its line end; false refuses the message.
    bool Take(const char* data, uint32_t length);
    // Stores the last field; true when any field was taken.
    bool Finish();

    // A field name is a token (RFC 9110 5.1).
    static bool IsToken(const String& name);

private:
    HttpHeaders& headers_;
    String name_;
    String value_;
    bool any_ = false;
};

}  // namespace zqsrv
