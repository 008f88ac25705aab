#include "orv/chintent.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "rest/controllererrorbody.h"
#include "rest/koxadapter.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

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
    orvState().g_vmoErrorMessageId.clear();
}
