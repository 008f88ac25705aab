/*
 * Brings the request on the management product's server settings page (TR) into the agent's own
 * settings page, keeps the schedule state in step with it, and sends task states and results back.
 * reloadNamespaces refreshes the cached pages and can then settle the operation requestor;
 * syncValuesFromTR works on the cached page and does not load it itself. There a request must pass
 * acceptsRequestFromTR before the copy steps run, while the schedule is written in either case.
 * Methods that hold m_mutex call others that lock it again, so the lock must stay re-entrant; the
 * accept and copy helpers take no lock and rely on their caller's.
 */
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/tasksettingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/installstates.h"
#include "resources/koxinterface.h"
#include "resources/lastoperationtime.h"
#include "resources/requestorrule.h"
#include "resources/scheduledecision.h"
#include "resources/schedulestates.h"
#include "resources/teramisrequest.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"

namespace {

// A failed write of the copy is logged and the copy goes on.
void logFailure(int result, const QString& message)
{
    // Zero is success throughout. The message must hold one %1, which the return code fills.
    if (result != 0)
        ORV_LOG_ERROR(message.arg(result));
}

void logAudited(const QString& message)
{
    ORV_LOG_DEST(LogLevel::Info, message, LogDestination::Service);
}

// Flushes the audit buffers however the copy ends.
struct AuditFlush {
    // Copying is ruled out so that one object means one flush, made when its scope ends by
    // whichever return.
    AuditFlush() = default;
    AuditFlush(const AuditFlush&) = delete;
    AuditFlush& operator=(const AuditFlush&) = delete;
    ~AuditFlush()
    {
        // Without a logger there is nothing to flush, so the destructor does nothing.
        if (orvState().g_logger)
            orvState().g_logger->flushAudit();
    }
};

}  // namespace

// The value returned is that of the last load or read that ran, or 0 when no reload was asked for.
// An early return on a failed reload also skips the requestor and the operation time. A failure to
// update the requestor is logged but does not reach the caller.
int CKOXInterface::reloadNamespaces(bool reloadOwnPages, bool reloadServerSettings, bool reloadTaskQueue,
                                    bool updateRequestor)
{
    const Guard guard(m_mutex);
    int result = 0;
    // Drops and loads the pages; in the offline mode also reads the task
    // settings page straight into its cached record, where an empty page
    // (19) is no failure. Any other failure ends the reload.
    const auto reload = [this, &result](const QStringList& pages, CHIntent& taskPage,
                                        int (CKOXAdapter::*readTasks)(CHIntent&)) {
        for (const QString& page : pages) {
            // The page has to be dropped first, since ensureLoaded reads a page only once between
            // invalidations. A failure ends the loop, so the pages after the failed one keep their
            // cached contents.
            invalidateNamespace(page);
            result = ensureLoaded(page);
            if (result != 0)
                return false;
        }
        // This read replaces the result of the page loads, which is 0 at this point.
        if (m_zephranMode)
            result = (m_adapter->*readTasks)(taskPage);
        return result == 0 || result == RestResult::kNoContent;
    };
    if (reloadOwnPages && !reload({kNsZqOrv, kNsSettings}, m_taskSettings, &CKOXAdapter::getTaskSettingsNS))
        return result;
    if (reloadServerSettings && !reload({kNsZqServerSettings}, m_trTaskSettings, &CKOXAdapter::getTRTaskSettingsNS))
        return result;
    // Unlike the two reloads above, a failure here does not stop the requestor update below; it is
    // returned at the end.
    if (reloadTaskQueue)
        result = ensureLoaded(kNsUpdateTaskQueue);
    if (updateRequestor) {
        // Zero also covers the case in which the rule had nothing to write, so the logged
        // requestor may be the one that was there before.
        if (updateOperationRequestor() == 0) {
            bool ok = false;
            ORV_LOG_INFO(QStringLiteral("Successfully set the Operation Requestor to %1")
                             .arg(m_zqTools.getStringValue(ZqOrvMembers::kOperationRequestor, ok)));
        } else {
            ORV_LOG_ERROR(QStringLiteral("Failed to set the operation requestor"));
        }
        // The time is stamped after a failed requestor update too.
        setLastOperationTime();
    }
    return result;
}

// Collects the facts from the two pages, lets COperationRequestorRule choose, and writes the
// choice. Returns 0 when there is nothing to write, otherwise the code of the requestor write.
int CKOXInterface::updateOperationRequestor()
{
    const Guard guard(m_mutex);
    COperationRequestorRule::Input input;
    input.requestor = getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    // This call loads the server settings page when needed, so it has to come before the direct
    // reads of m_zqServerSettings below.
    input.pagePresent = hasZqServerSettings();
    bool ok = false;
    const HSharedPtr installState = m_zqServerSettings.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    // input.state stays without a value when the page has no InstallState, and the rule treats
    // that differently from an InstallState whose State is empty.
    if (ok && installState)
        input.state = installState->getStringValue(ServerSettingsMembers::kState, ok);
    // The read stands left of && because it sets ok; a missing flag thus counts as false.
    input.queuedUpdates = m_zqServerSettings.getBoolValue(ServerSettingsMembers::kEnableVmoQueuedUpdates, ok) && ok;

    const COperationRequestorRule::Decision decision = COperationRequestorRule::decide(input);
    if (!decision.requestor)
        return 0;
    const int written = setString(kNsZqOrv, ZqOrvMembers::kOperationRequestor, *decision.requestor);
    // The reset runs even if the requestor write failed, and its own result is dropped in favour
    // of that write's.
    if (decision.resetRequest)
        resetRequest();
    return written;
}

// Stamps the agent's main page with the current UTC time. A failed write is only logged, so
// callers cannot tell.
void CKOXInterface::setLastOperationTime()
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Setting Last Operation Time"));
    const QString now = CLastOperationTime::now();
    if (setString(kNsZqOrv, ZqOrvMembers::kLastOperationTime, now) == 0)
        ORV_LOG_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        ORV_LOG_WARN(QStringLiteral("Setting Last Operation Time is failed"));
}

// Loads the page if it is not cached, then answers from the presence flag. The load's code is
// dropped because an absent page is a normal answer here.
bool CKOXInterface::hasZqServerSettings()
{
    const Guard guard(m_mutex);
    ensureLoaded(kNsZqServerSettings);
    return m_zqServerSettingsPresent;
}

// Puts the request fields back to idle: no messages and no baseline. A failed write does not stop
// the ones after it, and only the code of the last write, the baseline version, is returned.
int CKOXInterface::resetRequest()
{
    const Guard guard(m_mutex);
    bestEffort(setString(kNsSettings, SettingsMembers::kRequestStatus, kRequestStateIdle));
    bestEffort(setString(kNsSettings, SettingsMembers::kMessageId, QString()));
    bestEffort(setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, HIntentList()));
    bestEffort(setString(kNsSettings, SettingsMembers::kUriBaseline, kUriBaselineNone));
    return setString(kNsSettings, SettingsMembers::kUriBaselineVersion, QString());
}

// Makes sure that the reboot options hold one of the two actions accepted here, and writes
// defaults otherwise. Returns 0 without writing when the action is already acceptable.
int CKOXInterface::resetRebootOptions()
{
    const Guard guard(m_mutex);
    const HSharedPtr current = getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
    bool ok = false;
    const QString action = current ? current->getStringValue(SettingsMembers::kAction, ok) : QString();
    // The comparison is exact, so an action that differs only in case is replaced. A missing
    // record or action gives an empty text and is replaced as well.
    if (action == kRebootActionIfNeeded || action == kRebootActionNo)
        return 0;
    // A copy: the cached record stays as it was should the write fail.
    const HSharedPtr options(current ? current->clone() : new CHIntent);
    // Members of an existing record other than these three are kept, because the copy starts from
    // it.
    options->setString(SettingsMembers::kAction, kRebootActionIfNeeded);
    options->setInteger(SettingsMembers::kDelaySeconds, 60);
    options->setString(SettingsMembers::kRebootMessage, QStringLiteral("Rebooting this server"));
    return setHIntent(kNsSettings, SettingsMembers::kRebootOptions, options);
}

// Returns 1 when the page or its InstallState is missing; nothing has been written by then.
// Otherwise the code is that of the final schedule write, and failures while copying the request
// show up only in the log.
int CKOXInterface::syncValuesFromTR(bool queuedUpdateMode)
{
    const Guard guard(m_mutex);
    const AuditFlush flush;
    if (!m_zqServerSettingsPresent)
        return 1;
    bool ok = false;
    const HSharedPtr installState = m_zqServerSettings.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    if (!ok || !installState) {
        ORV_LOG_WARN(QStringLiteral("Could not get Install state from TR namespace"));
        return 1;
    }
    const QString trState = installState->getStringValue(ServerSettingsMembers::kState, ok);
    // Read before any copying, because copyRequestStateFromTR overwrites this very member and the
    // comparison needs the old value.
    const QString ourState = getString(kNsSettings, SettingsMembers::kRequestStatus);

    if (acceptsRequestFromTR(trState, ourState, queuedUpdateMode)) {
        copyRequestStateFromTR(trState);
        copyBaselineAndMessagesFromTR(*installState, queuedUpdateMode);
        copyInstallOptionsFromTR();
    }

    // The schedule is synced even when the request was refused. It starts from an empty record, so
    // the write below replaces the old schedule as a whole and carries nothing over from it.
    const HSharedPtr schedule = HSharedPtr::create();
    syncScheduleFromTR(trState, m_zqServerSettings, schedule);
    return setHIntent(kNsSettings, SettingsMembers::kSchedule, schedule);
}

// Decides whether the request on the TR page is to be copied. It is not a pure test: on the way it
// can write the queued updates flag to the agent's settings.
bool CKOXInterface::acceptsRequestFromTR(const QString& trState, const QString& ourState, bool queuedUpdateMode)
{
    if (sameText(trState, kInstallStateUninitialized))
        return false;
    bool ok = false;
    const QString installType = m_zqServerSettings.getStringValue(ServerSettingsMembers::kInstallType, ok);
    const bool hasInstallType = ok;
    // An equal state blocks the copy only in queued update mode; otherwise the same request may be
    // copied again.
    const bool sameState = queuedUpdateMode && sameText(ourState, trState);
    const auto logSame = [] {
        ORV_LOG_INFO(
            QStringLiteral("Not syncing the values from TR, as the State in ORV Settings and TR namespace are same."));
    };
    // An offline-only install type is refused while the agent runs online, and this test comes
    // before the state comparison so that the mismatch is logged as an error in either case.
    if (sameText(installType, kInstallTypeFirmwareOnlyOffline) && !m_zephranMode) {
        ORV_LOG_ERROR(
            QStringLiteral("Not syncing the values from TR, as Environment is Online but the request is Offline"));
        if (sameState)
            logSame();
        return false;
    }
    if (sameState) {
        logSame();
        return false;
    }
    // In queued update mode or over Redfish the page must carry the queued updates flag, and a
    // missing install type is no obstacle. In the remaining case the install type is required
    // instead.
    if (queuedUpdateMode || m_adapter->isRedfish()) {
        const bool queued = m_zqServerSettings.getBoolValue(ServerSettingsMembers::kEnableVmoQueuedUpdates, ok);
        if (!ok)
            return false;
        // Written before the state is judged, so the flag reaches the agent's settings even if the
        // last line then refuses the request.
        bestEffort(setBool(kNsSettings, SettingsMembers::kEnableVmoQueuedUpdates, queued));
    } else if (!hasInstallType) {
        return false;
    }
    return CTeramisRequest::copiesState(trState);
}

void CKOXInterface::copyRequestStateFromTR(const QString& trState)
{
    const int status = setString(kNsSettings, SettingsMembers::kRequestStatus, trState);
    if (status == 0)
        logAudited(QStringLiteral("Successfully set the requestStatus in ORV settings to %1").arg(trState));
    logFailure(status, QStringLiteral("Setting requestStatus in ORV settings failed and retCode = %1"));
    // Set for each accepted request, whether or not the status write above succeeded.
    logFailure(setBool(kNsSettings, SettingsMembers::kIgnoreWarnings, true),
               QStringLiteral("Setting ignoreWarnings in ORV settings failed and retCode = %1"));
}

// The modes fill the same fields differently. Outside queued update mode the baseline comes from
// the page and the message id is emptied; in queued update mode the baseline is set to none and
// the message id is copied. The additional message ids are copied in both.
void CKOXInterface::copyBaselineAndMessagesFromTR(const CHIntent& installState, bool queuedUpdateMode)
{
    bool ok = false;
    const HIntentList messages = installState.getHIntentListValue(ServerSettingsMembers::kAdditionalMessageIds, ok);
    if (!queuedUpdateMode) {
        const QString uri =
            CTeramisRequest::uriBaseline(m_zqServerSettings.getStringValue(ServerSettingsMembers::kBaselineUri, ok));
        logFailure(setString(kNsSettings, SettingsMembers::kUriBaseline, uri),
                   QStringLiteral("Setting UriBaseline in zqorv settings failed and retCode = %1"));
        logFailure(setString(kNsSettings, SettingsMembers::kUriBaselineVersion, QString()),
                   QStringLiteral("Resetting UriBaselineVersion in ORV settings failed and retCode = %1"));
        logFailure(setString(kNsSettings, SettingsMembers::kMessageId, QString()),
                   QStringLiteral("Resetting MessageID in ORV settings failed and retCode = %1"));
        bestEffort(setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, messages));
        // Emptied in this branch only; queued update mode leaves the member as it is.
        bestEffort(setString(kNsSettings, SettingsMembers::kInstallOrStageOccurredViaMode, QString()));
        return;
    }
    logFailure(setString(kNsSettings, SettingsMembers::kUriBaseline, kUriBaselineNone),
               QStringLiteral("Clearing UriBaseline in ORV settings failed and retCode = %1"));
    logFailure(setString(kNsSettings, SettingsMembers::kUriBaselineVersion, QString()),
               QStringLiteral("Clearing UriBaselineVersion in ORV settings failed and retCode = %1"));
    logFailure(setString(kNsSettings, SettingsMembers::kMessageId,
                         installState.getStringValue(ServerSettingsMembers::kMessageId, ok)),
               QStringLiteral("Syncing MessageID to ORV settings failed and retCode = %1"));
    logFailure(setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, messages),
               QStringLiteral("Syncing Additional MessageIDs to ORV settings failed and retCode = %1"));
}

// Builds the installation options from the page's install type, then sets the wait time and the
// operation mode. Each write stands alone, so a failed one leaves the others in effect.
void CKOXInterface::copyInstallOptionsFromTR()
{
    const HSharedPtr options = HSharedPtr::create();
    mapInstallTypeToOptions(m_zqServerSettings, options);
    logFailure(setHIntent(kNsSettings, SettingsMembers::kInstallationOptions, options),
               QStringLiteral("Setting InstallationOptions in ORV settings failed and retCode = %1"));
    bool ok = false;
    if (m_zephranMode) {
        // The same member name serves both pages. A wait time missing from the TR page is written
        // as 0, so that the value of an earlier request does not linger.
        const QString& wait = SettingsMembers::kWaitTimeInSeconds;
        const int seconds = m_zqServerSettings.getInteger(wait, ok);
        if (!ok)
            bestEffort(setInt(kNsSettings, wait, 0));
        else if (setInt(kNsSettings, wait, seconds) != 0)
            ORV_LOG_ERROR(QStringLiteral("Failed to set WAITTIMEINSECONDS in ORV settings"));
    }
    const bool offline = sameText(m_zqServerSettings.getStringValue(ServerSettingsMembers::kInstallType, ok),
                                  kInstallTypeFirmwareOnlyOffline);
    const QString mode = offline ? kOperationModeOffline : kOperationModeOnline;
    // The text is filled in two stages. The two-argument arg() replaces both places in one pass,
    // putting the mode in %1 and a literal "%1" in %2, so the text now ends in "retCode = %1";
    // logFailure then turns a result of 5 into "retCode = 5".
    logFailure(setString(kNsSettings, SettingsMembers::kOperationMode, mode),
               QStringLiteral("Setting OperationMode to %1 in ORV settings failed and retCode = %2")
                   .arg(mode.toLower(), QStringLiteral("%1")));
    logAudited(QStringLiteral("Vmo Interface : Set the Operation mode to %1").arg(mode));
}

// Fills the caller's schedule record from the given page and updates m_scheduleState on the way.
// The record itself is not written here; syncValuesFromTR does that.
void CKOXInterface::syncScheduleFromTR(const QString& trState, const CHIntent& page, const HSharedPtr& schedule)
{
    const Guard guard(m_mutex);
    CScheduleDecision::Input input;
    input.trState = trState;
    bool ok = false;
    const HSharedPtr installState = page.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    if (ok && installState) {
        input.via = installState->getStringValue(ServerSettingsMembers::kInstallOrStageOccurredViaMode, ok);
        input.messageIds = CInstallStates::messageIds(
            installState->getHIntentListValue(ServerSettingsMembers::kAdditionalMessageIds, ok));
    }
    const HSharedPtr requested = page.getHIntentValue(ServerSettingsMembers::kInstallSchedule, ok);
    if (ok && requested)
        input.dateTime = requested->getStringValue(ServerSettingsMembers::kDateTime, ok);
    // ok now stems from the date and time read if there was a schedule, so a schedule without a
    // date and time is treated like no schedule at all.
    if (!ok || !requested) {
        // Set directly rather than through setScheduleState, so nothing is written to the settings
        // here. The idle status reaches them with the record filled below.
        m_scheduleState = CScheduleStates::kIdle;
        ORV_LOG_INFO(QStringLiteral("Schedule State reset to  Idle"));
        input.dateTime.clear();
    } else {
        input.options = requested->getStringValue(ServerSettingsMembers::kScheduleOptions, ok);
        ORV_LOG_INFO(QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                         .arg(input.dateTime, input.options));
        // Passed as functions so that the controller time and the self-update flag are fetched
        // only if the decision needs them. They are called within decide, while this method still
        // holds the lock.
        input.controllerTime = [this] { return getVmoDateTime(); };
        input.isSelfUpdate = [this] { return getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate); };
        // No value means that the schedule state stays as it was, and the status text below then
        // repeats that earlier state.
        const std::optional<int> state = CScheduleDecision::decide(input);
        if (state)
            setScheduleState(*state);
    }
    schedule->setStringValue(SettingsMembers::kDateTime, input.dateTime);
    schedule->setStringValue(SettingsMembers::kScheduleOptions, input.options);
    schedule->setStringValue(SettingsMembers::kScheduleType, QString());
    schedule->setInteger(SettingsMembers::kRecurrence, 1);
    schedule->setStringValue(SettingsMembers::kScheduledDelayedDateTime, QString());
    // Must follow the decision, because the text is taken from the state just settled.
    schedule->setStringValue(SettingsMembers::kScheduleStatus, CScheduleStates::statusText(m_scheduleState));
}

// Sets the state in memory first and then updates the status in the stored schedule. The state in
// memory stays changed even if there is no stored schedule or the write fails.
void CKOXInterface::setScheduleState(int state)
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Setting Schedule state = %1.").arg(CScheduleStates::name(state)));
    m_scheduleState = state;
    const QString text = CScheduleStates::statusText(state);
    // m_settings is read directly below, so the page has to be in the cache by then.
    ensureLoaded(kNsSettings);
    bool ok = false;
    const HSharedPtr current = m_settings.getHIntentValue(SettingsMembers::kSchedule, ok);
    if (!ok || !current) {
        ORV_LOG_INFO(QStringLiteral("Schedule is null in ORV settings unable to set status = %1.").arg(text));
        return;
    }
    // A copy: the cache keeps the old record should the write fail.
    const HSharedPtr record(current->clone());
    record->setStringValue(SettingsMembers::kScheduleStatus, text);
    const int written = setHIntent(kNsSettings, SettingsMembers::kSchedule, record);
    logAudited(QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(written));
}

// Sends the agent's task list to the TR task settings page. Returns 1 without writing if the
// agent's page is invalid, no list can be built or the index is out of range.
int CKOXInterface::syncTaskSettingsToTR(int taskIndex)
{
    const Guard guard(m_mutex);
    const CTaskSettingsNS agent = getTaskSettingsNS();
    if (!agent.validate()) {
        ORV_LOG_ERROR(QStringLiteral("Invalid data found in zqorv/tasksettings"));
        return 1;
    }
    HIntentList tasks;
    // taskList has to run first, since it fills the list whose size bounds the index. With three
    // tasks, 0 to 2 pass while -1 and 3 are refused; with an empty list no index passes.
    if (!CTRTaskSettingsNS::taskList(agent, tasks) || taskIndex < 0 || taskIndex >= tasks.size()) {
        ORV_LOG_ERROR(QStringLiteral("Nothing to sync"));
        return 1;
    }
    // The index only says that a task ran: the states and results of every
    // task go back.
    return setHIntentList(kNsTrTaskSettings, TaskSettingsMembers::kTaskSettings, tasks);
}
