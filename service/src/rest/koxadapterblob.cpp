/*
 * Hands a component download to the adapter's general REST call and returns its result unchanged.
 */
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "rest/koxadapter.h"

int CKOXAdapter::downloadComponent(const QString& component, const QString& destination)
{
    const std::lock_guard<std::recursive_mutex> guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Performing component download from %1 to path %2").arg(component, destination));
    QByteArray output;
    // The destination path travels as the content argument; output is dropped.
    return executeRedfishCall(kRedfishOpDownloadComp, component, output, destination);
}
