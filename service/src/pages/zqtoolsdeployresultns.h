// CZQToolsDeployResultNS: the agent's DeployResults page. The page is known
// by its key but never read or written.
#pragma once

#include "pages/namespacerecord.h"

class CZQToolsDeployResultNS : public CNamespaceRecord<CZQToolsDeployResultNS>
{
public:
    CZQToolsDeployResultNS();
    CZQToolsDeployResultNS(const CZQToolsDeployResultNS& other) = default;
    ~CZQToolsDeployResultNS() override;
};
