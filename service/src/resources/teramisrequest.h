// CTeramisRequest: which requests of the management product the agent copies
// into its Settings page, and the baseline it names there.
#pragma once

#include <QString>

class CTeramisRequest
{
public:
    // Whether a request in this "InstallState" "State" is copied: one of the
    // twelve update-task states (kUpdateTaskStates), without regard to case.
    // For any other state ("Idle", "NotFound", "ActivationFailed", ...) it
    // logs the warning that the values are not synchronised; then only the
    // schedule is copied. "Uninitialized" is the caller's to handle first: it
    // copies nothing and warns of nothing.
    static bool copiesState(const QString& trState);

    // "UriBaseline" for the page's "BaselineUri": "None" when that is
    // missing (a null text), empty or "null" in any letter case (a JSON null
    // reads as that text), the text itself otherwise.
    static QString uriBaseline(const QString& baselineUri);
};
