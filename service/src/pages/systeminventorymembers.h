// Member names of the agent's "SystemInventory" page
// (CZQToolsSystemInventoryNS) and of its component entries, spelled as the
// page's schema has them; they match exactly. Some equal element names of the
// update engine's reports, which are the reports' own and stay with them.
#pragma once

#include <QString>

namespace SystemInventoryMembers {

inline const QString kComponentCount = QStringLiteral("ComponentCount");
inline const QString kFirmwareComponentCount = QStringLiteral("FirmwareComponentCount");
inline const QString kSoftwareAndDriverComponentCount = QStringLiteral("SoftwareAndDriverComponentCount");
inline const QString kHasFailedDependencies = QStringLiteral("HasFailedDependencies");
inline const QString kHasOmittedComponents = QStringLiteral("HasOmittedComponents");
inline const QString kIsInstallerSuccess = QStringLiteral("IsInstallerSuccess");
inline const QString kRebootRequiredAfterDeploy = QStringLiteral("RebootRequiredAfterDeploy");
inline const QString kNodeStatus = QStringLiteral("NodeStatus");
inline const QString kFailedComponents = QStringLiteral("FailedComponents");
// The stage's times and what it ran on.
inline const QString kTotalStageTimeInSecs = QStringLiteral("TotalStageTimeInSecs");
inline const QString kStageStartTime = QStringLiteral("StageStartTime");
inline const QString kStageEndTime = QStringLiteral("StageEndTime");
inline const QString kBundleVersion = QStringLiteral("BundleVersion");
inline const QString kVmoVersion = QStringLiteral("VmoVersion");
inline const QString kOsVersion = QStringLiteral("OSVersion");

// The component lists.
inline const QString kComponentInventory = QStringLiteral("ComponentInventory");
inline const QString kFailedDependencyComponents = QStringLiteral("FailedDependencyComponents");
inline const QString kFailedDependencyVerificationFailedComponents =
    QStringLiteral("FailedDependencyVerificationFailedComponents");

// Members of a component entry.
inline const QString kComponentFileName = QStringLiteral("ComponentFileName");
inline const QString kComponentName = QStringLiteral("ComponentName");
inline const QString kComponentType = QStringLiteral("ComponentType");
inline const QString kVersionInBaseline = QStringLiteral("VersionInBaseline");
inline const QString kInstalledVersion = QStringLiteral("InstalledVersion");
inline const QString kPreviousInstalledVersion = QStringLiteral("PreviousInstalledVersion");
inline const QString kRebootRequired = QStringLiteral("RebootRequired");
inline const QString kDeploymentResult = QStringLiteral("DeploymentResult");
inline const QString kComponentSize = QStringLiteral("ComponentSize");
inline const QString kComponentInstallTimeInSecs = QStringLiteral("ComponentInstallTimeInSecs");
inline const QString kComponentStartTime = QStringLiteral("ComponentStartTime");
inline const QString kComponentEndTime = QStringLiteral("ComponentEndTime");
inline const QString kReasonForFailedDependency = QStringLiteral("ReasonForFailedDependency");

}  // namespace SystemInventoryMembers
