// CZQToolsSettingsNS: the agent's Settings page: the current update request,
// its state and its options.
#pragma once

#include "pages/namespacerecord.h"

class CZQToolsSettingsNS : public CNamespaceRecord<CZQToolsSettingsNS>
{
public:
    CZQToolsSettingsNS();
    CZQToolsSettingsNS(const CZQToolsSettingsNS& other) = default;
    ~CZQToolsSettingsNS() override;

    // The page's checks, each run and logged (baseline URIs masked); true
    // when all pass. Run on every page read and before every whole-page write.
    bool validate() const;
};
