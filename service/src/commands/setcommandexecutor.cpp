/*
 * Applies a list of settings in two phases. Each parameter passes a gate, a value check and a
 * handler that edits working copies of the agent's page and the Settings page; only then does
 * writePages() send the pages, Settings first. The Run object carries the copies, the pages as
 * they were, the messages and the change flags from one phase to the next. Parameters are taken in
 * list order, and a self-update flag opens the gate for the keys after it. A refused key does not
 * stop the others.
 */
#include "commands/setcommandexecutor.h"

#include "commands/command.h"
#include "orv/auditsink.h"
#include "orv/baseconstants.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QFileInfo>

namespace {

// The command's result when a baseline URI does not pass isValidBaselineUri().
constexpr int kInvalidValue = 15;

const QString kTeramisBrand = QStringLiteral("ZYN Teramis");

// Compares whole entries, not parts of them, and ignores letter case.
bool isOneOf(const QString& value, const QStringList& texts)
{
    return texts.contains(value, Qt::CaseInsensitive);
}

// Only the word "true" in any letter case counts; "1" or "yes" is false.
bool isTrue(const QString& value)
{
    return sameText(value, QStringLiteral("true"));
}

// The log line is written even without a logger; the audit event needs one.
void audit(const QString& text)
{
    ORV_LOG_INFO(text);
    if (CLogger* logger = orvState().g_logger)
        logger->auditEvent(text, 0, QString(), false, AuditTarget::kAll);
}

}  // namespace

// Lives for a single execute() call, so change flags and messages cannot leak into a later run of
// the same executor.
struct CSetCommandExecutor::Run {
    Run(const CZQToolsNS& mainPage, const CZQToolsSettingsNS& settingsPage)
        : main(mainPage), settings(settingsPage), mainAtStart(mainPage), settingsAtStart(settingsPage)
    {}
    // Handlers edit these two pages; writePages() later compares them with the pages at the start
    // to see whether a request is needed.
    CZQToolsNS main;
    CZQToolsSettingsNS settings;
    // The pages as this run found them, put back after a failed write.
    CZQToolsNS mainAtStart;
    CZQToolsSettingsNS settingsAtStart;
    // Messages are gathered for each page and printed together once all keys are handled.
    QString settingsText;
    QString agentText;
    QString oldStagingDirectory;
    // Says that a handler accepted a value, not that the page differs: setting a value that is
    // already there may mark the page too.
    bool settingsChanged = false;
    bool mainChanged = false;
    // Makes writePages() set the request to pending and name the OS administrator as its
    // requestor.
    bool baselineChanged = false;
    // Lets writePages() delete the old directory, which it does only after the new path has been
    // written.
    bool stagingMoved = false;
    // Set for each admitted Mode key, even when the mode stays the same, so that the service state
    // is written again.
    bool modeGiven = false;
    // Keys whose handler took the value (or found it set) and keys it
    // refused.
    int appliedKeys = 0;
    int failedKeys = 0;
    int result = 0;
};

CSetCommandExecutor::CSetCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                         const HIntentList& parameters, CCommandExecutorSharedPtr registerExecutor,
                                         CCommandExecutorSharedPtr deregisterExecutor,
                                         CCommandExecutorSharedPtr backupExecutor, const QString& applicationFilePath,
                                         bool importMode, bool isRedfish)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_parameters(parameters),
      m_registerExecutor(std::move(registerExecutor)), m_deregisterExecutor(std::move(deregisterExecutor)),
      m_backupExecutor(std::move(backupExecutor)), m_applicationFilePath(applicationFilePath), m_importMode(importMode),
      m_isRedfish(isRedfish)
{}

CSetCommandExecutor::~CSetCommandExecutor() = default;

void CSetCommandExecutor::setParameterList(HIntentList parameters)
{
    m_parameters = std::move(parameters);
}

bool CSetCommandExecutor::isCommandAllowed()
{
    // The command as a whole is open; isSetAllowed() decides for each key by itself.
    return true;
}

int CSetCommandExecutor::execute()
{
    Run run(m_koxInterface->getZQToolsNS(), m_koxInterface->getZQToolsSettingsNS());
    for (const HSharedPtr& parameter : m_parameters)
        if (parameter)
            applyParameter(parameter, run);
    // Printed before the pages are written, so a failed write shows up as a further message after
    // these lines.
    printAndLog(run.settingsText, false, true, 0, 0);
    printAndLog(run.agentText, false, true, 0, 0);
    // Nothing taken and something refused is a failed command, though no
    // gate said no.
    if (run.result == 0 && run.failedKeys > 0 && run.appliedKeys == 0)
        run.result = kNotAllowed;
    // A key stopped at the gate or by the value check has set run.result but is in neither
    // counter; the counters cover only keys that got as far as a handler.
    return writePages(run);
}

// The order is fixed: self-update flag, masked URI, gate, value check, handler. A key that fails
// the gate or the check leaves the working pages untouched.
void CSetCommandExecutor::applyParameter(const HSharedPtr& parameter, Run& run)
{
    bool ok = false;
    const int index = parameter->getInt(QStringLiteral("parameter_index"), ok);
    // A record without a readable index is passed over and does not count as a failure.
    if (!ok)
        return;
    const QString value = parameter->getStringValue(QStringLiteral("parameter_value"), ok);
    // Set before the gate is asked, because the gate admits this very key only in a restore. The
    // keys that depend on it must come later in the list.
    if (index == CCommand::kKeyIsSelfUpdate && isTrue(value))
        m_selfUpdateRestore = true;
    // The self-update and installing backups hold the baseline masked:
    // restored, the mask would replace the real URI.
    if (index == CCommand::kKeyBaselineUri && value.contains(kSecretMask)) {
        ORV_LOG_WARN(
            QStringLiteral("BASELINEURI %1 holds masked credentials; the baseline URI is left as it is").arg(value));
        return;
    }
    if (!isSetAllowed(index, value)) {
        run.result = kNotAllowed;
        return;
    }
    if (!isValidBaselineUri(index, value)) {
        printAndLog(QStringLiteral("Argument value provided is invalid %1").arg(index), true, true, 1, 0);
        run.result = kInvalidValue;
        return;
    }
    // Before the handler: what it finds set already is taken too.
    const bool nothingToDo = takesNothing(index, value, run);
    // dispatch() stands on the left so that it always runs. A false from it is not yet a refusal:
    // setMode() returns false for a mode that is already set, and nothingToDo tells the two apart.
    if (dispatch(index, value, run) || nothingToDo)
        ++run.appliedKeys;
    else
        ++run.failedKeys;
    // Not done in an import, which may carry both settings and keeps them as they come.
    if (index == CCommand::kKeyEnableVmoQueuedUpdates && run.settingsChanged && !m_importMode && isTrue(value)) {
        // Queued updates and a baseline URI exclude each other.
        run.baselineChanged = false;
        // Clears the baseline in the working page only; it goes out with the queue flag in the
        // same write.
        setUriBaseline(kUriBaselineNone, run.settings, run.settingsText, run.baselineChanged, true);
    }
}

// The two local flags name the page that the handler changed, and true means that one of them was.
// They are added to the flags in Run with ||, so a later key that changes nothing cannot undo the
// mark of an earlier one.
bool CSetCommandExecutor::dispatch(int keyIndex, const QString& value, Run& run)
{
    bool main = false;
    bool settings = false;
    switch (keyIndex) {
    case CCommand::kKeyPollingIntervalInMinutes:
        // toInt() gives 0 for text that is no number, so the handler sees 0 in that case.
        main = setPollingInterval(value.toInt(), run.main, run.agentText);
        break;
    case CCommand::kKeyMode:
        run.modeGiven = true;
        main = setMode(value, run.main, run.agentText);
        break;
    case CCommand::kKeyStagingDirectory:
        // Without the member there is nothing to move. Both flags stay false, and takesNothing()
        // keeps this from counting as a failure.
        if (!run.main.hasMember(ZqOrvMembers::kStagingDirectory))
            break;
        {
            bool ok = false;
            // Kept before the handler replaces it, because the old directory can only be removed
            // after the page is written.
            run.oldStagingDirectory = run.main.getStringValue(ZqOrvMembers::kStagingDirectory, ok);
        }
        main = setStagingDirectory(run.oldStagingDirectory, value, run.main, run.agentText, run.stagingMoved);
        break;
    case CCommand::kKeyForce:
        settings = setForceOptions(value, run.settings, run.settingsText);
        break;
    case CCommand::kKeyIgnoreWarnings:
        settings = setFlag(value, run.settings, SettingsMembers::kIgnoreWarnings, "IgnoreWarnings", run.settingsText);
        break;
    case CCommand::kKeyOptionalComponents:
        settings = setOptionalComponents(value, run.settings, run.settingsText);
        break;
    case CCommand::kKeyAction:
        // The three reboot keys share one handler; an empty text or -1 stands for the parts that
        // this key does not give.
        settings = setRebootOptions(value, QString(), -1, run.settings, run.settingsText);
        break;
    case CCommand::kKeyRebootMessage:
        settings = setRebootOptions(QString(), value, -1, run.settings, run.settingsText);
        break;
    case CCommand::kKeyRebootDelay:
        settings = setRebootOptions(QString(), QString(), value.toInt(), run.settings, run.settingsText);
        break;
    case CCommand::kKeyBaselineUri:
        settings = setUriBaseline(value, run.settings, run.settingsText, run.baselineChanged, false);
        break;
    case CCommand::kKeySaveLogs:
        settings = setFlag(value, run.settings, SettingsMembers::kSaveLogs, "SaveLogs", run.settingsText);
        break;
    case CCommand::kKeyStageRetryCount:
        settings = setStageRetryCount(value.toInt(), run.settings, run.agentText);
        break;
    case CCommand::kKeyTpmBypassFlag:
        settings = setFlag(value, run.settings, SettingsMembers::kTpmByPassFlag, "TpmByPassFlag", run.settingsText);
        break;
    case CCommand::kKeyRebootAllowed:
        settings = setRebootAllowed(value, run.settings, run.settingsText);
        break;
    case CCommand::kKeyEnableVmoQueuedUpdates:
        settings = setEnableVmoQueuedUpdates(value, run.settings, run.settingsText);
        break;
    // The credentials are not stored on either page; takesNothing() counts them as taken.
    case CCommand::kKeyVmoUserName:
    case CCommand::kKeyVmoPassword:
        break;
    // These four belong to the Settings page and the internal keys under default to the agent's
    // page. The handler is the same, and only the page marked as changed differs.
    case CCommand::kKeyRequestStatus:
    case CCommand::kKeyBaselineVersion:
    case CCommand::kKeyInstallStageOccurredMode:
    case CCommand::kKeyDirectDeploy:
        settings = setInternal(keyIndex, value, run.main, run.settings);
        break;
    default:
        main = setInternal(keyIndex, value, run.main, run.settings);
        break;
    }
    run.mainChanged = run.mainChanged || main;
    run.settingsChanged = run.settingsChanged || settings;
    return main || settings;
}

// Names the keys for which a false from dispatch() is no failure. It must be asked before the
// handler runs, as the handler may change what it looks at.
bool CSetCommandExecutor::takesNothing(int keyIndex, const QString& value, const Run& run) const
{
    switch (keyIndex) {
    case CCommand::kKeyMode:
        return sameText(m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kMode), value);
    case CCommand::kKeyStagingDirectory:
        return !run.main.hasMember(ZqOrvMembers::kStagingDirectory);
    case CCommand::kKeyVmoUserName:
    case CCommand::kKeyVmoPassword:
        return true;
    default:
        return false;
    }
}

// Judges by the status and requestor read through the interface, not by the working copies in Run.
// False makes the result kNotAllowed.
bool CSetCommandExecutor::isSetAllowed(int keyIndex, const QString& value)
{
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString requestor = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    const bool staging = sameText(status, kRequestStateStaging);
    // Returns false so that a case can print its reason and refuse in one statement.
    const auto refuse = [&](const QString& message) {
        printAndLog(message, true, true, 1, 0);
        return false;
    };
    switch (keyIndex) {
    case CCommand::kKeyPollingIntervalInMinutes:
    case CCommand::kKeyIgnoreWarnings:
    case CCommand::kKeyAction:
    case CCommand::kKeyRebootMessage:
    case CCommand::kKeyRebootDelay:
    case CCommand::kKeySaveLogs:
    case CCommand::kKeyTpmBypassFlag:
    case CCommand::kKeyRebootAllowed:
    case CCommand::kKeyVmoUserName:
    case CCommand::kKeyVmoPassword:
    case CCommand::kKeyDirectDeploy:
        return true;
    case CCommand::kKeyMode:
        return isModeChangeAllowed(value);
    case CCommand::kKeyStagingDirectory:
        // Pending is let through by name since its ending would block it. "Installing" is refused,
        // as the directory is in use then; a state without the ending "ing" is free.
        if (sameText(status, kRequestStatePending) || !status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive))
            return true;
        return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                                     "cannot be changed in this state.")
                          .arg(status));
    case CCommand::kKeyForce:
        return !staging ||
               refuse(QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state")
                          .arg(status));
    case CCommand::kKeyOptionalComponents:
        return !staging || refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set "
                                                 "in the %1 state")
                                      .arg(status));
    case CCommand::kKeyBaselineUri:
        // With tasks in the controller's queue only the value that clears the baseline gets past
        // this test, and it still has to pass the two below.
        if (m_koxInterface->hasVmoTaskQueueEntries() && !sameText(value, kUriBaselineNone))
            return refuse(QStringLiteral("Set baselineuri can be set only when Vmo task queue is empty"));
        if (staging)
            return refuse(
                QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(status));
        // A restore after a self-update puts back a baseline that was there before, so it does not
        // depend on who the requestor is.
        if (m_selfUpdateRestore || isOneOf(m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor),
                                           {kRequestorOsAdministrator, kRequestorSondrel}))
            return true;
        return refuse(QStringLiteral("Failed to set Baseline URI: Server is under Teramis control, Baseline URI cannot "
                                     "be changed. Contact your Teramis administrator to change baseline"));
    case CCommand::kKeyStageRetryCount:
        return !staging;
    // The agent's own bookkeeping: taken only while a self-update is being restored, and otherwise
    // refused without a console message.
    case CCommand::kKeyOperationRequestor:
    case CCommand::kKeyIsSelfUpdate:
    case CCommand::kKeySelfUpdateStatus:
    case CCommand::kKeyOrvCompName:
    case CCommand::kKeyZqDqmPid:
    case CCommand::kKeyRequestStatus:
    case CCommand::kKeyBaselineVersion:
    case CCommand::kKeyVerify:
        return m_selfUpdateRestore;
    case CCommand::kKeyInstallStageOccurredMode:
        if (!staging && !sameText(status, kRequestStateInstalling))
            return true;
        ORV_LOG_INFO(QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
        return false;
    case CCommand::kKeyEnableVmoQueuedUpdates:
        // The flag does not change under a request being staged or installed.
        if (sameText(requestor, kRequestorOsAdministrator) && !staging && !sameText(status, kRequestStateInstalling))
            return true;
        // Picks the reason to show. The manager is known under two spellings, and both lead to the
        // message about control; otherwise the state is given as the reason.
        if (isOneOf(requestor, {kRequestorTeramis, kTeramisBrand}))
            return refuse(QStringLiteral("Setting enable Vmo queued update flag is not allowed when system is under %1 "
                                         "control. Contact your Teramis administrator to change the flag")
                              .arg(requestor));
        return refuse(QStringLiteral("Setting enable Vmo queued update flag is not allowed in state %1").arg(status));
    // An index without a case ends here, so the default branch of dispatch() gets only keys
    // admitted above.
    default:
        return false;
    }
}

// The answer depends on the current mode, the new mode and the request's status together. The page
// is not changed here.
bool CSetCommandExecutor::isModeChangeAllowed(const QString& newMode)
{
    const QString current = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kMode);
    const bool selfUpdate = m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    // The same mode is let through so that setMode() can report it as already set. From on-demand,
    // a change is allowed in every state.
    if (sameText(current, newMode) || sameText(current, kModeOnDemand))
        return true;
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // The states in which an automatic deployment can be left: waiting, scheduled, finished or
    // failed, but not staging or installing.
    const QStringList leavesAutoDeploy{kRequestStatePending,       kRequestStateStageFailed,
                                       kRequestStateInstallFailed, kRequestStateInstalledPendingReboot,
                                       kRequestStateActivated,     kRequestStateActivateFailed,
                                       kRequestStateScheduled,     kRequestStateScheduleFailed};
    QStringList leavesAutoDeployReboot = leavesAutoDeploy;
    // With an installation that waits for its reboot, AutoDeploy may be left for OnDemand, but
    // AutoDeployReboot may not, since its reboot is still to come.
    leavesAutoDeployReboot.removeAll(kRequestStateInstalledPendingReboot);
    bool allowed = false;
    // Idle allows each change. AutoStage may go to either deploy mode in any state, but to
    // OnDemand only when nothing is being staged. The two deploy modes need both a known target
    // and a state from their list.
    if (sameText(status, kRequestStateIdle))
        allowed = true;
    else if (sameText(current, kModeAutoStage))
        allowed = sameText(newMode, kModeOnDemand) ? !sameText(status, kRequestStateStaging)
                                                   : isOneOf(newMode, {kModeAutoDeploy, kModeAutoDeployReboot});
    else if (sameText(current, kModeAutoDeploy))
        allowed = isOneOf(newMode, {kModeOnDemand, kModeAutoStage, kModeAutoDeployReboot}) &&
                  isOneOf(status, leavesAutoDeploy);
    else if (sameText(current, kModeAutoDeployReboot))
        allowed = isOneOf(newMode, {kModeOnDemand, kModeAutoStage, kModeAutoDeploy}) &&
                  isOneOf(status, leavesAutoDeployReboot);
    // A self-update of the agent may change the mode in any state.
    if (allowed || (selfUpdate && sameText(status, kRequestStateInstalling)))
        return true;
    printAndLog(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, status), true,
                true, 2, 0);
    return false;
}

// Keys other than the baseline pass unchecked, and so does the value that clears it. The URI must
// start with an http or https scheme and end in ".iso", so an image name followed by a query is
// refused.
bool CSetCommandExecutor::isValidBaselineUri(int keyIndex, const QString& value) const
{
    if (keyIndex != CCommand::kKeyBaselineUri || sameText(value, kUriBaselineNone))
        return true;
    return (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

bool CSetCommandExecutor::setMode(const QString& value, CZQToolsNS& page, QString& text)
{
    const QString current = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kMode);
    // Compared with the stored mode, as takesNothing() does, so the two agree on what counts as
    // already set.
    if (sameText(current, value)) {
        printAndLog(QStringLiteral("Mode already set to %1").arg(value), true, true, 0, 0);
        return false;
    }
    if (!page.setString(ZqOrvMembers::kMode, value)) {
        text += QStringLiteral("Failed to set Mode");
        return false;
    }
    text += QStringLiteral("Set Mode: %1\n").arg(value);
    const bool toAutomatic = value.contains(QLatin1String("auto"), Qt::CaseInsensitive);
    // Only a step between on-demand and automatic is audited and moves the global flag: OnDemand
    // to AutoStage sets 1, while AutoStage to AutoDeploy leaves it alone. writePages() reads the
    // flag for the service state.
    if (sameText(current, kModeOnDemand) && toAutomatic) {
        audit(QStringLiteral("ORV's mode of operation is changing from OnDemand to Automatic"));
        orvState().g_automaticMode = 1;
    } else if (current.contains(QLatin1String("auto"), Qt::CaseInsensitive) && sameText(value, kModeOnDemand)) {
        audit(QStringLiteral("ORV's mode of operation is changing from Automatic to OnDemand"));
        orvState().g_automaticMode = 0;
    }
    return true;
}

// The order carries the undo: Settings first, then the agent's page, then the single members, and
// the backup last. A failed page write ends the run, and a failure on the second page puts the
// first one back.
int CSetCommandExecutor::writePages(Run& run)
{
    CKOXInterface& kox = *m_koxInterface;
    // A page the handlers marked but left as it was counts as written
    // without a request.
    const bool settingsDiffer = run.settings.toJson() != run.settingsAtStart.toJson();
    const bool mainDiffers = run.main.toJson() != run.mainAtStart.toJson();
    if (run.settingsChanged) {
        // Sets run.result anew, so the code of a key refused earlier lasts only if no page is
        // marked as changed.
        run.result = settingsDiffer ? kox.setZQToolsSettingsNS(run.settings) : 0;
        if (run.result != 0) {
            // The cache keeps the page as it was; nothing else of the run
            // is written.
            printAndLog(QStringLiteral("Failed to write into ORV settings namespace"), true, true, 1, 0);
            return run.result;
        }
        // Only after the Settings page is written, so a pending request finds its new baseline
        // there. A failure here is logged and does not stop the run.
        if (run.baselineChanged) {
            if (kox.setString(kNsSettings, SettingsMembers::kRequestStatus, kRequestStatePending) != 0) {
                ORV_LOG_ERROR(QStringLiteral("Failed to set deploy state to pending"));
            } else {
                ORV_LOG_INFO(QStringLiteral("Install state set to pending"));
                run.result = 0;
            }
        }
    }
    if (run.mainChanged) {
        run.result = mainDiffers ? kox.setZQToolsNS(run.main) : 0;
        if (run.result != 0) {
            printAndLog(QStringLiteral("Failed to write into ORV namespace"), true, true, 1, 0);
            // The Settings page counts as written also when only the pending status went out,
            // since that status is a member of the same page.
            putBack(run, run.settingsChanged && (settingsDiffer || run.baselineChanged));
            return run.result;
        }
        // By now the agent's page names the new directory, so the stored path does not point to a
        // folder that is being deleted.
        if (run.stagingMoved && QFileInfo(run.oldStagingDirectory).exists())
            removeOldStagingDirectory(run.oldStagingDirectory);
    }
    // Best effort: a failure here does not change the result.
    if (run.modeGiven)
        bestEffort(kox.setString(kNsZqOrv, ZqOrvMembers::kServiceState,
                                 orvState().g_automaticMode ? QStringLiteral("Running") : QStringLiteral("Disabled")));
    if (run.baselineChanged) {
        // A new baseline set by this command makes the OS administrator the requestor; direct
        // deployment is turned off only once that is stored.
        if (kox.setString(kNsZqOrv, ZqOrvMembers::kOperationRequestor, kRequestorOsAdministrator) != 0) {
            ORV_LOG_ERROR(QStringLiteral("Unable to set operation requestor to OS Administrator"));
        } else {
            ORV_LOG_INFO(QStringLiteral("Set operation requestor to OS Administrator"));
            bestEffort(kox.setBool(kNsSettings, SettingsMembers::kDirectDeploy, false));
        }
    }
    // Runs last so that it sees the pages as this command left them. It is skipped after a
    // failure, and its own result is not passed on.
    if (run.result == 0 && m_backupExecutor)
        m_backupExecutor->run();
    return run.result;
}

// Does nothing when the Settings page was not touched, which saves a needless write.
void CSetCommandExecutor::putBack(const Run& run, bool settingsWritten)
{
    if (!settingsWritten)
        return;
    // Writes the whole page from the start of the run, which also takes back a status set to
    // pending. The outcome is only logged; the caller returns the error that led here.
    if (m_koxInterface->setZQToolsSettingsNS(run.settingsAtStart) == 0)
        ORV_LOG_INFO(QStringLiteral("The Settings page is back as it was before this command"));
    else
        ORV_LOG_ERROR(QStringLiteral("The Settings page could not be put back as it was before this command"));
}

// The new directory is already in force, so a failed removal is reported but leaves the command's
// result as it is. The exact reason goes to the log only.
void CSetCommandExecutor::removeOldStagingDirectory(const QString& directory)
{
    QString why;
    if (CGlobal::removeStagingDirectory(directory, &why)) {
        printAndLog(QStringLiteral("Previous staging directory %1 deleted").arg(directory), true, true, 0, 0);
        return;
    }
    ORV_LOG_ERROR(QStringLiteral("Previous staging directory %1 is not removed: %2").arg(directory, why));
    printAndLog(QStringLiteral("Failed to remove previous staging directory %1").arg(directory), true, true, 1, 0);
}
