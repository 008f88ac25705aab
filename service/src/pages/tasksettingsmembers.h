// Member names of the task settings pages: the management product's
// "trtasksettings" (CTRTaskSettingsNS) and the agent's copy of it,
// "tasksettings" (CTaskSettingsNS); they match exactly. A task's "Type" is
// kJsonType (orv/controllerconstants.h).
#pragma once

#include "pages/settingsmembers.h"

#include <QString>

namespace TaskSettingsMembers {

// The list of tasks.
inline const QString kTaskSettings = QStringLiteral("TaskSettings");
// Members of a task, of its "Properties" and their records.
inline const QString kProperties = QStringLiteral("Properties");
inline const QString kBaselineSettings = QStringLiteral("BaselineSettings");
inline const QString kProgramName = QStringLiteral("ProgramName");
inline const QString kSourceUri = QStringLiteral("SourceUri");
inline const QString kOrder = QStringLiteral("Order");
inline const QString kTaskResults = QStringLiteral("TaskResults");
inline const QString kTaskState = QStringLiteral("TaskState");
using SettingsMembers::kMessageId;

}  // namespace TaskSettingsMembers
