#include "rest/restjson.h"

#include "orv/log.h"

#include <json/reader.h>
#include <json/value.h>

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
        reader.reset(builder.newCharReader());
    }
    // The analyzer takes the thread's reader for one freed at the return.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
    return *reader;
}

}  // namespace

HSharedPtr recordFromJsonObject(const QByteArray& text, const QString& className)
{
    Json::Value root;
    std::string errors;
    try {
        if (!strictReader().parse(text.constData(), text.constData() + text.size(), &root, &errors) || !root.isObject())
            return HSharedPtr();
        return CHIntent::fromJsonValue(root, className);
    } catch (const std::exception& e) {
        // Nesting beyond jsoncpp's stack limit, or an array without a member kind.
        ORV_LOG_ERROR(QStringLiteral("JSON document refused: %1").arg(QString::fromUtf8(e.what())));
        return HSharedPtr();
    }
}
