// Member names of the management product's server settings page
// ("ZqServerSettings", read as its "firmwaredriverbaselinesettings",
// COperatingSystemSettingsNS) and of its "InstallState" and "InstallSchedule"
// records; they match exactly. The names it shares with the agent's Settings
// page, whose request it carries, come from settingsmembers.h.
#pragma once

#include "pages/settingsmembers.h"

#include <QString>

namespace ServerSettingsMembers {

inline const QString kApplianceUri = QStringLiteral("ApplianceUri");
inline const QString kBaselineUri = QStringLiteral("BaselineUri");
inline const QString kBaselineUriTimestamp = QStringLiteral("BaselineUriTimestamp");
inline const QString kForceInstall = QStringLiteral("ForceInstall");
inline const QString kInstallType = QStringLiteral("InstallType");
inline const QString kModified = QStringLiteral("Modified");
inline const QString kName = QStringLiteral("Name");
using SettingsMembers::kEnableVmoQueuedUpdates;
using SettingsMembers::kWaitTimeInSeconds;

// "InstallState", the request's state shared with the agent, and its members.
inline const QString kInstallState = QStringLiteral("InstallState");
inline const QString kState = QStringLiteral("State");
inline const QString kInstalledStateTimestamp = QStringLiteral("InstalledStateTimestamp");
using SettingsMembers::kAdditionalMessageIds;
using SettingsMembers::kInstallOrStageOccurredViaMode;
using SettingsMembers::kMessageId;

// "InstallSchedule", the requested time, and its members.
inline const QString kInstallSchedule = QStringLiteral("InstallSchedule");
using SettingsMembers::kDateTime;
using SettingsMembers::kScheduleOptions;

}  // namespace ServerSettingsMembers
