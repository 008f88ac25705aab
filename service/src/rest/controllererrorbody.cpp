#include "rest/controllererrorbody.h"

#include "orv/chintent.h"
#include "orv/log.h"
#include "rest/koxadapterglobals.h"
#include "rest/restjson.h"

#include <QVariant>

void keepControllerMessageId(const QByteArray& response)
{
    const int brace = response.indexOf('{');
    if (brace < 0)
        return;
    // The strict reader: the record model's own throws on arrays it has no
    // member kind for, which a controller's error body may hold.
    const HSharedPtr record = recordFromJsonObject(response.mid(brace));
    if (!record)
        return;
    bool ok = false;
    const HSharedPtr error = record->getHIntent(QStringLiteral("error"), ok);
    if (!ok || !error)
        return;
    const HIntentList info = error->getHIntentList(QStringLiteral("@Message.ExtendedInfo"), ok);
    if (!ok || info.isEmpty() || !info.first()) {
        ORV_LOG_INFO(QStringLiteral("No error details in response"));
        return;
    }
    // Only a text: the record model would turn a number into one.
    const QVariant value = info.first()->value(QStringLiteral("MessageId"));
    ok = value.userType() == QMetaType::QString;
    const QString messageId = ok ? value.toString() : QString();
    if (ok)
        g_vmoErrorMessageId = messageId;
    ORV_LOG_INFO(QStringLiteral("Vmo Error Msg ID is %1").arg(ok ? messageId : QString()));
}
