// The items the agent carries out: a Pending item is checked against its
// window, marked InProgress, done by its command and written back; an
// InProgress item that an earlier run left is finished or given up.
#include "app/zqtoolsapplication.h"
#include "deploy/boottime.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoqueuedupdateexecutor.h"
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
#include "resources/koxinterface.h"
#include "resources/settingsmembers.h"
#include "resources/zqorvmembers.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace M = TaskItemMembers;
namespace S = TaskItemStates;

// The start mark goes into the result log with every state, and it is how a later run knows an
// item as the agent's own. The body is filled, not replaced: without a message ID an earlier
// Result stays, so callers make a new body where old members must not be sent along.
void CVMOQueuedUpdateExecutor::setBody(const QString& state, const QString& messageId)
{
    m_taskBody->setString(M::kJsonState, state);
    m_taskBody->setString(M::kJsonResultLog, S::kStartMark);
    if (messageId.isEmpty())
        return;
    const HSharedPtr result(new CHIntent);
    result->setString(M::kJsonMessageId, messageId);
    m_taskBody->setHIntent(M::kJsonResult, result, false);
}

// An empty body is a success without a request. markInterruptedItemFailed relies on this to leave
// an item that is not the agent's untouched.
int CVMOQueuedUpdateExecutor::writeBody(const QString& uri)
{
    if (m_taskBody->memberNames().isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Nothing to write to the task %1").arg(uri));
        return 0;
    }
    return m_updateTask->updateTaskItem(uri, m_taskBody);
}

// A failed write makes the controller's code the result of the walk and marks the walk unfinished.
// The caller decides whether the walk ends there.
bool CVMOQueuedUpdateExecutor::writeOrStop(const QString& uri, Walk& walk)
{
    const int written = writeBody(uri);
    bool ok = false;
    // Counted as a failure of the walk only once the controller has accepted the Exception.
    if (written == 0 && m_taskBody->getStringValue(M::kJsonState, ok) == S::kException)
        m_walkFailed = true;
    if (written == 0)
        return true;
    ORV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(written));
    walk.result = written;
    walk.unfinished = true;
    return false;
}

// Returns false only for a stop. A text that is not a number, zero and a negative number mean no
// wait at all, and the item then completes.
bool CVMOQueuedUpdateExecutor::waitSeconds(const QString& seconds)
{
    bool ok = false;
    const qint64 value = seconds.trimmed().toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return true;
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max() / 1000;
    // Guards the conversion to milliseconds against overflow: "5" becomes 5000, while a value
    // above kLargest is held at the largest number that fits.
    qint64 remaining = value > kLargest ? std::numeric_limits<qint64>::max() : value * 1000;
    while (remaining > 0) {
        if (CZQTOOLSApplication::isStopRequested())
            return false;
        // Sleeping in slices bounds the value that is cast to int, and lets the stop be tested
        // between them.
        const qint64 slice = std::min(kWaitSliceMs, remaining);
        CZQTOOLSApplication::sleepUnlessStopped(int(slice));
        remaining -= slice;
    }
    // Asked once more because a stop during the last slice cuts the sleep short, and the wait
    // would otherwise pass as complete.
    return !CZQTOOLSApplication::isStopRequested();
}

// On a stop nothing is written: the item stays InProgress with its start mark, and
// inProgressAgentItem later repeats the whole wait, not just the rest of it.
bool CVMOQueuedUpdateExecutor::runWait(const HSharedPtr& item, const QString& uri, Walk& walk)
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

// Keeps the outcome on disk before the controller gets it. If the agent dies between the two,
// resumeUpdate writes this body instead of installing again.
void CVMOQueuedUpdateExecutor::recordOutcome(const QString& uri)
{
    m_record.item = uri;
    m_record.phase = CQueuedUpdateRecord::Phase::Outcome;
    // A copy, so that later changes to m_taskBody do not reach into the record.
    m_record.body = HSharedPtr(m_taskBody->clone());
    bool ok = false;
    const HSharedPtr result = m_taskBody->getHIntentValue(M::kJsonResult, ok);
    const QString messageId = result ? result->getStringValue(M::kJsonMessageId, ok) : QString();
    m_record.rebootNeed = messageId.contains(kMsgIdSystemResetRequired, Qt::CaseInsensitive);
    // Cleared first, so that an unreadable boot time leaves no value from an earlier item.
    // resumeUpdate compares this boot with the current one to see whether the needed reboot is
    // still to come.
    m_record.installBoot.clear();
    QDateTime boot;
    if (m_record.rebootNeed && BootTime::current(boot))
        m_record.installBoot = BootTime::text(boot);
    m_record.save();
}

void CVMOQueuedUpdateExecutor::forgetItem()
{
    m_record.clearItem();
    m_record.save();
}

bool CVMOQueuedUpdateExecutor::saveRecord()
{
    int error = 0;
    if (m_record.save(&error))
        return true;
    // An error of 0 is replaced by EIO because callers take a non-zero m_recordError as the sign
    // that a save failed.
    m_recordError = error != 0 ? error : EIO;
    return false;
}

// A full disk and an exhausted quota are reported as lack of space; other errors leave the update
// counted as in progress.
int CVMOQueuedUpdateExecutor::recordErrorCode() const
{
    return m_recordError == ENOSPC || m_recordError == EDQUOT ? MessageCode::kInsufficientDiskSpace
                                                              : MessageCode::kQueuedUpdateInProgress;
}

void CVMOQueuedUpdateExecutor::takeResumedOutcome(Walk& walk)
{
    // Other states need nothing here: only an Exception has to affect the rest of the walk.
    if (recordText(m_taskBody, M::kJsonState) != S::kException)
        return;
    // As a fresh failure: a later reset is canceled, no reboot is asked.
    m_failureFound = true;
    m_rebootRequired = false;
    walk.result = MessageCode::kNoInstallOutcome;
}

// Sets walk.stopped for good and logs only the first time, so it can be asked between any two
// steps.
bool CVMOQueuedUpdateExecutor::stopSeen(Walk& walk)
{
    if (!CZQTOOLSApplication::isStopRequested())
        return false;
    if (!walk.stopped)
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the walk of the task queue starts nothing more"));
    walk.stopped = true;
    return true;
}

bool CVMOQueuedUpdateExecutor::stoppedAfterCommand(const QString& uri, Walk& walk)
{
    if (!stopSeen(walk))
        return false;
    // The phase Installing means that the installation was begun and has now returned. Saved as
    // Outcome, its result is written by the next run; left as it is, the next run would have to
    // declare it unknown. An item still in phase Started keeps that phase and is done again.
    if (m_record.holds(uri) && m_record.phase == CQueuedUpdateRecord::Phase::Installing)
        recordOutcome(uri);
    return true;
}

// True means that m_taskBody holds what is to be written for the item. False means that nothing
// may be written, because the record could not be saved or a wait was stopped, so the item stays
// InProgress.
bool CVMOQueuedUpdateExecutor::runCommand(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    const QString commandText = recordText(item, M::kCommand);
    ORV_LOG_INFO(QStringLiteral("Executing command %1").arg(commandText));
    switch (taskCommandFromString(commandText)) {
    case kApplyUpdate:
        walk.result = downloadAndDeployComponent(item, timeLimitMs);
        // Not installed: the item stays marked, its record "started".
        if (m_recordError != 0)
            return false;
        break;
    case kResetServer:
        // Rebooting after a failed component is avoided. The item is canceled, and the result code
        // makes pendingAgentItem end the walk after writing it.
        if (m_failureFound) {
            say(QStringLiteral("Skipping Reset server request as there are component failures"), 1);
            setBody(S::kCanceled, kMsgIdUpdateCancelled);
            walk.result = MessageCode::kNoInstallOutcome;
        } else {
            // No new state is set: the body still says InProgress, and the item is completed by
            // inProgressAgentItem once a later boot is seen.
            handleResetServerRequest();
        }
        break;
    case kWait:
        return runWait(item, uri, walk);
    // ResetBmc and HardPowerCycle end here too: taskCommandFromString knows their names, but the
    // agent does not carry them out.
    default:
        setBody(S::kException, kMsgIdUpdateNotApplicable);
        say(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText), 1);
        walk.result = MessageCode::kNoInstallOutcome;
        break;
    }
    return true;
}

// Record, write, forget, in that order. When the write fails the record is kept, so the next run
// can send the outcome without repeating the command.
bool CVMOQueuedUpdateExecutor::writeResult(const QString& uri, Walk& walk)
{
    recordOutcome(uri);
    if (!writeOrStop(uri, walk)) {
        walk.agentItemLeftInProgress = true;
        ORV_LOG_INFO(QStringLiteral("Task URI : %1").arg(uri));
        ORV_LOG_INFO(QStringLiteral("Pay Load : %1").arg(CVMOUpdateTask::loggableText(*m_taskBody)));
        return false;
    }
    forgetItem();
    return true;
}

void CVMOQueuedUpdateExecutor::publishFirstAgentItem()
{
    bestEffort(m_interface->setString(kNsSettings, SettingsMembers::kInstallOrStageOccurredViaMode,
                                      messageIdForCode(m_serviceMode ? MessageCode::kDeployedInAutoQueuedMode
                                                                     : MessageCode::kDeployedInOnDemandQueuedMode)));
    // The progress code is published only for this requestor; for others the message ID already
    // there is left alone.
    if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor), kRequestorOsAdministrator)) {
        m_updateModeCode = MessageCode::kQueuedUpdateInProgress;
        bestEffort(
            m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(m_updateModeCode)));
    }
}

// Other commands pass at once, and so does a reset after a failure, as runCommand will cancel it.
// Only the write is checked here; handleResetServerRequest itself tests whether the boot time can
// be read.
bool CVMOQueuedUpdateExecutor::resetBootWritten(const HSharedPtr& item, const QString& uri, Walk& walk)
{
    // A reset is compared with the boot written here: marked on an older
    // one, any boot since would count as the reset.
    if (taskCommandFromString(recordText(item, M::kCommand)) != kResetServer || m_failureFound)
        return true;
    QDateTime boot;
    int written = 0;
    writeLastBootUptime(boot, written);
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

// The steps run so that a kill between any two leaves something to go on from: the record is saved
// before the item is marked, the item is marked before the command, and the outcome is recorded
// before it is written. Stop ends the walk, and Continue is returned only for an item carried
// through and written.
CVMOQueuedUpdateExecutor::Step CVMOQueuedUpdateExecutor::pendingAgentItem(const HSharedPtr& item, const QString& uri,
                                                                          int timeLimitMs, Walk& walk)
{
    const int window = isWithinScheduleWindow(item);
    // The window check may have asked the controller, so a stop can have come in meanwhile. It is
    // honoured before the item is touched.
    if (stopSeen(walk))
        return Step::Stop;
    if (window == kWindowNotReached) {
        // The walk ends with this item still Pending, so the reboot that earlier items called for
        // is dropped for this run.
        m_rebootRequired = false;
        walk.unfinished = true;
        ORV_LOG_INFO(QStringLiteral("Component state is %1 : updatable by agent but component schedule is not reached, "
                                    "skip polling")
                         .arg(QStringLiteral("Pending")));
        return Step::Stop;
    }
    if (window == kWindowExpired) {
        m_rebootRequired = false;
        // A new body keeps members of the previous item out. Expired is written without a message
        // ID, and the walk ends whether or not the write succeeds.
        m_taskBody = HSharedPtr(new CHIntent);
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
    m_record.item = uri;
    m_record.phase = CQueuedUpdateRecord::Phase::Started;
    if (!saveRecord()) {
        ORV_LOG_ERROR(QStringLiteral("The walk's record cannot be saved (%1): the task %2 is not started; the next "
                                     "cycle tries again")
                          .arg(QString::fromLocal8Bit(std::strerror(m_recordError)), uri));
        // Brings the record in memory back to holding no item, as nothing was started.
        m_record.clearItem();
        return Step::Stop;
    }
    m_taskBody = HSharedPtr(new CHIntent);
    ORV_LOG_INFO(QStringLiteral("Component state set to %1").arg(S::kInProgress));
    setBody(S::kInProgress);
    ORV_LOG_INFO(QStringLiteral("Querying %1").arg(uri));
    ORV_LOG_INFO(QStringLiteral("Content : %1").arg(m_taskBody->toJson()));
    if (!writeOrStop(uri, walk)) {
        // A mark that the stop cut short may have reached the controller:
        // the item stays started in the record and is done again.
        if (!stopSeen(walk))
            forgetItem();
        return Step::Stop;
    }

    // A stop at this point leaves the item marked and its record in phase Started. A later run
    // does an update or a wait again and judges a reset by the boot time.
    if (stopSeen(walk) || !runCommand(item, uri, timeLimitMs, walk))
        return Step::Stop;
    if (stoppedAfterCommand(uri, walk) || !writeResult(uri, walk))
        return Step::Stop;
    // Tested after the write, so the controller already has the Exception or Canceled state when
    // the queue is given up.
    if (walk.result == MessageCode::kNoInstallOutcome) {
        ORV_LOG_ERROR(QStringLiteral("Component state is Exception, further processing of the Vmo queue is skipped"));
        m_failureFound = true;
        return Step::Stop;
    }
    walk.firstAgentItemStarted = true;
    return Step::Continue;
}

// Nothing is returned, as the walk goes on to the next item either way; problems are passed on
// through walk.
void CVMOQueuedUpdateExecutor::inProgressAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs,
                                                   Walk& walk)
{
    const QString commandText = recordText(item, M::kCommand);
    ORV_LOG_INFO(QStringLiteral("Command is %1").arg(commandText));
    // Tells an item the agent marked itself from one that something else set InProgress.
    const bool marked = recordText(item, M::kResultLog).trimmed().startsWith(S::kStartMark, Qt::CaseInsensitive);
    switch (taskCommandFromString(commandText)) {
    case kApplyUpdate: {
        bool ok = false;
        const HSharedPtr component = item->getHIntentValue(M::kComponent, ok);
        // Only the agent's own package finishes under the new agent; any
        // other update that an earlier run left was interrupted.
        const bool ownPackage = recordText(component, M::kName).contains(QLatin1String("Orvane"), Qt::CaseInsensitive);
        if (ownPackage && isSelfUpdate()) {
            ORV_LOG_INFO(
                QStringLiteral("Component state is %1 : updatable by agent, self update mode").arg(S::kInProgress));
            walk.result = updateTaskItemAfterInstall(item);
        } else if (marked && m_record.holds(uri)) {
            // Resuming needs both the mark on the controller and the record of this very task.
            // With the mark alone the update is failed in the next branch; without the mark it is
            // left as it is.
            resumeUpdate(item, uri, timeLimitMs, walk);
            return;
        } else {
            ORV_LOG_INFO(
                QStringLiteral("Component state is %1 : updatable by agent, needs recovery").arg(S::kInProgress));
            walk.result = markInterruptedItemFailed(item);
        }
        break;
    }
    case kResetServer: {
        QDateTime boot;
        // With 08:00 stored at the request, a boot at 09:15 proves the reset and completes the
        // item, while a boot still at 08:00 means that it has not happened.
        if (BootTime::current(boot) && BootTime::isLaterBoot(lastBootUptime(), boot)) {
            m_taskBody = HSharedPtr(new CHIntent);
            setBody(S::kComplete, kMsgIdSuccess);
        } else if (!m_failureFound) {
            // The reset never came: asked again, unless a request of this
            // boot is still pending.
            ORV_LOG_INFO(QStringLiteral("The server has not been reset since the task %1 asked for it").arg(uri));
            handleResetServerRequest();
        } else {
            // Left waiting behind a failure, it would stay InProgress for good.
            say(QStringLiteral("Skipping Reset server request as there are component failures"), 1);
            m_taskBody = HSharedPtr(new CHIntent);
            setBody(S::kCanceled, kMsgIdUpdateCancelled);
            walk.result = MessageCode::kNoInstallOutcome;
        }
        break;
    }
    case kWait:
        if (marked) {
            // The agent's own wait, cut short by a stop or a kill: waited again.
            ORV_LOG_INFO(QStringLiteral("The wait of the task %1 is done again").arg(uri));
            if (!runWait(item, uri, walk))
                return;
            writeResult(uri, walk);
            return;
        }
        say(QStringLiteral("Wait for the Wait task to be completed"));
        // Without the start mark the wait is not the agent's, so its end is only watched for. If
        // it is not final in time, the item counts as left InProgress.
        walk.result = waitForVmoCompletion(uri);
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
    // Taken before the write, because the code of a failed write must replace this result and not
    // be replaced by it.
    takeResumedOutcome(walk);
    // The walk goes on; the task stays as the controller holds it.
    if (!writeOrStop(uri, walk))
        walk.agentItemLeftInProgress = true;
    else if (m_record.holds(uri))
        forgetItem();
}

// The recorded phase decides how much may be repeated: Started runs the update again, Outcome only
// sends the stored result, and any other phase repeats nothing.
void CVMOQueuedUpdateExecutor::resumeUpdate(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk)
{
    switch (m_record.phase) {
    case CQueuedUpdateRecord::Phase::Started:
        // Marked, and stopped before its installation: done again (the
        // staging directory was cleared at the start of the walk).
        ORV_LOG_INFO(
            QStringLiteral("The task %1 was not yet installed when the agent stopped; it is done again").arg(uri));
        walk.result = downloadAndDeployComponent(item, timeLimitMs);
        // The record could not be saved, so nothing is written and the item stays InProgress for a
        // later run.
        if (m_recordError != 0)
            return;
        break;
    case CQueuedUpdateRecord::Phase::Outcome: {
        ORV_LOG_INFO(QStringLiteral("The outcome of the task %1 was not yet written when the agent stopped; it is "
                                    "written now")
                         .arg(uri));
        m_taskBody = HSharedPtr(m_record.body->clone());
        QDateTime boot;
        BootTime::current(boot);
        // After an earlier failure in this walk no reboot is asked for, even if the stored outcome
        // needs one.
        if (m_record.rebootNeed && !m_failureFound) {
            m_rebootRequired = true;
            // Installed in this boot: the reboot it needs is still to come.
            if (!BootTime::isLaterBoot(m_record.installBoot, boot))
                m_rebootNeedThisRun = true;
        }
        // Provisional: if the stored body is an Exception, takeResumedOutcome below replaces the 0
        // with kNoInstallOutcome and withdraws the reboot.
        walk.result = 0;
        break;
    }
    default:
        ORV_LOG_ERROR(QStringLiteral("The installation of the task %1 was under way when the agent stopped; its "
                                     "outcome is unknown")
                          .arg(uri));
        // Installing again over a state nobody knows is avoided; the item is closed as an
        // Exception instead.
        walk.result = markInterruptedItemFailed(item);
        break;
    }
    takeResumedOutcome(walk);
    // On a stop, an item still in phase Installing gets the body just built saved as its outcome,
    // which the next run then writes.
    if (stoppedAfterCommand(uri, walk))
        return;
    writeResult(uri, walk);
}
