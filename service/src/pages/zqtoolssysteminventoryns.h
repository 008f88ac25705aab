// CZQToolsSystemInventoryNS: the agent's SystemInventory page, the result of
// the last inventory or deployment run; always written whole.
#pragma once

#include "pages/namespacerecord.h"

class CZQToolsSystemInventoryNS : public CNamespaceRecord<CZQToolsSystemInventoryNS>
{
public:
    // On a supported platform (the controller speaks Redfish) the page's
    // "@odata.id" and "@odata.context" are preset.
    CZQToolsSystemInventoryNS();
    CZQToolsSystemInventoryNS(const CZQToolsSystemInventoryNS& other) = default;
    ~CZQToolsSystemInventoryNS() override;
};
