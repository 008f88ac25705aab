// JSON text to a record tree in one pass, for the plain forms that pages
// are written in. Whatever it does not take is left to the strict reader
// over jsoncpp, so that both give one result: members are set in jsoncpp's
// order (its objects keep their keys sorted), by the same setters and the
// same array rule as fromJsonValue.
#include "orv/chintent.h"
#include "records/jsonarrayelements.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using orvrecords::JsonArrayElements;

// Deeper text goes to jsoncpp, whose own limit refuses it.
constexpr int kDeepest = 64;

struct Value {
    enum class Kind { Null, Integer, Real, Text, Flag, Record, Array } kind = Kind::Null;
    qlonglong integer = 0;
    double real = 0;
    bool flag = false;
    QString text;
    HSharedPtr record;
    std::unique_ptr<JsonArrayElements> array;
};

// The member names as texts: pages repeat the same few, and a shared text
// costs no allocation. Bounded, so that odd pages cannot grow it.
const QString& memberKey(std::string_view name)
{
    constexpr std::size_t kMostKeys = 4096;
    thread_local std::unordered_map<std::string_view, QString> known;
    thread_local std::deque<std::string> names;
    thread_local QString scratch;
    const auto it = known.find(name);
    if (it != known.end())
        return it->second;
    scratch = QString::fromLatin1(name.data(), int(name.size()));
    if (known.size() >= kMostKeys)
        return scratch;
    names.emplace_back(name);
    return known.emplace(std::string_view(names.back()), scratch).first->second;
}

struct Member {
    std::string_view name;
    QString key;
    Value value;
};

// The members of an object being read, one list per depth and thread, kept
// between reads: a fresh list of a page's width is a large block each time.
// Only deeper objects are read while one is, so a depth has one user. The
// members are put in name order through a list of pointers to them.
class MemberList
{
public:
    explicit MemberList(int depth) : m_lists(lists()[std::size_t(depth)]) {}
    ~MemberList()
    {
        // What the members hold (records among them) goes now; a list that
        // grew past the usual width gives its block back.
        m_lists.read.clear();
        m_lists.order.clear();
        if (m_lists.read.capacity() > kKept)
            m_lists = Lists();
    }
    MemberList(const MemberList&) = delete;
    MemberList& operator=(const MemberList&) = delete;
    std::vector<Member>& read() { return m_lists.read; }
    // The members read, by name; false when a name comes twice.
    bool sortByName()
    {
        std::vector<Member*>& order = m_lists.order;
        for (Member& m : m_lists.read)
            order.push_back(&m);
        std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->name < b->name; });
        for (std::size_t i = 1; i < order.size(); ++i)
            if (order[i]->name == order[i - 1]->name)
                return false;
        return true;
    }
    const std::vector<Member*>& byName() const { return m_lists.order; }

private:
    static constexpr std::size_t kKept = 256;
    struct Lists {
        std::vector<Member> read;
        std::vector<Member*> order;
    };
    static std::vector<Lists>& lists()
    {
        thread_local std::vector<Lists> byDepth(kDeepest + 1);
        return byDepth;
    }
    Lists& m_lists;
};

class PlainJsonReader
{
public:
    PlainJsonReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    HSharedPtr document(const QString& className)
    {
        skipSpace();
        HSharedPtr record;
        if (!at('{') || !object(className, 0, record))
            return HSharedPtr();
        skipSpace();
        return m_p == m_end ? record : HSharedPtr();
    }

private:
    bool at(char c) const { return m_p != m_end && *m_p == c; }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // A key of printable ASCII without escapes, after its opening quote.
    bool key(std::string_view& name)
    {
        const char* start = m_p;
        while (m_p != m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c > 0x7e || c == '\\')
                return false;
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        name = std::string_view(start, std::size_t(m_p - start));
        ++m_p;
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xc0 | (code >> 6));
            out += char(0x80 | (code & 0x3f));
        } else {
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        }
    }

    bool escape(std::string& out)
    {
        if (m_p == m_end)
            return false;
        const char c = *m_p++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        if (m_end - m_p < 4)
            return false;
        unsigned code = 0;
        const auto parsed = std::from_chars(m_p, m_p + 4, code, 16);
        if (parsed.ptr != m_p + 4 || code == 0 || (code >= 0xd800 && code <= 0xdfff))
            return false;
        m_p += 4;
        appendUtf8(out, code);
        return true;
    }

    // A string's text, after its opening quote, as the record model takes it
    // from jsoncpp: its bytes read as UTF-8.
    bool text(QString& out)
    {
        const char* start = m_p;
        std::string decoded;
        bool escaped = false;
        while (m_p != m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            decoded.append(start, std::size_t(m_p - start));
            ++m_p;
            if (!escape(decoded))
                return false;
            start = m_p;
            escaped = true;
        }
        if (m_p == m_end)
            return false;
        if (escaped) {
            decoded.append(start, std::size_t(m_p - start));
            out = QString::fromUtf8(decoded.data(), int(decoded.size()));
        } else {
            out = QString::fromUtf8(start, int(m_p - start));
        }
        ++m_p;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // A number in JSON's own grammar; integers within 64 bits, reals that
    // are normal doubles (or an exact zero).
    bool number(Value& v)
    {
        const char* start = m_p;
        const bool negative = at('-');
        if (negative)
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        const char* digits = m_p;
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        if (m_p != m_end && isDigit(*m_p))
            return false;
        bool real = false;
        bool nonZero = false;
        for (const char* d = digits; d != m_p; ++d)
            nonZero |= *d != '0';
        if (at('.')) {
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                nonZero |= *m_p++ != '0';
            real = true;
        }
        if (at('e') || at('E')) {
            ++m_p;
            if (at('+') || at('-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
            real = true;
        }
        if (real) {
            double value = 0;
            const auto parsed = std::from_chars(start, m_p, value);
            if (parsed.ec != std::errc() || parsed.ptr != m_p || !(std::isnormal(value) || (value == 0 && !nonZero)))
                return false;
            v.kind = Value::Kind::Real;
            v.real = value;
            return true;
        }
        std::uint64_t magnitude = 0;
        const auto parsed = std::from_chars(digits, m_p, magnitude);
        if (parsed.ec != std::errc() || parsed.ptr != m_p)
            return false;
        constexpr auto kLargest = std::uint64_t(std::numeric_limits<qlonglong>::max());
        if (magnitude > kLargest + (negative ? 1 : 0))
            return false;
        v.kind = Value::Kind::Integer;
        v.integer = !negative                   ? qlonglong(magnitude)
                    : magnitude == kLargest + 1 ? std::numeric_limits<qlonglong>::min()
                                                : -qlonglong(magnitude);
        return true;
    }

    // Any value but an array, whose elements are read by array().
    bool scalarOrObject(Value& v, const QString& key, int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            v.kind = Value::Kind::Record;
            return object(key, depth + 1, v.record);
        case '"':
            ++m_p;
            v.kind = Value::Kind::Text;
            return text(v.text);
        case 't':
        case 'f':
            v.kind = Value::Kind::Flag;
            v.flag = *m_p == 't';
            return literal(v.flag ? "true" : "false");
        case 'n':
            v.kind = Value::Kind::Null;
            return literal("null");
        default:
            return number(v);
        }
    }

    // The elements by readJsonArray's rule: objects as records of the
    // member's name, booleans and nulls as texts.
    bool array(JsonArrayElements& elements, const QString& key, int depth)
    {
        ++m_p;
        skipSpace();
        if (at(']')) {
            ++m_p;
            return true;
        }
        for (;;) {
            if (at('['))
                return false;
            Value v;
            if (!scalarOrObject(v, key, depth + 1))
                return false;
            switch (v.kind) {
            case Value::Kind::Record:
                elements.records.append(v.record);
                elements.others = true;
                break;
            case Value::Kind::Text:
                elements.strings.append(v.text);
                elements.others = true;
                break;
            case Value::Kind::Flag:
                elements.strings.append(v.flag ? QStringLiteral("true") : QStringLiteral("false"));
                elements.others = true;
                break;
            case Value::Kind::Null:
                elements.strings.append(QString(""));
                elements.others = true;
                break;
            case Value::Kind::Integer:
                elements.numbers = true;
                elements.integers.append(v.integer);
                elements.doubles.append(double(v.integer));
                break;
            case Value::Kind::Real:
                elements.numbers = true;
                elements.reals = true;
                elements.doubles.append(v.real);
                break;
            case Value::Kind::Array:
                return false;
            }
            skipSpace();
            if (at(']')) {
                ++m_p;
                return !(elements.numbers && elements.others);
            }
            if (!at(','))
                return false;
            ++m_p;
            skipSpace();
        }
    }

    bool value(Value& v, const QString& key, int depth)
    {
        if (!at('['))
            return scalarOrObject(v, key, depth);
        v.kind = Value::Kind::Array;
        v.array = std::make_unique<JsonArrayElements>();
        return array(*v.array, key, depth + 1);
    }

    bool members(std::vector<Member>& read, int depth)
    {
        ++m_p;
        skipSpace();
        if (at('}')) {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!at('"'))
                return false;
            ++m_p;
            Member m;
            if (!key(m.name))
                return false;
            skipSpace();
            if (!at(':'))
                return false;
            ++m_p;
            skipSpace();
            m.key = memberKey(m.name);
            if (!value(m.value, m.key, depth))
                return false;
            read.push_back(std::move(m));
            skipSpace();
            if (at('}')) {
                ++m_p;
                return true;
            }
            if (!at(','))
                return false;
            ++m_p;
            skipSpace();
        }
    }

    bool object(const QString& className, int depth, HSharedPtr& out)
    {
        if (depth > kDeepest)
            return false;
        MemberList list(depth);
        if (!members(list.read(), depth) || !list.sortByName())
            return false;
        HSharedPtr record(CHIntent::createInstance(className, true));
        for (Member* m : list.byName()) {
            if (m->name.empty())
                continue;
            set(*record, m->key, m->value);
        }
        out = record;
        return true;
    }

    static void set(CHIntent& record, const QString& key, Value& v);

    const char* m_p;
    const char* m_end;
};

}  // namespace

HSharedPtr CHIntent::fromPlainJsonObject(const char* begin, const char* end, const QString& className)
{
    return PlainJsonReader(begin, end).document(className);
}

// fromJsonValue's setter for each kind of value.
void PlainJsonReader::set(CHIntent& record, const QString& key, Value& v)
{
    switch (v.kind) {
    case Value::Kind::Null:
        record.setStringValue(key, QStringLiteral("null"));
        break;
    case Value::Kind::Integer:
        record.setLongLongValue(key, v.integer);
        break;
    case Value::Kind::Real:
        record.setDoubleValue(key, v.real);
        break;
    case Value::Kind::Text:
        record.setStringValue(key, v.text);
        break;
    case Value::Kind::Flag:
        record.setBoolValue(key, v.flag);
        break;
    case Value::Kind::Record:
        // As adoptHIntent puts a reader's child in: not cloned.
        v.record->setParent(&record);
        record.setValue(key, QVariant::fromValue(v.record));
        break;
    case Value::Kind::Array:
        orvrecords::setJsonArrayMember(record, key, *v.array);
        break;
    }
}
