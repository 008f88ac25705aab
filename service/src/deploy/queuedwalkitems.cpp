// The items the agent carries out: a Pending item is checked against its
// window, marked InProgress, done by its command and written back; an
// InProgress item that an earlier run left is finished or given up.
#include "deploy/queuedwalk.h"

#include "deploy/boottime.h"
#include "deploy/queuedcomponentupdate.h"
#include "deploy/queueditemwait.h"
#include "deploy/queuedrunstate.h"
#include "deploy/queuedserverreset.h"
#include "deploy/taskitemchecks.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/recordtext.h"
#include "orv/resultmessageconstants.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "waits/stopwaits.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace M = TaskItemMembers;
namespace S = TaskItemStates;

// Fills the body in place, so members set by an earlier call stay unless they are overwritten
// here; callers that need a clean body replace m_run.body first. With no message id the result
// member is left alone, as for InProgress and Expired.
void CQueuedWalk::setBody(const QString& state, const QString& messageId)
{
    m_run.body->setString(M::kJsonState, state);
    // The mark goes out with each state set here. When the item is read back,
    // TaskItemChecks::isStartMarked looks for it at the head of the result log to tell an item
    // this agent started from one it did not.
    m_run.body->setString(M::kJsonResultLog, S::kStartMark);
    if (messageId.isEmpty())
        return;
    const HSharedPtr result(new CHIntent);
    result->setString(M::kJsonMessageId, messageId);
    m_run.body->setHIntent(M::kJsonResult, result, false);
}

// An empty body counts as written: 0 comes back without a call to the controller.
// markInterruptedItemFailed relies on this to leave an unmarked item as it is.
int CQueuedWalk::writeBody(const QString& uri)
{
    if (m_run.body->memberNames().isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Nothing to write to the task %1").arg(uri));
        return 0;
    }
    return m_updateTask.updateTaskItem(uri, m_run.body);
}

// True means the controller took the body or there was nothing to send. A failed write replaces
// the command's code in walk.result with the write's own and marks the walk unfinished, so set
// walk.result before calling this, not after.
bool CQueuedWalk::writeOrStop(const QString& uri, Walk& walk)
{
    const int written = writeBody(uri);
    bool ok = false;
    // The walk counts as failed once an Exception state has been written; an Exception that could
    // not be delivered is reported through walk.result instead.
    if (written == 0 && m_run.body->getStringValue(M::kJsonState, ok) == S::kException)
        m_run.walkFailed = true;
    if (written == 0)
        return true;
    ORV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(written));
    walk.result = written;
    walk.unfinished = true;
    return false;
}

// Returns true when the time has passed and false when a stop cut it short. Text that is no
// decimal number, and zero or less, means no wait at all, so the task completes at once.
bool CQueuedWalk::waitSeconds(const QString& seconds)
{
    bool ok = false;
    const qint64 value = seconds.trimmed().toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return true;
    // Seconds become milliseconds, so "5" gives 5000. Above 9223372036854775 seconds the product
    // would overflow qint64, and the longest representable wait is used instead.
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max() / 1000;
    qint64 remaining = value > kLargest ? std::numeric_limits<qint64>::max() : value * 1000;
    while (remaining > 0) {
        if (isStopRequested())
            return false;
        // Sleeping in slices lets a stop request be noticed between them. The last slice is just
        // what is left, and the int conversion holds because a slice is no longer than
        // kWaitSliceMs.
        const qint64 slice = std::min(kWaitSliceMs, remaining);
        sleepUnlessStopped(int(slice));
        remaining -= slice;
    }
    return !isStopRequested();
}

// False means the wait was stopped. The body is then untouched and the caller writes nothing, so
// the item stays InProgress with its start mark and inProgressAgentItem waits the full time again
// in a later run.
bool CQueuedWalk::runWait(const HSharedPtr& item, const QString& uri, Walk& walk)
{
    const QString seconds = recordText(item, M::kWaitTimeSeconds);
    say(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(seconds), 0,
        int(LogDestination::Service));
    if (!waitSeconds(seconds)) {
        ORV_LOG_INFO(QStringLiteral("The wait of the task %1 was stopped; it stays %2").arg(uri, S::kInProgress));
        walk.stopped = true;
        return false;
    }
    setBody(S::kComplete, kMsgIdSuccess);
    walk.result = 0;
    return true;
}

// Saves what is about to be written to the controller. If the run ends before that write is
// through, resumeUpdate finds the phase Outcome and sends this body instead of installing again.
void CQueuedWalk::recordOutcome(const QString& uri)
{
    m_run.record.item = uri;
    m_run.record.phase = CQueuedUpdateRecord::Phase::Outcome;
    // A clone, because m_run.body goes on being changed or replaced while the record must keep
    // this outcome.
    m_run.record.body = HSharedPtr(m_run.body->clone());
    bool ok = false;
    const HSharedPtr result = m_run.body->getHIntentValue(M::kJsonResult, ok);
    const QString messageId = result ? result->getStringValue(M::kJsonMessageId, ok) : QString();
    m_run.record.rebootNeed = messageId.contains(kMsgIdSystemResetRequired, Qt::CaseInsensitive);
    // The boot the installation ran in, which resumeUpdate compares with the boot of its own time.
    // It stays empty when no reset is needed or the boot time cannot be read.
    m_run.record.installBoot.clear();
    QDateTime boot;
    if (m_run.record.rebootNeed && BootTime::current(boot))
        m_run.record.installBoot = BootTime::text(boot);
    m_run.record.save();
}

// The cleared record is saved too; otherwise a later run would still find the item held there and
// resume work that is already written.
void CQueuedWalk::forgetItem()
{
    m_run.record.clearItem();
    m_run.record.save();
}

// Applies to items left by an earlier run, once their body is final. States other than Exception
// change nothing here. Call it before the write, since writeOrStop may put a write error into
// walk.result.
void CQueuedWalk::takeResumedOutcome(Walk& walk)
{
    if (recordText(m_run.body, M::kJsonState) != S::kException)
        return;
    // As a fresh failure: a later reset is canceled, no reboot is asked.
    m_run.failureFound = true;
    m_run.rebootRequired = false;
    walk.result = MessageCode::kNoInstallOutcome;
}

// walk.stopped keeps the message to one per walk, and it is also set by runWait, which logs a
// message of its own.
bool CQueuedWalk::stopSeen(Walk& walk)
{
    if (!isStopRequested())
        return false;
    if (!walk.stopped)
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the walk of the task queue starts nothing more"));
    walk.stopped = true;
    return true;
}

// On a stop the result is not sent now. A record still in phase Installing is turned into an
// Outcome, so that the next run writes the result rather than treating the installation as
// interrupted. A record still at Started is left alone, and the item is done again.
bool CQueuedWalk::stoppedAfterCommand(const QString& uri, Walk& walk)
{
    if (!stopSeen(walk))
        return false;
    if (m_run.record.holds(uri) && m_run.record.phase == CQueuedUpdateRecord::Phase::Installing)
        recordOutcome(uri);
    return true;
}

// False tells the caller to write no result, either because the record could not be saved or
// because a wait was stopped. With true, the caller goes on to record and write m_run.body.
bool CQueuedWalk::runCommand(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    const QString commandText = recordText(item, M::kCommand);
    ORV_LOG_INFO(QStringLiteral("Executing command %1").arg(commandText));
    switch (TaskItemChecks::taskCommandFromString(commandText)) {
    case TaskItemChecks::kApplyUpdate:
        walk.result = m_component.downloadAndDeployComponent(item, timeLimitMs);
        // Not installed: the item stays marked, its record "started".
        if (m_run.recordError != 0)
            return false;
        break;
    case TaskItemChecks::kResetServer:
        // A reset after a failed component is canceled, and kNoInstallOutcome then makes
        // pendingAgentItem end the walk.
        if (m_run.failureFound) {
            say(QStringLiteral("Skipping Reset server request as there are component failures"), 1);
            setBody(S::kCanceled, kMsgIdUpdateCancelled);
            walk.result = MessageCode::kNoInstallOutcome;
        } else {
            m_reset.handleRequest();
        }
        break;
    case TaskItemChecks::kWait:
        return runWait(item, uri, walk);
    // Takes in unknown texts as well as commands that have a name but no case here, such as
    // ResetBmc and HardPowerCycle.
    default:
        setBody(S::kException, kMsgIdUpdateNotApplicable);
        say(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText), 1);
        walk.result = MessageCode::kNoInstallOutcome;
        break;
    }
    return true;
}

// The order is record, write, forget. A kill between the steps leaves the outcome on record, and
// at worst the same body is written twice. When the write fails the record is kept, as forgetItem
// is not reached.
bool CQueuedWalk::writeResult(const QString& uri, Walk& walk)
{
    recordOutcome(uri);
    if (!writeOrStop(uri, walk)) {
        walk.agentItemLeftInProgress = true;
        ORV_LOG_INFO(QStringLiteral("Task URI : %1").arg(uri));
        ORV_LOG_INFO(QStringLiteral("Pay Load : %1").arg(CVMOUpdateTask::loggableText(*m_run.body)));
        return false;
    }
    forgetItem();
    return true;
}

// Runs for each due item until firstAgentItemStarted is set, which happens after an item has gone
// through completely. The settings are written as best effort, so a failure here does not hold up
// the item.
void CQueuedWalk::publishFirstAgentItem()
{
    bestEffort(
        m_interface->setString(kNsSettings, SettingsMembers::kInstallOrStageOccurredViaMode,
                               messageIdForCode(m_command.serviceMode() ? MessageCode::kDeployedInAutoQueuedMode
                                                                        : MessageCode::kDeployedInOnDemandQueuedMode)));
    if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor), kRequestorOsAdministrator)) {
        m_run.updateModeCode = MessageCode::kQueuedUpdateInProgress;
        bestEffort(
            m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(m_run.updateModeCode)));
    }
}

// Runs before the item is marked, so on failure it is still Pending and a later walk can take it
// up. True is also returned for other commands, and for a reset that runCommand will cancel
// because of an earlier failure.
bool CQueuedWalk::resetBootWritten(const HSharedPtr& item, const QString& uri, Walk& walk)
{
    // A reset is compared with the boot written here: marked on an older
    // one, any boot since would count as the reset.
    if (TaskItemChecks::taskCommandFromString(recordText(item, M::kCommand)) != TaskItemChecks::kResetServer ||
        m_run.failureFound)
        return true;
    QDateTime boot;
    int written = 0;
    m_reset.writeLastBootUptime(boot, written);
    if (written == 0)
        return true;
    say(QStringLiteral("The reset of the task %1 is not started as the server's boot time cannot be written to the "
                       "controller (%2)")
            .arg(uri)
            .arg(written),
        1);
    walk.result = written;
    walk.unfinished = true;
    return false;
}

// Takes one Pending item through all its steps: window, boot time for a reset, record, InProgress
// mark, command, outcome, final write. Each step must hold before the next starts, so that a later
// run can tell from the mark and the record how far this one came. Continue is returned only when
// the result was written and is no failure.
CQueuedWalk::Step CQueuedWalk::pendingAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    const int window = TaskItemChecks::scheduleWindow(item, m_interface);
    // Looked at before the window is acted on, so that a stopping service does not write the
    // Expired state.
    if (stopSeen(walk))
        return Step::Stop;
    // The item stays Pending with nothing written to it. The items behind it wait as well, because
    // Stop ends the walk here.
    if (window == TaskItemChecks::kWindowNotReached) {
        m_run.rebootRequired = false;
        walk.unfinished = true;
        ORV_LOG_INFO(QStringLiteral("Component state is %1 : updatable by agent but component schedule is not reached, "
                                    "skip polling")
                         .arg(QStringLiteral("Pending")));
        return Step::Stop;
    }
    if (window == TaskItemChecks::kWindowExpired) {
        m_run.rebootRequired = false;
        // A new body, so that members left from an item handled before do not go out with this
        // one.
        m_run.body = HSharedPtr(new CHIntent);
        setBody(S::kExpired);
        say(QStringLiteral("Component schedule expired for component %1, skip polling")
                .arg(recordText(item, M::kItemFilename)),
            1);
        ORV_LOG_ERROR(QStringLiteral("Component state to be set to %1").arg(S::kExpired));
        writeOrStop(uri, walk);
        return Step::Stop;
    }
    if (!walk.firstAgentItemStarted)
        publishFirstAgentItem();
    if (stopSeen(walk) || !resetBootWritten(item, uri, walk))
        return Step::Stop;
    // What follows the mark may be done again after a kill; unrecorded, it
    // is not started.
    m_run.record.item = uri;
    m_run.record.phase = CQueuedUpdateRecord::Phase::Started;
    // Saved before the InProgress mark is written. In the other order, a kill in between would
    // leave a marked item without a record, which inProgressAgentItem gives up as interrupted
    // instead of doing again.
    if (!m_run.saveRecord()) {
        ORV_LOG_ERROR(QStringLiteral("The walk's record cannot be saved (%1): the task %2 is not started; the next "
                                     "cycle tries again")
                          .arg(m_run.recordErrorText(), uri));
        m_run.record.clearItem();
        return Step::Stop;
    }
    m_run.body = HSharedPtr(new CHIntent);
    ORV_LOG_INFO(QStringLiteral("Component state set to %1").arg(S::kInProgress));
    setBody(S::kInProgress);
    ORV_LOG_INFO(QStringLiteral("Querying %1").arg(uri));
    ORV_LOG_INFO(QStringLiteral("Content : %1").arg(m_run.body->toJson()));
    if (!writeOrStop(uri, walk)) {
        // A mark that the stop cut short may have reached the controller:
        // the item stays started in the record and is done again.
        if (!stopSeen(walk))
            forgetItem();
        return Step::Stop;
    }

    if (stopSeen(walk) || !runCommand(item, uri, timeLimitMs, walk))
        return Step::Stop;
    // The stop is checked first: after it the outcome is kept in the record, and the write is left
    // to the next run.
    if (stoppedAfterCommand(uri, walk) || !writeResult(uri, walk))
        return Step::Stop;
    // The failed result has already been written at this point; what ends is the walk, and
    // failureFound makes a later reset be canceled.
    if (walk.result == MessageCode::kNoInstallOutcome) {
        ORV_LOG_ERROR(QStringLiteral("Component state is Exception, further processing of the Vmo queue is skipped"));
        m_run.failureFound = true;
        return Step::Stop;
    }
    walk.firstAgentItemStarted = true;
    return Step::Continue;
}

// Settles an item found InProgress, by its command, its start mark and the record. Branches that
// break share the write at the end, while resumeUpdate and the agent's own wait do their writing
// themselves and return, so that nothing is sent twice.
void CQueuedWalk::inProgressAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    const QString commandText = recordText(item, M::kCommand);
    ORV_LOG_INFO(QStringLiteral("Command is %1").arg(commandText));
    const bool marked = TaskItemChecks::isStartMarked(item);
    switch (TaskItemChecks::taskCommandFromString(commandText)) {
    case TaskItemChecks::kApplyUpdate: {
        bool ok = false;
        const HSharedPtr component = item->getHIntentValue(M::kComponent, ok);
        // Only the agent's own package finishes under the new agent; any
        // other update that an earlier run left was interrupted.
        const bool ownPackage = recordText(component, M::kName).contains(QLatin1String("Orvane"), Qt::CaseInsensitive);
        if (ownPackage && m_component.isSelfUpdate()) {
            ORV_LOG_INFO(
                QStringLiteral("Component state is %1 : updatable by agent, self update mode").arg(S::kInProgress));
            walk.result = m_component.updateTaskItemAfterInstall(item);
            // The new agent's setting holds for the rest of the run.
            m_reset.setRebootAllowed(m_interface->getBool(kNsSettings, SettingsMembers::kRebootAllowed));
        } else if (marked && m_run.record.holds(uri)) {
            // Both are needed: the mark shows that this agent started the item, and the record
            // shows how far it came.
            resumeUpdate(item, uri, timeLimitMs, walk);
            return;
        } else {
            ORV_LOG_INFO(
                QStringLiteral("Component state is %1 : updatable by agent, needs recovery").arg(S::kInProgress));
            walk.result = markInterruptedItemFailed(item);
        }
        break;
    }
    case TaskItemChecks::kResetServer: {
        QDateTime boot;
        // A boot later than the one written before the request proves the reset took place. If the
        // current boot time cannot be read, the reset counts as not done and is asked for again,
        // or canceled after a failure.
        if (BootTime::current(boot) && BootTime::isLaterBoot(m_reset.lastBootUptime(), boot)) {
            m_run.body = HSharedPtr(new CHIntent);
            setBody(S::kComplete, kMsgIdSuccess);
        } else if (!m_run.failureFound) {
            // The reset never came: asked again, unless a request of this
            // boot is still pending.
            ORV_LOG_INFO(QStringLiteral("The server has not been reset since the task %1 asked for it").arg(uri));
            m_reset.handleRequest();
        } else {
            // Left waiting behind a failure, it would stay InProgress for good.
            say(QStringLiteral("Skipping Reset server request as there are component failures"), 1);
            m_run.body = HSharedPtr(new CHIntent);
            setBody(S::kCanceled, kMsgIdUpdateCancelled);
            walk.result = MessageCode::kNoInstallOutcome;
        }
        break;
    }
    case TaskItemChecks::kWait:
        if (marked) {
            // The agent's own wait, cut short by a stop or a kill: waited again.
            ORV_LOG_INFO(QStringLiteral("The wait of the task %1 is done again").arg(uri));
            if (!runWait(item, uri, walk))
                return;
            writeResult(uri, walk);
            return;
        }
        say(QStringLiteral("Wait for the Wait task to be completed"));
        // Without the mark the wait is not one this agent started, so its completion is awaited
        // rather than the time waited again. A nonzero code means it is still left InProgress.
        walk.result = m_wait.waitForCompletion(uri);
        walk.agentItemLeftInProgress |= walk.result != 0;
        break;
    default:
        setBody(S::kException, kMsgIdUpdateNotApplicable);
        ORV_LOG_DEST(LogLevel::Info,
                     QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText),
                     LogDestination::Service);
        walk.result = MessageCode::kNoInstallOutcome;
        break;
    }
    // Must come before the write, whose error code would otherwise be replaced by
    // kNoInstallOutcome.
    takeResumedOutcome(walk);
    // The walk goes on; the task stays as the controller holds it.
    if (!writeOrStop(uri, walk))
        walk.agentItemLeftInProgress = true;
    else if (m_run.record.holds(uri))
        forgetItem();
}

// A marked item gets an Exception body. For an unmarked one the body stays empty and 1 is
// returned, so writeBody sends nothing and the controller's state stands.
int CQueuedWalk::markInterruptedItemFailed(const HSharedPtr& item)
{
    m_run.body = HSharedPtr(new CHIntent);
    if (!TaskItemChecks::isStartMarked(item))
        return 1;
    setBody(S::kException, kMsgIdUpdateFailed);
    return MessageCode::kNoInstallOutcome;
}

// Expects a marked item that the record holds; the recorded phase decides. Started is done again,
// Outcome is only written, and an installation under way is given up as failed, since repeating it
// could install over an unknown state.
void CQueuedWalk::resumeUpdate(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    switch (m_run.record.phase) {
    case CQueuedUpdateRecord::Phase::Started:
        // Marked, and stopped before its installation: done again (the
        // staging directory was cleared at the start of the walk).
        ORV_LOG_INFO(
            QStringLiteral("The task %1 was not yet installed when the agent stopped; it is done again").arg(uri));
        walk.result = m_component.downloadAndDeployComponent(item, timeLimitMs);
        // The record could not be saved, so there is no result to write; the item stays InProgress
        // for a later run.
        if (m_run.recordError != 0)
            return;
        break;
    case CQueuedUpdateRecord::Phase::Outcome: {
        ORV_LOG_INFO(QStringLiteral("The outcome of the task %1 was not yet written when the agent stopped; it is "
                                    "written now")
                         .arg(uri));
        m_run.body = HSharedPtr(m_run.record.body->clone());
        QDateTime boot;
        BootTime::current(boot);
        // After a failure in this walk no reboot is asked for, even if this item needs one.
        if (m_run.record.rebootNeed && !m_run.failureFound) {
            m_run.rebootRequired = true;
            // Installed in this boot: the reboot it needs is still to come.
            if (!BootTime::isLaterBoot(m_run.record.installBoot, boot))
                m_run.rebootNeedThisRun = true;
        }
        // Provisional: if the saved body holds an Exception, takeResumedOutcome turns this into
        // kNoInstallOutcome.
        walk.result = 0;
        break;
    }
    default:
        ORV_LOG_ERROR(QStringLiteral("The installation of the task %1 was under way when the agent stopped; its "
                                     "outcome is unknown")
                          .arg(uri));
        walk.result = markInterruptedItemFailed(item);
        break;
    }
    takeResumedOutcome(walk);
    if (stoppedAfterCommand(uri, walk))
        return;
    writeResult(uri, walk);
}
