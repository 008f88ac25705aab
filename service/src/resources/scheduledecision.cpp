/*
 * Maps the state of a request, its schedule options and its message ids to a schedule state. The
 * request states are tested in groups and a matching group always returns, so later tests see only
 * states not yet handled. No value tells the caller to keep the schedule state it has, whereas a
 * state that matches no group gives idle.
 */
#include "resources/scheduledecision.h"

#include "orv/globallogging.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "resources/isodatetime.h"
#include "resources/schedulestates.h"

namespace {

bool sameAsOneOf(const QString& text, const QStringList& names)
{
    return names.contains(text, Qt::CaseInsensitive);
}

// The record lists ids as text, so the code is first composed into its id and then looked up
// without regard to case.
bool containsId(const QStringList& ids, int code)
{
    QString id;
    CGlobal::composeMessageId(code, id);
    return ids.contains(id, Qt::CaseInsensitive);
}

}  // namespace

std::optional<int> CScheduleDecision::decide(const Input& input)
{
    const QString& state = input.trState;
    const bool alongWithDeploy = sameText(input.options, kScheduleOptionStageAlongWithDeploy);
    const bool stagedInAutoMode = sameText(input.via, messageIdForCode(MessageCode::kStagedInAutoMode));
    const bool deployedInAutoMode = sameText(input.via, messageIdForCode(MessageCode::kDeployedInAutoMode));
    // "IsSelfUpdate" is not read when the mode already decides.
    const auto automaticOrSelfUpdate = [&input, deployedInAutoMode] {
        // A missing isSelfUpdate function counts as false.
        return deployedInAutoMode || (input.isSelfUpdate && input.isSelfUpdate());
    };

    if (sameText(state, kRequestStatePending))
        return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kPending;

    if (sameAsOneOf(state, {kRequestStateStaging, kRequestStateStaged})) {
        // Without automatic staging the times play no part, and the controller is not asked for
        // its clock.
        if (!stagedInAutoMode)
            return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kWaitingForDeploy;
        // Both times are worked out before the options are tested, so the controller time is
        // fetched even when alongWithDeploy then decides.
        const CIsoDateTime now = CIsoDateTime::parse(input.controllerTime ? input.controllerTime() : QString());
        const qint64 minutes = CIsoDateTime::minutesBetween(now, CIsoDateTime::parse(input.dateTime));
        if (alongWithDeploy)
            return CScheduleStates::kScheduleDeployInProgress;
        // Only this option depends on the minutes; the remaining ones wait for the deploy whatever
        // the difference.
        if (sameText(input.options, kScheduleOptionStageImmediatelyAndRetryAtDeployTime) && minutes < 0)
            return CScheduleStates::kScheduleDeployInProgress;
        return CScheduleStates::kWaitingForDeploy;
    }

    if (sameText(state, kRequestStateStageFailed)) {
        // A stage that failed outside automatic mode says nothing about the schedule, so its state
        // is kept.
        if (!stagedInAutoMode)
            return std::nullopt;
        return sameText(input.options, kScheduleOptionStageImmediately) ? CScheduleStates::kCouldNotHonor
                                                                        : CScheduleStates::kCompleted;
    }

    const bool missed = containsId(input.messageIds, MessageCode::kScheduleMissed);
    const bool retry = containsId(input.messageIds, MessageCode::kRetryStageAtScheduleTime);

    if (sameText(state, kRequestStateScheduled)) {
        // A missed schedule outranks a retry when both ids are present.
        if (missed)
            return CScheduleStates::kCouldNotHonor;
        return retry ? CScheduleStates::kWaitingForRetryStageAndDeploy : CScheduleStates::kWaitingForDeploy;
    }

    if (sameText(state, kRequestStateInstalling)) {
        if (automaticOrSelfUpdate())
            return CScheduleStates::kScheduleDeployInProgress;
        return std::nullopt;
    }

    // The order sets the precedence: an automatic deploy or self-update, a missed schedule, a
    // retry, then the options. For example, a failed install in automatic mode gives completed
    // even if the missed id is listed; without that mode or a self-update it gives
    // could-not-honor.
    if (sameAsOneOf(state, {kRequestStateInstallFailed, kRequestStateInstalledPendingReboot, kRequestStateActivating,
                            kRequestStateActivated, kRequestStateActivateFailed})) {
        if (automaticOrSelfUpdate())
            return CScheduleStates::kCompleted;
        if (missed)
            return CScheduleStates::kCouldNotHonor;
        if (retry)
            return CScheduleStates::kWaitingForRetryStageAndDeploy;
        return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kWaitingForDeploy;
    }

    if (sameText(state, kRequestStateScheduleFailed))
        return CScheduleStates::kCouldNotHonor;
    // An empty or unknown state also ends here.
    return CScheduleStates::kIdle;
}
