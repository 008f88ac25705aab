#include "orv/taskstateconstants.h"

const QStringList kUpdateTaskStates = {
    QStringLiteral("Pending"),       QStringLiteral("Staging"),        QStringLiteral("Staged"),
    QStringLiteral("StageFailed"),   QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"), QStringLiteral("Activating"),     QStringLiteral("ActivateFailed"),
    QStringLiteral("Activated"),     QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};
