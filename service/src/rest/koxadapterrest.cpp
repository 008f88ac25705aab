#include "orv/chintent.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "rest/controllererrorbody.h"
#include "rest/koxadapter.h"
#include "rest/restjson.h"
#include "rest/restresult.h"

#include <QStringBuilder>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

int CKOXAdapter::performRestOperation(const QString& operation, const QString& uri, QByteArray& response,
                                      const CHIntent& body, NotFoundMeans notFound)
{
    const Guard guard(m_mutex);
    // Joined in one pass; the same text as "Performing %1 onto %2" with both arguments.
    ORV_LOG_INFO(QLatin1String("Performing ") % operation % QLatin1String(" onto ") % uri);
    // A GET sends no body; any other the record's UTF-8, made once for every attempt.
    const QByteArray content = operation == kRedfishOpRawGet ? QByteArray() : body.toJsonUtf8();
    const int result = executeRedfishCall(operation, uri, response, content, notFound);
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
    return writePage(kRedfishOpRawPatch, uri, body);
}

int CKOXAdapter::putResource(const CHIntent& body, const QString& uri)
{
    return writePage(kRedfishOpRawPut, uri, body);
}

int CKOXAdapter::writePage(const QString& operation, const QString& uri, const CHIntent& record)
{
    const Guard guard(m_mutex);
    QByteArray response;
    const int result = performRestOperation(operation, uri, response, record);
    if (result != RestResult::kNoContent)
        return result;
    QByteArray page;
    const CHIntent none;
    const int read = performRestOperation(kRedfishOpRawGet, uri, page, none);
    Json::Value held;
    Json::Value written;
    if (read == 0 && jsonObjectFromText(page, held) && jsonObjectFromText(record.toJsonUtf8(), written) &&
        jsonHolds(held, written))
        return 0;
    ORV_LOG_ERROR(QStringLiteral("A write answered 204 is not in the page read back (%1): %2 of %3")
                      .arg(read)
                      .arg(operation, uri));
    return 1;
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
