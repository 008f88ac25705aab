/*
 * Keeps header fields as name and value pairs laid end to end in one byte buffer, in the order
 * they were added. Add appends without looking for the name, while Set asks Find first and then
 * appends, overwrites or leaves the list alone. Find ignores case and returns Count() when nothing
 * matches, which its callers use as the not-found test.
 */
#include "orvctl/httpheaders.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace zqsrv {
namespace {

const char* skipWhiteSpace(const char* text)
{
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')
        ++p;
    return p;
}

bool sameName(const String& stored, const char* name)
{
    // Without the length test a prefix would match: a stored "Via" compares equal to the first
    // three characters of "Viable".
    return std::strlen(name) == stored.Length() && strncasecmp(stored.Data(), name, stored.Length()) == 0;
}

}  // namespace

HttpHeaders::~HttpHeaders()
{
    Clear();
}

void HttpHeaders::Append(const char* name, const char* value)
{
    const uint64_t used = storage_.Length;
    // The pairs are moved by the buffer's reallocation; a String holds no
    // pointer into itself, so moving its bytes keeps it whole.
    storage_.Reserve(used + sizeof(Pair), false);
    Pair* pair = new (storage_.Data + used) Pair;
    storage_.Length = used + sizeof(Pair);
    pair->Name.Assign(name);
    pair->Value.Assign(value);
}

void HttpHeaders::Add(const char* name, const char* value)
{
    Append(skipWhiteSpace(name), skipWhiteSpace(value));
}

uint32_t HttpHeaders::Find(uint32_t start, const char* name) const
{
    const uint32_t n = Count();
    if (!name)
        return n;
    for (uint32_t i = start; i < n; ++i)
        if (sameName(pairs()[i].Name, name))
            return i;
    return n;
}

String HttpHeaders::Get(const char* name) const
{
    const uint32_t i = Find(0, name);
    return i < Count() ? pairs()[i].Value : String();
}

void HttpHeaders::Set(const char* name, const char* value, bool replace)
{
    const char* v = value ? value : "";
    while (*v == ' ')
        ++v;
    const uint32_t i = Find(0, name);
    if (i == Count()) {
        Add(name, v);
        return;
    }
    if (!replace)
        return;
    // A repeatable name gains another field even with replace set: two calls for "Cookie" leave
    // two fields. For other names only the first match is overwritten.
    if (AllowsRepeat(name))
        Add(name, v);
    else
        pairs()[i].Value.Assign(v);
}

void HttpHeaders::SetAll(const HttpHeaders& other)
{
    // With the list as its own source, a repeatable field would keep adding another one at the
    // end, and the loop below would never finish.
    if (&other == this)
        return;
    for (uint32_t i = 0; i < other.Count(); ++i)
        Set(other.At(i).Name.Data(), other.At(i).Value.Data(), true);
}

uint64_t HttpHeaders::TextSize() const
{
    uint64_t size = 0;
    // The 4 counts the ": " and the "\r\n" that AppendWireText writes: "Via" with the value "a"
    // takes 3 + 1 + 4 = 8 bytes.
    for (uint32_t i = 0; i < Count(); ++i)
        size += uint64_t(pairs()[i].Name.Length()) + pairs()[i].Value.Length() + 4;
    return size;
}

void HttpHeaders::Clear()
{
    // The pairs were built in place in raw storage, so their destructors must run before the
    // buffer is released.
    for (uint32_t i = 0; i < Count(); ++i)
        pairs()[i].~Pair();
    storage_.Free();
}

void HttpHeaders::AppendWireText(String& out) const
{
    for (uint32_t i = 0; i < Count(); ++i) {
        out.Append(pairs()[i].Name);
        out.Append(": ", 2);
        out.Append(pairs()[i].Value);
        out.Append("\r\n", 2);
    }
}

bool HttpHeaders::AllowsRepeat(const char* name)
{
    static const char* const kRepeatable[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};
    if (!name)
        return false;
    for (const char* r : kRepeatable)
        if (!strcasecmp(r, name))
            return true;
    return false;
}

}  // namespace zqsrv
