// Blob-store commands and the component download over the host channel.
// Until they are in place every command fails.
#include "orv/log.h"
#include "rest/redfishlib.h"

int CRedfishLib::downloadComponent(const QString& component, const QString& destination)
{
    Q_UNUSED(destination)
    ORV_LOG_ERROR(QStringLiteral("Error while downloading component %1 from repository").arg(component));
    return 1;
}

int CRedfishLib::executeBlobOperation(const QString& command, QByteArray& output)
{
    Q_UNUSED(output)
    ORV_LOG_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
    return 1;
}
