// The finish of an engine deployment: the engine's reports become the
// inventory's results and the request's state, for the install executor
// right after the engine run and for the deploy finish after the agent that
// started the engine has ended.
#include "deploy/installcommandexecutor.h"
#include "engine/zqdqmadapter.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "report/report.h"
#include "resources/koxinterface.h"
#include "waits/eventwaits.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <stdexcept>

namespace {

// updateDeployResults parses DeployStartTime with the same pattern it writes DeployEndTime in, so
// a start stored in another layout does not parse and the total time becomes 0. The hours run from
// 00 to 23 and the text carries no time zone.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kDeployStartTime = QStringLiteral("DeployStartTime");
const QString kDeployEndTime = QStringLiteral("DeployEndTime");
const QString kTotalDeployTimeInSecs = QStringLiteral("TotalDeployTimeInSecs");
// Shared by the three ways updateDeployResults can fail to store results: a missing page member,
// an unrecognised engine outcome and a failed page write. The log lines tell them apart.
const QString kResultsFailed = QStringLiteral("Failed to update deploy results");

// Takes the wall clock from CClock instead of asking Qt, so the end time follows whichever clock
// is current there. The result is in local time, as is a start time parsed from text without a
// zone.
QDateTime now()
{
    return QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
}

void printInformation(CCommandExecutor& executor, const QString& message)
{
    executor.printAndLog(message, true, true, 0, 0);
}

// Differs from printInformation only in the fourth argument, 1 instead of 0.
void printError(CCommandExecutor& executor, const QString& message)
{
    executor.printAndLog(message, true, true, 1, 0);
}

// The code serves twice in a failed deployment: it is published with the InstallFailed state and
// is also the command's result once that publishing succeeded.
int deploymentFailedCode(bool debranded)
{
    return debranded ? MessageCode::kDqmDeploymentFailed : MessageCode::kZqDqmDeploymentFailed;
}

}  // namespace

// Runs before the caller publishes Activated, so the inventory is updated ahead of the state. The
// message is filled only when the inventory page cannot be read; otherwise an empty text is
// printed.
void CInstallCommandExecutor::activateOffline(CCommandExecutor& executor, const QString& stagingDirectory,
                                              CKOXInterface* koxInterface, CKOXAdapter* adapter)
{
    ORV_LOG_INFO(
        QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"));
    QString message;
    updateActivationResults(stagingDirectory, koxInterface, adapter, message);
    printInformation(executor, message);
}

QString CInstallCommandExecutor::resultsFilePath()
{
    return orvState().g_logDir.filePath(QStringLiteral("logs/") + kResultsFileName);
}

// The engine's outcome class from updateDeployResults picks one of three endings: reboot required,
// success or up to date, and failure for everything else, an unrecognised outcome included. In
// each ending the final state is published through the executor, and a nonzero publishing result
// replaces the command's own result.
int CInstallCommandExecutor::finishDeployment(CCommandExecutor& executor, CInnerCommands& innerCommands,
                                              CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                              bool offlineEnvironment, bool serviceMode, bool rebootAllowed,
                                              const CCommandExecutorSharedPtr& registerExecutor,
                                              const CCommandExecutorSharedPtr& rebootExecutor,
                                              const CCommandExecutorSharedPtr& verifyExecutor)
{
    // This comes first because the staging directory is read from the page right after it, so the
    // path used below is the one that holds once the backup has been imported.
    innerCommands.importInstallingBackupConfig(serviceMode, koxInterface, adapter, offlineEnvironment);
    const QString stagingDirectory = koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    QString message;
    QStringList failedComponents;
    const int rc =
        updateDeployResults(stagingDirectory, offlineEnvironment, koxInterface, adapter, message, failedComponents);
    printInformation(executor, message);

    if (rc == CZQDQMAdapter::kRunSuccessRebootRequired) {
        int published = 0;
        if (offlineEnvironment) {
            activateOffline(executor, stagingDirectory, koxInterface, adapter);
            // The boot time is stored before the state is published in both branches, so a reader
            // that sees the new state finds it already saved.
            saveLastBootUptime(koxInterface);
            published =
                executor.setStateAndMessage(kRequestStateActivated, MessageCode::kSuccess, {}, false, {}, QString());
        } else {
            saveLastBootUptime(koxInterface);
            published = executor.setStateAndMessage(kRequestStateInstalledPendingReboot, MessageCode::kSuccess, {},
                                                    false, {}, QString());
        }
        // A state that could not be published ends the command here, without success messages,
        // registration for the verification or a reboot. Offline, the client still gets its
        // reading time.
        if (published != 0) {
            if (offlineEnvironment)
                waitForClientToReadInventory(koxInterface);
            return published;
        }
        printInformation(executor, QStringLiteral("Deployment successful"));
        printInformation(executor, QStringLiteral("Reboot required"));
        message.clear();
        printDeployResultLocation(koxInterface, adapter, message);
        printInformation(executor, message);
        // setupAutoVerify leaves the message untouched when it registers nothing. Without this
        // clearing, the results location would then be printed a second time.
        message.clear();
        // Must follow the publishing above, because it reads the request status and registers only
        // for InstalledPendingReboot or Activating.
        setupAutoVerify(koxInterface, message, registerExecutor);
        printInformation(executor, message);
        // When a reboot is allowed, the reboot executor's result becomes the command's result;
        // otherwise the command succeeds and the reboot is left to someone else.
        const int result = rebootAllowed ? rebootExecutor->run() : int(MessageCode::kSuccess);
        if (offlineEnvironment)
            waitForClientToReadInventory(koxInterface);
        return result;
    }

    // An engine that found nothing to update counts as a success and takes the same path. Offline
    // the request goes straight to Activated; online it passes through Activating until the
    // verification has run.
    if (rc == CZQDQMAdapter::kRunSuccess || rc == CZQDQMAdapter::kRunUpToDate) {
        if (offlineEnvironment) {
            activateOffline(executor, stagingDirectory, koxInterface, adapter);
            const int published =
                executor.setStateAndMessage(kRequestStateActivated, MessageCode::kSuccess, {}, false, {}, QString());
            waitForClientToReadInventory(koxInterface);
            return published;
        }
        executor.setStateAndMessage(kRequestStateActivating, MessageCode::kSuccess, {}, false, {}, QString());
        ORV_LOG_INFO(QStringLiteral("reboot not required"));
        ORV_LOG_INFO(QStringLiteral("verifying before moving the state to activated"));
        printInformation(executor, QStringLiteral("Deployment successful"));
        message.clear();
        printDeployResultLocation(koxInterface, adapter, message);
        printInformation(executor, message);
        // Without a reboot the verification can run at once, and its result decides between
        // Activated and ActivateFailed.
        const int verified = verifyExecutor->run();
        if (verified == MessageCode::kSuccess) {
            const int published =
                executor.setStateAndMessage(kRequestStateActivated, MessageCode::kSuccess, {}, false, {}, QString());
            return published == 0 ? int(MessageCode::kSuccess) : published;
        }
        // The verification's own code goes into the published state, while the command returns
        // kActivationFailed. If verification gives 5, the request shows ActivateFailed with 5 and
        // the caller still gets kActivationFailed.
        const int published =
            executor.setStateAndMessage(kRequestStateActivateFailed, verified, {}, false, {}, QString());
        return published == 0 ? int(MessageCode::kActivationFailed) : published;
    }

    const bool debranded = CZQDQMAdapter::isDebrandedDqm(stagingDirectory);
    ORV_LOG_INFO(QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = setDeployFailed(executor, debranded, rc, failedComponents);
    // With this wait, each offline ending gives the client time to read the inventory, after
    // failures as well as successes.
    if (offlineEnvironment)
        waitForClientToReadInventory(koxInterface);
    return result;
}

// Reads none of the engine's reports and leaves the inventory alone, since the engine has not
// finished. Only the request state changes, to InstallFailed.
int CInstallCommandExecutor::checkDqmTimeout(CCommandExecutor& executor, bool debranded)
{
    printError(executor, QStringLiteral("DQM process is still running after 6 hour; timeout happened"));
    const int code = deploymentFailedCode(debranded);
    const int published = executor.setStateAndMessage(kRequestStateInstallFailed, code, {}, false, {}, QString());
    if (published != 0)
        return published;
    printError(executor, QStringLiteral("Deployment Failed"));
    return code;
}

int CInstallCommandExecutor::setDeployFailed(CCommandExecutor& executor, bool debranded, int outcome,
                                             const QStringList& failedComponents)
{
    const int code = deploymentFailedCode(debranded);
    int published = 0;
    // Only this outcome names components. The argument list belongs to the one additional code:
    // failed components A and B give a single argument "A,B", and an empty list gives the code no
    // argument at all.
    if (outcome == CZQDQMAdapter::kRunFailedToRunComponent) {
        QStringList arguments;
        if (!failedComponents.isEmpty())
            arguments << failedComponents.join(QLatin1Char(','));
        published = executor.setStateAndMessage(kRequestStateInstallFailed, code,
                                                {MessageCode::kComponentFailedToDeploy}, false, {arguments}, QString());
    } else {
        // Other outcomes have no component to blame, so the engine's execution details are passed
        // as the text instead.
        published = executor.setStateAndMessage(kRequestStateInstallFailed, code, {}, false, {},
                                                CZQDQMAdapter::readExecutionDetails());
    }
    if (published != 0)
        return published;
    printError(executor, QStringLiteral("Deployment Failed"));
    return code;
}

int CInstallCommandExecutor::updateDeployResults(const QString& stagingDirectory, bool offlineEnvironment,
                                                 CKOXInterface* koxInterface, CKOXAdapter* adapter, QString& message,
                                                 QStringList& failedComponents)
{
    const bool debranded = CZQDQMAdapter::isDebrandedDqm(stagingDirectory);
    CZQDQMAdapter engine(stagingDirectory, stagingDirectory, koxInterface, adapter, offlineEnvironment, debranded);
    CZQToolsSystemInventoryNS inventory;
    // A failed read does not end the function: the engine's reports are still evaluated so the
    // caller learns the outcome, but the page is not written back.
    const bool read = koxInterface->getZQToolsSystemInventoryNS(inventory) == 0;

    bool ok = false;
    const QDateTime start = QDateTime::fromString(inventory.getStringValue(kDeployStartTime, ok), kTimeFormat);
    const QDateTime end = now();
    // Whole seconds, with the rest cut off: a start at 10:00:00 and an end at 10:30:25 give 1825.
    // A missing or unreadable start gives 0.
    const qint64 seconds = start.isValid() ? start.msecsTo(end) / 1000 : 0;
    const QString endText = QLocale::c().toString(end, kTimeFormat);
    inventory.setLongLongValue(kTotalDeployTimeInSecs, seconds);
    inventory.setStringValue(kDeployEndTime, endText);
    ORV_LOG_INFO(QStringLiteral("Deploy End time - %1").arg(endText));
    ORV_LOG_INFO(QStringLiteral("Total Deploy time - %1").arg(seconds));

    // Starts as unrecognised so that an exception from the engine adapter leaves this value, which
    // finishDeployment treats as a failed deployment.
    int rc = CZQDQMAdapter::kRunNotRecognised;
    bool memberMissing = false;
    try {
        rc = engine.updateDeployResults(inventory);
    } catch (const std::runtime_error& error) {
        // A page member the results need is missing: the record is half
        // filled, so none of it is written and the deployment fails.
        ORV_LOG_ERROR(QStringLiteral("The deploy results need a page member: %1").arg(QString::fromUtf8(error.what())));
        memberMissing = true;
    }
    ORV_LOG_INFO(QStringLiteral("Return code from DQM %1\n").arg(rc));
    // The failed components only travel inside the inventory from the engine adapter to here. They
    // are handed to the caller and removed before the page is written, so they are not stored with
    // it.
    if (inventory.hasMember(SystemInventoryMembers::kFailedComponents)) {
        failedComponents = inventory.getStringListValue(SystemInventoryMembers::kFailedComponents, ok);
        inventory.removeMember(SystemInventoryMembers::kFailedComponents);
    }
    if (memberMissing) {
        message = kResultsFailed;
    } else if (read) {
        if (rc == CZQDQMAdapter::kRunNotRecognised) {
            message = kResultsFailed;
            ORV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (koxInterface->setZQToolsSystemInventoryNS(inventory) != 0) {
            message = kResultsFailed;
            ORV_LOG_ERROR(QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
    return rc;
}

// Reads the page, lets the engine adapter update it and writes it back. The first nonzero result
// ends the sequence and is returned, so the page is written only after a successful update.
int CInstallCommandExecutor::updateActivationResults(const QString& stagingDirectory, CKOXInterface* koxInterface,
                                                     CKOXAdapter* adapter, QString& message)
{
    CZQDQMAdapter engine(stagingDirectory, stagingDirectory, koxInterface, adapter, false, false);
    CZQToolsSystemInventoryNS inventory;
    const int read = koxInterface->getZQToolsSystemInventoryNS(inventory);
    if (read != 0) {
        message = QStringLiteral("Failed to update activation results");
        ORV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return read;
    }
    const int updated = engine.updateActivationResults(inventory, false);
    if (updated != 0)
        return updated;
    const int written = koxInterface->setZQToolsSystemInventoryNS(inventory);
    if (written != 0)
        ORV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    return written;
}

// Stores a point in time in the same layout as the deployment times, not a length of uptime. A
// failed write does not reach the caller, so it cannot fail the deployment.
void CInstallCommandExecutor::saveLastBootUptime(CKOXInterface* koxInterface)
{
    QDateTime boot;
    CGlobal::getSystemUptime(boot);
    const QString text = QLocale::c().toString(boot, kTimeFormat);
    ORV_LOG_INFO(QStringLiteral("Last boot uptime detected as %1. Saving it in KOX\n").arg(text));
    bestEffort(koxInterface->setString(kNsZqOrv, ZqOrvMembers::kLastBootUptime, text));
}

// Blocks the command for the configured time. finishDeployment calls it as the last step before
// returning, when the results and the state have been dealt with.
void CInstallCommandExecutor::waitForClientToReadInventory(CKOXInterface* koxInterface)
{
    const int seconds = koxInterface->getInt(kNsSettings, SettingsMembers::kWaitTimeInSeconds);
    ORV_LOG_INFO(QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // Seconds from the page: none when 0 or less, and more milliseconds than
    // an int holds from 2,147,484 on.
    sleepSecondsWithEvents(seconds, CClock::Purpose::InventoryReadWait);
}

void CInstallCommandExecutor::setupAutoVerify(CKOXInterface* koxInterface, QString& message,
                                              const CCommandExecutorSharedPtr& registerExecutor)
{
    const QString verify = koxInterface->getString(kNsZqOrv, ZqOrvMembers::kVerify);
    ORV_LOG_INFO(QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = koxInterface->getString(kNsZqOrv, ZqOrvMembers::kMode);
    const QString status = koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    ORV_LOG_INFO(QStringLiteral("status is :%1 \n").arg(status));
    const bool waiting =
        sameText(status, kRequestStateInstalledPendingReboot) || sameText(status, kRequestStateActivating);
    // All three conditions must hold. The mode only has to contain "ondemand" in any letter case,
    // while the verify setting is compared as a whole with "autoVerify". Otherwise the message
    // stays as the caller passed it.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) ||
        !sameText(verify, QStringLiteral("autoVerify")) || !waiting)
        return;
    // Set before the registration runs, so the caller prints it whatever the result; a success is
    // only added to the log.
    message = QStringLiteral("Registering ORV service for autoVerification");
    if (registerExecutor->run() == 0)
        ORV_LOG_INFO(QStringLiteral("Successfully installed the service"));
}

void CInstallCommandExecutor::printDeployResultLocation(CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                                        QString& message)
{
    const QString path = resultsFilePath();
    // The folder may not be there yet on a fresh agent; root writes the
    // report into it, so a folder another user placed there is refused.
    QString why;
    if (!CGlobal::makeSafeFolder(QFileInfo(path).absolutePath(), 0700, &why)) {
        ORV_LOG_ERROR(
            QStringLiteral("The results folder %1 cannot be used: %2").arg(QFileInfo(path).absolutePath(), why));
        message = QStringLiteral("For more details use orv -status command");
        return;
    }
    {
        // The inner block destroys the report object before the file is looked for below.
        CReport report(koxInterface, adapter, path, true);
        report.generate(false);
    }
    // The path is mentioned only if the file is really there; otherwise the user is pointed to the
    // status command alone.
    message = QFileInfo::exists(path)
                  ? QStringLiteral("For more details use orv -status command or review %1").arg(path)
                  : QStringLiteral("For more details use orv -status command");
}
