/*
 * Sets up the system inventory record; the platform flag is read at construction, so without it
 * the record gets its class name but no address or context here.
 */
#include "resources/zqtoolssysteminventoryns.h"

#include "orv/controllerconstants.h"
#include "orv/globalstate.h"

CZQToolsSystemInventoryNS::CZQToolsSystemInventoryNS()
{
    setClassName(QStringLiteral("CZQToolsSystemInventoryNS"));
    if (g_isSupportedPlatform) {
        setString(kJsonOdataId, QStringLiteral("/redfish/v1/Systems/1/zqorv/systeminventory/"));
        setString(kJsonOdataContext, QStringLiteral("/redfish/v1/$metadata#orv.orv/"));
    }
}

CZQToolsSystemInventoryNS::~CZQToolsSystemInventoryNS() {}
