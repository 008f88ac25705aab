// CZQToolsNS: the agent's main page ("ZQORV"): its operating settings and the
// state of the service.
#pragma once

#include "pages/namespacerecord.h"

class CZQToolsNS : public CNamespaceRecord<CZQToolsNS>
{
public:
    CZQToolsNS();
    CZQToolsNS(const CZQToolsNS& other) = default;
    ~CZQToolsNS() override;

    // The page's checks, each run and logged; true when all pass. Run on
    // every page read and before every whole-page write.
    bool validate() const;
};
