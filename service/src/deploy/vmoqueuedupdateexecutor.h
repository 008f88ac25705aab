// CVMOQueuedUpdateExecutor: the work of every update cycle in the
// controller-queue modes (DEPLOY and DEPLOYREBOOT with the task-queue flag,
// and the internal queued update). It admits the command and runs one walk
// of the controller's update task queue (CQueuedWalk), which it composes
// from the parts of the run: the state they share (CQueuedRunState), the
// update of one component (CQueuedComponentUpdate), the wait for the
// controller's items (CQueuedItemWait) and the server reset
// (CQueuedServerReset); the checks of one item are TaskItemChecks.
#pragma once

#include "commands/commandexecutor.h"
#include "deploy/queuedcomponentupdate.h"
#include "deploy/queueditemwait.h"
#include "deploy/queuedrunstate.h"
#include "deploy/queuedserverreset.h"
#include "deploy/queuedwalk.h"
#include "deploy/taskitemchecks.h"

#include <QSharedPointer>
#include <QString>

#include <memory>

class CKOXAdapter;
class CSecurityUtility;
class CVMOUpdateTask;

class CVMOQueuedUpdateExecutor : public CCommandExecutor
{
public:
    CVMOQueuedUpdateExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                             CCommandExecutorSharedPtr clearStagingExecutor, CCommandExecutorSharedPtr rebootExecutor,
                             QSharedPointer<CSecurityUtility> securityUtility, bool rebootAllowed,
                             bool offlineEnvironment, QString returnCodeText);
    ~CVMOQueuedUpdateExecutor() override;

    bool isCommandAllowed() override;

protected:
    // 0 for an empty queue, 14 or 49 (1) when refused, a refused or
    // uncleared staging directory's result, 1 while another walk runs, else
    // the walk's result (a failed write's code, a command's result, a
    // wait's).
    int execute() override;
    int onRefused() override;

public:
    // The checks of one item and of a component's outcome, under the
    // executor's name.
    static int taskCommandFromString(const QString& text) { return TaskItemChecks::taskCommandFromString(text); }
    static QString taskCommandToString(int command) { return TaskItemChecks::taskCommandToString(command); }
    static bool isUpdatableByAgent(const HSharedPtr& record) { return TaskItemChecks::isUpdatableByAgent(record); }
    static bool isUpdatableByUefi(const HSharedPtr& record) { return TaskItemChecks::isUpdatableByUefi(record); }
    static bool isUpdatableByBmc(const HSharedPtr& record) { return TaskItemChecks::isUpdatableByBmc(record); }
    static bool isTaskItemFailed(const HSharedPtr& item) { return TaskItemChecks::isTaskItemFailed(item); }
    static bool isSystemResetRequired(const HSharedPtr& item) { return TaskItemChecks::isSystemResetRequired(item); }
    static QString truncateResultLog(const QString& text) { return CQueuedComponentUpdate::truncateResultLog(text); }
    static bool parseVersionLine(const QString& output, QString& version, int& build)
    {
        return CQueuedComponentUpdate::parseVersionLine(output, version, build);
    }

    const HSharedPtr& taskBody() const { return m_run.body; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_reset.rebootExecutor(); }
    bool rebootAllowed() const { return m_reset.rebootAllowed(); }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    const QString& returnCodeText() const { return m_component.returnCodeText(); }
    bool rebootRequired() const { return m_run.rebootRequired; }
    bool failureFound() const { return m_run.failureFound; }
    int updateModeCode() const { return m_run.updateModeCode; }
    // The last run met a failed, expired or unknown task (its own written
    // back as Exception included), or a reboot it asked for failed; its
    // result and the pages need not say so.
    bool walkFailed() const { return m_run.walkFailed; }

private:
    // Printed unless in service mode or silent, and logged.
    void say(const QString& text, int severity = 0, int destination = 0);

    CKOXInterface* m_interface;
    bool m_offlineEnvironment;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    std::unique_ptr<CVMOUpdateTask> m_updateTask;
    // The parts of the run, in the order they are built.
    CQueuedRunState m_run;
    CQueuedComponentUpdate m_component;
    CQueuedItemWait m_wait;
    CQueuedServerReset m_reset;
    CQueuedWalk m_walk;
};
