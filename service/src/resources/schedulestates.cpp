/*
 * Turns schedule state numbers into their two texts and reads the schedule record that a settings
 * page holds. Both texts come from one table indexed by state, and both page readers share one
 * lookup of the schedule record, so a page without it gives the default option and an empty date.
 */
#include "resources/schedulestates.h"
#include "orv/settingvalueconstants.h"
#include "pages/settingsmembers.h"

namespace {

struct StateTexts {
    const char* name;
    const char* status;
};

// By state, from 1.
const StateTexts kStates[] = {
    {"Idle", "Idle"},
    {"Pending", "Waiting"},
    {"CouldNotHonor", "Missed"},
    {"WaitingForStageAndDeploy", "Waiting"},
    {"WaitingForRetryStageAndDeploy", "Waiting"},
    {"WaitingForDeploy", "Waiting"},
    {"ScheduleDeployInProgress", "In Progress"},
    {"Completed", "Completed"},
};

const StateTexts& textsOf(int state)
{
    // Numbers outside 1 to 8, such as 0 or 9, take the first row, which keeps the index below
    // inside the table.
    if (state < CScheduleStates::kIdle || state > CScheduleStates::kCompleted)
        return kStates[0];
    // State 3 reads index 2, so the rows must keep the order of the enum.
    return kStates[state - CScheduleStates::kIdle];
}

HSharedPtr scheduleOf(const CHIntent& settings)
{
    bool ok = false;
    const HSharedPtr schedule = settings.getHIntentValue(SettingsMembers::kSchedule, ok);
    return ok ? schedule : HSharedPtr();
}

}  // namespace

QString CScheduleStates::name(int state)
{
    return QLatin1String(textsOf(state).name);
}

QString CScheduleStates::statusText(int state)
{
    return QLatin1String(textsOf(state).status);
}

bool CScheduleStates::isDeployPending(int state)
{
    // The gap between 2 and 4 leaves out kCouldNotHonor, whose time has passed.
    return state == kPending || (state >= kWaitingForStageAndDeploy && state <= kScheduleDeployInProgress);
}

QString CScheduleStates::option(const CHIntent& settings)
{
    const HSharedPtr schedule = scheduleOf(settings);
    bool ok = false;
    const QString text = schedule ? schedule->getStringValue(SettingsMembers::kScheduleOptions, ok) : QString();
    return text.isEmpty() ? kScheduleOptionStageImmediatelyAndRetryAtDeployTime : text;
}

QString CScheduleStates::dateTime(const CHIntent& settings)
{
    const HSharedPtr schedule = scheduleOf(settings);
    bool ok = false;
    return schedule ? schedule->getStringValue(SettingsMembers::kDateTime, ok) : QString();
}
