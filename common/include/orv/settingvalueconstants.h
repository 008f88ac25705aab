// Values of the settings the program compares or writes: the agent's modes
// ("Mode"), its operation modes ("OperationMode"), the reboot actions of its
// "RebootOptions", the baseline of no request ("UriBaseline"), the schedule
// options and the management product's install types ("InstallType").
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case unless a caller says otherwise.
#pragma once

#include <QString>
#include <QStringList>

extern const QString kModeOnDemand;
extern const QString kModeAutoStage;
extern const QString kModeAutoDeploy;
extern const QString kModeAutoDeployReboot;
extern const QStringList kModes;

extern const QString kOperationModeOffline;
extern const QString kOperationModeOnline;
extern const QStringList kOperationModes;

extern const QString kRebootActionAlways;
extern const QString kRebootActionNever;
extern const QString kRebootActionYes;
extern const QString kRebootActionNo;
extern const QString kRebootActionIfNeeded;
extern const QStringList kRebootActions;

// "UriBaseline" when there is no baseline to install.
extern const QString kUriBaselineNone;

// "ScheduleOptions" of a schedule.
extern const QString kScheduleOptionStageImmediately;
extern const QString kScheduleOptionStageAlongWithDeploy;
extern const QString kScheduleOptionStageImmediatelyAndRetryAtDeployTime;

extern const QString kInstallTypeFirmwareOnly;
extern const QString kInstallTypeFirmwareAndOsDrivers;
extern const QString kInstallTypeFirmwareOnlyOffline;
extern const QStringList kInstallTypes;
