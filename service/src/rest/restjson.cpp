#include "rest/restjson.h"

#include "orv/log.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

HSharedPtr recordFromJsonObject(const QByteArray& text)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.constData(), text.constData() + text.size(), &root, &errors))
            return HSharedPtr();
    } catch (const std::exception& e) {
        // jsoncpp gives up on nesting deeper than its stack limit.
        ORV_LOG_ERROR(QStringLiteral("JSON document refused: %1").arg(QString::fromUtf8(e.what())));
        return HSharedPtr();
    }
    if (!root.isObject())
        return HSharedPtr();
    return CHIntent::fromJsonValue(root, QStringLiteral("anonymous"));
}
