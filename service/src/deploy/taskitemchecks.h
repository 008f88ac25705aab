// TaskItemChecks: the decisions that look at one item of the controller's
// update task queue (or at its component): its command, who carries it
// out, its schedule window, whether it failed or needs a reset, and the
// agent's start mark.
#pragma once

#include "orv/chintent.h"

#include <QString>

class CKOXInterface;

namespace TaskItemChecks {

// Outcomes of the schedule-window test.
constexpr int kWindowExpired = 90;
constexpr int kWindowOpen = 91;
constexpr int kWindowNotReached = 92;
// The task commands; any other text is kUnknownCommand.
enum : int { kApplyUpdate = 0, kResetServer = 1, kResetBmc = 2, kHardPowerCycle = 3, kWait = 4, kUnknownCommand = 5 };

int taskCommandFromString(const QString& text);
// "unknown" for kUnknownCommand, empty for any other number.
QString taskCommandToString(int command);
// 90, 91 or 92. The controller's time is read only for an item with a
// bound; a time or bound that cannot be read counts as not yet reached,
// never as expired.
int scheduleWindow(const HSharedPtr& item, CKOXInterface* koxInterface);
bool isUpdatableByAgent(const HSharedPtr& record);
bool isUpdatableByUefi(const HSharedPtr& record);
bool isUpdatableByBmc(const HSharedPtr& record);
bool isTaskItemFailed(const HSharedPtr& item);
bool isSystemResetRequired(const HSharedPtr& item);
// The item's "ResultLog" begins with the agent's start mark: the agent
// marked it InProgress itself.
bool isStartMarked(const HSharedPtr& item);

}  // namespace TaskItemChecks
