// The walk: the staging directory, one walk over the controller's task
// queue in its order, and the end that publishes the run's message code.
#include "deploy/queuedwalk.h"

#include "deploy/queuedcomponentupdate.h"
#include "deploy/queueditemwait.h"
#include "deploy/queuedrunstate.h"
#include "deploy/queuedserverreset.h"
#include "deploy/taskitemchecks.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "deploy/walklock.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/isodatetime.h"
#include "resources/koxinterface.h"
#include "resources/updatemodedecision.h"
#include "rest/restresult.h"
#include "waits/stopwaits.h"

#include <QFileInfo>
#include <QMetaType>

#include <climits>
#include <utility>

namespace M = TaskItemMembers;

namespace {

// One hour, for an item that gives no positive timeout of its own.
constexpr qint64 kDefaultTimeLimitMs = 3600000;
const QString kWindowsProfileFolder = QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\orv");

const char* flagText(bool value)
{
    return value ? "TRUE" : "FALSE";
}

QString filenameOf(const HSharedPtr& item)
{
    bool ok = false;
    return item->getStringValue(M::kItemFilename, ok);
}

// For the walk's length a stop ends its retries.
struct WalkRunning {
    WalkRunning() { orvState().g_walkRunning = true; }
    ~WalkRunning() { orvState().g_walkRunning = false; }
    WalkRunning(const WalkRunning&) = delete;
    WalkRunning& operator=(const WalkRunning&) = delete;
};

}  // namespace

// The references and the interface pointer are kept but not owned, so their objects must outlive
// the walk; the pointer is used without a null check. Only the executor that clears the staging
// directory is held by a shared pointer.
CQueuedWalk::CQueuedWalk(CCommandExecutor& command, CKOXInterface* koxInterface, CVMOUpdateTask& updateTask,
                         CQueuedRunState& run, CQueuedComponentUpdate& component, CQueuedItemWait& wait,
                         CQueuedServerReset& reset, CCommandExecutorSharedPtr clearStagingExecutor)
    : m_command(command), m_interface(koxInterface), m_updateTask(updateTask), m_run(run), m_component(component),
      m_wait(wait), m_reset(reset), m_clearStagingExecutor(std::move(clearStagingExecutor))
{}

void CQueuedWalk::say(const QString& text, int severity, int destination)
{
    m_command.printAndLog(text, true, true, severity, destination);
}

// Takes the lock, loads the record, prepares the staging directory when the mode asks for it, then
// hands the members one by one to walkItem. Early returns publish no message code through endWalk;
// only a walk that was not stopped reaches it.
int CQueuedWalk::run()
{
    // Declared before the running flag, so on return the flag is cleared first and the lock
    // released last.
    const CWalkLock lock;
    if (!lock.held()) {
        m_command.printAndLog(
            QStringLiteral("A walk of the task queue is running already (%1); this one touches nothing. "
                           "Retry the command when that walk has ended.")
                .arg(lock.what()),
            true, true, 1, 0);
        return 1;
    }
    // Set only once the lock is held: a refused walk would otherwise clear the flag on its way out
    // while another walk still needs it.
    const WalkRunning running;
    // Loaded under the lock and before the first item, because walkItem compares each item's URI
    // with it.
    m_run.record = CQueuedUpdateRecord::load();
    // A request that the server has booted for since is history.
    m_reset.askedInThisBoot();
    const int mode = m_interface->getUpdateMode();
    m_stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    m_component.setStagingDirectory(m_stagingDirectory);
    // In other modes the directory is neither checked nor cleared, yet the queue is still read.
    if (mode == CUpdateModeDecision::kQueuedUpdatePending || mode == CUpdateModeDecision::kQueuedUpdateInProgress) {
        const int prepared = prepareStagingDirectory();
        if (prepared != 0)
            return prepared;
    }

    if (isStopRequested()) {
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the task queue is not walked"));
        return 1;
    }
    const int read = m_interface->ensureLoaded(kNsUpdateTaskQueue);
    if (read != 0) {
        ORV_LOG_ERROR(QStringLiteral("Reading the task queue failed with %1; no task is touched").arg(read));
        return read;
    }
    const CHIntent queue = m_interface->getNamespace(kNsUpdateTaskQueue);
    bool ok = false;
    const HIntentList members = queue.getHIntentListValue(kJsonMembers, ok);
    // A missing or empty list passes this test and ends as an empty queue with 0. A member that
    // has entries but cannot be read as a list of objects is an error instead.
    if (!ok && queue.hasMember(kJsonMembers) && queue.listSize(kJsonMembers) != 0) {
        ORV_LOG_ERROR(
            QStringLiteral("The task queue's %1 is not a list of tasks; no task is touched").arg(kJsonMembers));
        return 1;
    }
    if (members.isEmpty())
        return 0;

    ORV_LOG_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));
    // Set only when there are entries, so an empty queue leaves the run's code as it was.
    m_run.updateModeCode = MessageCode::kQueuedUpdateInProgress;
    Walk walk;
    // The stop is looked at before each member, so none is begun after it was asked for.
    for (const HSharedPtr& member : members)
        if (stopSeen(walk) || walkItem(member, walk) == Step::Stop)
            break;
    // The stop may show in the walk, in the wait's flag or only now. Returning here skips endWalk,
    // and a result of 0 becomes 1 so that a stopped walk is not taken for a finished one.
    if (walk.stopped || m_run.waitStopped || stopSeen(walk)) {
        ORV_LOG_INFO(QStringLiteral("The walk of the task queue was stopped; nothing more is written"));
        return walk.result != 0 ? walk.result : 1;
    }
    // Before the end, whose firmware reboot clears the flag.
    m_run.walkFailed = m_run.walkFailed || m_run.failureFound;
    endWalk(walk);
    return walk.result;
}

// Returns 0 when the walk may go on; another value ends run before the queue is read.
int CQueuedWalk::prepareStagingDirectory()
{
    // Only a notice: the directory still goes through the check below.
    if (m_stagingDirectory.contains(kWindowsProfileFolder, Qt::CaseInsensitive))
        ORV_LOG_INFO(QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                         .arg(m_stagingDirectory));
    const QFileInfo info(m_stagingDirectory);
    // Taken before the check, so it tells how things stood beforehand. A dangling link counts as
    // existing.
    const bool existed = info.exists() || info.isSymLink();
    QString why;
    if (!CGlobal::checkStagingDirectory(m_stagingDirectory, true, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused (%2); the task queue is not read")
                          .arg(m_stagingDirectory, why));
        // The controller shows why nothing moves; the request keeps its state.
        m_command.setStateAndMessage(m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus),
                                     MessageCode::kStagingDirectoryValidationFailed,
                                     {MessageCode::kStagingDirectoryValidationFailedDetail}, false,
                                     {{m_stagingDirectory}}, QString());
        return MessageCode::kStagingDirectoryValidationFailed;
    }
    // A directory that was not there before holds nothing to clear.
    if (!existed)
        return 0;
    const int cleared = m_clearStagingExecutor->run();
    if (cleared != 0)
        ORV_LOG_INFO(QStringLiteral("Clearing Staging directory failed"));
    return cleared;
}

// False only for a repeated task. A member without a URI returns true, so walkItem still handles
// it.
bool CQueuedWalk::takeMemberUri(const HSharedPtr& member, Walk& walk, QString& uri)
{
    bool ok = false;
    // The type is tested first, so an id that is not a string is treated like a missing one.
    uri = member && member->memberType(M::kJsonOdataId) == QMetaType::QString
              ? member->getStringValue(M::kJsonOdataId, ok)
              : QString();
    if (uri.isEmpty())
        ORV_LOG_ERROR(QStringLiteral("A member of the task queue has no %1").arg(M::kJsonOdataId));
    // Folded to lower case so that "/Tasks/A" and "/tasks/a" count as one task. The empty key is
    // inserted too but never tested, so several members without an id are not taken for repeats.
    const QString key = uri.toLower();
    if (!uri.isEmpty() && walk.walked.contains(key)) {
        ORV_LOG_ERROR(QStringLiteral("The task %1 is listed twice in the task queue; it was taken already").arg(uri));
        return false;
    }
    walk.walked.insert(key);
    return true;
}

// Reads one item and chooses its handling by state and by who carries it out. Handlers leave their
// findings in m_run and walk, and the checks after the switch turn a stopped wait or a record
// error into a stop, whatever step the handler returned.
CQueuedWalk::Step CQueuedWalk::walkItem(const HSharedPtr& member, Walk& walk)
{
    // A body prepared for another item is never sent to this one.
    m_run.body = HSharedPtr(new CHIntent);
    QString uri;
    if (!takeMemberUri(member, walk, uri))
        return Step::Continue;

    bool ok = false;
    HSharedPtr item;
    const int read = m_updateTask.parseTaskItem(uri, item);
    // A read the stop cut short says nothing of the item.
    if (stopSeen(walk))
        return Step::Stop;
    // A failed read does not end the item here: the switch still decides, and its default case
    // sends an item that was not found to the controller's wait.
    if (read != 0)
        ORV_LOG_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(read));
    ORV_LOG_INFO(QStringLiteral("Querying %1").arg(uri));
    ORV_LOG_DEBUG(QStringLiteral("Content : %1").arg(CVMOUpdateTask::loggableText(*item)));
    const bool agentOwned = TaskItemChecks::isUpdatableByAgent(item);
    const int state = item->getInteger(M::kState, ok);
    const qlonglong minutes = item->getLongLongValue(M::kExecutionTimeoutMinutes, ok);
    // Written back before a kill: nothing of it is left to do.
    if (read == 0 && state != CVMOUpdateTask::kPending && state != CVMOUpdateTask::kInProgress &&
        m_run.record.holds(uri))
        forgetItem();
    // Computed in 64 bits and then capped at INT_MAX: 35791 minutes give 2147460000 ms and fit,
    // while 35792 give 2147520000 and are cut to 2147483647. Zero or negative minutes give the
    // default hour.
    const qlonglong limit = minutes > 0 ? minutes * 60000 : kDefaultTimeLimitMs;
    const int timeLimitMs = limit > INT_MAX ? INT_MAX : int(limit);
    ORV_LOG_INFO(QStringLiteral("Component Execution Timeout is %1 seconds.").arg(timeLimitMs / 1000));

    Step step = Step::Continue;
    switch (state) {
    case CVMOUpdateTask::kPending:
        step = agentOwned ? pendingAgentItem(item, uri, timeLimitMs, walk) : controllerPendingItem(item, uri, walk);
        break;
    case CVMOUpdateTask::kInProgress:
        // This handler returns no step, so the walk goes on to the next member unless the checks
        // after the switch find a stopped wait or a record error.
        if (agentOwned) {
            inProgressAgentItem(item, uri, timeLimitMs, walk);
            break;
        }
        step = waitForControllerItem(item, uri, read, walk);
        break;
    case CVMOUpdateTask::kComplete:
        completionBookkeeping(item, walk);
        return Step::Continue;
    case CVMOUpdateTask::kExpired:
    // A reboot that earlier items needed is dropped, and later members are not looked at. endWalk
    // then takes its failure branch.
    case CVMOUpdateTask::kException:
        m_run.failureFound = true;
        m_run.rebootRequired = false;
        ORV_LOG_INFO(QStringLiteral("Component state is %1 : further processing of the Vmo queue is skipped")
                         .arg(CVMOUpdateTask::taskStateToString(state)));
        return Step::Stop;
    // An unknown state counts as a failure at once. Only an item reported as not found, with a URI
    // to ask for again, is waited for; anything else stops the walk.
    default:
        m_run.failureFound = true;
        m_run.rebootRequired = false;
        if (read == RestResult::kNotFound && !uri.isEmpty()) {
            step = waitForControllerItem(item, uri, read, walk);
        } else {
            ORV_LOG_INFO(
                QStringLiteral("Component state %1 is unknown : further processing of the Vmo queue is skipped")
                    .arg(CVMOUpdateTask::taskStateToString(state)));
            return Step::Stop;
        }
        break;
    }
    // Tested before the record error because the two end differently: a stopped walk skips
    // endWalk, while a record error still reaches it to have its code published.
    if (m_run.waitStopped) {
        walk.stopped = true;
        return Step::Stop;
    }
    if (m_run.recordError != 0) {
        walk.result = 1;
        return Step::Stop;
    }
    if (step == Step::Continue) {
        ORV_LOG_INFO(QStringLiteral("Cumulative Reboot  : %1").arg(QLatin1String(flagText(m_run.rebootRequired))));
        ORV_LOG_INFO(QStringLiteral("Cumulative Failure : %1").arg(QLatin1String(flagText(m_run.failureFound))));
    }
    return step;
}

// Handles a Pending item that the agent does not carry out: by its schedule first, then as a
// server reset, then as a UEFI update, and otherwise by waiting for it.
CQueuedWalk::Step CQueuedWalk::controllerPendingItem(const HSharedPtr& item, const QString& uri, Walk& walk)
{
    const int window = TaskItemChecks::scheduleWindow(item, m_interface);
    // An expired window passes over this item only; the rest of the queue is still walked.
    if (window == TaskItemChecks::kWindowExpired)
        return Step::Continue;
    // Later items must not overtake this one, so the walk stops. The reboot need is withdrawn and,
    // without a failure, the queue stays in progress until a later walk.
    if (window == TaskItemChecks::kWindowNotReached) {
        m_run.rebootRequired = false;
        walk.unfinished = true;
        return Step::Stop;
    }
    bool ok = false;
    const int command = TaskItemChecks::taskCommandFromString(item->getStringValue(M::kCommand, ok));
    if (command == TaskItemChecks::kResetServer) {
        m_run.updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        // From here the reset counts as requested in this run, so endWalk publishes this code
        // instead of asking for a second reset.
        m_reset.takeControllerReset(m_run.updateModeCode);
        QDateTime boot;
        int written = 0;
        // The present boot is recorded so that isRequestedRebootPerformed can later tell a newer
        // boot from this one.
        m_reset.writeLastBootUptime(boot, written);
        m_run.rebootRequired = false;
        say(QStringLiteral("There is a Reboot action to be performed but not owned by ORV"));
        say(QStringLiteral("ORV is not performing the reboot, user needs to wait till the system is rebooted"));
        return Step::Stop;
    }
    if (TaskItemChecks::isUpdatableByUefi(item)) {
        say(QStringLiteral("Updating the component %1 requires reboot").arg(filenameOf(item)));
        m_run.updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        m_run.rebootRequired = true;
        // Makes endWalk ask for the reboot even when an earlier item failed, since this flag is
        // tested before the failure.
        walk.uefiRebootPending = true;
        return Step::Stop;
    }
    return waitForControllerItem(item, uri, 0, walk);
}

CQueuedWalk::Step CQueuedWalk::waitForControllerItem(const HSharedPtr& item, const QString& uri, int read, Walk& walk)
{
    say(QStringLiteral("Wait for the component %1 to be updated").arg(filenameOf(item)));
    // Only 1 stops the walk. Any other code stays in walk.result while the walk goes on, until a
    // later step sets it anew.
    walk.result = m_wait.waitForItem(uri, read, item);
    if (walk.result != 1)
        return Step::Continue;
    // Still to be done: the queue is not, unless a failure says otherwise.
    walk.unfinished = true;
    return Step::Stop;
}

// Adds a finished item to the walk's totals: the latest completion time on the host's clock, and
// whether something failed or needs a reboot.
void CQueuedWalk::completionBookkeeping(const HSharedPtr& item, Walk& walk)
{
    bool ok = false;
    const CIsoDateTime modified = CIsoDateTime::parse(item->getStringValue(M::kModified, ok));
    // Worked out once per walk, in whole seconds, as host time minus controller time. A controller
    // time that cannot be read gives 0, which also counts as set, so it is not asked for again.
    if (walk.clockOffset == kClockOffsetUnset) {
        const CIsoDateTime controllerNow = CIsoDateTime::parse(m_interface->getVmoDateTime());
        walk.clockOffset =
            controllerNow.isValid() ? (CClock::current()->wallMs() - controllerNow.msSinceEpoch()) / 1000 : 0;
    }
    // A time that cannot be read leaves the latest one as it was.
    if (modified.isValid()) {
        // Moves the controller's time to the host's clock, so it can be compared with the server's
        // boot time: with the host 10 s ahead, 11:30:00 becomes 11:30:10. secsTo is negative when
        // the stored time is earlier, so the later one is kept.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(modified.msSinceEpoch() + walk.clockOffset * 1000);
        if (!walk.latestCompletion.isValid() || t.secsTo(walk.latestCompletion) <= 0)
            walk.latestCompletion = t;
    }
    // The first failure settles the matter: later items are not examined for failure or reset. A
    // reboot need, once found, stays until a failure clears it.
    if (!m_run.failureFound) {
        m_run.failureFound = TaskItemChecks::isTaskItemFailed(item);
        if (!m_run.failureFound && !m_run.rebootRequired)
            m_run.rebootRequired = TaskItemChecks::isSystemResetRequired(item);
    }
    if (m_run.failureFound)
        m_run.rebootRequired = false;
}

// The branches stand in order of precedence and the first that fits sets the code, which is
// published once at the bottom. Moving one changes which outcome wins, such as a pending UEFI
// reboot over a failure.
void CQueuedWalk::endWalk(Walk& walk)
{
    m_interface->reloadNamespaces(true, true, true, true);
    m_interface->syncValuesFromTR(true);
    if (m_run.recordError != 0) {
        // Nothing was started that the record could not tell of; the next
        // cycle tries again.
        m_run.updateModeCode = m_run.recordErrorCode();
    } else if (walk.uefiRebootPending) {
        // Only the message depends on the setting; handleRequest is called either way and
        // publishes the reason when no reboot is run.
        if (m_reset.rebootAllowed())
            say(QStringLiteral(
                "There is a Component exists in the Vmo Repository which will be deployed by UEFI after a "
                "reboot."));
        // The failure gives way to the reboot here; run has already copied it to walkFailed.
        m_run.failureFound = false;
        m_run.rebootRequired = true;
        m_run.updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        m_reset.handleRequest();
    } else if (m_run.failureFound) {
        // Not completed while an item of the agent's is still to be written.
        m_run.updateModeCode =
            walk.agentItemLeftInProgress ? MessageCode::kQueuedUpdateInProgress : MessageCode::kQueuedUpdateCompleted;
        m_run.rebootRequired = false;
    } else if (walk.unfinished) {
        // Stopped at an item that is still to be done: the queue is not.
        m_run.updateModeCode = MessageCode::kQueuedUpdateInProgress;
    } else if (m_reset.requested()) {
        // Asked once in this run: its outcome stands (a reboot that failed
        // keeps its reason).
        m_run.updateModeCode = m_reset.outcomeCode();
    } else if (m_run.rebootRequired) {
        // With the last item finished at 11:30:10 and the last request recorded at a 10:00:00
        // boot, a boot at 11:45:00 is later than both and completes the queue. If the server last
        // booted at 11:00:00, the reset is still to be asked for.
        if (m_reset.isRequestedRebootPerformed(walk.latestCompletion)) {
            m_run.rebootRequired = false;
            m_run.updateModeCode = MessageCode::kQueuedUpdateCompleted;
        } else {
            m_run.updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
            m_reset.handleRequest();
        }
    } else {
        // No finished item needs a reboot here, but an administrator's queue whose reboot action
        // is "always" still gets one. The same boot check keeps a later walk from asking again
        // once the server has restarted.
        const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
        const HSharedPtr options = m_interface->getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
        bool ok = false;
        // Missing options give an empty action, which matches nothing, so no reboot is asked for.
        const QString action = options ? options->getStringValue(SettingsMembers::kAction, ok) : QString();
        if (sameText(requestor, kRequestorOsAdministrator) && action == kRebootActionAlways &&
            !m_reset.isRequestedRebootPerformed(walk.latestCompletion)) {
            m_run.updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
            m_run.rebootRequired = true;
            m_reset.handleRequest();
        } else {
            m_run.updateModeCode = MessageCode::kQueuedUpdateCompleted;
        }
    }
    // Last, so that it publishes the code the branches above settled on. The outcome of this write
    // does not alter walk.result, which run returns.
    bestEffort(
        m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(m_run.updateModeCode)));
}
