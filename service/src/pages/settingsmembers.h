// Member names of the agent's "Settings" page (CZQToolsSettingsNS) and of
// its records, spelled as the page's schema has them; they match exactly.
// The names that the management product's pages share with it are defined
// here and taken from here (serversettingsmembers.h, tasksettingsmembers.h).
#pragma once

#include <QString>

namespace SettingsMembers {

inline const QString kUriBaseline = QStringLiteral("UriBaseline");
inline const QString kUriBaselineVersion = QStringLiteral("UriBaselineVersion");
inline const QString kAdditionalBaseline = QStringLiteral("AdditionalBaseline");
inline const QString kRequestStatus = QStringLiteral("RequestStatus");
// With a capital D, unlike the controller's error records (kJsonMessageId).
inline const QString kMessageId = QStringLiteral("MessageID");
inline const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");
// The arguments of an "AdditionalMessageIDs" entry, beside its kMessageId.
inline const QString kMessageArgs = QStringLiteral("MessageArgs");
inline const QString kOperationMode = QStringLiteral("OperationMode");
inline const QString kRebootAllowed = QStringLiteral("RebootAllowed");
inline const QString kStageRetryCount = QStringLiteral("StageRetryCount");
inline const QString kStageRetryDelay = QStringLiteral("StageRetryDelay");
inline const QString kSaveLogs = QStringLiteral("SaveLogs");
inline const QString kTpmByPassFlag = QStringLiteral("TpmByPassFlag");
inline const QString kIgnoreWarnings = QStringLiteral("IgnoreWarnings");
inline const QString kDirectDeploy = QStringLiteral("DirectDeploy");
// "InstallSet" and the package file name of its records.
inline const QString kInstallSet = QStringLiteral("InstallSet");
inline const QString kInstallComponent = QStringLiteral("InstallComponent");
inline const QString kEnableVmoQueuedUpdates = QStringLiteral("EnableVmoQueuedUpdates");
inline const QString kInstallOrStageOccurredViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
inline const QString kWaitTimeInSeconds = QStringLiteral("WaitTimeInSeconds");

// "InstallationOptions" and its flags.
inline const QString kInstallationOptions = QStringLiteral("InstallationOptions");
inline const QString kRewrite = QStringLiteral("Rewrite");
inline const QString kDowngrade = QStringLiteral("Downgrade");
inline const QString kFirmwareOnly = QStringLiteral("FirmwareOnly");
inline const QString kSoftwareOnly = QStringLiteral("SoftwareOnly");

// "OptionalComponents" and its flags.
inline const QString kOptionalComponents = QStringLiteral("OptionalComponents");
inline const QString kQrb = QStringLiteral("QRB");
inline const QString kSnmp = QStringLiteral("SNMP");
inline const QString kWbem = QStringLiteral("WBEM");

// "RebootOptions" and its members.
inline const QString kRebootOptions = QStringLiteral("RebootOptions");
inline const QString kAction = QStringLiteral("Action");
inline const QString kDelaySeconds = QStringLiteral("DelaySeconds");
inline const QString kRebootMessage = QStringLiteral("RebootMessage");

// "Schedule" and its members.
inline const QString kSchedule = QStringLiteral("Schedule");
inline const QString kDateTime = QStringLiteral("DateTime");
inline const QString kScheduleOptions = QStringLiteral("ScheduleOptions");
inline const QString kScheduleType = QStringLiteral("ScheduleType");
inline const QString kRecurrence = QStringLiteral("Recurrence");
inline const QString kScheduledDelayedDateTime = QStringLiteral("ScheduledDelayedDateTime");
inline const QString kScheduleStatus = QStringLiteral("ScheduleStatus");

}  // namespace SettingsMembers
