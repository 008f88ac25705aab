// JSON text to record trees (parsed with jsoncpp) and record trees to compact
// JSON text (written here, without jsoncpp).
#include "orv/chintent.h"
#include "orv/log.h"
#include "records/jsonarrayelements.h"
#include "records/utf8append.h"

#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Text of the exception thrown for arrays that fit no list member.
const char* const kNotConvertible = "Type is not convertible to string";

// A JSON string's text as UTF-8, up to its first NUL.
QString jsonText(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    // A value that is no string gives an empty QString, not a null one.
    if (!value.getString(&begin, &end) || !begin)
        return QString("");
    const void* nul = std::memchr(begin, '\0', static_cast<size_t>(end - begin));
    if (nul)
        end = static_cast<const char*>(nul);
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

bool fitsLongLong(const Json::Value& value)
{
    // A signed value fits by its type, an unsigned one up to 9223372036854775807. Reals are
    // refused even when whole, so 2.0 stays a double.
    return value.type() == Json::intValue ||
           (value.type() == Json::uintValue &&
            value.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<qlonglong>::max()));
}

// The output's text pieces: a QString takes them as they are, bytes as UTF-8.
void put(QString& out, QLatin1String text)
{
    out.append(text);
}
// Copies the bytes unchanged, which is valid UTF-8 only for ASCII. The texts passed here are
// escapes, literals and numbers, all within that range.
void put(QByteArray& out, QLatin1String text)
{
    out.append(text.data(), text.size());
}
void put(QString& out, QChar c)
{
    out.append(c);
}
// Keeps only the low byte, so it is meant for ASCII punctuation. Other text has to go through
// putText.
void put(QByteArray& out, QChar c)
{
    out.append(char(c.unicode()));
}
void putText(QString& out, const QChar* text, int size)
{
    out.append(text, size);
}
// Converts a whole run at once. appendEscaped ends its runs at ASCII characters only, so a
// surrogate pair is not torn apart between two calls.
void putText(QByteArray& out, const QChar* text, int size)
{
    appendUtf8(out, QStringView(text, size));
}
void putNumber(QString& out, qlonglong value)
{
    out.append(QString::number(value));
}
void putNumber(QByteArray& out, qlonglong value)
{
    out.append(QByteArray::number(value));
}

// Copies stretches that need no escape in one piece and breaks off only at characters that do. For
// a"b it writes a, then the escaped quote, then b.
template <class Text> void appendEscaped(Text& out, const QString& text)
{
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    const QChar* run = begin;
    for (const QChar* p = begin; p != end; ++p) {
        const ushort c = p->unicode();
        // Everything but control characters, quotes and backslashes stays in the run, including
        // non-ASCII letters and the slash.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // The pending run must be written before the escape to keep the order; the next one starts
        // behind the escaped character.
        putText(out, run, static_cast<int>(p - run));
        run = p + 1;
        switch (c) {
        case '\\':
            put(out, QLatin1String("\\\\"));
            break;
        case '"':
            put(out, QLatin1String("\\\""));
            break;
        case '\n':
            put(out, QLatin1String("\\n"));
            break;
        case '\r':
            put(out, QLatin1String("\\r"));
            break;
        case '\t':
            put(out, QLatin1String("\\t"));
            break;
        case '\b':
            put(out, QLatin1String("\\b"));
            break;
        case '\f':
            put(out, QLatin1String("\\f"));
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
            put(out, QLatin1String(u, 6));
        }
        }
    }
    // Writes what follows the last escape, or the entire text if there was none.
    putText(out, run, static_cast<int>(end - run));
}

// JSON has no text for infinities and NaN: they are written as null.
template <class Text> void appendNumber(Text& out, double value)
{
    // The check keeps "inf" and "nan", which formatDouble returns as they are, out of the JSON
    // text. The temporary Latin-1 bytes live until put has returned.
    if (std::isfinite(value))
        put(out, QLatin1String(CHIntent::formatDouble(value).toLatin1()));
    else
        put(out, QLatin1String("null"));
}

template <class Text> void appendQuoted(Text& out, const QString& text)
{
    put(out, QLatin1Char('"'));
    appendEscaped(out, text);
    put(out, QLatin1Char('"'));
}

}  // namespace

// Shortest digits that read back as the same double, laid out in plain
// decimal for magnitudes from 1e-7 up to 1e21 and in exponent form beyond
// ("1e+21", "1.5e-08"), so that large whole values such as 5000000000 keep
// their digits. Plain whole values end in ".0" so that readers take them as
// reals again, not as integers.
QString CHIntent::formatDouble(double value)
{
    char buf[64];
    // Without a precision, to_chars gives the shortest form that reads back exactly. Its longest
    // result for a double is 24 characters, such as -1.7976931348623157e+308, so the buffer cannot
    // be too small and the error code needs no check.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    QByteArray out;
    // The sign goes straight to the output, so that the layout below deals with digits only.
    // Negative zero keeps it and becomes "-0.0".
    if (*p == '-') {
        out.append('-');
        ++p;
    }
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
    if (!e)  // inf, nan
        return QString::fromLatin1(buf, static_cast<int>(end - buf));
    // Holds the significant digits without the point, k of them. The shortest form needs at most
    // 17.
    char digits[32];
    int k = 0;
    for (const char* q = p; q != e; ++q) {
        if (*q != '.')
            digits[k++] = *q;
    }
    int exponent = 0;
    // from_chars reads a minus but rejects a plus, so the plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    // For 1234.5 the scientific text is 1.2345e+03, so the exponent 3 gives n = 4 with k = 5
    // digits. The branches below choose the layout by comparing the two.
    const int n = exponent + 1;  // digits before the decimal point
    if (k <= n && n <= 21) {
        // All digits stand before the point and zeros fill up the rest: 5e+09 has k = 1 and n =
        // 10, so nine zeros follow the 5. The limit of 21 lets 1e20 in and sends 1e21 to the
        // exponent form.
        out.append(digits, k);
        out.append(n - k, '0');
        out.append(".0");
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 12345 with n = 4 becomes 1234.5.
        out.append(digits, n);
        out.append('.');
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        // Small values get -n zeros after the point: 1.5e-04 has n = -3 and becomes 0.00015. The
        // smallest power of ten laid out here is 1e-06, with n = -5; 1e-07 has n = -6 and takes
        // the exponent form.
        out.append("0.");
        out.append(-n, '0');
        out.append(digits, k);
    } else {
        out.append(digits[0]);
        // A single digit gets no point, which gives "1e+21" but "1.5e-08".
        if (k > 1) {
            out.append('.');
            out.append(digits + 1, k - 1);
        }
        out.append('e');
        out.append(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // Pads the exponent to two digits, as to_chars does.
        if (magnitude < 10)
            out.append('0');
        out.append(QByteArray::number(magnitude));
    }
    return QString::fromLatin1(out);
}

// Only escapes; the surrounding quotes are left to the caller. The extra 8 characters spare a
// reallocation when few escapes occur.
QString CHIntent::escapeString(QString text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

// Null is the answer for empty text, a syntax error, a root that is no object, and "{}". An empty
// object deeper in the document does become a record.
HSharedPtr CHIntent::fromJson(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    const QByteArray utf8 = text.toUtf8();
    Json::Value root;
    Json::Reader reader(Json::Features::all());
    // Covers the parsing only. The exception that readJsonArray throws for an unsuitable array
    // arises in fromJsonValue further down and passes on to the caller of fromJson.
    try {
        if (!reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, true))
            return HSharedPtr();
    } catch (const std::exception& e) {
        // jsoncpp gives up on nesting deeper than its stack limit.
        ORV_LOG_ERROR(QStringLiteral("JSON document refused: %1").arg(QString::fromUtf8(e.what())));
        return HSharedPtr();
    }
    // These reader features accept any value as root, so arrays and scalars have to be turned away
    // here.
    if (!root.isObject() || root.empty())
        return HSharedPtr();
    return fromJsonValue(root, QStringLiteral("anonymous"));
}

namespace {

using orvrecords::JsonArrayElements;

// Sorts the elements by kind and leaves the choice of list type to setJsonArrayMember. Throws for
// nested arrays and for numbers mixed with anything else.
JsonArrayElements readJsonArray(const Json::Value& array, const QString& key)
{
    JsonArrayElements elements;
    bool& others = elements.others;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const Json::Value& element = array[i];
        switch (element.type()) {
        case Json::objectValue:
            // The elements take the array's key as their class name.
            elements.records.append(CHIntent::fromJsonValue(element, key));
            others = true;
            break;
        case Json::stringValue:
            elements.strings.append(jsonText(element));
            others = true;
            break;
        case Json::booleanValue:
            elements.strings.append(element.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
            others = true;
            break;
        case Json::nullValue:
            // A null element becomes an empty string, unlike a null member of an object, which
            // becomes the text "null".
            elements.strings.append(QString(""));
            others = true;
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            elements.numbers = true;
            if (fitsLongLong(element))
                elements.integers.append(element.asLargestInt());
            else
                elements.reals = true;
            // Every number is stored as a double too, because a real may turn up later and the
            // whole list is then taken from here. For [1, 2.5] integers holds only 1, while
            // doubles holds both.
            elements.doubles.append(element.asDouble());
            break;
        default:
            // A nested array has no member kind.
            throw std::runtime_error(kNotConvertible);
        }
    }
    // Numbers among strings or records have no member kind either.
    if (elements.numbers && others)
        throw std::runtime_error(kNotConvertible);
    return elements;
}

}  // namespace

void orvrecords::setJsonArrayMember(CHIntent& record, const QString& key, const JsonArrayElements& elements)
{
    // One real makes the whole list a double list. Otherwise the larger group of records and
    // strings is kept and the other dropped, with ties going to the strings: an object beside one
    // string gives a string list. An empty array has neither and becomes an empty string list.
    if (elements.numbers) {
        if (elements.reals)
            record.setDoubleListValue(key, elements.doubles);
        else
            record.setIntListValue(key, elements.integers);
    } else if (elements.records.size() > elements.strings.size()) {
        record.adoptHIntentList(key, elements.records);
    } else {
        record.setStringListValue(key, elements.strings);
    }
}

// Works recursively, with each nested object's key as its class name. A null value gives a null
// pointer, any other value that is no object a record without members.
HSharedPtr CHIntent::fromJsonValue(const Json::Value& value, const QString& className)
{
    if (value.isNull())
        return HSharedPtr();
    HSharedPtr record(createInstance(className, true));
    if (!value.isObject())
        return record;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char* keyEnd = nullptr;
        const char* keyBegin = it.memberName(&keyEnd);
        // A member with an empty key is left out.
        if (!keyBegin || keyBegin == keyEnd)
            continue;
        const QString key = QString::fromUtf8(keyBegin, static_cast<int>(keyEnd - keyBegin));
        const Json::Value& v = *it;
        switch (v.type()) {
        case Json::nullValue:
            // toJsonText writes this text without quotes, so a null survives reading and writing
            // again.
            record->setStringValue(key, QStringLiteral("null"));
            break;
        case Json::intValue:
            record->setLongLongValue(key, v.asLargestInt());
            break;
        case Json::uintValue:
            // Values above the signed range keep their size but lose precision:
            // 18446744073709551615 is stored as a double and written as 18446744073709552000.0.
            if (fitsLongLong(v))
                record->setLongLongValue(key, static_cast<qlonglong>(v.asLargestUInt()));
            else
                record->setDoubleValue(key, v.asDouble());
            break;
        case Json::realValue:
            record->setDoubleValue(key, v.asDouble());
            break;
        case Json::stringValue:
            record->setStringValue(key, jsonText(v));
            break;
        case Json::booleanValue:
            record->setBoolValue(key, v.asBool());
            break;
        case Json::objectValue:
            record->adoptHIntent(key, fromJsonValue(v, key));
            break;
        case Json::arrayValue:
            orvrecords::setJsonArrayMember(*record, key, readJsonArray(v, key));
            break;
        }
    }
    return record;
}

QString CHIntent::toJson() const
{
    QString out;
    out.reserve(256);
    toJsonText(out);
    return out;
}

// Fills the byte array directly, which spares building a QString and converting it afterwards.
QByteArray CHIntent::toJsonUtf8() const
{
    QByteArray out;
    out.reserve(256);
    toJsonText(out);
    return out;
}

namespace {

// Handles brackets and commas, while the callback writes one entry. It writes every entry, so
// record lists, which leave some out, have a loop of their own.
template <class Text, class List, class Element> void appendList(Text& out, const List& list, Element element)
{
    put(out, QLatin1Char('['));
    for (int i = 0; i < list.size(); ++i) {
        if (i)
            put(out, QLatin1Char(','));
        element(list.at(i));
    }
    put(out, QLatin1Char(']'));
}

}  // namespace

// A record list's empty entries are left out, as a copy of the record
// leaves them out; an empty record member is written as null.
template <class Text> void CHIntent::toJsonText(Text& out) const
{
    // Nested records are written by recursion, so the records must form a tree: one that contained
    // itself would not come to an end.
    put(out, QLatin1Char('{'));
    bool first = true;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString& name = it.key();
        // Skipped before the comma is written. A flag rather than a position decides on commas,
        // since the first member may be one that is left out.
        if (isReservedName(name))
            continue;
        if (!first)
            put(out, QLatin1Char(','));
        first = false;
        appendQuoted(out, name);
        put(out, QLatin1Char(':'));
        const QVariant* v = &it.value();
        // The exact type id guards the casts of constData below, which read the stored value in
        // place without a copy. A new member type needs its own branch here, or it ends in the
        // last one and is written as null.
        const int type = v->userType();
        if (type == QMetaType::Bool) {
            put(out, v->toBool() ? QLatin1String("true") : QLatin1String("false"));
        } else if (type == QMetaType::LongLong) {
            putNumber(out, v->toLongLong());
        } else if (type == QMetaType::Double) {
            appendNumber(out, v->toDouble());
        } else if (type == QMetaType::QString) {
            const QString& s = *static_cast<const QString*>(v->constData());
            // Matches in any case, so a string member holding "NULL" is also written as a bare
            // null. Strings inside a list are quoted whatever they say.
            if (s.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                put(out, QLatin1String("null"));
            else
                appendQuoted(out, s);
        } else if (type == QMetaType::QStringList) {
            appendList(out, *static_cast<const QStringList*>(v->constData()),
                       [&out](const QString& s) { appendQuoted(out, s); });
        } else if (type == g_intListMetaTypeId) {
            appendList(out, *static_cast<const IntList*>(v->constData()), [&out](qlonglong n) { putNumber(out, n); });
        } else if (type == g_doubleListMetaTypeId) {
            appendList(out, *static_cast<const DoubleList*>(v->constData()),
                       [&out](double d) { appendNumber(out, d); });
        } else if (type == g_boolListMetaTypeId) {
            appendList(out, *static_cast<const BoolList*>(v->constData()),
                       [&out](bool b) { put(out, b ? QLatin1String("true") : QLatin1String("false")); });
        } else if (type == g_hSharedPtrMetaTypeId) {
            const HSharedPtr& child = *static_cast<const HSharedPtr*>(v->constData());
            if (child)
                child->toJsonText(out);
            else
                put(out, QLatin1String("null"));
        } else if (type == g_hIntentListMetaTypeId) {
            const HIntentList& list = *static_cast<const HIntentList*>(v->constData());
            put(out, QLatin1Char('['));
            // Counts written entries, not positions: a list with an empty entry before one record
            // gives just that record, with no leading comma.
            bool firstEntry = true;
            for (const HSharedPtr& entry : list) {
                if (!entry)
                    continue;
                if (!firstEntry)
                    put(out, QLatin1Char(','));
                firstEntry = false;
                entry->toJsonText(out);
            }
            put(out, QLatin1Char(']'));
        } else {
            put(out, QLatin1String("null"));
        }
    }
    put(out, QLatin1Char('}'));
}

// The template body is visible only here, so both output types are instantiated for callers
// elsewhere. Another type would need its own line and its own put, putText and putNumber
// overloads.
template void CHIntent::toJsonText<QString>(QString& out) const;
template void CHIntent::toJsonText<QByteArray>(QByteArray& out) const;
