#include "orv/chintent.h"
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "rest/koxadapter.h"
#include "rest/koxadapterglobals.h"
#include "rest/restjson.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The "MessageId" of the first "@Message.ExtendedInfo" entry of a
// controller error body is kept for the commands to publish.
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

}  // namespace

int CKOXAdapter::performRestOperation(const QString& operation, const QString& uri, QByteArray& response,
                                      const CHIntent& body)
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    const int result = executeRedfishCall(operation, uri, response, body.toJson());
    if (result == 0)
        return result;
    // The management product's pages answer reads with errors of their own.
    if (operation == kRedfishOpRawGet && uri.contains(QStringLiteral("ZqServerSettings"), Qt::CaseInsensitive))
        return result;
    keepControllerMessageId(response);
    return result;
}

int CKOXAdapter::patchResource(const CHIntent& body, const QString& uri)
{
    QByteArray response;
    return performRestOperation(kRedfishOpRawPatch, uri, response, body);
}

int CKOXAdapter::putResource(const CHIntent& body, const QString& uri)
{
    QByteArray response;
    return performRestOperation(kRedfishOpRawPut, uri, response, body);
}

int CKOXAdapter::deleteSession()
{
    const Guard guard(m_mutex);
    // The adapter records no session of its own; the wrapper's ends when
    // the wrapper is deleted.
    if (m_vmosessionid.isEmpty())
        return 1;
    CHIntent none;
    QByteArray response;
    return performRestOperation(kRedfishOpRawDelete, m_vmosessionid, response, none);
}

void CKOXAdapter::resetVmoErrorMessageId()
{
    const Guard guard(m_mutex);
    g_vmoErrorMessageId.clear();
}
