// COperatingSystemSettingsNS: the management product's baseline settings page
// ("firmwaredriverbaselinesettings"): the baseline it asks for, how to install
// it, and "InstallState", the request's state shared with the agent.
#pragma once

#include "pages/namespacerecord.h"

class COperatingSystemSettingsNS : public CNamespaceRecord<COperatingSystemSettingsNS>
{
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS& other) = default;
    ~COperatingSystemSettingsNS() override;

    // 0 when every member of the page is one the agent understands, with a
    // value of the kind and set it expects; 1 at the first member that is
    // not, which the log names. Member names compare without regard to case.
    // The check of a cached baseline settings page.
    static int validateMembers(const CHIntent& page);
};
