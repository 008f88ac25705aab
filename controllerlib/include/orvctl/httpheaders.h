// An ordered list of HTTP header pairs; the order is the wire order and a
// name may occur more than once. Names compare ignoring ASCII case.
#pragma once

#include "orvctl/buffer.h"
#include "orvctl/string.h"

#include <cstdint>

namespace zqsrv {

class HttpHeaders
{
public:
    struct Pair {
        String Name;
        String Value;
    };

    HttpHeaders() = default;
    ~HttpHeaders();
    HttpHeaders(const HttpHeaders&) = delete;
    HttpHeaders& operator=(const HttpHeaders&) = delete;

    uint32_t Count() const { return uint32_t(storage_.Length / sizeof(Pair)); }
    const Pair& At(uint32_t index) const { return pairs()[index]; }

    // Appends, each text without its leading white space; never replaces.
    void Add(const char* name, const char* value);
    // Index of the first pair at or after start with that name, or Count().
    uint32_t Find(uint32_t start, const char* name) const;
    String Get(const char* name) const;
    void Set(const char* name, const char* value, bool replace);
    void SetAll(const HttpHeaders& other);
    // Name and value lengths plus 4 per pair: the wire size.
    uint64_t TextSize() const;
    void Clear();
    // "Name: Value\r\n" per pair, in order.
    void AppendWireText(String& out) const;

    static bool AllowsRepeat(const char* name);

private:
    Pair* pairs() const { return reinterpret_cast<Pair*>(storage_.Data); }
    void Append(const char* name, const char* value);

    Buffer storage_;
};

}  // namespace zqsrv
