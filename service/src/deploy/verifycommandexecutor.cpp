/*
 * Checks whether installed updates have taken effect and moves the request to its activated or
 * failed state. The execute method marks the verify field as busy, winds down the on-demand
 * service and lets runVerification choose between engineCheck and forcedWay. Without force,
 * detectReboot must first see a new boot, unless the run directly follows a deploy. State is
 * shared through the pages behind m_interface: the verify field gates further runs, the request
 * status carries the verdict, and the stored boot time feeds the next reboot detection. A busy
 * mark left behind would make isCommandAllowed refuse later runs, so a scope guard undoes it on
 * exceptions.
 */
#include "deploy/verifycommandexecutor.h"

#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/scopeguard.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QStringList>

#include <stdexcept>

namespace {

// Values of the verify field. Both make isCommandAllowed refuse: this one stands for a finished
// verification, the next one for a run still at work.
const QString kNoVerify = QStringLiteral("noVerify");
const QString kVerifying = QStringLiteral("verifying");
// Used both to parse the recorded boot time and to write the new one, so the two must stay in
// step: a recorded text in another format does not parse and counts as no reboot. Without an AM/PM
// marker hh runs from 00 to 23, so 2:05:09 in the afternoon ends in 140509. The seconds are needed
// because the reboot margin is only 5 seconds.
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kCompleted = QStringLiteral("Completed");

void flushAudit()
{
    // The global logger may be null, in which case there is nothing to flush.
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
}

void logService(const QString& text)
{
    ORV_LOG_DEST(LogLevel::Info, text, LogDestination::Service);
}

}  // namespace

// The interface and adapter are kept as plain pointers that this class does not delete, so they
// must outlive it. The deregister executor may be null, which serviceCheck tests for.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                               CKOXAdapter* adapter, CCommandExecutorSharedPtr deregisterExecutor,
                                               CZQToolsServiceManagerSharedPtr serviceManager, bool verifyAfterDeploy,
                                               bool force)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface), m_adapter(adapter),
      m_serviceManager(std::move(serviceManager)), m_deregisterExecutor(std::move(deregisterExecutor)),
      m_verifyAfterDeploy(verifyAfterDeploy), m_forceflag(force)
{
    // Tests the member, not the parameter, which has been moved from by now. Refusing here lets
    // execute call the service manager without a null check.
    if (!m_serviceManager)
        throw std::runtime_error("The verify command needs a service manager");
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

// The verify field is judged before the request status, so a finished or running verification
// refuses even when the status would allow one. An activated request is let through on purpose:
// execute answers it with success without verifying again.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString verify = m_interface->getString(kNsZqOrv, ZqOrvMembers::kVerify);
    ORV_LOG_INFO(QStringLiteral("auto verify value is : %1 \n").arg(verify));
    if (sameText(verify, kNoVerify)) {
        printAndLog(QStringLiteral("Verify command is not allowed as verification is already performed"), true, true, 0,
                    0);
        return false;
    }
    if (sameText(verify, kVerifying)) {
        printAndLog(QStringLiteral("Verify command is not allowed when verification is in progress"), true, true, 0, 0);
        return false;
    }
    if (sameText(status, kRequestStateInstalledPendingReboot) || sameText(status, kRequestStateActivating) ||
        sameText(status, kRequestStateActivated))
        return true;
    printAndLog(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(status), true, true, 0,
                0);
    return false;
}

// The margin absorbs small shifts in the reported boot time. With a recorded time of 10:00:00, a
// current 10:00:05 is 5 seconds later and still the same boot, 10:00:06 is a reboot, and 09:59:54,
// at -6, is a failed detection. Both limits are exclusive.
CVerifyCommandExecutor::RebootSeen CVerifyCommandExecutor::compareBootTimes(const QDateTime& recorded,
                                                                            const QDateTime& current)
{
    // An unreadable time must never pass for a reboot, or versions would be checked before the
    // restart that activates them.
    if (!recorded.isValid() || !current.isValid())
        return RebootSeen::NotRebooted;
    const qint64 later = recorded.secsTo(current);
    if (later > kRebootMarginSeconds)
        return RebootSeen::Rebooted;
    if (later < -kRebootMarginSeconds)
        return RebootSeen::DetectionFailed;
    return RebootSeen::NotRebooted;
}

// The audit is flushed here as well because a refused command does not pass through the flushes in
// execute.
int CVerifyCommandExecutor::onRefused()
{
    flushAudit();
    return kNotAllowed;
}

int CVerifyCommandExecutor::execute()
{
    const QString stagingDirectory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const int serviceState = m_serviceManager->getServiceState();
    const QString mode = m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode);

    // An activated request already has its verdict. Leaving before the verify field is marked
    // means there is nothing to restore on this path.
    if (sameText(status, kRequestStateActivated)) {
        serviceCheck(mode, serviceState);
        flushAudit();
        return MessageCode::kSuccess;
    }

    // Read before the field is overwritten, since restoreVerify needs the old value when the run
    // ends without a verdict. A failed write of the busy mark is only logged and the verification
    // goes on.
    const QString earlierVerify = m_interface->getString(kNsZqOrv, ZqOrvMembers::kVerify);
    const bool verifySet = m_interface->setString(kNsZqOrv, ZqOrvMembers::kVerify, kVerifying) == 0;
    ORV_LOG_INFO(verifySet ? QStringLiteral("successfully set verify field to verifying")
                           : QStringLiteral("Failed to set verify field to verifying"));
    // Every way out by an exception ends the run, but not "verifying"; the
    // run's own ends set the field themselves.
    CScopeGuard stillVerifying([this, &earlierVerify] { restoreVerify(earlierVerify); });
    bool debranded = false;
    QString bootTimeText;
    // Called with the guard already armed, so an exception from the deregistering also puts the
    // verify field back.
    serviceCheck(mode, serviceState);
    const int result = runVerification(stagingDirectory, earlierVerify, debranded, bootTimeText);
    // By now runVerification has either restored the earlier value or written the finished mark.
    // Dismissing here keeps that result from being overwritten, also if the log gathering below
    // throws.
    stillVerifying.dismiss();

    // Logs are gathered whatever the verdict. The debranded flag is set only by engineCheck, so it
    // stays false after the forced way or when no reboot was seen.
    if (m_interface->getBool(kNsSettings, SettingsMembers::kSaveLogs)) {
        QString archive;
        CZQDQMAdapter::gatherlogs(QStringLiteral("Verify"), true, true, stagingDirectory, archive, false, debranded);
    }
    // Cleared only after the verification, because engineCheck reads this name to decide which
    // component to leave out of its comparison.
    bestEffort(m_interface->setString(kNsZqOrv, ZqOrvMembers::kOrvCompName, QString()));
    flushAudit();
    return result;
}

// Acts only in an on-demand mode and only when the service manager reports the service as running
// or stopped; any other state leaves it alone. The result of the deregister run is not used, so a
// failure there does not stop the verification.
void CVerifyCommandExecutor::serviceCheck(const QString& mode, int serviceState)
{
    if (!mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
        return;
    if (serviceState != CZQToolsServiceManager::kServiceRunning &&
        serviceState != CZQToolsServiceManager::kServiceStopped)
        return;
    printAndLog(QStringLiteral("Stopping and deregistering the service used for autoverification"), true, true, 0, 0);
    // Built without either of its tasks: it changes nothing.
    if (m_deregisterExecutor)
        m_deregisterExecutor->run();
}

// Force leads to forcedWay whether or not the run follows a deploy. Without force, a run after a
// deploy goes straight to the engine, while a separate verify command must first see a reboot.
// Each way out leaves the verify field at a final value: the earlier one when no reboot was seen,
// the finished mark otherwise.
int CVerifyCommandExecutor::runVerification(const QString& stagingDirectory, const QString& earlierVerify,
                                            bool& debranded, QString& bootTimeText)
{
    bool engineWay = false;
    if (m_verifyAfterDeploy) {
        ORV_LOG_INFO(QStringLiteral("Verifying before moving the state to activated"));
        engineWay = !m_forceflag;
    } else if (!m_forceflag) {
        if (!detectReboot(bootTimeText)) {
            ORV_LOG_INFO(QStringLiteral("Could not detect reboot\n"));
            printAndLog(QStringLiteral("Requires reboot to activate some of the components. Use -activate command to "
                                       "reboot"),
                        true, true, 0, 0);
            // There is no verdict yet, so the earlier value returns and the command can be tried
            // again after a reboot.
            restoreVerify(earlierVerify);
            return 1;
        }
        engineWay = true;
    }
    if (!engineWay)
        return forcedWay();

    bool engineVerified = false;
    const int result = engineCheck(stagingDirectory, debranded, engineVerified);
    // Written for a failed check as well as a successful one: the verdict is in the request
    // status, and this field only says that verification is over.
    const bool verifySet = m_interface->setString(kNsZqOrv, ZqOrvMembers::kVerify, kNoVerify) == 0;
    ORV_LOG_INFO(verifySet ? QStringLiteral("successfully set verify field to noverify\n")
                           : QStringLiteral("Failed to set verify field to noverify\n"));
    // After a detected reboot this records the current boot, so the same boot does not count as a
    // new one next time.
    bestEffort(m_interface->setString(kNsZqOrv, ZqOrvMembers::kLastBootUptime, bootTimeText));
    return result;
}

// Hands the current boot time back through bootTimeText even when it returns false, but
// runVerification stores it only after the engine check. Until then the old recorded time stays as
// the reference for the next try.
bool CVerifyCommandExecutor::detectReboot(QString& bootTimeText)
{
    logService(QStringLiteral("In else case of m_forceflag"));
    const QString recordedText = m_interface->getString(kNsZqOrv, ZqOrvMembers::kLastBootUptime);
    ORV_LOG_INFO(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recordedText));
    const QDateTime recorded = QDateTime::fromString(recordedText, kBootTimeFormat);
    QDateTime current;
    // A failed query leaves no time: no reboot is seen.
    if (!CGlobal::getSystemUptime(current))
        current = QDateTime();
    bootTimeText = current.isValid() ? current.toString(kBootTimeFormat) : QString();
    ORV_LOG_INFO(QStringLiteral("In verify; current boot uptime detected as %1\n").arg(bootTimeText));
    if (!recorded.isValid())
        ORV_LOG_WARN(QStringLiteral("In verify; the last boot uptime [%1] does not parse").arg(recordedText));

    switch (compareBootTimes(recorded, current)) {
    case RebootSeen::Rebooted:
        logService(QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
        return true;
    // A boot time that went backwards cannot be explained by a restart, so a message id is left on
    // the settings page and the state is synchronised. The plain case without a reboot writes
    // nothing there.
    case RebootSeen::DetectionFailed:
        logService(QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"));
        bestEffort(
            m_interface->setString(kNsSettings, SettingsMembers::kMessageId, QStringLiteral("RebootDetectionFailed")));
        m_interface->syncStateWithTR(false, false);
        return false;
    case RebootSeen::NotRebooted:
        break;
    }
    logService(QStringLiteral("Server Reboot didn't happen so not verifying"));
    return false;
}

// Works in two stages: first the staged directory, files, engine version and components must be
// present, then a debranded engine compares the installed versions. Only when both pass does the
// request become activated. The two output flags tell the caller which engine was found and
// whether it did the comparison.
int CVerifyCommandExecutor::engineCheck(const QString& stagingDirectory, bool& debranded, bool& engineVerified)
{
    const bool stagingExists = !stagingDirectory.isEmpty() && QDir(stagingDirectory).exists();
    debranded = CZQDQMAdapter::isDebrandedDqm(stagingDirectory);
    CZQDQMAdapter engine(stagingDirectory, stagingDirectory, m_interface, m_adapter, false, debranded);

    // Stays false when the inventory cannot be read, so an unreadable inventory fails the check
    // just like missing components.
    bool componentsPresent = false;
    CZQToolsSystemInventoryNS inventory;
    if (m_interface->getZQToolsSystemInventoryNS(inventory) == 0) {
        QStringList excluded;
        // Once the self-update has completed, its component is passed as an exclusion so that it
        // does not count in the comparison.
        if (sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus), kCompleted))
            excluded << m_interface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
        componentsPresent = engine.compareComponents(inventory, excluded) == 0;
    }
    updateGranularStatus(MessageCode::kVerifyStagedFiles, QString(), true);
    // The result is negated: a nonzero return means that files are missing, whereas for the
    // version read below zero means success.
    const bool filesPresent = !engine.compareZQDQMFiles();
    const bool versionRead = engine.getDqmVersion() == 0;

    if (!stagingExists || !versionRead || !componentsPresent || !filesPresent) {
        ORV_LOG_WARN(QStringLiteral("Activation failed due to missing DQM files\n"));
        // Several checks can fail at once, but only the first in this order is reported:
        // directory, files, version, components. If files are missing and the version is
        // unreadable too, the text names the files.
        const QString why =
            !stagingExists  ? QStringLiteral("the staging directory %1 does not exist").arg(stagingDirectory)
            : !filesPresent ? QStringLiteral("files of the update engine are missing in %1").arg(stagingDirectory)
            : !versionRead
                ? QStringLiteral("the update engine's version cannot be read in %1").arg(stagingDirectory)
                : QStringLiteral("staged components of the inventory are missing in %1").arg(stagingDirectory);
        printAndLog(QStringLiteral("Activation failed: %1").arg(why), true, true, 1, 0);
        const int published = setStateAndMessage(
            kRequestStateActivateFailed, MessageCode::kActivationFailedDueToMissingFiles, {}, false, {}, QString());
        return published == 0 ? MessageCode::kActivationFailedDueToMissingFiles : published;
    }
    ORV_LOG_INFO(QStringLiteral("Required DQM files and components are present\n"));

    // An engine that is not debranded skips the comparison, so the presence checks alone decide
    // its success.
    if (debranded) {
        engineVerified = true;
        updateGranularStatus(MessageCode::kLaunchDqmVerify, QString(), true);
        HIntentList pending;
        const int verified = engine.verify(pending);
        if (verified != 0) {
            QStringList files;
            // Null entries and components without a filename are skipped, so the list can end up
            // empty although the engine reported a failure.
            for (const HSharedPtr& component : pending) {
                bool named = false;
                const QString file =
                    component ? EngineReportFields::text(*component, QStringLiteral("filename"), &named) : QString();
                if (named)
                    files << file;
            }
            if (files.isEmpty()) {
                // The engine's own run failed: nothing it compared.
                ORV_LOG_WARN(QStringLiteral("The engine's verification ended with %1\n").arg(verified));
                printAndLog(QStringLiteral("Activation failed: the update engine's verification run ended with %1")
                                .arg(verified),
                            true, true, 1, 0);
                const int published =
                    setStateAndMessage(kRequestStateActivateFailed, MessageCode::kActivationFailedDueToMissingFiles, {},
                                       false, {}, QString());
                return published == 0 ? MessageCode::kActivationFailedDueToMissingFiles : published;
            }
            ORV_LOG_WARN(QStringLiteral("Activation failed because some installed component versions have not been "
                                        "effected \n"));
            // The names are joined into one text, for example "a.exe,b.exe", because the single
            // detail message takes a single argument list.
            const int published = setStateAndMessage(kRequestStateActivateFailed, MessageCode::kActivationFailed,
                                                     {MessageCode::kActivationFailedDetail}, false,
                                                     {QStringList{files.join(QLatin1Char(','))}}, QString());
            if (published != 0)
                return published;
            printAndLog(QStringLiteral("Verification failed"), true, true, 0, 0);
            return MessageCode::kActivationFailed;
        }
    }

    if (m_interface->setString(kNsSettings, SettingsMembers::kRequestStatus, kRequestStateActivated) == 0)
        logService(QStringLiteral("State successfully set to %1").arg(kRequestStateActivated));
    // When no engine compared versions, the second argument is true and asks for activation of all
    // components. After a comparison it is false. A failure in this step is logged but does not
    // change the verdict.
    updateActivation(stagingDirectory, !engineVerified);
    const int published = setStateAndMessage(kRequestStateActivated, MessageCode::kSuccess, {}, false, {}, QString());
    if (published != 0)
        return published;
    printAndLog(QStringLiteral("Verification successful"), true, true, 0, 0);
    return MessageCode::kSuccess;
}

void CVerifyCommandExecutor::updateActivation(const QString& stagingDirectory, bool activateAll)
{
    // engineCheck has already read this page in the same run, so the namespace is invalidated
    // before it is read again for the update.
    m_interface->invalidateNamespace(kNsSystemInventory);
    CZQToolsSystemInventoryNS inventory;
    if (m_interface->getZQToolsSystemInventoryNS(inventory) != 0) {
        printAndLog(QStringLiteral("Failed to update activation results"), true, true, 0, 0);
        ORV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return;
    }
    CZQDQMAdapter engine(stagingDirectory, stagingDirectory, m_interface, m_adapter, false, false);
    // The results are filled into the local inventory first. On failure it is dropped, so the
    // stored page is not overwritten with a partial update.
    if (engine.updateActivationResults(inventory, activateAll) != 0)
        return;
    if (m_interface->setZQToolsSystemInventoryNS(inventory) != 0)
        ORV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
}

// Activates the request without looking at the engine, the files or a reboot. The result stays 1
// if the request status cannot be written, becomes success once the state is published too, and is
// the activation failure code if only the publishing fails.
int CVerifyCommandExecutor::forcedWay()
{
    int result = 1;
    if (m_interface->setString(kNsSettings, SettingsMembers::kRequestStatus, kRequestStateActivated) == 0) {
        if (setStateAndMessage(kRequestStateActivated, MessageCode::kSuccess, {}, false, {}, QString()) == 0) {
            printAndLog(QStringLiteral("Force Verification successful"), true, true, 0, 0);
            result = MessageCode::kSuccess;
        } else {
            printAndLog(QStringLiteral("Verification failed"), true, true, 0, 0);
            result = MessageCode::kActivationFailed;
        }
    }
    // Done either way: no later run takes it up again.
    const bool verifySet = m_interface->setString(kNsZqOrv, ZqOrvMembers::kVerify, kNoVerify) == 0;
    ORV_LOG_INFO(verifySet ? QStringLiteral("successfully set verify field to noverify\n")
                           : QStringLiteral("Failed to set verify field to noverify\n"));
    return result;
}

// Serves both the end without a reboot and the scope guard in execute. A failed write is only
// logged, as neither caller could act on it.
void CVerifyCommandExecutor::restoreVerify(const QString& value)
{
    const bool verifySet = m_interface->setString(kNsZqOrv, ZqOrvMembers::kVerify, value) == 0;
    ORV_LOG_INFO(verifySet ? QStringLiteral("successfully reset the verify field to %1").arg(value)
                           : QStringLiteral("Failed to reset the verify field to %1").arg(value));
}
