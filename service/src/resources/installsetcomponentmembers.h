// Member names of a component of the controller's repository: of the record
// CVMOInstallSetComponent keeps, and of the repository's JSON entry it is
// made from. They match exactly.
#pragma once

#include <QString>

namespace InstallSetComponentMembers {

// The record.
inline const QString kId = QStringLiteral("id");
inline const QString kName = QStringLiteral("name");
inline const QString kFilename = QStringLiteral("filename");
inline const QString kSequenceName = QStringLiteral("sequence_name");
inline const QString kWaitTime = QStringLiteral("waittime");
inline const QString kAction = QStringLiteral("action");
inline const QString kVersion = QStringLiteral("version");
inline const QString kInstalledVersion = QStringLiteral("installed_version");
inline const QString kLocked = QStringLiteral("locked");
inline const QString kType = QStringLiteral("type");
inline const QString kCriticality = QStringLiteral("criticality");
inline const QString kUpdatableBy = QStringLiteral("updatableby");
inline const QString kSize = QStringLiteral("size");
inline const QString kActivates = QStringLiteral("activates");
inline const QString kDeviceGuid = QStringLiteral("deviceGUID");
inline const QString kTargetGuids = QStringLiteral("targetGUIDs");
inline const QString kUri = QStringLiteral("uri");

// The repository's entry; its link is kJsonOdataId (orv/controllerconstants.h).
inline const QString kJsonId = QStringLiteral("Id");
inline const QString kJsonName = QStringLiteral("Name");
inline const QString kJsonFilename = QStringLiteral("Filename");
inline const QString kJsonVersion = QStringLiteral("Version");
inline const QString kJsonLocked = QStringLiteral("Locked");
inline const QString kJsonComponentType = QStringLiteral("ComponentType");
inline const QString kJsonActivates = QStringLiteral("Activates");
inline const QString kJsonUpdatableBy = QStringLiteral("UpdatableBy");
inline const QString kJsonCriticality = QStringLiteral("Criticality");
inline const QString kJsonSizeBytes = QStringLiteral("SizeBytes");
inline const QString kJsonDeviceClass = QStringLiteral("DeviceClass");
inline const QString kJsonTargets = QStringLiteral("Targets");

}  // namespace InstallSetComponentMembers
