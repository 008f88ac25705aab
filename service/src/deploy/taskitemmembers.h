// Member names of the records the task-queue executor reads (the task item
// and its component, as CVMOUpdateTask makes them), of the controller's
// JSON they come from, and of the body written back to an item. They match
// exactly.
#pragma once

#include <QString>

namespace TaskItemMembers {

// The task item record.
inline const QString kId = QStringLiteral("id");
inline const QString kName = QStringLiteral("name");
inline const QString kItemFilename = QStringLiteral("Filename");
inline const QString kExecutionTimeoutMinutes = QStringLiteral("executiontimeoutminutes");
inline const QString kState = QStringLiteral("state");
inline const QString kUpdatableBy = QStringLiteral("updatableby");
inline const QString kCommand = QStringLiteral("command");
inline const QString kUri = QStringLiteral("uri");
inline const QString kDate = QStringLiteral("date");
inline const QString kModified = QStringLiteral("modified");
inline const QString kScheduleDateTime = QStringLiteral("scheduledatetime");
inline const QString kResultLog = QStringLiteral("resultlog");
inline const QString kResult = QStringLiteral("result");
inline const QString kCurrentTime = QStringLiteral("CurrentTime");
inline const QString kStartAfter = QStringLiteral("StartAfter");
inline const QString kExpire = QStringLiteral("Expire");
inline const QString kComponent = QStringLiteral("component");
inline const QString kWaitTimeSeconds = QStringLiteral("waittimeseconds");

// The component record.
inline const QString kFilename = QStringLiteral("filename");
inline const QString kVersion = QStringLiteral("version");
inline const QString kLocked = QStringLiteral("locked");
inline const QString kComponentType = QStringLiteral("componenttype");
inline const QString kComponentUri = QStringLiteral("componenturi");
inline const QString kActivates = QStringLiteral("activates");
// Spelled so: the records have always carried it this way.
inline const QString kCriticality = QStringLiteral("citicality");
inline const QString kSizeBytes = QStringLiteral("sizebytes");
inline const QString kDeviceGuid = QStringLiteral("deviceguid");
inline const QString kTargetGuids = QStringLiteral("targetguids");
inline const QString kExecutionParameters = QStringLiteral("executionparameters");
inline const QString kConfiguration = QStringLiteral("configuration");

// The controller's keys: of the item and component JSON, and of the body
// written back ("State", "ResultLog", "Result" with "MessageId").
inline const QString kJsonOdataId = QStringLiteral("@odata.id");
inline const QString kJsonName = QStringLiteral("Name");
inline const QString kJsonFilename = QStringLiteral("Filename");
inline const QString kJsonExecutionTimeoutMinutes = QStringLiteral("ExecutionTimeoutMinutes");
inline const QString kJsonState = QStringLiteral("State");
inline const QString kJsonUpdatableBy = QStringLiteral("UpdatableBy");
inline const QString kJsonCommand = QStringLiteral("Command");
inline const QString kJsonCreated = QStringLiteral("Created");
inline const QString kJsonModified = QStringLiteral("Modified");
inline const QString kJsonResultLog = QStringLiteral("ResultLog");
inline const QString kJsonResult = QStringLiteral("Result");
inline const QString kJsonComponent = QStringLiteral("Component");
inline const QString kJsonWaitTimeSeconds = QStringLiteral("WaitTimeSeconds");
inline const QString kJsonVersion = QStringLiteral("Version");
inline const QString kJsonLocked = QStringLiteral("Locked");
inline const QString kJsonComponentType = QStringLiteral("ComponentType");
inline const QString kJsonComponentUri = QStringLiteral("ComponentUri");
inline const QString kJsonActivates = QStringLiteral("Activates");
inline const QString kJsonCriticality = QStringLiteral("Criticality");
inline const QString kJsonSizeBytes = QStringLiteral("SizeBytes");
inline const QString kJsonDeviceClass = QStringLiteral("DeviceClass");
inline const QString kJsonTargets = QStringLiteral("Targets");
inline const QString kJsonExecutionParameters = QStringLiteral("ExecutionParameters");
inline const QString kJsonConfiguration = QStringLiteral("Configuration");
inline const QString kJsonMessageId = QStringLiteral("MessageId");

}  // namespace TaskItemMembers

// The states the agent writes back to a task item, and its start mark in
// "ResultLog".
namespace TaskItemStates {

inline const QString kInProgress = QStringLiteral("InProgress");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kExpired = QStringLiteral("Expired");
inline const QString kException = QStringLiteral("Exception");
inline const QString kCanceled = QStringLiteral("Canceled");
inline const QString kStartMark = QStringLiteral("!ORV!");

}  // namespace TaskItemStates
