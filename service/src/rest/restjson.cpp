#include "rest/restjson.h"

#include "orv/log.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// One reader per thread: making one per page cost a third of reading a small one.
Json::CharReader& strictReader()
{
    thread_local std::unique_ptr<Json::CharReader> reader;
    if (!reader) {
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        builder["collectComments"] = false;
        // Comments are no JSON: "{} // x" is not one object alone.
        builder["allowComments"] = false;
        reader.reset(builder.newCharReader());
    }
    // The analyzer takes the thread's reader for one freed at the return.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
    return *reader;
}

}  // namespace

namespace {

// The length of the text without its padding of NULs at the end; -1 when a
// NUL comes before. jsoncpp ends the text at a NUL, so "{}\0{...}" would
// read as "{}"; a NUL is never JSON.
int unpaddedLength(const QByteArray& text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1) == '\0')
        --end;
    return std::memchr(text.constData(), '\0', std::size_t(end)) != nullptr ? -1 : end;
}

// The text's one JSON object into root and, when record is given, its record.
bool readJsonObject(const QByteArray& text, Json::Value& root, const QString& className, HSharedPtr* record)
{
    const int end = unpaddedLength(text);
    if (end < 0)
        return false;
    std::string errors;
    try {
        if (!strictReader().parse(text.constData(), text.constData() + end, &root, &errors) || !root.isObject())
            return false;
        // The record model refuses what it has no member kind for; so does
        // this reader, with or without a record.
        const HSharedPtr made = CHIntent::fromJsonValue(root, className);
        if (record)
            *record = made;
        return true;
    } catch (const std::exception& e) {
        // Nesting beyond jsoncpp's stack limit, or an array without a member kind.
        ORV_LOG_ERROR(QStringLiteral("JSON document refused: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}  // namespace

HSharedPtr recordFromJsonObject(const QByteArray& text, const QString& className)
{
    // A page in plain forms is read in one pass; the strict reader decides
    // on everything else.
    const int end = unpaddedLength(text);
    if (end < 0)
        return HSharedPtr();
    if (HSharedPtr plain = CHIntent::fromPlainJsonObject(text.constData(), text.constData() + end, className))
        return plain;
    Json::Value root;
    HSharedPtr record;
    return readJsonObject(text, root, className, &record) ? record : HSharedPtr();
}

bool jsonObjectFromText(const QByteArray& text, Json::Value& root, const QString& className)
{
    return readJsonObject(text, root, className, nullptr);
}

bool jsonHolds(const Json::Value& page, const Json::Value& written)
{
    if (written.isObject()) {
        if (!page.isObject())
            return false;
        for (const std::string& name : written.getMemberNames())
            if (!page.isMember(name) || !jsonHolds(page[name], written[name]))
                return false;
        return true;
    }
    if (written.isArray()) {
        if (!page.isArray() || page.size() != written.size())
            return false;
        for (Json::ArrayIndex i = 0; i < written.size(); ++i)
            if (!jsonHolds(page[i], written[i]))
                return false;
        return true;
    }
    if (written.isNumeric() && !written.isBool())
        return page.isNumeric() && !page.isBool() && page.asDouble() == written.asDouble();
    return page == written;
}
