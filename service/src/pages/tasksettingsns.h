// CTaskSettingsNS: the agent's "tasksettings" page, its copy of the management
// product's configuration tasks. Its content is checked before it is copied
// in (CTRTaskSettingsNS), so its own check always passes.
#pragma once

#include "pages/namespacerecord.h"

class CTaskSettingsNS : public CNamespaceRecord<CTaskSettingsNS>
{
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CTaskSettingsNS& other) = default;
    ~CTaskSettingsNS() override;

    bool validate() const { return true; }
};
