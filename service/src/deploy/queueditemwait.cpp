/*
 * Polls one controller task item until its state is final, the time limit passes or the stop flag
 * is set. The entry that takes only a URI does the first read itself and hands it to the other,
 * which loops: judge the read, sleep, check for a stop, read again. A final item updates the
 * failure and reboot flags of the shared run state, a stop sets waitStopped there, and a timeout
 * changes nothing in it.
 */
#include "deploy/queueditemwait.h"

#include "commands/commandexecutor.h"
#include "deploy/queuedrunstate.h"
#include "deploy/taskitemchecks.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "orv/log.h"
#include "orv/stopwatch.h"
#include "rest/restresult.h"
#include "waits/stopwaits.h"

namespace M = TaskItemMembers;

namespace {

// No item state reads as 6; the wait takes it as final all the same.
constexpr int kLastFinalState = 6;

}  // namespace

CQueuedItemWait::CQueuedItemWait(CCommandExecutor& command, CVMOUpdateTask& updateTask, CQueuedRunState& run)
    : m_command(command), m_updateTask(updateTask), m_run(run)
{}

void CQueuedItemWait::say(const QString& text, int severity)
{
    m_command.printAndLog(text, true, true, severity, 0);
}

void CQueuedItemWait::takeFinalItem(const HSharedPtr& item)
{
    // A failure is sticky: once one item has failed, later items can neither clear it nor raise a
    // reboot need.
    if (!m_run.failureFound)
        m_run.failureFound = TaskItemChecks::isTaskItemFailed(item);
    if (m_run.failureFound) {
        m_run.rebootRequired = false;
    } else if (!m_run.rebootRequired && TaskItemChecks::isSystemResetRequired(item)) {
        m_run.rebootRequired = true;
        // It finished while this run looked: the server has not booted since.
        m_run.rebootNeedThisRun = true;
    }
}

int CQueuedItemWait::waitForCompletion(const QString& uri)
{
    HSharedPtr item;
    const int read = m_updateTask.parseTaskItem(uri, item);
    return waitForItem(uri, read, item);
}

int CQueuedItemWait::waitForItem(const QString& uri, int read, HSharedPtr item)
{
    CStopwatch timer;
    timer.start();
    qint64 limit = kItemWaitLimitMs;
    int looks = 1;
    bool missingSeen = false;
    int lastState = 0;
    QString lastFilename;
    for (;;) {
        if (read == 0 && item) {
            bool ok = false;
            lastState = item->getInteger(M::kState, ok);
            lastFilename = item->getStringValue(M::kItemFilename, ok);
            // An item that can be read again gets the full hour back, still counted from the start
            // of the wait.
            limit = kItemWaitLimitMs;
        } else if (read == RestResult::kNotFound && !missingSeen) {
            // The shorter limit counts from this look: first missing at 600000 ms, the wait ends
            // at 900000 ms. missingSeen keeps later 404 answers from pushing it further.
            limit = timer.elapsedMs() + kMissingItemLimitMs;
            missingSeen = true;
        }
        if (read == 0 && lastState >= CVMOUpdateTask::kComplete && lastState <= kLastFinalState) {
            say(QStringLiteral("Component [%1] deployment completed").arg(lastFilename), 1);
            takeFinalItem(item);
            return 0;
        }
        sleepUnlessStopped(int(kItemLookMs));
        if (isStopRequested()) {
            ORV_LOG_INFO(QStringLiteral("The wait for the task %1 was stopped").arg(uri));
            m_run.waitStopped = true;
            return 1;
        }
        ++looks;
        // With 30 s between looks, look 20 reports 20 * 30 / 60 = 10 minutes.
        if (looks % 20 == 0)
            say(QStringLiteral("Waited for the Vmo task queue for %1 minutes").arg(looks * 30 / 60));
        if (timer.elapsedMs() >= limit)
            break;
        // Emptied first, so a failed read cannot leave the previous look's item in hand.
        item.clear();
        read = m_updateTask.parseTaskItem(uri, item);
    }
    if (read == RestResult::kNotFound)
        say(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. Please "
                           "retry the operation to update other pending task queue items.")
                .arg(uri),
            1);
    else
        say(QStringLiteral("Component %1 not completed within one hour timeout period").arg(lastFilename), 1);
    return 1;
}
