// Member names of the offline media's install set ("installset.json"): its
// list of steps and the members of one step. They match exactly.
#pragma once

#include <QString>

namespace InstallSetMembers {

inline const QString kSequence = QStringLiteral("Sequence");
inline const QString kUpdatableBy = QStringLiteral("UpdatableBy");
inline const QString kCommand = QStringLiteral("Command");
inline const QString kFilename = QStringLiteral("Filename");
inline const QString kExecutionParameters = QStringLiteral("ExecutionParameters");
inline const QString kWaitTimeSeconds = QStringLiteral("WaitTimeSeconds");

}  // namespace InstallSetMembers
