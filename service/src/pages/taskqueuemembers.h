// Member names of the controller's update task queue ("updatetaskqueue",
// CVMOTaskQueueNS) read expanded, and of its task records; they match
// exactly. The list of tasks is kJsonMembers (orv/controllerconstants.h).
#pragma once

#include "pages/serversettingsmembers.h"

#include <QString>

namespace TaskQueueMembers {

inline const QString kMembersCount = QStringLiteral("Members@odata.count");
// A task's state ("Pending", "InProgress", ...).
using ServerSettingsMembers::kState;
// A task's command ("ApplyUpdate", ...), its component's file name, the
// agents that may carry it out and its name.
inline const QString kCommand = QStringLiteral("Command");
inline const QString kFilename = QStringLiteral("Filename");
inline const QString kUpdatableBy = QStringLiteral("UpdatableBy");
inline const QString kName = QStringLiteral("Name");

}  // namespace TaskQueueMembers
