#include "rest/controllererrorbody.h"

#include "orv/log.h"
#include "orv/processstate.h"
#include "rest/restjson.h"

#include <json/value.h>

void keepControllerMessageId(const QByteArray& response)
{
    const int brace = response.indexOf('{');
    if (brace < 0)
        return;
    // The strict reader: the record model's own throws on arrays it has no
    // member kind for, which a controller's error body may hold. The id is
    // taken from the JSON itself: in a list of entries among other values the
    // record model keeps only one kind, and the first entry can be lost.
    Json::Value root;
    if (!jsonObjectFromText(response.mid(brace), root))
        return;
    const Json::Value& error = root["error"];
    if (!error.isObject())
        return;
    const Json::Value& info = error["@Message.ExtendedInfo"];
    if (!info.isArray() || info.empty() || !info[0].isObject()) {
        ORV_LOG_INFO(QStringLiteral("No error details in response"));
        return;
    }
    // Only a text; the record model ends a text at an escaped NUL, and so does this.
    const Json::Value& value = info[0]["MessageId"];
    const bool ok = value.isString();
    const QString messageId = ok ? QString::fromUtf8(value.asCString()) : QString();
    if (ok)
        orvState().g_vmoErrorMessageId = messageId;
    ORV_LOG_INFO(QStringLiteral("Vmo Error Msg ID is %1").arg(ok ? messageId : QString()));
}
