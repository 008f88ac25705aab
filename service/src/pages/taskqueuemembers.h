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

}  // namespace TaskQueueMembers
