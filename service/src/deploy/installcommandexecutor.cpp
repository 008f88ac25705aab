/*
 * Carries a deploy request from its gate to the finished installation. isCommandAllowed() checks
 * mode, request status and a running engine; deploy() then stages if needed, hands over a
 * self-update or installs from the staging directory, and collectLogs() runs after it whatever the
 * outcome. The steps share their state through the settings and agent pages, so the request status
 * is read again after the stage, which may have changed it. A failure is published there before it
 * is printed, and a publishing error replaces the step's own code.
 */
#include "deploy/installcommandexecutor.h"

#include "engine/zqdqmadapter.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "resources/koxinterface.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// The hours run from 00 to 23, as the format has no AM/PM part: 1 May 2024, 14:03:09 becomes
// 20240501140309.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kSelfUpdatePending = QStringLiteral("Pending");
const QString kSelfUpdateInProgress = QStringLiteral("InProgress");
const QString kSelfUpdateCompleted = QStringLiteral("Completed");
const QString kDeployStartTime = QStringLiteral("DeployStartTime");
// The engine's result codes of a completed run, accepted from the stage
// like its own success.
bool stageSucceeded(int result)
{
    return result == MessageCode::kSuccess || result == CZQDQMAdapter::kRunSuccess ||
           result == CZQDQMAdapter::kRunSuccessRebootRequired || result == CZQDQMAdapter::kRunUpToDate;
}

}  // namespace

// The interface and the adapter are kept as bare pointers and not deleted here, so both must
// outlive this object. The executors and helpers are shared and stay alive with it.
CInstallCommandExecutor::CInstallCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                 CKOXAdapter* adapter, CInnerCommandsSharedPtr innerCommands,
                                                 CCommandExecutorSharedPtr stageExecutor,
                                                 CCommandExecutorSharedPtr rebootExecutor,
                                                 CCommandExecutorSharedPtr registerExecutor,
                                                 CCommandExecutorSharedPtr verifyExecutor,
                                                 CSecurityUtilitySharedPtr securityUtility, bool rebootAllowed,
                                                 bool offlineEnvironment)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface), m_adapter(adapter),
      m_innerCommands(std::move(innerCommands)), m_stageExecutor(std::move(stageExecutor)),
      m_rebootExecutor(std::move(rebootExecutor)), m_registerExecutor(std::move(registerExecutor)),
      m_verifyExecutor(std::move(verifyExecutor)), m_securityUtility(std::move(securityUtility)),
      m_rebootAllowed(rebootAllowed), m_offlineEnvironment(offlineEnvironment)
{}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

// The checks run in a fixed order, and the first that fails prints its reason and refuses:
// requested mode against environment, then request status, then a running engine.
bool CInstallCommandExecutor::isCommandAllowed()
{
    // The operation mode is compared in its exact case: "offline" is no
    // offline request.
    const QString mode = m_interface->getString(kNsSettings, SettingsMembers::kOperationMode);
    // Mode and environment must agree: an online environment refuses an offline request, and an
    // offline environment refuses whatever is not exactly the offline mode.
    if (!m_offlineEnvironment) {
        if (mode == kOperationModeOffline) {
            printAndLog(QStringLiteral(
                            "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
                        true, true, 1, 0);
            return false;
        }
    } else if (mode == kOperationModeOffline) {
        ORV_LOG_INFO(QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // A failed write does not refuse the command; it only leaves out the success record.
        if (m_interface->setString(kNsZqOrv, ZqOrvMembers::kVerify, QStringLiteral("noVerify")) == 0)
            ORV_LOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    } else {
        printAndLog(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                    true, true, 1, 0);
        return false;
    }
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // A request that only awaits its reboot is let through just when a reboot is allowed, because
    // deploy() then does nothing but run the reboot executor.
    const bool deployable = sameText(status, kRequestStatePending) || sameText(status, kRequestStateStaged) ||
                            sameText(status, kRequestStateScheduled) ||
                            (m_rebootAllowed && sameText(status, kRequestStateInstalledPendingReboot));
    if (!deployable) {
        printAndLog(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(status), true, true, 0,
                    0);
        return false;
    }
    if (CGlobal::isUpdateEngineServiceRunning()) {
        printAndLog(QStringLiteral("An instance of DQM is already running. Deployment not allowed"), true, true, 0, 0);
        return false;
    }
    return true;
}

int CInstallCommandExecutor::onRefused()
{
    return refusedUnlessEngineRuns(kNotAllowed);
}

int CInstallCommandExecutor::execute()
{
    // deploy() sets this only once it reaches the staging directory. After an earlier return it is
    // still false, and collectLogs() works with that.
    bool debranded = false;
    const int result = deploy(debranded);
    collectLogs(debranded);
    return result;
}

// Each step returns early with its own code, so a later step can count on the earlier ones having
// succeeded. The order matters: a pending reboot is handled before the stage, a self-update before
// the state turns to installing, and the folder check before the engine is touched.
int CInstallCommandExecutor::deploy(bool& debranded)
{
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // Read before the stage runs, because these ids decide whether a scheduled request has to be
    // staged again.
    const QStringList messageIds =
        m_interface->getMessageIDs(m_interface->getHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds));
    const QString stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);

    if (sameText(status, kRequestStateInstalledPendingReboot))
        return m_rebootAllowed ? m_rebootExecutor->run() : 1;

    const int staged = stageBeforeDeploy(status, messageIds);
    // Some accepted stage codes are the engine's own, such as success with a reboot required, so a
    // comparison with plain success would stop a good stage.
    if (!stageSucceeded(staged)) {
        printAndLog(QStringLiteral("Staging failed; could not proceed to deploy"), true, true, 1, 0);
        return staged;
    }
    recordDeployStart();

    const QString afterStage = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // A stage can succeed and still leave the request in another state. Nothing is installed then,
    // and the stage's code is the result.
    if (!sameText(afterStage, kRequestStateStaged) && !sameText(afterStage, kRequestStateScheduled))
        return staged;
    // Only a run outside service mode overrides a pending schedule, and it says so; the deploy
    // goes on either way.
    if (!m_serviceMode && m_interface->isScheduledDeployPending())
        printAndLog(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                                   "deploy will start."),
                    true, true, 0, 0);
    if (m_interface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate))
        return selfUpdateHandoff(stagingDirectory);

    // The installing state must be on the page before the work begins. If it cannot be written,
    // the deploy stops here with that error.
    const int published = setStateAndMessage(kRequestStateInstalling, MessageCode::kSuccess, {}, false, {}, QString());
    if (published != 0)
        return published;
    printAndLog(QStringLiteral("Deploying using baseline %1")
                    .arg(m_interface->getString(kNsSettings, SettingsMembers::kUriBaselineVersion)),
                true, true, 0, 0);
    // Set before the folder check, so that collectLogs() gets the value even when the folder turns
    // out to be absent.
    debranded = CZQDQMAdapter::isDebrandedDqm(stagingDirectory);
    if (!QFileInfo(stagingDirectory).isDir()) {
        const int failed = setStateAndMessage(
            kRequestStateInstallFailed, MessageCode::kStagingDirectoryValidationFailed,
            {MessageCode::kStagingDirectoryValidationFailedDetail}, false, {{stagingDirectory}}, QString());
        if (failed != 0)
            return failed;
        printAndLog(QStringLiteral("Staging directory does not exists; deploy failed"), true, true, 1, 0);
        return MessageCode::kStagingDirectoryValidationFailed;
    }
    return installFromStaging(stagingDirectory, debranded);
}

// Runs the stage for a pending request, or for a scheduled one whose messages hold the id "retry
// the stage at schedule time". In other cases, such as a request already staged, it returns
// success without running anything.
int CInstallCommandExecutor::stageBeforeDeploy(const QString& requestStatus, const QStringList& messageIds)
{
    QString retryId;
    // The page holds composed message ids, not bare codes, so the code is put into the same form
    // before the two are compared.
    CGlobal::composeMessageId(MessageCode::kRetryStageAtScheduleTime, retryId);
    bool retry = false;
    for (const QString& id : messageIds)
        retry = retry || sameText(id, retryId);
    if (!sameText(requestStatus, kRequestStatePending) && !(sameText(requestStatus, kRequestStateScheduled) && retry))
        return MessageCode::kSuccess;
    updateGranularStatus(MessageCode::kPendingRequestAccepted, QString(), true);
    const int result = m_stageExecutor->run();
    ORV_LOG_INFO(QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

// A failure here is logged and goes no further: the start time is a record, and the deploy does
// not depend on it.
void CInstallCommandExecutor::recordDeployStart()
{
    CZQToolsSystemInventoryNS inventory;
    // A page that cannot be read leaves the fresh record, whose preset
    // members are written.
    m_interface->getZQToolsSystemInventoryNS(inventory);
    // The C locale keeps the digits plain ASCII whatever language the system is set to.
    const QString start =
        QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs()), kTimeFormat);
    ORV_LOG_INFO(QStringLiteral("Deploy Start time - %1").arg(start));
    inventory.setString(kDeployStartTime, start);
    if (m_interface->setZQToolsSystemInventoryNS(inventory) != 0)
        ORV_LOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
}

// Installs nothing itself: it checks the agent's package, marks the self-update as in progress and
// returns 0 so that the agent can exit. With a status other than pending it returns 0 at once, so
// a second call does not start the handoff again.
int CInstallCommandExecutor::selfUpdateHandoff(const QString& stagingDirectory)
{
    if (!sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus), kSelfUpdatePending)) {
        ORV_LOG_INFO(QStringLiteral("Self-update is in progress; doing nothing"));
        return 0;
    }
    // The name comes from the page: only a plain file name names a file in
    // the staging directory.
    const QString package = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
    const bool plain = CGlobal::isPlainFileName(package);
    if (!plain)
        ORV_LOG_ERROR(QStringLiteral("The agent's package name \"%1\" is no plain file name").arg(package));
    // The short circuit matters: a name that is not plain never becomes a path, and both cases end
    // in the same published failure.
    if (!plain || m_securityUtility->verifyRpmSignature(QDir(stagingDirectory).filePath(package)) != 0)
        return failWith(kRequestStateInstallFailed, MessageCode::kComponentSecurityVerificationFailed,
                        QStringLiteral("Signature verification of components failed; Staging Failed"));
    CGlobal::resetComponentBuildFlags();
    // Marked only after the signature has passed; a refused package leaves the status as pending.
    bestEffort(m_interface->setString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus, kSelfUpdateInProgress));
    printAndLog(QStringLiteral("Another version of ORV is about to get deployed. ORV will now exit for self-update. "
                               "Use status command after sometime to know the deployment status"),
                true, true, 0, 0);
    return 0;
}

// Prepares the engine's run and starts it. Files and version are checked first, so a refused
// deploy has not yet removed old detail files, touched the database journals or made the backup.
int CInstallCommandExecutor::installFromStaging(const QString& stagingDirectory, bool debranded)
{
    CZQDQMAdapter engine(stagingDirectory, stagingDirectory, m_interface, m_adapter, m_offlineEnvironment, debranded);
    if (!stagedFilesComplete(engine))
        return failWith(kRequestStateInstallFailed, MessageCode::kInstallFailedDueToMissingFiles,
                        QStringLiteral("Deployment failed due to missing DQM files/components in the staging "
                                       "directory"));
    const int version = engine.getDqmVersion();
    // Zero means that the version is accepted; a nonzero value is itself the message code, which
    // checkDqmVersion() turns into the published failure.
    if (version != 0)
        return checkDqmVersion(version);
    // An execution details file that cannot be removed is only logged, while the install details
    // file below ends the deploy when it stays.
    if (CZQDQMAdapter::removeExecutionDetailsFiles() == 1)
        ORV_LOG_INFO(QStringLiteral("Failed to remove DQM_Execution_Details.xml from path %1\n")
                         .arg(QString::fromLatin1(FixedPaths::kDqmExecutionDetailsDir)));
    // True means here that the removal failed, unlike removeDatabaseJournalFiles(), where false
    // does.
    if (CZQDQMAdapter::removeInstallDetailsFile(debranded)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to remove %1\n").arg(CZQDQMAdapter::getInstallDetailsFilePath(debranded)));
        return setDeployFailed(*this, debranded, MessageCode::kNoAdditionalMessage, {});
    }
    cleanUpDatabaseJournals(stagingDirectory);
    // Taken as the last step before the engine starts; its outcome does not hold up the
    // installation.
    m_innerCommands->backupConfiguration(m_serviceMode, true, kInstallingBackupFile, m_interface, true);
    return runInstallation(engine);
}

// Compares the engine's own files first, then the components against the inventory. False from
// either, or from an inventory that cannot be read, fails the deploy as missing files.
bool CInstallCommandExecutor::stagedFilesComplete(CZQDQMAdapter& engine)
{
    updateGranularStatus(MessageCode::kVerifyStagedFiles, QString(), true);
    // A nonzero comparison means a difference, so it is the failing case.
    if (engine.compareZQDQMFiles())
        return false;
    // A direct deploy is judged by the engine's files alone; the inventory is not read for it.
    if (m_interface->getBool(kNsSettings, SettingsMembers::kDirectDeploy))
        return true;
    CZQToolsSystemInventoryNS inventory;
    if (m_interface->getZQToolsSystemInventoryNS(inventory) != 0)
        return false;
    QStringList excluded;
    // After a completed self-update the agent's own package is left out of the comparison, so its
    // absence from the staging directory does not count as a missing component.
    if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus), kSelfUpdateCompleted))
        excluded << m_interface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
    return engine.compareComponents(inventory, excluded) == 0;
}

int CInstallCommandExecutor::checkDqmVersion(int versionCode)
{
    switch (versionCode) {
    case MessageCode::kZqDqmVersionMismatch:
        return failWith(kRequestStateInstallFailed, versionCode,
                        QStringLiteral("Version of DQM in the baseline ISO is lower than 7.4; Deploy Failed"));
    case MessageCode::kDqmVersionMismatchInHighSecurityMode:
        return failWith(kRequestStateInstallFailed, versionCode,
                        QStringLiteral("Version of DQM in the baseline ISO is lower than 8.1.0; in higher security "
                                       "modes, the minimum required version of DQM is 8.1.0; Deploy Failed"));
    case MessageCode::kZqDqmExecutionError:
    case MessageCode::kDqmExecutionError:
        return failWith(kRequestStateInstallFailed, versionCode,
                        QStringLiteral("Unable to execute DQM to verify DQM version; Deploy Failed"));
    default:
        return 1;
    }
}

// Does its work only when the staging directory brings a baseline database of its own. A failure
// is logged and the deploy goes on.
void CInstallCommandExecutor::cleanUpDatabaseJournals(const QString& stagingDirectory)
{
    if (!QFileInfo::exists(QDir(stagingDirectory).filePath(QStringLiteral("db/BaselineDB.pdb"))))
        return;
    QString folder;
    // The first call fills folder and the second uses it, so the order and the short circuit must
    // stay.
    if (!CZQDQMAdapter::getDqmDatabasePaths(folder) || !CZQDQMAdapter::removeDatabaseJournalFiles(folder))
        ORV_LOG_INFO(QStringLiteral("Unable to remove .db and .shm files\n"));
}

int CInstallCommandExecutor::runInstallation(CZQDQMAdapter& engine)
{
    ORV_LOG_INFO(QStringLiteral("Calling install() in zqdqm adapter\n"));
    updateGranularStatus(MessageCode::kLaunchDqmInstall, QString(), true);
    // The engine's pid on the agent's page while it runs, so a deploy
    // finish after the agent's own end can wait for it.
    CKOXInterface* kox = m_interface;
    // The hook captures the interface pointer by value and not this object, so it needs only the
    // interface to be alive when it is called.
    engine.setEnginePidHook(
        [kox](qint64 pid) { bestEffort(kox->setInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid, int(pid))); });
    const int installed = engine.install();
    // Taken off as soon as the run is over, so nothing after it can write a pid to the page
    // through this engine object.
    engine.setEnginePidHook(nullptr);
    // The engine's return code is only logged. The command's result is what finishDeployment()
    // returns, and that call is not given this code.
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("install() returned retCode=%1\n").arg(installed),
                 LogDestination::Service);
    return finishDeployment(*this, *m_innerCommands, m_interface, m_adapter, m_offlineEnvironment, m_serviceMode,
                            m_rebootAllowed, m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
}

// Reads its settings from the pages itself, since execute() calls it after early returns and full
// runs alike.
void CInstallCommandExecutor::collectLogs(bool debranded)
{
    const bool saveLogs = m_interface->getBool(kNsSettings, SettingsMembers::kSaveLogs);
    const QString stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    const bool selfUpdate = m_interface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    // Logs are gathered only for an online deploy that is no self-update and whose settings ask
    // for them; one of the three conditions failing is enough to skip it.
    if (m_offlineEnvironment || selfUpdate || !saveLogs)
        return;
    QString archive;
    CZQDQMAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, stagingDirectory, archive, false, debranded);
}

// Publishes the failure and then prints it, in that order. When publishing fails, its error is
// returned in place of code and the message is not printed, so callers can return this result as
// it is.
int CInstallCommandExecutor::failWith(const QString& state, int code, const QString& message,
                                      QList<int> additionalCodes, QList<QStringList> additionalArguments)
{
    const int published =
        setStateAndMessage(state, code, std::move(additionalCodes), false, std::move(additionalArguments), QString());
    if (published != 0)
        return published;
    printAndLog(message, true, true, 1, 0);
    return code;
}
