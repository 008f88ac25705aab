#include "orv/taskstateconstants.h"

const QStringList kUpdateTaskStates = {
    QStringLiteral("Pending"),       QStringLiteral("Staging"),        QStringLiteral("Staged"),
    QStringLiteral("StageFailed"),   QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"), QStringLiteral("Activating"),     QStringLiteral("ActivateFailed"),
    QStringLiteral("Activated"),     QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};

const QString kRequestStateIdle = QStringLiteral("Idle");

const QString kInstallStateUninitialized = QStringLiteral("Uninitialized");
const QString kInstallStatePending = QStringLiteral("Pending");
const QStringList kInstallStates = {
    kInstallStateUninitialized,
    QStringLiteral("NotFound"),
    kInstallStatePending,
    QStringLiteral("Staging"),
    QStringLiteral("Staged"),
    QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),
    QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),
    QStringLiteral("Activating"),
    QStringLiteral("Activated"),
    QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"),
    QStringLiteral("Scheduled"),
};

const QStringList kTaskResultStates = {QStringLiteral("Pending"), QStringLiteral("Running"), QStringLiteral("Failed"),
                                       QStringLiteral("Activated"), QStringLiteral("Idle")};

const QString kRequestorTeramis = QStringLiteral("ZQTeramis");
const QString kRequestorOsAdministrator = QStringLiteral("OS Administrator");
const QString kRequestorSondrel = QStringLiteral("Sondrel");
