#include "pages/zqtoolssysteminventoryns.h"

// No shared constants here: the registry builds one record before main.
#include "orv/processstate.h"

CZQToolsSystemInventoryNS::CZQToolsSystemInventoryNS()
{
    setClassName(QStringLiteral("CZQToolsSystemInventoryNS"));
    if (orvState().g_isSupportedPlatform) {
        setString(QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Systems/1/zqorv/systeminventory/"));
        setString(QStringLiteral("@odata.context"), QStringLiteral("/redfish/v1/$metadata#orv.orv/"));
    }
}

CZQToolsSystemInventoryNS::~CZQToolsSystemInventoryNS() {}
