// The library's byte string: always zero-terminated, may refer to text it
// does not own (capacity 0) until it is modified, grows in steps. Bytes
// borrowed with their length need no terminator: such a text is read by its
// length only, and its owner keeps it alive and unchanged while it is held.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace zqsrv {

struct Buffer;

class String
{
public:
    static constexpr uint32_t kNotFound = 0x7FFFFFFF;

    String();
    String(const char* text);  // NOLINT: a C string converts on purpose
    String(const String& other);
    String(String&& other) noexcept;
    explicit String(uint32_t capacity);
    ~String();
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    const char* Data() const { return data_; }
    char* MutableData();  // makes the text owned first
    bool IsEmpty() const { return length_ == 0; }
    bool IsOwned() const { return capacity_ != 0; }

    void Reserve(uint32_t n, bool exact = false);
    void SetLength(uint32_t n, bool exact = false);
    void Resize(uint32_t n);
    void MakeOwned();
    // Frees owned storage; the string becomes the shared empty text.
    void Clear();

    String& Assign(const void* bytes, uint32_t n);
    String& Assign(const String& other);
    String& Assign(const char* text);
    // Empty for a null source, size 0 or a first byte of zero.
    String& AssignBytes(const void* data, uint32_t size);
    String& Borrow(const char* text);
    String& Borrow(const void* bytes, uint32_t n);

    String& Append(const void* bytes, uint32_t n);
    String& Append(const String& other);
    String& AppendText(const char* text);
    String& AppendBytes(const void* data, uint32_t size);

    String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String& FormatV(const char* format, va_list arguments);

    int CompareNoCase(const char* text) const;
    bool EqualsExact(const char* text) const;
    uint32_t Find(char byte, uint32_t from = 0) const;
    uint32_t ReverseFind(char byte, uint32_t from = kNotFound) const;
    uint32_t FindFirstOf(const char* set, uint32_t from = 0) const;
    uint32_t FindText(const char* text, uint32_t from = 0) const;

    String Substring(uint32_t from, uint32_t count) const;
    static String Substring(const String& source, uint32_t position, uint32_t count);
    String& Erase(uint32_t from, uint32_t count);
    uint32_t ReplaceAll(const char* find, const char* replace);
    String& Trim();
    String& TrimRight();

    static String Concat(const String& other, const char* text);
    static String FromRange(const char* begin, const char* end);
    static String NextBytes(const Buffer& buffer, uint64_t& position, uint32_t count);
    static String NextLine(const Buffer& buffer, uint64_t& position);

    // Storage bytes (terminator included) that Reserve allocates for n.
    static uint32_t GrowthSize(uint32_t n, bool exact);

private:
    void AdoptStorage(char* storage, uint32_t capacity);

    uint32_t length_;
    uint32_t capacity_;
    char* data_;
};

}  // namespace zqsrv
