/*
 * Defines the state names of update tasks, installs and task results, and the names of requestors,
 * each group with a list of its members. The lists share constants but differ in content, so a
 * state found in one may be missing from another. Constants come before the lists that copy them,
 * as a file's globals are initialised from top to bottom.
 */
#include "orv/taskstateconstants.h"

const QString kRequestStatePending = QStringLiteral("Pending");
const QString kRequestStateStaging = QStringLiteral("Staging");
const QString kRequestStateStaged = QStringLiteral("Staged");
const QString kRequestStateStageFailed = QStringLiteral("StageFailed");
const QString kRequestStateInstalling = QStringLiteral("Installing");
const QString kRequestStateInstalledPendingReboot = QStringLiteral("InstalledPendingReboot");
const QString kRequestStateInstallFailed = QStringLiteral("InstallFailed");
const QString kRequestStateActivating = QStringLiteral("Activating");
const QString kRequestStateActivateFailed = QStringLiteral("ActivateFailed");
const QString kRequestStateActivated = QStringLiteral("Activated");
const QString kRequestStateScheduleFailed = QStringLiteral("ScheduleFailed");
const QString kRequestStateScheduled = QStringLiteral("Scheduled");

const QStringList kUpdateTaskStates = {
    kRequestStatePending,       kRequestStateStaging,        kRequestStateStaged,
    kRequestStateStageFailed,   kRequestStateInstalling,     kRequestStateInstalledPendingReboot,
    kRequestStateInstallFailed, kRequestStateActivating,     kRequestStateActivateFailed,
    kRequestStateActivated,     kRequestStateScheduleFailed, kRequestStateScheduled,
};

// Left out of kUpdateTaskStates but part of kTaskResultStates.
const QString kRequestStateIdle = QStringLiteral("Idle");

const QString kInstallStateUninitialized = QStringLiteral("Uninitialized");
// Copies the request state, so the two always have the same text.
const QString kInstallStatePending = kRequestStatePending;
// Spells the failed activation "ActivationFailed", where the update task states have
// "ActivateFailed"; a value cannot be carried from one list to the other unchanged.
const QStringList kInstallStates = {
    kInstallStateUninitialized,  QStringLiteral("NotFound"),
    kInstallStatePending,        kRequestStateStaging,
    kRequestStateStaged,         kRequestStateStageFailed,
    kRequestStateInstalling,     kRequestStateInstalledPendingReboot,
    kRequestStateInstallFailed,  kRequestStateActivating,
    kRequestStateActivated,      QStringLiteral("ActivationFailed"),
    kRequestStateScheduleFailed, kRequestStateScheduled,
};

// A coarser set: "Running" and "Failed" occur in neither list above.
const QStringList kTaskResultStates = {kRequestStatePending, QStringLiteral("Running"), QStringLiteral("Failed"),
                                       kRequestStateActivated, kRequestStateIdle};

const QString kRequestorTeramis = QStringLiteral("ZQTeramis");
// Contains a space, so it must be quoted if it is put into a shell command.
const QString kRequestorOsAdministrator = QStringLiteral("OS Administrator");
const QString kRequestorSondrel = QStringLiteral("Sondrel");
const QStringList kRequestors = {kRequestorTeramis, kRequestorOsAdministrator, kRequestorSondrel};
