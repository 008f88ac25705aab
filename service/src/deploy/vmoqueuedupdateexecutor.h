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

    CVMOQueuedUpdateExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                             CCommandExecutorSharedPtr clearStagingExecutor, CCommandExecutorSharedPtr rebootExecutor,
                             QSharedPointer<CSecurityUtility> securityUtility, bool rebootAllowed,
                             bool offlineEnvironment, QString returnCodeText);
    ~CVMOQueuedUpdateExecutor() override;

    // vmoqueuedupdateexecutor.cpp
    bool isCommandAllowed() override;

    // vmoqueuedupdateexecutorwalk.cpp: 0 for an empty queue, 14 or 49 (1)
    // when refused, a refused or uncleared staging directory's result, 1
    // while another walk runs, else the walk's result (a failed write's
    // code, a command's result, a wait's).
    int execute() override;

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
    // Until waiting for the controller's own items is built: false.
    bool isRequestedRebootPerformed(const QDateTime& latestCompletion);
    // Until then: logs that the wait is not available; 1.
    int waitForVmoCompletion(const QString& uri);
    // Until then the agent never reboots: the boot time is written and the
    // reboot-required code published.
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
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    const QString& returnCodeText() const { return m_returnCodeText; }
    bool rebootRequired() const { return m_rebootRequired; }
    bool failureFound() const { return m_failureFound; }
    int updateModeCode() const { return m_updateModeCode; }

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
        // The stop flag ended a Wait: nothing more is written.
        bool stopped = false;
        QSet<QString> walked;
    };
    static constexpr qint64 kClockOffsetUnset = 9999999;

    // vmoqueuedupdateexecutorwalk.cpp
    int prepareStagingDirectory();
    Step walkItem(const HSharedPtr& member, Walk& walk);
    Step controllerPendingItem(const HSharedPtr& item, const QString& uri, Walk& walk);
    void completionBookkeeping(const HSharedPtr& item, Walk& walk);
    void endWalk(Walk& walk);

    // vmoqueuedupdateexecutorchecks.cpp: the server's last boot written as
    // "LastBootUptime"; false when it cannot be read (an empty text is
    // written then).
    bool writeLastBootUptime();

    // vmoqueuedupdateexecutoritems.cpp
    Step pendingAgentItem(const HSharedPtr& item, const QString& uri, int timeLimitMs, Walk& walk);
    void inProgressAgentItem(const HSharedPtr& item, const QString& uri, Walk& walk);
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
    // The reset handling published the reboot-required code.
    bool m_resetRequested;
};
