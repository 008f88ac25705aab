/*
 * Holds the accepted spellings of setting values and, for several settings, a list that groups
 * them. The lists copy the constants above them, which works because a file's globals are
 * initialised from top to bottom.
 */
#include "orv/settingvalueconstants.h"

const QString kModeOnDemand = QStringLiteral("OnDemand");
const QString kModeAutoStage = QStringLiteral("AutoStage");
const QString kModeAutoDeploy = QStringLiteral("AutoDeploy");
const QString kModeAutoDeployReboot = QStringLiteral("AutoDeployReboot");
// A new mode must be added here as well, or a check against the list will not find it.
const QStringList kModes = {kModeAutoStage, kModeAutoDeploy, kModeAutoDeployReboot, kModeOnDemand};

const QString kOperationModeOffline = QStringLiteral("Offline");
const QString kOperationModeOnline = QStringLiteral("Online");
const QStringList kOperationModes = {kOperationModeOffline, kOperationModeOnline};

const QString kRebootActionAlways = QStringLiteral("Always");
const QString kRebootActionNever = QStringLiteral("Never");
const QString kRebootActionYes = QStringLiteral("Yes");
const QString kRebootActionNo = QStringLiteral("No");
const QString kRebootActionIfNeeded = QStringLiteral("IfNeeded");
// Holds two pairs, Always and Never as well as Yes and No, so code that acts on the value must
// handle both.
const QStringList kRebootActions = {kRebootActionAlways, kRebootActionNever, kRebootActionYes, kRebootActionNo,
                                    kRebootActionIfNeeded};

const QString kUriBaselineNone = QStringLiteral("None");

const QString kScheduleOptionStageImmediately = QStringLiteral("StageImmediately");
const QString kScheduleOptionStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
const QString kScheduleOptionStageImmediatelyAndRetryAtDeployTime =
    QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

const QString kInstallTypeFirmwareOnly = QStringLiteral("FirmwareOnly");
const QString kInstallTypeFirmwareAndOsDrivers = QStringLiteral("FirmwareAndOSDrivers");
// Begins with the text of kInstallTypeFirmwareOnly, so only a whole comparison tells them apart.
const QString kInstallTypeFirmwareOnlyOffline = QStringLiteral("FirmwareOnlyOffline");
const QStringList kInstallTypes = {kInstallTypeFirmwareOnly, kInstallTypeFirmwareAndOsDrivers,
                                   kInstallTypeFirmwareOnlyOffline};
