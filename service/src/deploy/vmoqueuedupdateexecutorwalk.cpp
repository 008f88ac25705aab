// execute: the preconditions, the staging directory, one walk over the
// controller's task queue in its order, and the end that publishes the
// run's message code.
#include "app/zqtoolsapplication.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoqueuedupdateexecutor.h"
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
#include "resources/isodatetime.h"
#include "resources/koxinterface.h"
#include "resources/settingsmembers.h"
#include "resources/updatemodedecision.h"
#include "resources/zqorvmembers.h"
#include "rest/restresult.h"

#include <QFileInfo>
#include <QMetaType>

#include <climits>

namespace M = TaskItemMembers;

namespace {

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
    // The flag follows the object's scope, so each return from execute() after this point clears
    // it. Copying is deleted because a copy's destructor would clear the flag while the walk still
    // ran.
    WalkRunning() { orvState().g_walkRunning = true; }
    ~WalkRunning() { orvState().g_walkRunning = false; }
    WalkRunning(const WalkRunning&) = delete;
    WalkRunning& operator=(const WalkRunning&) = delete;
};

}  // namespace

int CVMOQueuedUpdateExecutor::execute()
{
    if (!isCommandAllowed()) {
        // With the update engine service running, the message is published first and its code
        // returned only when publishing gave 0; a failed publish gives 1.
        if (!CGlobal::isUpdateEngineServiceRunning())
            return kCommandRefused;
        return setAdditionalMessage({MessageCode::kDqmRunningInstanceFound}) == 0
                   ? MessageCode::kDqmRunningInstanceFound
                   : 1;
    }
    // Taken before the record is loaded and the staging directory cleared, so that a second walk
    // gives up before it reaches either. It is held until execute() returns.
    const CWalkLock lock;
    if (!lock.held()) {
        printAndLog(QStringLiteral("A walk of the task queue is running already (%1); this one touches nothing. "
                                   "Retry the command when that walk has ended.")
                        .arg(lock.what()),
                    true, true, 1, 0);
        return 1;
    }
    const WalkRunning running;
    m_record = CQueuedUpdateRecord::load();
    // A request that the server has booted for since is history.
    askedInThisBoot();
    const int mode = m_interface->getUpdateMode();
    m_stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    if (mode == CUpdateModeDecision::kQueuedUpdatePending || mode == CUpdateModeDecision::kQueuedUpdateInProgress) {
        const int prepared = prepareStagingDirectory();
        if (prepared != 0)
            return prepared;
    }

    // Catches a stop that came during the staging work, before the queue is fetched. The result is
    // 1, so the run does not look like one with an empty queue.
    if (CZQTOOLSApplication::isStopRequested()) {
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
    // A missing or empty list passes this test and ends below as an empty queue. A member that has
    // a size but does not read as a list is an error, so a malformed queue is not mistaken for a
    // finished one.
    if (!ok && queue.hasMember(kJsonMembers) && queue.listSize(kJsonMembers) != 0) {
        ORV_LOG_ERROR(
            QStringLiteral("The task queue's %1 is not a list of tasks; no task is touched").arg(kJsonMembers));
        return 1;
    }
    // Leaves before endWalk, so an empty queue leads to no new message id and no reboot request
    // here.
    if (members.isEmpty())
        return 0;

    ORV_LOG_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));
    m_updateModeCode = MessageCode::kQueuedUpdateInProgress;
    Walk walk;
    for (const HSharedPtr& member : members)
        if (stopSeen(walk) || walkItem(member, walk) == Step::Stop)
            break;
    // stopSeen is asked once more for a stop that arrived during the last item. Endwalk is
    // skipped, and the result is made nonzero so that the caller cannot take the cut walk for a
    // finished one.
    if (walk.stopped || m_waitStopped || stopSeen(walk)) {
        ORV_LOG_INFO(QStringLiteral("The walk of the task queue was stopped; nothing more is written"));
        return walk.result != 0 ? walk.result : 1;
    }
    // Before the end, whose firmware reboot clears the flag.
    m_walkFailed = m_walkFailed || m_failureFound;
    endWalk(walk);
    return walk.result;
}

int CVMOQueuedUpdateExecutor::prepareStagingDirectory()
{
    if (m_stagingDirectory.contains(kWindowsProfileFolder, Qt::CaseInsensitive))
        ORV_LOG_INFO(QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                         .arg(m_stagingDirectory));
    const QFileInfo info(m_stagingDirectory);
    // Taken before the check, so that nothing the check does to the path can change the answer.
    // exists() is false for a link whose target is missing; isSymLink() makes such a link count as
    // existing.
    const bool existed = info.exists() || info.isSymLink();
    QString why;
    if (!CGlobal::checkStagingDirectory(m_stagingDirectory, true, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused (%2); the task queue is not read")
                          .arg(m_stagingDirectory, why));
        // The controller shows why nothing moves; the request keeps its state.
        setStateAndMessage(m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus),
                           MessageCode::kStagingDirectoryValidationFailed,
                           {MessageCode::kStagingDirectoryValidationFailedDetail}, false, {{m_stagingDirectory}},
                           QString());
        return MessageCode::kStagingDirectoryValidationFailed;
    }
    if (!existed)
        return 0;
    // A failed clearing is returned to execute(), which then ends before the queue is read, so no
    // item is handled with old files still in the directory.
    const int cleared = m_clearStagingExecutor->execute();
    if (cleared != 0)
        ORV_LOG_INFO(QStringLiteral("Clearing Staging directory failed"));
    return cleared;
}

// Returns false only for a repeated uri, which the walk then skips. A member without a usable id
// returns true with an empty uri: parseTaskItem answers 1 for it, and walkItem ends the walk as
// failed instead of passing over a broken entry.
bool CVMOQueuedUpdateExecutor::takeMemberUri(const HSharedPtr& member, Walk& walk, QString& uri)
{
    bool ok = false;
    uri = member && member->memberType(M::kJsonOdataId) == QMetaType::QString
              ? member->getStringValue(M::kJsonOdataId, ok)
              : QString();
    if (uri.isEmpty())
        ORV_LOG_ERROR(QStringLiteral("A member of the task queue has no %1").arg(M::kJsonOdataId));
    // Lower case makes two spellings of one uri, such as "/Tasks/A1" and "/tasks/a1", count as the
    // same task.
    const QString key = uri.toLower();
    if (!uri.isEmpty() && walk.walked.contains(key)) {
        ORV_LOG_ERROR(QStringLiteral("The task %1 is listed twice in the task queue; it was taken already").arg(uri));
        return false;
    }
    walk.walked.insert(key);
    return true;
}

CVMOQueuedUpdateExecutor::Step CVMOQueuedUpdateExecutor::walkItem(const HSharedPtr& member, Walk& walk)
{
    // A body prepared for another item is never sent to this one.
    m_taskBody = HSharedPtr(new CHIntent);
    QString uri;
    if (!takeMemberUri(member, walk, uri))
        return Step::Continue;

    bool ok = false;
    HSharedPtr item;
    // A nonzero read does not end the step. If the item itself could not be read, the record is
    // empty and the default case decides. If only its component failed, the item still has its
    // state and goes to the agent's branch without a component.
    const int read = m_updateTask->parseTaskItem(uri, item);
    // A read the stop cut short says nothing of the item.
    if (stopSeen(walk))
        return Step::Stop;
    if (read != 0)
        ORV_LOG_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(read));
    ORV_LOG_INFO(QStringLiteral("Querying %1").arg(uri));
    ORV_LOG_DEBUG(QStringLiteral("Content : %1").arg(CVMOUpdateTask::loggableText(*item)));
    const bool agentOwned = isUpdatableByAgent(item);
    const int state = item->getInteger(M::kState, ok);
    const qlonglong minutes = item->getLongLongValue(M::kExecutionTimeoutMinutes, ok);
    // Written back before a kill: nothing of it is left to do.
    if (read == 0 && state != CVMOUpdateTask::kPending && state != CVMOUpdateTask::kInProgress && m_record.holds(uri))
        forgetItem();
    // For example, 90 minutes give 5400000 ms, and 0 gives the default of one hour. The product is
    // held in 64 bits because 35792 minutes are 2147520000 ms, just past INT_MAX; such a limit is
    // cut to INT_MAX below.
    const qlonglong limit = minutes > 0 ? minutes * 60000 : kDefaultTimeLimitMs;
    const int timeLimitMs = limit > INT_MAX ? INT_MAX : int(limit);
    ORV_LOG_INFO(QStringLiteral("Component Execution Timeout is %1 seconds.").arg(timeLimitMs / 1000));

    Step step = Step::Continue;
    switch (state) {
    case CVMOUpdateTask::kPending:
        step = agentOwned ? pendingAgentItem(item, uri, timeLimitMs, walk) : controllerPendingItem(item, uri, walk);
        break;
    case CVMOUpdateTask::kInProgress:
        if (agentOwned) {
            // The step stays Continue; a stopped wait or a record error is picked up from the
            // members tested after the switch.
            inProgressAgentItem(item, uri, timeLimitMs, walk);
            break;
        }
        step = waitForControllerItem(item, uri, read, walk);
        break;
    case CVMOUpdateTask::kComplete:
        completionBookkeeping(item, walk);
        return Step::Continue;
    // An item in one of these states blocks those behind it, and the reboot that earlier items
    // asked for is dropped too.
    case CVMOUpdateTask::kExpired:
    case CVMOUpdateTask::kException:
        m_failureFound = true;
        m_rebootRequired = false;
        ORV_LOG_INFO(QStringLiteral("Component state is %1 : further processing of the Vmo queue is skipped")
                         .arg(CVMOUpdateTask::taskStateToString(state)));
        return Step::Stop;
    default:
        m_failureFound = true;
        m_rebootRequired = false;
        // An item the controller does not find is handed to the wait along with that read code. An
        // unknown state text, or a read that failed otherwise, ends the walk.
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
    if (m_waitStopped) {
        walk.stopped = true;
        return Step::Stop;
    }
    // Unlike a stop, which makes execute() skip endWalk, a record error still passes through it:
    // endWalk publishes recordErrorCode() ahead of the other outcomes, while execute() returns 1.
    if (m_recordError != 0) {
        walk.result = 1;
        return Step::Stop;
    }
    if (step == Step::Continue) {
        ORV_LOG_INFO(QStringLiteral("Cumulative Reboot  : %1").arg(QLatin1String(flagText(m_rebootRequired))));
        ORV_LOG_INFO(QStringLiteral("Cumulative Failure : %1").arg(QLatin1String(flagText(m_failureFound))));
    }
    return step;
}

CVMOQueuedUpdateExecutor::Step CVMOQueuedUpdateExecutor::controllerPendingItem(const HSharedPtr& item,
                                                                               const QString& uri, Walk& walk)
{
    // Asked before the command and the owner, so an item outside its window neither leads to a
    // reboot nor is waited for. An expired window skips just this item. One not yet reached also
    // holds back the items behind it, and the queue counts as in progress unless a failure was
    // found.
    const int window = isWithinScheduleWindow(item);
    if (window == kWindowExpired)
        return Step::Continue;
    if (window == kWindowNotReached) {
        m_rebootRequired = false;
        walk.unfinished = true;
        return Step::Stop;
    }
    bool ok = false;
    const int command = taskCommandFromString(item->getStringValue(M::kCommand, ok));
    // The reset is only noted here. m_resetRequested and the stored code let endWalk report a
    // required reboot without requesting one for this item, and the walk stops because later items
    // come after the reset in the queue's order.
    if (command == kResetServer) {
        m_updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        m_resetRequested = true;
        m_resetOutcomeCode = m_updateModeCode;
        QDateTime boot;
        int written = 0;
        writeLastBootUptime(boot, written);
        m_rebootRequired = false;
        say(QStringLiteral("There is a Reboot action to be performed but not owned by ORV"));
        say(QStringLiteral("ORV is not performing the reboot, user needs to wait till the system is rebooted"));
        return Step::Stop;
    }
    if (isUpdatableByUefi(item)) {
        say(QStringLiteral("Updating the component %1 requires reboot").arg(filenameOf(item)));
        m_updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        m_rebootRequired = true;
        // This flag outranks m_failureFound in endWalk, so the reboot is requested there even when
        // an earlier item failed.
        walk.uefiRebootPending = true;
        return Step::Stop;
    }
    return waitForControllerItem(item, uri, 0, walk);
}

CVMOQueuedUpdateExecutor::Step CVMOQueuedUpdateExecutor::waitForControllerItem(const HSharedPtr& item,
                                                                               const QString& uri, int read, Walk& walk)
{
    say(QStringLiteral("Wait for the component %1 to be updated").arg(filenameOf(item)));
    // A 1 means the item is still to be done and ends the walk. Any other value, even another
    // nonzero one, lets the walk go on and stays in walk.result until something later overwrites
    // it.
    walk.result = waitForItem(uri, read, item);
    if (walk.result != 1)
        return Step::Continue;
    // Still to be done: the queue is not, unless a failure says otherwise.
    walk.unfinished = true;
    return Step::Stop;
}

void CVMOQueuedUpdateExecutor::completionBookkeeping(const HSharedPtr& item, Walk& walk)
{
    bool ok = false;
    const CIsoDateTime modified = CIsoDateTime::parse(item->getStringValue(M::kModified, ok));
    // Worked out once per walk, at the first finished item, and 0 when the controller's time
    // cannot be read. With local time 12:00:30 and controller time 12:00:00 it is 30, so an item
    // modified at 11:50:00 is taken as 11:50:30.
    if (walk.clockOffset == kClockOffsetUnset) {
        const CIsoDateTime controllerNow = CIsoDateTime::parse(m_interface->getVmoDateTime());
        walk.clockOffset =
            controllerNow.isValid() ? (CClock::current()->wallMs() - controllerNow.msSinceEpoch()) / 1000 : 0;
    }
    // A time that cannot be read leaves the latest one as it was.
    if (modified.isValid()) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(modified.msSinceEpoch() + walk.clockOffset * 1000);
        // secsTo is zero or negative when t is not earlier: with 10:00 kept, 10:05 gives -300 and
        // replaces it, while 09:55 gives 300 and does not. The items therefore need not be listed
        // in order of completion.
        if (!walk.latestCompletion.isValid() || t.secsTo(walk.latestCompletion) <= 0)
            walk.latestCompletion = t;
    }
    // A failure sticks: once one is found, later finished items are not examined for failure or
    // reset.
    if (!m_failureFound) {
        m_failureFound = isTaskItemFailed(item);
        if (!m_failureFound && !m_rebootRequired)
            m_rebootRequired = isSystemResetRequired(item);
    }
    if (m_failureFound)
        m_rebootRequired = false;
}

// The order of the branches is their priority: the first that applies sets the code, and the
// single write at the end publishes it.
void CVMOQueuedUpdateExecutor::endWalk(Walk& walk)
{
    m_interface->reloadNamespaces(true, true, true, true);
    m_interface->syncValuesFromTR(true);
    if (m_recordError != 0) {
        // Nothing was started that the record could not tell of; the next
        // cycle tries again.
        m_updateModeCode = recordErrorCode();
    } else if (walk.uefiRebootPending) {
        if (m_rebootAllowed)
            say(QStringLiteral(
                "There is a Component exists in the Vmo Repository which will be deployed by UEFI after a "
                "reboot."));
        // Cleared so that it does not stand against the reboot this item needs; execute() has
        // already kept it in m_walkFailed.
        m_failureFound = false;
        m_rebootRequired = true;
        m_updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
        handleResetServerRequest();
    } else if (m_failureFound) {
        // Not completed while an item of the agent's is still to be written.
        m_updateModeCode =
            walk.agentItemLeftInProgress ? MessageCode::kQueuedUpdateInProgress : MessageCode::kQueuedUpdateCompleted;
        m_rebootRequired = false;
    } else if (walk.unfinished) {
        // Stopped at an item that is still to be done: the queue is not.
        m_updateModeCode = MessageCode::kQueuedUpdateInProgress;
    } else if (m_resetRequested) {
        // Asked once in this run: its outcome stands (a reboot that failed
        // keeps its reason).
        m_updateModeCode = m_resetOutcomeCode;
    } else if (m_rebootRequired) {
        // A reboot made since the latest completion has met the need, and asking again could
        // restart the server on each run.
        if (isRequestedRebootPerformed(walk.latestCompletion)) {
            m_rebootRequired = false;
            m_updateModeCode = MessageCode::kQueuedUpdateCompleted;
        } else {
            m_updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
            handleResetServerRequest();
        }
    } else {
        const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
        const HSharedPtr options = m_interface->getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
        bool ok = false;
        const QString action = options ? options->getStringValue(SettingsMembers::kAction, ok) : QString();
        // No item needs a reboot here, but an OS administrator who chose to reboot in any case
        // still gets one, unless it was already performed. Missing options give an empty action
        // and end as completed.
        if (sameText(requestor, kRequestorOsAdministrator) && action == kRebootActionAlways &&
            !isRequestedRebootPerformed(walk.latestCompletion)) {
            m_updateModeCode = MessageCode::kQueuedUpdateRebootRequired;
            m_rebootRequired = true;
            handleResetServerRequest();
        } else {
            m_updateModeCode = MessageCode::kQueuedUpdateCompleted;
        }
    }
    // A failed write of the message id does not change walk.result, which execute() returns.
    bestEffort(m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(m_updateModeCode)));
}
