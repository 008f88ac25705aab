// JSON text to record trees (parsed with jsoncpp) and record trees to compact
// JSON text (written here, without jsoncpp).
#include "orv/chintent.h"
#include "orv/log.h"
#include "records/jsonarrayelements.h"

#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const char* const kNotConvertible = "Type is not convertible to string";

// A JSON string's text as UTF-8, up to its first NUL.
QString jsonText(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end) || !begin)
        return QString("");
    const void* nul = std::memchr(begin, '\0', static_cast<size_t>(end - begin));
    if (nul)
        end = static_cast<const char*>(nul);
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

bool fitsLongLong(const Json::Value& value)
{
    return value.type() == Json::intValue ||
           (value.type() == Json::uintValue &&
            value.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<qlonglong>::max()));
}

void appendEscaped(QString& out, const QString& text)
{
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    const QChar* run = begin;
    for (const QChar* p = begin; p != end; ++p) {
        const ushort c = p->unicode();
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, static_cast<int>(p - run));
        run = p + 1;
        switch (c) {
        case '\\':
            out.append(QLatin1String("\\\\"));
            break;
        case '"':
            out.append(QLatin1String("\\\""));
            break;
        case '\n':
            out.append(QLatin1String("\\n"));
            break;
        case '\r':
            out.append(QLatin1String("\\r"));
            break;
        case '\t':
            out.append(QLatin1String("\\t"));
            break;
        case '\b':
            out.append(QLatin1String("\\b"));
            break;
        case '\f':
            out.append(QLatin1String("\\f"));
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
            out.append(QLatin1String(u, 6));
        }
        }
    }
    out.append(run, static_cast<int>(end - run));
}

// JSON has no text for infinities and NaN: they are written as null.
void appendNumber(QString& out, double value)
{
    if (std::isfinite(value))
        out.append(CHIntent::formatDouble(value));
    else
        out.append(QLatin1String("null"));
}

void appendQuoted(QString& out, const QString& text)
{
    out.append(QLatin1Char('"'));
    appendEscaped(out, text);
    out.append(QLatin1Char('"'));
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
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    QByteArray out;
    if (*p == '-') {
        out.append('-');
        ++p;
    }
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
    if (!e)  // inf, nan
        return QString::fromLatin1(buf, static_cast<int>(end - buf));
    char digits[32];
    int k = 0;
    for (const char* q = p; q != e; ++q) {
        if (*q != '.')
            digits[k++] = *q;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    const int n = exponent + 1;  // digits before the decimal point
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(n - k, '0');
        out.append(".0");
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out.append('.');
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(-n, '0');
        out.append(digits, k);
    } else {
        out.append(digits[0]);
        if (k > 1) {
            out.append('.');
            out.append(digits + 1, k - 1);
        }
        out.append('e');
        out.append(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out.append('0');
        out.append(QByteArray::number(magnitude));
    }
    return QString::fromLatin1(out);
}

QString CHIntent::escapeString(QString text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

HSharedPtr CHIntent::fromJson(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    const QByteArray utf8 = text.toUtf8();
    Json::Value root;
    Json::Reader reader(Json::Features::all());
    try {
        if (!reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, true))
            return HSharedPtr();
    } catch (const std::exception& e) {
        // jsoncpp gives up on nesting deeper than its stack limit.
        ORV_LOG_ERROR(QStringLiteral("JSON document refused: %1").arg(QString::fromUtf8(e.what())));
        return HSharedPtr();
    }
    if (!root.isObject() || root.empty())
        return HSharedPtr();
    return fromJsonValue(root, QStringLiteral("anonymous"));
}

namespace {

using orvrecords::JsonArrayElements;

JsonArrayElements readJsonArray(const Json::Value& array, const QString& key)
{
    JsonArrayElements elements;
    bool& others = elements.others;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const Json::Value& element = array[i];
        switch (element.type()) {
        case Json::objectValue:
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
        if (!keyBegin || keyBegin == keyEnd)
            continue;
        const QString key = QString::fromUtf8(keyBegin, static_cast<int>(keyEnd - keyBegin));
        const Json::Value& v = *it;
        switch (v.type()) {
        case Json::nullValue:
            record->setStringValue(key, QStringLiteral("null"));
            break;
        case Json::intValue:
            record->setLongLongValue(key, v.asLargestInt());
            break;
        case Json::uintValue:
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

void CHIntent::toJsonText(QString& out) const
{
    out.append(QLatin1Char('{'));
    bool first = true;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString& name = it.key();
        if (isReservedName(name))
            continue;
        if (!first)
            out.append(QLatin1Char(','));
        first = false;
        appendQuoted(out, name);
        out.append(QLatin1Char(':'));
        const QVariant* v = it.value();
        const int type = v->userType();
        if (type == QMetaType::Bool) {
            out.append(v->toBool() ? QLatin1String("true") : QLatin1String("false"));
        } else if (type == QMetaType::LongLong) {
            out.append(QString::number(v->toLongLong()));
        } else if (type == QMetaType::Double) {
            appendNumber(out, v->toDouble());
        } else if (type == QMetaType::QString) {
            const QString& s = *static_cast<const QString*>(v->constData());
            if (s.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0)
                out.append(QStringLiteral("null"));
            else
                appendQuoted(out, s);
        } else if (type == QMetaType::QStringList) {
            const QStringList& list = *static_cast<const QStringList*>(v->constData());
            out.append(QLatin1Char('['));
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(QLatin1Char(','));
                appendQuoted(out, list.at(i));
            }
            out.append(QLatin1Char(']'));
        } else if (type == g_intListMetaTypeId) {
            const IntList& list = *static_cast<const IntList*>(v->constData());
            out.append(QLatin1Char('['));
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(QLatin1Char(','));
                out.append(QString::number(list.at(i)));
            }
            out.append(QLatin1Char(']'));
        } else if (type == g_doubleListMetaTypeId) {
            const DoubleList& list = *static_cast<const DoubleList*>(v->constData());
            out.append(QLatin1Char('['));
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(QLatin1Char(','));
                appendNumber(out, list.at(i));
            }
            out.append(QLatin1Char(']'));
        } else if (type == g_boolListMetaTypeId) {
            const BoolList& list = *static_cast<const BoolList*>(v->constData());
            out.append(QLatin1Char('['));
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(QLatin1Char(','));
                out.append(list.at(i) ? QLatin1String("true") : QLatin1String("false"));
            }
            out.append(QLatin1Char(']'));
        } else if (type == g_hSharedPtrMetaTypeId) {
            (*static_cast<const HSharedPtr*>(v->constData()))->toJsonText(out);
        } else if (type == g_hIntentListMetaTypeId) {
            const HIntentList& list = *static_cast<const HIntentList*>(v->constData());
            out.append(QLatin1Char('['));
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(QLatin1Char(','));
                list.at(i)->toJsonText(out);
            }
            out.append(QLatin1Char(']'));
        } else {
            out.append(QStringLiteral("null"));
        }
    }
    out.append(QLatin1Char('}'));
}
