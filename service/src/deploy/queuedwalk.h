// CQueuedWalk: one walk of the controller's update task queue, in the
// controller's order: items the agent carries out are marked, done and
// written back; finished items tell whether a reboot is needed and whether
// something failed; the walk stops at the first item it must not pass, and
// the end publishes the run's message code. The component update, the
// wait for the controller's items and the server reset are parts of the
// run that the walk calls.
//
// Its definitions, by file:
//   queuedwalk.cpp       the staging directory, the walk, its end
//   queuedwalkitems.cpp  the agent's Pending and InProgress items
#pragma once

#include "commands/commandexecutor.h"
#include "orv/chintent.h"

#include <QDateTime>
#include <QSet>
#include <QString>

class CKOXInterface;
class CQueuedComponentUpdate;
class CQueuedItemWait;
class CQueuedRunState;
class CQueuedServerReset;
class CVMOUpdateTask;

class CQueuedWalk
{
public:
    // The longest sleep of a Wait item between two looks at the stop flag.
    static constexpr qint64 kWaitSliceMs = 1000;

    // command prints, logs and publishes for the run; the parts are the
    // run's, which the walk feeds.
    CQueuedWalk(CCommandExecutor& command, CKOXInterface* koxInterface, CVMOUpdateTask& updateTask,
                CQueuedRunState& run, CQueuedComponentUpdate& component, CQueuedItemWait& wait,
                CQueuedServerReset& reset, CCommandExecutorSharedPtr clearStagingExecutor);

    // 0 for an empty queue, a refused or uncleared staging directory's
    // result, 1 while another walk runs, else the walk's result (a failed
    // write's code, a command's result, a wait's).
    int run();

private:
    enum class Step { Continue, Stop };
    static constexpr qint64 kClockOffsetUnset = 9999999;
    // The state of one walk.
    struct Walk {
        int result = 0;
        QDateTime latestCompletion;
        qint64 clockOffset = kClockOffsetUnset;
        bool firstAgentItemStarted = false;
        bool uefiRebootPending = false;
        // Stopped at an item still Pending or InProgress with no failure:
        // the queue is not done.
        bool unfinished = false;
        // The service's stop ended the walk: nothing more is written.
        bool stopped = false;
        // An item of the agent's stays InProgress on the controller.
        bool agentItemLeftInProgress = false;
        QSet<QString> walked;
    };

    // queuedwalk.cpp
    int prepareStagingDirectory();
    // The member's @odata.id (empty when it has none); false for a task
    // listed twice, which is taken once.
    bool takeMemberUri(const HSharedPtr& member, Walk& walk, QString& uri);
    Step walkItem(const HSharedPtr& member, Walk& walk);
    Step controllerPendingItem(const HSharedPtr& item, const QString& uri, Walk& walk);
    void completionBookkeeping(const HSharedPtr& item, Walk& walk);
    // The wait for an item the controller carries out, the walk's read as
    // its first look: stop when it gave up.
    Step waitForControllerItem(const HSharedPtr& item, const QString& uri, int read, Walk& walk);
    void endWalk(Walk& walk);

    // queuedwalkitems.cpp
    // The service's stop: from then on the walk starts no step and writes
    // nothing more back, so that the item in hand stays as its record says
    // for the next start. True, and the walk marked stopped, once asked.
    bool stopSeen(Walk& walk);
    // stopSeen after an item's command: an installation that ran keeps its
    // outcome in the record, which the next start writes back.
    bool stoppedAfterCommand(const QString& uri, Walk& walk);
    Step pendingAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk);
    // The first agent item's mode message (and 85 for the administrator's queue).
    void publishFirstAgentItem();
    // LastBootUptime written before a ResetServer's mark; false stops the walk.
    bool resetBootWritten(const HSharedPtr& item, const QString& uri, Walk& walk);
    void inProgressAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk);
    // A marked update that the walk's record holds: done again, its
    // outcome written, or failed with its outcome unknown, by its phase.
    void resumeUpdate(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk);
    // 93 with the failure in the body when the item carries the start
    // mark, else 1 with an empty body.
    int markInterruptedItemFailed(const HSharedPtr& item);
    // The item's Wait, its outcome in the body; false when the stop flag
    // ended it.
    bool runWait(const HSharedPtr& item, const QString& uri, Walk& walk);
    // The outcome kept in the record, written back, and the record's item
    // forgotten; false (the walk stops) when the write failed.
    bool writeResult(const QString& uri, Walk& walk);
    // A resumed item whose body ends it in "Exception": a failure found.
    void takeResumedOutcome(Walk& walk);
    void recordOutcome(const QString& uri);
    void forgetItem();
    // A marked Pending task's command, its outcome in the body and the
    // walk's result; false when the stop flag ended it.
    bool runCommand(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk);
    // Sleeps the item's seconds in slices, looking at the stop flag; false
    // when the flag ended it.
    bool waitSeconds(const QString& seconds);
    // The body PATCHed to the item; an empty body is not sent (0).
    int writeBody(const QString& uri);
    void setBody(const QString& state, const QString& messageId = QString());
    // writeBody, and on a failure its code as the walk's result and the task
    // left unfinished; false then.
    bool writeOrStop(const QString& uri, Walk& walk);
    void say(const QString& text, int severity = 0, int destination = 0);

    CCommandExecutor& m_command;
    CKOXInterface* m_interface;
    CVMOUpdateTask& m_updateTask;
    CQueuedRunState& m_run;
    CQueuedComponentUpdate& m_component;
    CQueuedItemWait& m_wait;
    CQueuedServerReset& m_reset;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    QString m_stagingDirectory;
};
