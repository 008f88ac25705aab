#include "resources/scheduledecision.h"

#include "orv/globallogging.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "resources/isodatetime.h"
#include "resources/schedulestates.h"

namespace {

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sameAsOneOf(const QString& text, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (same(text, QLatin1String(name)))
            return true;
    return false;
}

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
    const bool alongWithDeploy = same(input.options, QStringLiteral("StageAlongWithDeploy"));
    const bool stagedInAutoMode = same(input.via, messageIdForCode(MessageCode::kStagedInAutoMode));
    const bool deployedInAutoMode = same(input.via, messageIdForCode(MessageCode::kDeployedInAutoMode));
    // "IsSelfUpdate" is not read when the mode already decides.
    const auto automaticOrSelfUpdate = [&input, deployedInAutoMode] {
        return deployedInAutoMode || (input.isSelfUpdate && input.isSelfUpdate());
    };

    if (same(state, QStringLiteral("Pending")))
        return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kPending;

    if (sameAsOneOf(state, {"Staging", "Staged"})) {
        if (!stagedInAutoMode)
            return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kWaitingForDeploy;
        const CIsoDateTime now = CIsoDateTime::parse(input.controllerTime ? input.controllerTime() : QString());
        const qint64 minutes = CIsoDateTime::minutesBetween(now, CIsoDateTime::parse(input.dateTime));
        if (alongWithDeploy)
            return CScheduleStates::kScheduleDeployInProgress;
        if (same(input.options, QStringLiteral("StageImmediatelyAndRetryAtDeployTime")) && minutes < 0)
            return CScheduleStates::kScheduleDeployInProgress;
        return CScheduleStates::kWaitingForDeploy;
    }

    if (same(state, QStringLiteral("StageFailed"))) {
        if (!stagedInAutoMode)
            return std::nullopt;
        return same(input.options, QStringLiteral("StageImmediately")) ? CScheduleStates::kCouldNotHonor
                                                                       : CScheduleStates::kCompleted;
    }

    const bool missed = containsId(input.messageIds, MessageCode::kScheduleMissed);
    const bool retry = containsId(input.messageIds, MessageCode::kRetryStageAtScheduleTime);

    if (same(state, QStringLiteral("Scheduled"))) {
        if (missed)
            return CScheduleStates::kCouldNotHonor;
        return retry ? CScheduleStates::kWaitingForRetryStageAndDeploy : CScheduleStates::kWaitingForDeploy;
    }

    if (same(state, QStringLiteral("Installing"))) {
        if (automaticOrSelfUpdate())
            return CScheduleStates::kScheduleDeployInProgress;
        return std::nullopt;
    }

    if (sameAsOneOf(state, {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed"})) {
        if (automaticOrSelfUpdate())
            return CScheduleStates::kCompleted;
        if (missed)
            return CScheduleStates::kCouldNotHonor;
        if (retry)
            return CScheduleStates::kWaitingForRetryStageAndDeploy;
        return alongWithDeploy ? CScheduleStates::kWaitingForStageAndDeploy : CScheduleStates::kWaitingForDeploy;
    }

    if (same(state, QStringLiteral("ScheduleFailed")))
        return CScheduleStates::kCouldNotHonor;
    return CScheduleStates::kIdle;
}
