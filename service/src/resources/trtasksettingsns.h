// CTRTaskSettingsNS: the management product's "trtasksettings" page, the
// configuration tasks ("TaskSettings") that the agent copies into its own
// "tasksettings" page once they pass the check.
#pragma once

#include "resources/namespacerecord.h"

class CTRTaskSettingsNS : public CNamespaceRecord<CTRTaskSettingsNS>
{
public:
    CTRTaskSettingsNS();
    CTRTaskSettingsNS(const CTRTaskSettingsNS& other) = default;
    ~CTRTaskSettingsNS() override;

    // True when "TaskSettings" is a list of records and every entry passes:
    // one bad entry keeps the whole list out of the agent's page. Every
    // entry is looked at, so each fault is logged.
    bool validate() const;
};
