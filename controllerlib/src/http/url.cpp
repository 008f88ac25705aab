/*
 * Splits a URL into its parts in one pass from left to right: each step searches from pos for the
 * next delimiter, stores the text before it and moves pos on. Parts are copied as written, without
 * percent-decoding. When Parse returns false, fields filled before the failure stay filled, so the
 * result counts only after true.
 */
#include "orvctl/url.h"

#include <cctype>
#include <cstring>

namespace zqsrv {
namespace {

// First position at or after `from` of a byte of `set`, or the end.
size_t findFirst(const char* text, size_t length, size_t from, const char* set)
{
    for (size_t i = from; i < length; ++i)
        if (std::strchr(set, text[i]))
            return i;
    return length;
}

void take(String& field, const char* text, size_t from, size_t to)
{
    field.Assign(text + from, uint32_t(to - from));
}

}  // namespace

bool URL::Parse(URL& url, const char* text)
{
    url.Scheme.Clear();
    url.UserName.Clear();
    url.Password.Clear();
    url.Host.Clear();
    url.Port = 0;
    url.Path.Clear();
    url.Query.Clear();
    url.Fragment.Clear();
    const char* t = text ? text : "";
    const size_t n = std::strlen(t);

    size_t pos = 0;
    size_t colon = findFirst(t, n, 0, ":/?#");
    if (colon < n && t[colon] == ':') {
        if (colon == 0)
            return false;
        if (!(colon + 1 < n && std::isdigit(static_cast<unsigned char>(t[colon + 1])))) {
            take(url.Scheme, t, 0, colon);
            pos = colon + 1;
        }
    }

    if (pos + 1 < n && t[pos] == '/' && t[pos + 1] == '/')
        pos += 2;
    // Stopping at "/", "?" or "#" as well keeps an "@" in the path or query from being read as the
    // end of a user name.
    const size_t at = findFirst(t, n, pos, "@/?#");
    if (at < n && t[at] == '@') {
        // The first colon separates, so "u:p:q@h" gives the user "u" and the password "p:q".
        const size_t sep = findFirst(t, at, pos, ":");
        take(url.UserName, t, pos, sep);
        if (sep < at)
            take(url.Password, t, sep + 1, at);
        pos = at + 1;
    }

    const size_t hostEnd = findFirst(t, n, pos, ":/?#");
    take(url.Host, t, pos, hostEnd);
    pos = hostEnd;

    if (pos < n && t[pos] == ':') {
        const size_t portEnd = findFirst(t, n, pos + 1, "/?#");
        if (portEnd == pos + 1)
            return false;
        uint32_t port = 0;
        for (size_t i = pos + 1; i < portEnd; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i])))
                return false;
            port = port * 10 + uint32_t(t[i] - '0');
            // Checked after each digit, so port * 10 cannot overflow however many digits follow.
            if (port > 65535)
                return false;
        }
        if (port == 0)
            return false;
        url.Port = port;
        pos = portEnd;
    }

    // Path, Query and Fragment keep their leading delimiter: "/a?b#c" gives "/a", "?b" and "#c".
    const size_t pathEnd = findFirst(t, n, pos, "?#");
    take(url.Path, t, pos, pathEnd);
    pos = pathEnd;
    if (pos < n && t[pos] == '?') {
        const size_t queryEnd = findFirst(t, n, pos, "#");
        take(url.Query, t, pos, queryEnd);
        pos = queryEnd;
    }
    if (pos < n && t[pos] == '#')
        take(url.Fragment, t, pos, n);
    return true;
}

bool URL::IsIpLiteral(const char* host)
{
    if (!host || !*host)
        return false;
    bool v4 = true, v6 = true, dot = false, colon = false;
    for (const char* p = host; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '.')
            dot = true;
        else if (!std::isdigit(c))
            v4 = false;
        if (c == ':')
            colon = true;
        else if (!std::isxdigit(c) && c != '[' && c != ']' && c != '%')
            v6 = false;
    }
    return (v4 && dot) || (v6 && colon);
}

}  // namespace zqsrv
