// CVMOQueuedUpdateExecutor: the work of every update cycle in the
// controller-queue modes (DEPLOY and DEPLOYREBOOT with the task-queue flag,
// and the internal queued update). It walks the controller's update task
// queue once, in the controller's order: items the agent carries out are
// marked, done and written back; finished items tell whether a reboot is
// needed and whether something failed; the walk stops at the first item it
// must not pass, and the end publishes the run's message code.
//
// Its definitions, by file:
//   vmoqueuedupdateexecutor.cpp           construction and the preconditions
//   vmoqueuedupdateexecutorwalk.cpp       execute: staging, the walk, its end
//   vmoqueuedupdateexecutoritems.cpp      the agent's Pending and InProgress items
//   vmoqueuedupdateexecutorcomponent.cpp  the queued update of one component
//   vmoqueuedupdateexecutorchecks.cpp     the one-item checks and the waits
#pragma once

#include "commands/commandexecutor.h"
#include "deploy/queuedupdaterecord.h"
#include "orv/chintent.h"

#include <QDateTime>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CInstall;
class CKOXAdapter;
class CSecurityUtility;
class CVMOUpdateTask;

class CVMOQueuedUpdateExecutor : public CCommandExecutor
{
public:
    // Outcomes of the schedule-window test.
    static constexpr int kWindowExpired = 90;
    static constexpr int kWindowOpen = 91;
    static constexpr int kWindowNotReached = 92;
    // The result of a refused command while the update engine does not run.
    static constexpr int kCommandRefused = 14;
    // The task commands; any other text is kUnknownCommand.
    enum : int {
        kApplyUpdate = 0,
        kResetServer = 1,
        kResetBmc = 2,
        kHardPowerCycle = 3,
        kWait = 4,
        kUnknownCommand = 5
    };
    // The most bytes of an installer's log that go into "ResultLog".
    static constexpr int kResultLogLimit = 2048;
    // The longest sleep of a Wait item between two looks at the stop flag.
    static constexpr qint64 kWaitSliceMs = 1000;
    // The looks at an item the controller carries out, and the reset
    // handling's wait for the management product.
    static constexpr qint64 kItemLookMs = 30000;
    static constexpr qint64 kItemWaitLimitMs = 3600000;
    static constexpr qint64 kMissingItemLimitMs = 300000;

    CVMOQueuedUpdateExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                             CCommandExecutorSharedPtr clearStagingExecutor, CCommandExecutorSharedPtr rebootExecutor,
                             QSharedPointer<CSecurityUtility> securityUtility, bool rebootAllowed,
                             bool offlineEnvironment, QString returnCodeText);
    ~CVMOQueuedUpdateExecutor() override;

    // vmoqueuedupdateexecutor.cpp
    bool isCommandAllowed() override;

protected:
    // vmoqueuedupdateexecutorwalk.cpp: 0 for an empty queue, 14 or 49 (1)
    // when refused, a refused or uncleared staging directory's result, 1
    // while another walk runs, else the walk's result (a failed write's
    // code, a command's result, a wait's).
    int execute() override;
    int onRefused() override;

public:
    // vmoqueuedupdateexecutorchecks.cpp
    static int taskCommandFromString(const QString& text);
    // "unknown" for kUnknownCommand, empty for any other number.
    static QString taskCommandToString(int command);
    // 90, 91 or 92. A controller time or bound that cannot be read counts
    // as not yet reached, never as expired.
    int isWithinScheduleWindow(const HSharedPtr& item);
    static bool isUpdatableByAgent(const HSharedPtr& record);
    static bool isUpdatableByUefi(const HSharedPtr& record);
    static bool isUpdatableByBmc(const HSharedPtr& record);
    static bool isTaskItemFailed(const HSharedPtr& item);
    static bool isSystemResetRequired(const HSharedPtr& item);
    // 93 with the failure in the body when the item carries the start
    // mark, else 1 with an empty body.
    int markInterruptedItemFailed(const HSharedPtr& item);
    // Whether the reboot the run needs has happened: never for a need that
    // this run's own updates raised; for one found on finished items once
    // the server booted after both the boot recorded with the last request
    // ("LastBootUptime" + 5 s) and every finished item's time that can be
    // read (latestCompletion). An unreadable boot time is no reboot.
    bool isRequestedRebootPerformed(const QDateTime& latestCompletion);
    // Looks at the item every 30 s, up to an hour (300 s once it is found
    // missing): 0 when it reached a final state (the run's flags updated
    // from it), 1 when the wait gave up or the stop flag ended it.
    int waitForVmoCompletion(const QString& uri);
    // The server reset: at most one request per run, and none in a boot in
    // which one succeeded; "LastBootUptime" written, then the reboot
    // executor, or the reason it is not run published.
    void handleResetServerRequest();

    // vmoqueuedupdateexecutorcomponent.cpp
    int downloadAndDeployComponent(const HSharedPtr& item, int timeLimitMs);
    bool isSelfUpdate();
    int updateTaskItemAfterInstall(const HSharedPtr& item);
    static void resultStateForCode(int code, QString& state);
    // At most kResultLogLimit bytes of UTF-8, cut on a character boundary
    // and before the first NUL.
    static QString truncateResultLog(const QString& text);
    bool isVersionHigher(const QString& available, const QString& installed, int installedBuild,
                         const QString& location, const QString& fileName);
    bool isNewerOwnBuildAvailable(QString location, QString fileName, int installedBuild);
    bool writeComponentConfiguration(const HSharedPtr& configuration);
    // The agent's installed package (esxcli software vib get -n orv):
    // false when its answer cannot be read.
    bool readInstalledOwnVersion(QString& version, int& build);
    // The text of a package tool answer's "Version:" line split at "-";
    // false without one.
    static bool parseVersionLine(const QString& output, QString& version, int& build);

    const HSharedPtr& taskBody() const { return m_taskBody; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    const QString& returnCodeText() const { return m_returnCodeText; }
    bool rebootRequired() const { return m_rebootRequired; }
    bool failureFound() const { return m_failureFound; }
    int updateModeCode() const { return m_updateModeCode; }
    // The last run met a failed, expired or unknown task (its own written
    // back as Exception included), or a reboot it asked for failed; its
    // result and the pages need not say so.
    bool walkFailed() const { return m_walkFailed; }

private:
    enum class Step { Continue, Stop };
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
    static constexpr qint64 kClockOffsetUnset = 9999999;

    // vmoqueuedupdateexecutorwalk.cpp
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

    // vmoqueuedupdateexecutorchecks.cpp: the server's last boot written as
    // "LastBootUptime"; false when it cannot be read (an empty text is
    // written then). written: the write's result.
    bool writeLastBootUptime(QDateTime& boot, int& written);
    // "LastBootUptime", empty when the page has none.
    QString lastBootUptime();
    // The wait, its first look already taken by the walk.
    int waitForItem(const QString& uri, int read, HSharedPtr item);
    // A final item's failure or reset need into the run's flags.
    void takeFinalItem(const HSharedPtr& item);
    // The reboot executor, with the reboot-required code published first;
    // a request that succeeded is recorded with its boot.
    void askForReboot();
    void setUpdateMode(int code);
    // A reboot request succeeded in the server's current boot.
    bool askedInThisBoot();

    // vmoqueuedupdateexecutoritems.cpp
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
    // The item's Wait, its outcome in the body; false when the stop flag
    // ended it.
    bool runWait(const HSharedPtr& item, const QString& uri, Walk& walk);
    // The outcome kept in the record, written back, and the record's item
    // forgotten; false (the walk stops) when the write failed.
    bool writeResult(const QString& uri, Walk& walk);
    // The record saved before a step it must outlive; false (its errno kept
    // in m_recordError: the walk stops) when it could not be.
    bool saveRecord();
    // The code published for a record that could not be saved.
    int recordErrorCode() const;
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

    // vmoqueuedupdateexecutorcomponent.cpp
    int refuseComponent(const QString& messageId);
    void setOutcome(const QString& state, const QString& resultLog, const QString& messageId);
    // The component's file into the staging directory and checked: 0, or
    // 93 with the refusal in the body.
    int downloadInto(const HSharedPtr& component, const QString& fileName);
    bool checkDownload(const HSharedPtr& component, const QString& path);
    void applyConfiguration(const QString& encoded);
    int deployOwnPackage(const HSharedPtr& component, const QString& fileName, bool& install);
    // The record's "installing" saved; false (nothing is installed) when it
    // could not be.
    bool recordInstalling(const QString& fileName);
    // The package tool's build of the bundle inside the download.
    bool isNewerBundle(QString location, QString fileName, int installedBuild);

    // Printed unless in service mode or silent, and logged.
    void say(const QString& text, int severity = 0, int destination = 0);

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CVMOUpdateTask* m_updateTask;
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_rebootRequired;
    bool m_failureFound;
    bool m_offlineEnvironment;
    QString m_returnCodeText;
    CInstall* m_install;
    HSharedPtr m_taskBody;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    int m_updateModeCode;
    // The reset handling ran in this run, and the code it left.
    bool m_resetRequested;
    int m_resetOutcomeCode;
    // The run's reboot need comes from what it installed or saw finish.
    bool m_rebootNeedThisRun;
    // The stop flag ended a wait for an item.
    bool m_waitStopped;
    CQueuedUpdateRecord m_record;
    // errno of a record save that a step needed: nothing more is started.
    int m_recordError = 0;
    bool m_walkFailed = false;
};
