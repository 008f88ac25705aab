/*
 * Finishes a deployment or self-update that was still open when this run began. execute() first
 * runs the initialisation if asked to, then picks one path from the update mode and the request
 * status on the settings page. The installing path ends in waitForDqmExit(), which polls until the
 * engine is gone and hands over to the install executor's finishing code. The self-update path
 * writes its result into the system inventory before the on-demand deployment may start. The steps
 * share their state through the namespaces behind m_interface, so those are reloaded before either
 * path reads them.
 */
#include "deploy/installfinishcommandexecutor.h"

#include "deploy/installcommandexecutor.h"
#include "engine/engineresultfields.h"
#include "engine/zqdqmadapter.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/stopwatch.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "resources/koxinterface.h"
#include "resources/updatemodedecision.h"
#include "waits/eventwaits.h"

#include <QDir>
#include <QFileInfo>

namespace {

namespace Results = EngineResultFields;

// The pair gates the self-update path: execute() enters it while the page says InProgress, and
// updateSelfUpdateResult() ends by writing Completed, so that a later run does not record the same
// result again.
const QString kSelfUpdateInProgress = QStringLiteral("InProgress");
const QString kSelfUpdateCompleted = QStringLiteral("Completed");
const QString kRecoveryMarker = QString::fromLatin1(FixedPaths::kRecoveryMarker);
const QString kLegacyStagingDir = QString::fromLatin1(FixedPaths::kLegacyStagingDir);
// chattr is quick; a hung one must not hold the finish.
constexpr int kChattrTimeoutMs = 60000;
// printAndLog's severity that prints and logs nothing: the progress dots.
constexpr int kPrintOnly = 3;

QString text(const CHIntent& record, const QString& member)
{
    bool ok = false;
    return record.getStringValue(member, ok);
}

}  // namespace

// Five parameters in a row have the same shared pointer type, so the compiler does not notice two
// of them swapped; check the order at every call. The interface and the adapter are kept as plain
// pointers that the destructor does not delete, so they must outlive this object.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
    CInnerCommandsSharedPtr innerCommands, CCommandExecutorSharedPtr rebootExecutor,
    CCommandExecutorSharedPtr registerExecutor, CCommandExecutorSharedPtr verifyExecutor,
    CCommandExecutorSharedPtr registerProviderExecutor, CCommandExecutorSharedPtr installExecutor, QString returnCode,
    bool performInstallInitialisation, bool rebootWhenRequired, bool zephranMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface), m_adapter(adapter),
      m_innerCommands(std::move(innerCommands)), m_rebootExecutor(std::move(rebootExecutor)),
      m_registerProviderExecutor(std::move(registerProviderExecutor)), m_verifyExecutor(std::move(verifyExecutor)),
      m_registerExecutor(std::move(registerExecutor)), m_installExecutor(std::move(installExecutor)),
      m_returnCode(std::move(returnCode)), m_performInstallInitialisation(performInstallInitialisation),
      m_rebootWhenRequired(rebootWhenRequired), m_zephranMode(zephranMode)
{}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

// There is no condition to refuse the command on beforehand: whether there is work to finish comes
// out in execute(), from the marker, the update mode and the request status.
bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    return true;
}

// The order of the tests matters. The missing marker is judged first, then the controller's queue,
// then an installing request, then a staged or scheduled one. A status that fits none of these
// ends with 0 and changes nothing.
int CInstallFinishCommandExecutor::execute()
{
    // Done is also the value when no initialisation was asked for. The marker is not looked at in
    // that case, and the run goes on as if it had been there and was removed.
    Initialisation initialised = Initialisation::Done;
    if (m_performInstallInitialisation) {
        initialised = performInstallInitialisation();
        if (initialised == Initialisation::Failed)
            return 1;
    }
    // Mode and status are read after the initialisation, so the choice below rests on the settings
    // as the two imports left them.
    const int code = m_interface->determineUpdateMode();
    ORV_LOG_INFO(QStringLiteral("update mode is detected as : %1").arg(code));
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    if (initialised == Initialisation::NoMarker) {
        // A deployment killed outside a self-update, or cut by a power
        // loss, leaves "Installing" and no marker: nothing else would ever
        // move it on. The task queue's own work is the walk's.
        if (code == CUpdateModeDecision::kQueuedUpdateInProgress || !sameText(status, kRequestStateInstalling)) {
            printAndLog(QStringLiteral("No deployment to finish: the recovery marker %1 is not there and the request "
                                       "is %2")
                            .arg(kRecoveryMarker, status),
                        true, true, 0, 0);
            return 1;
        }
        ORV_LOG_INFO(QStringLiteral("No recovery marker, but the deployment is still installing; finishing it"));
        return finishInstalling();
    }
    // The return code goes along because the task-queue command takes over the whole finish: its
    // result is returned as it is, and none of the paths below runs.
    if (code == CUpdateModeDecision::kQueuedUpdateInProgress)
        return m_innerCommands->runVmoQueuedUpdateCommand(true, m_interface, m_adapter, m_zephranMode, m_returnCode);
    if (sameText(status, kRequestStateInstalling))
        return finishInstalling();
    if (sameText(status, kRequestStateStaged) || sameText(status, kRequestStateScheduled)) {
        // A staged or scheduled request on its own is no unfinished work; it needs the InProgress
        // mark of a self-update as well. Without the mark this branch still returns 1 and deploys
        // nothing.
        if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus), kSelfUpdateInProgress)) {
            // The reload comes before the result is recorded, so that the package name, the mode
            // and the staging directory are read from fresh namespaces and not from what this
            // process loaded at its start.
            m_interface->reloadNamespaces(true, true, true, true);
            const bool recorded = updateSelfUpdateResult();
            if (!recorded)
                ORV_LOG_ERROR(QStringLiteral("The self-update result was not recorded; not deploying"));
            else if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode), kModeOnDemand))
                m_installExecutor->run();
            else
                ORV_LOG_INFO(QStringLiteral("Mode is not ondemand; so exiting"));
        }
        return 1;
    }
    return 0;
}

// The three steps all run even when an earlier one failed, so one bad file does not hold up the
// other. The marker is removed last and only after all three gave 0, which lets a later run repeat
// the work. Settings files that were imported and removed by then are simply absent in that run
// and count as 0.
CInstallFinishCommandExecutor::Initialisation CInstallFinishCommandExecutor::performInstallInitialisation()
{
    ORV_LOG_INFO(QStringLiteral("Performing the initialization related to installation"));
    // The provider is registered before the imports, and the backup is imported before the user's
    // file, so the user's settings are applied on top of the restored ones.
    const int registered = m_registerProviderExecutor->run();
    const int backup = importSettingsFile(QString::fromLatin1(FixedPaths::kSelfUpdateSettingsBackup),
                                          QStringLiteral("Importing backup config"),
                                          QStringLiteral("Backup config file successfully deleted after import"));
    const int user = importSettingsFile(QString::fromLatin1(FixedPaths::kSelfUpdateUserSettings),
                                        QStringLiteral("Importing user config"),
                                        QStringLiteral("User config file successfully deleted after import"));
    if (registered != 0 || backup != 0 || user != 0) {
        ORV_LOG_ERROR(QStringLiteral("The initialisation after the installation failed (registration %1, backup "
                                     "settings %2, user settings %3); the recovery marker stays")
                          .arg(registered)
                          .arg(backup)
                          .arg(user));
        return Initialisation::Failed;
    }
    if (!QFileInfo::exists(kRecoveryMarker))
        return Initialisation::NoMarker;
    ORV_LOG_INFO(QStringLiteral("Recovery file exists, removing it"));
    // A marker that cannot be removed turns the whole initialisation into a failure, although the
    // imports are done: going on would leave a marker that claims unfinished work.
    if (!CGlobal::removeFile(kRecoveryMarker)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to remove the recovery file %1").arg(kRecoveryMarker));
        return Initialisation::Failed;
    }
    ORV_LOG_INFO(QStringLiteral("Recovery file successfully deleted after initialisation"));
    return Initialisation::Done;
}

int CInstallFinishCommandExecutor::importSettingsFile(const QString& file, const QString& importing,
                                                      const QString& removed)
{
    // exists() follows links, so a link whose target is gone looks absent to it. The second test
    // catches such a link and sends it through the checks below, where it cannot pass for "no
    // file".
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return 0;
    // Root imports and removes nothing from a folder another user could
    // have put there.
    QString why;
    // The folder is checked, not the file: whoever may write to the folder can exchange the file
    // between the check and the import.
    if (!CGlobal::isSafePath(QFileInfo(file).absolutePath(), &why)) {
        ORV_LOG_ERROR(QStringLiteral("The settings file %1 is not imported: %2").arg(file, why));
        return 1;
    }
    ORV_LOG_INFO(importing);
    const int imported =
        m_innerCommands->importConfigFile(m_serviceMode, m_interface, m_adapter, m_zephranMode, file, false);
    // The import's own code is returned and the file stays, so performInstallInitialisation()
    // fails, keeps the marker, and the same file can be imported by a later run.
    if (imported != 0) {
        ORV_LOG_ERROR(QStringLiteral("The settings file %1 could not be imported; it is kept").arg(file));
        return imported;
    }
    if (CGlobal::removeFile(file))
        ORV_LOG_INFO(removed);
    return 0;
}

// Both ways into an installing request meet here, with and without the marker. The reload must
// precede the wait, which takes the engine's pid and the staging directory from the page.
int CInstallFinishCommandExecutor::finishInstalling()
{
    m_interface->reloadNamespaces(true, true, true, true);
    return waitForDqmExit();
}

// With byPid the process is checked to be the engine at every look, so a pid that passes to
// another program during the wait counts as the engine's exit.
bool CInstallFinishCommandExecutor::engineRuns(qint64 pid, bool byPid)
{
    if (byPid)
        return CGlobal::isUpdateEngineProcess(pid);
    return CGlobal::isUpdateEngineRunning();
}

// Waits for the engine, then finishes or reports the timeout, and clears the self-update flag and
// the pid on both ways out. The result is that of finishDeployment() or of checkDqmTimeout().
int CInstallFinishCommandExecutor::waitForDqmExit()
{
    // These values are taken before the wait because the end of this method clears the flag and
    // the pid; the decision to gather logs still needs the flag as it was at the start.
    const bool selfUpdate = m_interface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    const qint64 pid = m_interface->getInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid);
    const QString stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    const bool debranded = CZQDQMAdapter::isDebrandedDqm(stagingDirectory);
    const qint64 limit = m_zephranMode ? kOfflineEngineLimitMs : kEngineLimitMs;

    CStopwatch waited;
    waited.start();
    // The engine by its pid only while that pid is the engine's: a pid
    // reused after a reboot names another program. Without one, any engine
    // still running is waited for; then the reports tell the outcome.
    bool byPid = false;
    if (pid < 1) {
        printAndLog(QStringLiteral("Invalid DQM pid found"), true, true, 1, 0);
    } else {
        ORV_LOG_INFO(QStringLiteral("Check for DQM PID %1").arg(pid));
        byPid = CGlobal::isUpdateEngineProcess(pid);
        if (!byPid && CGlobal::isProcessAlive(pid))
            ORV_LOG_WARN(QStringLiteral("Process %1 is not the update engine; its pid was taken again").arg(pid));
    }
    if (!byPid)
        ORV_LOG_INFO(QStringLiteral("No update engine process of the deployment; looking for one by its name"));
    const bool running = engineRuns(pid, byPid);
    if (running)
        printAndLog(QStringLiteral("Deployment in progress..."), false, false, kPrintOnly, 0);
    // Each look scans the process table once.
    for (bool runs = running; runs && waited.elapsedMs() < limit; runs = engineRuns(pid, byPid)) {
        ORV_LOG_INFO(QStringLiteral("Waiting for DQM to exit"));
        sleepWithEvents(kEnginePollMs, CClock::Purpose::EngineExitWait);
        printAndLog(QStringLiteral("."), false, false, kPrintOnly, 0);
    }
    int result = 0;
    // Time left on the clock means that the loop ended because a look found no engine. With the
    // time used up, the reports are not evaluated and the timeout is handled instead.
    if (waited.elapsedMs() < limit) {
        // The dotted line ends with the news.
        if (running)
            printAndLog(QStringLiteral("DQM process finished"), false, true, kPrintOnly, 0);
        ORV_LOG_INFO(QStringLiteral("DQM process finished"));
        // The lock goes before the deployment is finished: files that carry the immutable
        // attribute cannot be changed or deleted, not even by root.
        removeStagingDirectoryLock();
        result = CInstallCommandExecutor::finishDeployment(*this, *m_innerCommands, m_interface, m_adapter,
                                                           m_zephranMode, m_serviceMode, m_rebootWhenRequired,
                                                           m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
    } else {
        result = CInstallCommandExecutor::checkDqmTimeout(*this, debranded);
    }

    bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    // 0 is below the smallest pid accepted above, so a later run does not look for this engine
    // again by a stale number.
    bestEffort(m_interface->setInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid, 0));
    const bool saveLogs = m_interface->getBool(kNsSettings, SettingsMembers::kSaveLogs);
    const QString logsFrom = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    if (selfUpdate && saveLogs) {
        QString archive;
        CZQDQMAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, logsFrom, archive, false, debranded);
    }
    return result;
}

// Clears the immutable attribute from the old staging directory and everything below it. A failure
// is logged and the finish goes on, since the method returns nothing the caller could stop on.
void CInstallFinishCommandExecutor::removeStagingDirectoryLock()
{
    if (!QFileInfo(kLegacyStagingDir).isDir()) {
        ORV_LOG_INFO(QStringLiteral("Old staging directory is not present"));
        return;
    }
    const QStringList arguments{QStringLiteral("-R"), QStringLiteral("-i"), kLegacyStagingDir};
    ORV_LOG_INFO(QStringLiteral("Removing the lock created on zqorv staging directory using %1")
                     .arg(QStringLiteral("chattr ") + arguments.join(QLatin1Char(' '))));
    // chattr -R changes every file below: only a folder no other user could
    // have placed, or linked elsewhere.
    QString why;
    if (!CGlobal::isSafePath(kLegacyStagingDir, &why)) {
        ORV_LOG_ERROR(QStringLiteral("Could not remove zqorv staging directory lock: %1").arg(why));
        return;
    }
    QByteArray output;
    QByteArray errors;
    const ProgramRun run = CGlobal::runProgramForOutput(QString(), QStringLiteral("chattr"), arguments, QString(),
                                                        output, errors, kChattrTimeoutMs);
    ORV_LOG_INFO(QStringLiteral("chattr returned %1").arg(run.started ? run.exitStatus : -1));
    // All four conditions are needed: a program that never started, was stopped at the time limit
    // or died from a signal has no exit status that says anything about the attribute.
    if (!run.started || run.timedOut || !run.exitedNormally || run.exitStatus != 0)
        ORV_LOG_ERROR(QStringLiteral("Could not remove zqorv staging directory lock"));
    else
        ORV_LOG_INFO(QStringLiteral("zqorv staging directory lock successfully removed"));
}

// The return value says whether the package name is plain, not whether the result was stored: an
// inventory that cannot be read or written is logged, and the caller may still deploy. The flag
// and the status are settled at the end on every path.
bool CInstallFinishCommandExecutor::updateSelfUpdateResult()
{
    // The name comes from the page: only a plain file name names the
    // agent's package, and only a plain name is matched in the inventory.
    const QString package = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
    const bool plain = CGlobal::isPlainFileName(package);
    // The mode is asked for again because the caller reloaded the namespaces after its own look at
    // it.
    if (m_interface->determineUpdateMode() == CUpdateModeDecision::kQueuedUpdateInProgress) {
        ORV_LOG_INFO(QStringLiteral("ORV is in quillane mode, not setting self-update flag to false"));
    } else if (!plain) {
        printAndLog(QStringLiteral("The agent's package name \"%1\" is no plain file name").arg(package), true, true, 1,
                    0);
        setStateAndMessage(kRequestStateInstallFailed, MessageCode::kComponentSecurityVerificationFailed, {}, false, {},
                           QString());
    } else {
        CZQToolsSystemInventoryNS inventory;
        if (m_interface->getZQToolsSystemInventoryNS(inventory) != 0) {
            ORV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            bool numeric = false;
            // Only the text of the number 1 counts as success. "0", an empty text or "abc" lead to
            // the failure branch; toInt() fills numeric before the second half of the condition
            // reads it.
            if (m_returnCode.toInt(&numeric, 10) == 1 && numeric) {
                bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
                bestEffort(m_interface->setString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus, kSelfUpdateCompleted));
                updateORVStatus(inventory, true);
            } else {
                updateORVStatus(inventory, false);
                ORV_LOG_INFO(QStringLiteral("ORV installation failed"));
            }
            // updateORVStatus() changes the inventory in memory; nothing reaches the namespace
            // before this call.
            if (m_interface->setZQToolsSystemInventoryNS(inventory) != 0) {
                printAndLog(QStringLiteral("Failed to update deploy results"), true, true, 0, 0);
                ORV_LOG_ERROR(
                    QStringLiteral("Failed to update the ORV deployment result in System Inventory namespace"));
            }
        }
    }
    // Whatever went before, the self-update is over.
    bestEffort(m_interface->setString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus, kSelfUpdateCompleted));
    bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    if (plain)
        removeAgentPackage(package);
    return plain;
}

// Runs after a failed self-update as well as after a good one. The directory comes from the page,
// so it is checked before a path is built from it; a refused directory leaves the package where it
// is.
void CInstallFinishCommandExecutor::removeAgentPackage(const QString& package)
{
    const QString stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    QString why;
    if (!CGlobal::checkStagingDirectory(stagingDirectory, false, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The agent's package is not removed from %1: %2").arg(stagingDirectory, why));
        return;
    }
    const QString path = QDir(stagingDirectory).filePath(package);
    if (!CGlobal::removeFile(path))
        ORV_LOG_ERROR(QStringLiteral("Failed to remove the agent's package %1").arg(path));
}

// Works on a list of component records and puts it back with adoptRecords() at the end, so the
// early returns leave the inventory as it was.
void CInstallFinishCommandExecutor::updateORVStatus(CHIntent& inventory, bool success)
{
    ORV_LOG_INFO(QStringLiteral("In CInstallFinishCommandExecutor::updateORVStatus()"));
    const HIntentList components = Results::copiedRecords(inventory, SystemInventoryMembers::kComponentInventory);
    if (components.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("Component inventory is empty"));
        return;
    }
    // The caller took only a plain name: an empty one would match every
    // component.
    const QString package = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
    if (!CGlobal::isPlainFileName(package))
        return;
    for (const HSharedPtr& component : components) {
        // The match is by part of the name and the loop does not stop at the first hit: each
        // component whose file name contains the package name gets the same result.
        if (!text(*component, SystemInventoryMembers::kComponentFileName).contains(package))
            continue;
        if (success) {
            // The old version must be saved before it is overwritten. With 1.0 installed and 1.1
            // in the baseline, the previous version becomes 1.0 and the installed one 1.1; with
            // nothing installed, the previous version becomes "NotInstalled".
            const QString installed = text(*component, SystemInventoryMembers::kInstalledVersion);
            Results::setText(*component, SystemInventoryMembers::kPreviousInstalledVersion,
                             installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
            Results::setText(*component, SystemInventoryMembers::kInstalledVersion,
                             text(*component, SystemInventoryMembers::kVersionInBaseline));
            Results::setText(*component, SystemInventoryMembers::kDeploymentResult, QStringLiteral("Success"));
        } else {
            // After a failure the installed version is emptied, while the previous version keeps
            // what it held.
            Results::setText(*component, SystemInventoryMembers::kInstalledVersion, QString());
            Results::setText(*component, SystemInventoryMembers::kDeploymentResult, QStringLiteral("Failed"));
        }
    }
    Results::adoptRecords(inventory, SystemInventoryMembers::kComponentInventory, components);
}
