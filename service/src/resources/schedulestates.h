// CScheduleStates: the states of a scheduled deployment with their two texts,
// and the schedule the agent's Settings page carries.
#pragma once

#include "orv/chintent.h"

#include <QString>

class CScheduleStates
{
public:
    enum State {
        kIdle = 1,
        kPending = 2,
        kCouldNotHonor = 3,
        kWaitingForStageAndDeploy = 4,
        kWaitingForRetryStageAndDeploy = 5,
        kWaitingForDeploy = 6,
        kScheduleDeployInProgress = 7,
        kCompleted = 8
    };

    // The state's name for log lines and the scheduler; "Idle" for a number
    // that is no state.
    static QString name(int state);
    // The "ScheduleStatus" text of the Settings page's "Schedule"; "Idle" for
    // a number that is no state.
    static QString statusText(int state);
    // A deployment waits for its time or runs.
    static bool isDeployPending(int state);

    // "ScheduleOptions" of the settings page's "Schedule";
    // "StageImmediatelyAndRetryAtDeployTime" without one or when it is empty.
    static QString option(const CHIntent& settings);
    // "DateTime" of the settings page's "Schedule"; empty without one.
    static QString dateTime(const CHIntent& settings);
};
