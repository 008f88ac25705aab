// CInstallStates: what the management product's request means to the agent:
// the installation options of an install type, the message identifiers of a
// message list, and the rules for writing the shared "InstallState".
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

class CInstallStates
{
public:
    // Sets the four option bools of options ("Rewrite", "Downgrade",
    // "FirmwareOnly", "SoftwareOnly") from "InstallType" and "ForceInstall"
    // of the baseline settings page; an unknown type sets none. Always 0.
    static int mapInstallTypeToOptions(const CHIntent& baselineSettings, const HSharedPtr& options);
    // "MessageID" of each record in order; records without one or with an
    // empty one are left out.
    static QStringList messageIds(const HIntentList& messages);
    // Whether the "InstallState" of newPage may be written over the one of
    // currentPage: "Pending" only over "Pending", "Uninitialized" never.
    static bool isTeramisInstallStateUpdatable(const CHIntent& newPage, const CHIntent& currentPage);
    // The "InstallState" "State" of two pages compared without regard to
    // case: 0 when equal (and always in the controller-queue mode), -1 when
    // one is missing, 1 when they differ.
    static int compareInstallStates(const CHIntent& first, const CHIntent& second, bool queuedUpdateMode);
};
