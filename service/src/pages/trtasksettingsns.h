// CTRTaskSettingsNS: the management product's "trtasksettings" page, the
// configuration tasks ("TaskSettings") that the agent copies into its own
// "tasksettings" page once they pass the check.
#pragma once

#include "pages/namespacerecord.h"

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
    // "TaskSettings" as a list of records; false when it is none (an empty
    // JSON array, which reads as an empty list of texts, is no tasks).
    bool taskList(HIntentList& tasks) const;
    // The same read of "TaskSettings" on any task settings page.
    static bool taskList(const CHIntent& page, HIntentList& tasks);
};
