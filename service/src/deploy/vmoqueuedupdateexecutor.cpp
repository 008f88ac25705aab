/*
 * Guards and starts the processing of the controller's update task queue. This class holds the
 * admission rules and wires up the parts, while the work itself is done by m_walk, which is given
 * the component, wait and reset parts. They are built around the same m_run and, except for the
 * reset part, the same update task, so they work on common state for one run.
 */
#include "deploy/vmoqueuedupdateexecutor.h"

#include "deploy/vmoupdatetask.h"
#include "media/securityutility.h"
#include "orv/controllerconstants.h"
#include "orv/globalprocess.h"
#include "orv/messagecodes.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <utility>

// Members are initialised in the order the class declares them, not the order written here. The
// update task is dereferenced for the later parts, and m_walk takes the other three, so those
// declarations must come first.
CVMOQueuedUpdateExecutor::CVMOQueuedUpdateExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                   CKOXAdapter* adapter, CCommandExecutorSharedPtr clearStagingExecutor,
                                                   CCommandExecutorSharedPtr rebootExecutor,
                                                   QSharedPointer<CSecurityUtility> securityUtility, bool rebootAllowed,
                                                   bool offlineEnvironment, QString returnCodeText)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface),
      m_offlineEnvironment(offlineEnvironment), m_securityUtility(std::move(securityUtility)),
      m_updateTask(new CVMOUpdateTask(adapter)),
      m_component(*this, koxInterface, *m_updateTask, m_run, std::move(returnCodeText)),
      m_wait(*this, *m_updateTask, m_run),
      m_reset(*this, koxInterface, m_run, std::move(rebootExecutor), rebootAllowed),
      m_walk(*this, koxInterface, *m_updateTask, m_run, m_component, m_wait, m_reset, std::move(clearStagingExecutor))
{}

CVMOQueuedUpdateExecutor::~CVMOQueuedUpdateExecutor() = default;

void CVMOQueuedUpdateExecutor::say(const QString& text, int severity, int destination)
{
    printAndLog(text, true, true, severity, destination);
}

// Every refusal prints its reason. The mode and the running engine are checked before the
// requestor, so even an OS administrator cannot get past them.
bool CVMOQueuedUpdateExecutor::isCommandAllowed()
{
    const QString operationMode = m_interface->getString(kNsSettings, SettingsMembers::kOperationMode);
    // With regard to case: "offline" is neither.
    if (m_offlineEnvironment && operationMode != kOperationModeOffline) {
        say(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not "
                           "proceed"),
            1);
        return false;
    }
    if (!m_offlineEnvironment && operationMode == kOperationModeOffline) {
        say(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command "
                           "will not proceed"),
            1);
        return false;
    }
    // A second deployment must not start while the update engine is at work.
    if (CGlobal::isUpdateEngineServiceRunning()) {
        say(QStringLiteral("An instance of DQM is already running. Deployment not allowed"));
        return false;
    }
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // This requestor needs no particular request state; others must match one of the states below.
    if (sameText(requestor, kRequestorOsAdministrator))
        return true;
    for (const QString& accepted :
         {kRequestStateStaged, kRequestStateInstalling, kRequestStateInstalledPendingReboot, kRequestStateScheduled})
        if (sameText(status, accepted))
            return true;
    say(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until staged or "
                       "installing or scheduled state is reached")
            .arg(requestor, status));
    return false;
}

// The walk's result is the command's result, unchanged.
int CVMOQueuedUpdateExecutor::execute()
{
    return m_walk.run();
}

// The refusal code is handed to the helper instead of being returned directly, so the helper has
// the last word on the result.
int CVMOQueuedUpdateExecutor::onRefused()
{
    return refusedUnlessEngineRuns(kNotAllowed);
}
