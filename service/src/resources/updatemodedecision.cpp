/*
 * Works out the update mode in steps: the caller picks the page with requestSource, fills Values
 * from it, and decide turns them into one code, using queueState for the queue part. The results
 * depend on the arguments alone.
 */
#include "resources/updatemodedecision.h"

#include "orv/messageid.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"

CUpdateModeDecision::Source CUpdateModeDecision::requestSource(bool serverSettingsPresent, bool hasInstallState,
                                                               const QString& installState)
{
    if (serverSettingsPresent && hasInstallState && !sameText(installState, kInstallStateUninitialized))
        return Source::ServerSettings;
    return Source::Settings;
}

int CUpdateModeDecision::queueState(qint64 taskCount, int queueReadResult, const QStringList& entryStates)
{
    if (taskCount <= 0)
        return 0;
    if (queueReadResult != 0)
        return kQueueUnreadable;
    // List order decides: "Completed", "InProgress", "Pending" gives kQueuedUpdateInProgress,
    // because the first unfinished entry ends the loop.
    for (const QString& state : entryStates) {
        if (sameText(state, QStringLiteral("Pending")))
            return kQueuedUpdatePending;
        if (sameText(state, QStringLiteral("InProgress")))
            return kQueuedUpdateInProgress;
    }
    return kQueuedUpdateCompleted;
}

int CUpdateModeDecision::decide(const Values& values)
{
    if (!values.redfish)
        return kLegacyRequest;
    int queue = queueState(values.taskCount, values.queueReadResult, values.entryStates);
    // This comes before the check of the queue flag, so a failed read is reported even with queued
    // updates off.
    if (queue == kQueueUnreadable)
        return kQueueUnreadable;
    if (queue == kQueuedUpdateCompleted) {
        // Each source signals the reboot in its own way, so only the value belonging to the chosen
        // source is compared.
        const bool rebootToCome = values.source == Source::ServerSettings
                                      ? sameText(values.installState, QStringLiteral("InstalledPendingReboot"))
                                      : !sameText(values.settingsMessageId, messageIdForCode(kQueuedUpdateCompleted));
        if (rebootToCome)
            queue = kQueuedUpdateRebootRequired;
    }
    if (!values.queuedUpdatesEnabled)
        return kLegacyRequest;
    if (values.taskCount <= 0)
        return kNothingQueued;
    return queue;
}

bool CUpdateModeDecision::isQueuedUpdateMode(int code)
{
    return code >= kQueuedUpdatePending && code <= kQueuedUpdateCompleted;
}
