/*
 * Implements a byte string that either owns heap storage or points at bytes it does not own. A
 * zero capacity_ marks the second state: data_ is then the shared empty byte or a borrowed text,
 * and neither may be written or freed. A nonzero capacity_ means capacity_ + 1 heap bytes, the
 * extra one for a terminator. Changing methods therefore go through Reserve, SetLength or
 * MakeOwned before they write. Sources that may lie inside the string itself are detected with
 * within, because resizing can move or free them.
 */
#include "orvctl/string.h"

#include "orvctl/buffer.h"
#include "orvctl/memory.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace zqsrv {
namespace {

// Shared by all strings without storage, so nothing may ever be stored in it.
char g_empty[1] = {0};

bool within(const void* p, const char* data, uint32_t length)
{
    const char* c = static_cast<const char*>(p);
    // The end position counts as inside. The shared empty byte does not, since it holds no text of
    // this string.
    return data != g_empty && c >= data && c <= data + length;
}

}  // namespace

String::String() : length_(0), capacity_(0), data_(g_empty) {}

String::String(const char* text) : String()
{
    Assign(text);
}

String::String(const String& other) : String()
{
    Assign(other);
}

// A borrowed text stays borrowed after the move; no bytes are copied.
String::String(String&& other) noexcept : length_(other.length_), capacity_(other.capacity_), data_(other.data_)
{
    other.length_ = 0;
    other.capacity_ = 0;
    other.data_ = g_empty;
}

String::String(uint32_t capacity) : String()
{
    // An exact request of 100 allocates 101 bytes, while a capacity of 0 allocates nothing.
    Reserve(capacity, true);
}

String::~String()
{
    Clear();
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        // Releasing our storage first means the swap leaves the other string empty.
        Clear();
        std::swap(length_, other.length_);
        std::swap(capacity_, other.capacity_);
        std::swap(data_, other.data_);
    }
    return *this;
}

void String::Clear()
{
    if (capacity_)
        Free(data_);
    length_ = 0;
    capacity_ = 0;
    data_ = g_empty;
}

char* String::MutableData()
{
    // An empty string without storage stays as it is, so the pointer is then the shared byte; call
    // Reserve before writing through it.
    MakeOwned();
    return data_;
}

// Storage sizes of at most 48 grow in 16-byte steps (so Reserve(15) gives
// 15), 49 to 63 become 64, larger ones the next power of two above n + 1,
// or exactly n + 1 when asked for.
uint32_t String::GrowthSize(uint32_t n, bool exact)
{
    // Computed in 64 bits so that adding one cannot wrap.
    const uint64_t size = uint64_t(n) + 1;
    if (size <= 16)
        return 16;
    if (size <= 32)
        return 32;
    if (size <= 48)
        return 48;
    if (size < 64)
        return 64;
    if (exact)
        return uint32_t(size);
    uint64_t p = 128;
    // The bound is strict: n = 100 needs 101 bytes and gets 128, but n = 127 needs 128 and gets
    // 256.
    while (p <= size)
        p <<= 1;
    if (p > 0xFFFFFFFFu)
        throw std::bad_alloc();
    return uint32_t(p);
}

void String::AdoptStorage(char* storage, uint32_t capacity)
{
    // The new block must come from Malloc and hold capacity + 1 bytes. length_ is left alone, so
    // the caller has to set it.
    if (capacity_)
        Free(data_);
    data_ = storage;
    capacity_ = capacity;
}

void String::Reserve(uint32_t n, bool exact)
{
    // Without storage, a request for 0 is already met, but any other request allocates, even one
    // shorter than a borrowed text.
    if (capacity_ >= n && (capacity_ || n == 0))
        return;
    // Owning a borrowed text keeps all of it.
    if (!capacity_ && n < length_)
        n = length_;
    const uint32_t size = GrowthSize(n, exact);
    if (capacity_) {
        // Realloc throws before data_ is assigned, so a failure leaves the string as it was.
        data_ = static_cast<char*>(Realloc(data_, size));
        capacity_ = size - 1;
        return;
    }
    char* storage = static_cast<char*>(Malloc(size));
    std::memcpy(storage, data_, length_);
    storage[length_] = 0;
    data_ = storage;
    capacity_ = size - 1;
}

void String::SetLength(uint32_t n, bool exact)
{
    // Without storage there is no byte to terminate; writing data_[0] would hit the shared byte or
    // the borrowed text.
    if (n == 0 && !capacity_) {
        Clear();
        return;
    }
    Reserve(n, exact);
    // When the string grows, the bytes between the old and the new length are not initialised; the
    // caller fills them.
    length_ = n;
    data_[n] = 0;
}

void String::Resize(uint32_t n)
{
    if (n == 0 && !capacity_) {
        Clear();
        return;
    }
    SetLength(n, false);
}

void String::MakeOwned()
{
    if (capacity_ || length_ == 0)
        return;
    // Sized to fit the text exactly, unlike Reserve. length_ is nonzero here, so capacity_ becomes
    // nonzero and marks the storage as owned.
    char* storage = static_cast<char*>(Malloc(size_t(length_) + 1));
    std::memcpy(storage, data_, length_);
    storage[length_] = 0;
    data_ = storage;
    capacity_ = length_;
}

String& String::Assign(const void* bytes, uint32_t n)
{
    if (!bytes || n == 0) {
        // Storage already owned is kept for reuse, whereas Clear would free it.
        Resize(0);
        return *this;
    }
    if (within(bytes, data_, length_)) {
        // Part of our own text: keep the source alive across the resize.
        const uint32_t offset = uint32_t(static_cast<const char*>(bytes) - data_);
        if (capacity_) {
            // The move comes before the cut: taking 3 bytes at offset 2 of "abcdef" first puts
            // "cde" in front, then sets the length to 3.
            std::memmove(data_, data_ + offset, n);
            SetLength(n);
            return *this;
        }
        // Borrowed bytes must not be moved in place, so the part is copied out and the copy takes
        // over.
        String copy;
        copy.Append(bytes, n);
        return *this = std::move(copy);
    }
    Resize(n);
    MakeOwned();
    std::memmove(data_, bytes, n);
    return *this;
}

String& String::Assign(const String& other)
{
    return Assign(other.data_, other.length_);
}

String& String::Assign(const char* text)
{
    return Assign(text, text ? uint32_t(std::strlen(text)) : 0);
}

String& String::AssignBytes(const void* data, uint32_t size)
{
    // A leading zero byte means empty, but later zero bytes are kept: the four bytes "ab\0c" give
    // a length of 4.
    if (!data || size == 0 || *static_cast<const char*>(data) == 0)
        return Assign(nullptr, 0);
    return Assign(data, size);
}

String& String::Borrow(const char* text)
{
    // Nothing is copied, so the text must outlive the borrowing. It must not lie in this string's
    // own storage, which is freed here.
    Clear();
    if (text && *text) {
        data_ = const_cast<char*>(text);
        length_ = uint32_t(std::strlen(text));
    }
    return *this;
}

String& String::Borrow(const void* bytes, uint32_t n)
{
    // These bytes need no terminator, so code that reads data_ before the string is made owned has
    // to respect length_.
    Clear();
    if (bytes && n) {
        data_ = const_cast<char*>(static_cast<const char*>(bytes));
        length_ = n;
    }
    return *this;
}

String& String::Append(const void* bytes, uint32_t n)
{
    if (!bytes || n == 0)
        return *this;
    // Growing may move the storage the source lies in, so the source is copied out first.
    if (within(bytes, data_, length_)) {
        String copy;
        copy.Assign(bytes, n);
        return Append(copy.data_, copy.length_);
    }
    const uint32_t old = length_;
    // Leaves room for the terminator within 32 bits.
    if (uint64_t(old) + n > 0xFFFFFFFEu)
        throw std::bad_alloc();
    Resize(old + n);
    MakeOwned();
    std::memcpy(data_ + old, bytes, n);
    return *this;
}

String& String::Append(const String& other)
{
    return Append(other.data_, other.length_);
}

String& String::AppendText(const char* text)
{
    return Append(text, text ? uint32_t(std::strlen(text)) : 0);
}

String& String::AppendBytes(const void* data, uint32_t size)
{
    return Append(data, size);
}

String& String::FormatV(const char* format, va_list arguments)
{
    // The storage holds capacity + 1 bytes, so a text exactly as long as the
    // capacity fits in one pass (comparing against capacity alone never ends).
    for (;;) {
        // An empty string without storage takes two passes: for "12345" the first only measures 5,
        // Reserve gives a capacity of 15, and the second writes. Arguments must not point into
        // this string's storage, which is being overwritten.
        const uint32_t c = capacity_;
        va_list copy;
        // vsnprintf uses up its argument list, so each pass needs a fresh copy.
        va_copy(copy, arguments);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): copy comes from va_copy above
        const int n = c ? std::vsnprintf(data_, size_t(c) + 1, format, copy) : std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n < 0) {
            Resize(0);
            return *this;
        }
        if (n == 0) {
            Resize(0);
            return *this;
        }
        if (c && uint32_t(n) <= c) {
            length_ = uint32_t(n);
            return *this;
        }
        // The old or truncated text is dropped, so Reserve does not carry a borrowed text over.
        length_ = 0;
        if (!capacity_)
            Clear();
        Reserve(uint32_t(n));
    }
}

String& String::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
    return *this;
}

String& String::AppendFormat(const char* format, ...)
{
    // Formatting into a separate string lets the arguments refer to this string's own text.
    String tail;
    va_list arguments;
    va_start(arguments, format);
    tail.FormatV(format, arguments);
    va_end(arguments);
    return Append(tail);
}

int String::CompareNoCase(const char* text) const
{
    const char* other = text ? text : "";
    const size_t otherLength = std::strlen(other);
    const size_t n = length_ < otherLength ? length_ : otherLength;
    for (size_t i = 0; i < n; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(data_[i]));
        const int b = std::tolower(static_cast<unsigned char>(other[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    // With equal common parts the shorter one sorts first: "abc" against "ABCD" gives -1.
    if (length_ == otherLength)
        return 0;
    return length_ < otherLength ? -1 : 1;
}

bool String::EqualsExact(const char* text) const
{
    const char* other = text ? text : "";
    // Comparing lengths first keeps memcmp in bounds. A string holding a zero byte never equals a
    // C text.
    return std::strlen(other) == length_ && std::memcmp(data_, other, length_) == 0;
}

uint32_t String::Find(char byte, uint32_t from) const
{
    for (uint32_t i = from; i < length_; ++i)
        if (data_[i] == byte)
            return i;
    return kNotFound;
}

uint32_t String::ReverseFind(char byte, uint32_t from) const
{
    if (length_ == 0)
        return kNotFound;
    // Any start past the end means the last byte. The loop tests for 0 before stepping down
    // because the index is unsigned.
    uint32_t i = from < length_ ? from : length_ - 1;
    for (;; --i) {
        if (data_[i] == byte)
            return i;
        if (i == 0)
            return kNotFound;
    }
}

uint32_t String::FindFirstOf(const char* set, uint32_t from) const
{
    if (!set)
        return kNotFound;
    // strchr also matches the set's own terminator, so zero bytes are excluded explicitly.
    for (uint32_t i = from; i < length_; ++i)
        if (std::strchr(set, data_[i]) && data_[i] != 0)
            return i;
    return kNotFound;
}

uint32_t String::FindText(const char* text, uint32_t from) const
{
    if (!text)
        return kNotFound;
    const size_t n = std::strlen(text);
    // The first test keeps the subtraction from wrapping. An empty text is found at from itself,
    // provided from is within the length.
    if (n > length_ || from > length_ - n)
        return kNotFound;
    for (uint32_t i = from; i + n <= length_; ++i)
        if (std::memcmp(data_ + i, text, n) == 0)
            return i;
    return kNotFound;
}

String String::Substring(const String& source, uint32_t position, uint32_t count)
{
    const uint32_t start = position < source.length_ ? position : source.length_;
    const uint32_t rest = source.length_ - start;
    String out;
    // Both bounds are clamped: position 3 and count 10 in "hello" give "lo".
    out.Append(source.data_ + start, count < rest ? count : rest);
    return out;
}

String String::Substring(uint32_t from, uint32_t count) const
{
    return Substring(*this, from, count);
}

String& String::Erase(uint32_t from, uint32_t count)
{
    if (from >= length_ || count == 0)
        return *this;
    const uint32_t n = count < length_ - from ? count : length_ - from;
    MakeOwned();
    // Erasing 2 bytes at 1 in "abcdef" moves "def" down to 1, leaving "adef".
    std::memmove(data_ + from, data_ + from + n, length_ - from - n);
    SetLength(length_ - n);
    return *this;
}

uint32_t String::ReplaceAll(const char* find, const char* replace)
{
    if (!find || !*find)
        return 0;
    const uint32_t findLength = uint32_t(std::strlen(find));
    const char* with = replace ? replace : "";
    String out;
    uint32_t count = 0;
    uint32_t from = 0;
    for (uint32_t at = FindText(find, 0); at != kNotFound; at = FindText(find, from)) {
        out.Append(data_ + from, at - from);
        out.AppendText(with);
        // The search resumes behind the match, so replacements are not searched again: "aaa" with
        // "aa" replaced by "b" becomes "ba", count 1.
        from = at + findLength;
        ++count;
    }
    if (count) {
        out.Append(data_ + from, length_ - from);
        *this = std::move(out);
    }
    return count;
}

String& String::TrimRight()
{
    uint32_t n = length_;
    while (n > 0 && std::isspace(static_cast<unsigned char>(data_[n - 1])))
        --n;
    if (n != length_) {
        if (n == 0 && !capacity_) {
            // A borrowed text of nothing but blanks is dropped without being copied first.
            Clear();
        } else {
            MakeOwned();
            SetLength(n);
        }
    }
    return *this;
}

String& String::Trim()
{
    // Trimming the end first leaves Erase fewer bytes to move.
    TrimRight();
    uint32_t n = 0;
    while (n < length_ && std::isspace(static_cast<unsigned char>(data_[n])))
        ++n;
    return Erase(0, n);
}

String String::Concat(const String& other, const char* text)
{
    String out(other);
    out.AppendText(text);
    return out;
}

String String::FromRange(const char* begin, const char* end)
{
    String out;
    if (begin && end && end > begin)
        out.Append(begin, uint32_t(end - begin));
    return out;
}

String String::NextBytes(const Buffer& buffer, uint64_t& position, uint32_t count)
{
    String out;
    // At the end the position stays put; otherwise it advances by the bytes really taken, which
    // may be fewer than count.
    if (position >= buffer.Length)
        return out;
    const uint64_t rest = buffer.Length - position;
    const uint32_t n = count < rest ? count : uint32_t(rest);
    out.Append(buffer.Data + position, n);
    position += n;
    return out;
}

String String::NextLine(const Buffer& buffer, uint64_t& position)
{
    String out;
    if (position >= buffer.Length)
        return out;
    uint64_t end = position;
    while (end < buffer.Length && buffer.Data[end] != '\r' && buffer.Data[end] != '\n')
        ++end;
    out.Append(buffer.Data + position, uint32_t(end - position));
    // A "\r\n" pair counts as one line end: in "a\r\nb" the position goes from 0 to 3. A blank
    // line and the end of the buffer both return an empty string, but only the blank line moves
    // the position.
    if (end < buffer.Length) {
        if (buffer.Data[end] == '\r' && end + 1 < buffer.Length && buffer.Data[end + 1] == '\n')
            ++end;
        ++end;
    }
    position = end;
    return out;
}

}  // namespace zqsrv
