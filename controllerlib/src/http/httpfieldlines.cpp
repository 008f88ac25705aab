/*
 * Turns lines into header fields one step behind the input: Take holds the current name and value
 * back, since a folded line may still extend the value, and they are stored when the next field
 * begins or Finish is called. The caller must call Finish after the last line, because the
 * destructor wipes a pending value without storing it.
 */
#include "http/httpfieldlines.h"

#include "orvctl/memory.h"

#include <cstring>

namespace zqsrv {

namespace {

// A value may be a session token: its copies are wiped before they go.
void wipe(String& text)
{
    if (text.IsOwned() && text.Length() != 0)
        SecureZero(text.MutableData(), text.Length());
    text.Clear();
}

}  // namespace

HttpFieldLines::~HttpFieldLines()
{
    wipe(value_);
}

bool HttpFieldLines::IsToken(const String& name)
{
    static const char kMarks[] = "!#$%&'*+-.^_`|~";
    for (uint32_t i = 0; i < name.Length(); ++i) {
        const char c = name.Data()[i];
        // strchr also matches the terminating NUL of kMarks, hence the test of c against 0.
        if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c != 0 && std::strchr(kMarks, c))))
            return false;
    }
    return name.Length() != 0;
}

bool HttpFieldLines::Take(const char* data, uint32_t length)
{
    if (std::memchr(data, '\0', length) || std::memchr(data, '\r', length))
        return false;
    String line = String::FromRange(data, data + length);
    if (length > 0 && (data[0] == ' ' || data[0] == '\t')) {
        if (name_.IsEmpty())
            return false;
        line.Trim();
        // The joining space goes in only between two non-empty parts.
        if (!value_.IsEmpty() && !line.IsEmpty())
            value_.AppendText(" ");
        value_.Append(line);
        wipe(line);
        return true;
    }
    const uint32_t colon = line.Find(':');
    if (colon == String::kNotFound)
        return false;
    Finish();
    name_ = line.Substring(0, colon);
    if (!IsToken(name_))
        return false;
    value_ = line.Substring(colon + 1, line.Length() - colon - 1);
    value_.Trim();
    wipe(line);
    return true;
}

bool HttpFieldLines::Finish()
{
    if (!name_.IsEmpty()) {
        headers_.Add(name_.Data(), value_.Data());
        any_ = true;
        // An empty name_ means nothing is pending, so a second Finish adds no duplicate.
        name_.Clear();
        wipe(value_);
    }
    return any_;
}

}  // namespace zqsrv
