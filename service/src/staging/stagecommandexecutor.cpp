/*
 * Runs the stage command: it decides whether a stage may start, clears what an earlier one left,
 * stages the image, the engine and the components in that order, and publishes the outcome in the
 * ORV settings. The Run object carries what has happened so far, and scope guards read it to undo
 * the work on a failure or an exception. Status messages of the stage go through setStageStatus,
 * which may turn a failure into a scheduled retry. The staging timer is process-wide and starts
 * just before the "Staging" state is published.
 */
#include "staging/stagecommandexecutor.h"

#include "commands/clearstagingdirectorycommandexecutor.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/scopeguard.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "staging/stagecommandexecutorrun.h"

#include <QDir>
#include <QFileInfo>

namespace {

// No additional message.
const QString kWaiting = QStringLiteral("Waiting");

QString engineDebugLogFolder()
{
    const QString logDir = QString::fromLatin1(FixedPaths::kLogDir);
    // canonicalPath() is empty for a folder that does not exist, so the configured path is then
    // used as it stands.
    const QString canonical = QDir(logDir).canonicalPath();
    return (canonical.isEmpty() ? logDir : canonical) + QStringLiteral("/dqm");
}

}  // namespace

CStageCommandExecutor::CStageCommandExecutor(bool serviceMode, bool silent, CKOXAdapter* adapter,
                                             CKOXInterface* koxInterface,
                                             QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging,
                                             CSecurityUtilitySharedPtr securityUtility, bool zephranMode,
                                             bool taskQueueMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter), m_clearStaging(std::move(clearStaging)),
      m_securityUtility(std::move(securityUtility)), m_zephranMode(zephranMode), m_taskQueueMode(taskQueueMode),
      m_hasFailedDependencies(false)
{}

CStageCommandExecutor::~CStageCommandExecutor() = default;

// Wildcard characters are refused on top of what isPlainFileName refuses, so an accepted name
// stands for one file even where it is read as a pattern.
bool CStageCommandExecutor::isAcceptedName(const QString& name, const QString& what)
{
    if (CGlobal::isPlainFileName(name) && !name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')) &&
        !name.contains(QLatin1Char('[')) && !name.contains(QLatin1Char(']')))
        return true;
    // A line break or a NUL would forge log lines: the name is shown quoted
    // and cut.
    QString shown = name.left(80);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    // The count is that of the whole name, so a reader can tell when the 80 characters shown are
    // only its beginning.
    ORV_LOG_WARN(QStringLiteral("The %1 name \"%2\" (%3 characters) is not one plain file name; it is skipped")
                     .arg(what, shown)
                     .arg(name.size()));
    return false;
}

// This means something only after runWorkflow has started the timer. publishCopyFailure uses it to
// tell a copy error from a stage that ran out of time.
qint64 CStageCommandExecutor::elapsedMs()
{
    return orvState().g_stagingTimer.elapsedMs();
}

bool CStageCommandExecutor::isCommandAllowed()
{
    // The task-queue mode only clears the staging directory, in every state.
    if (m_taskQueueMode)
        return true;
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString mode = m_koxInterface->getString(kNsSettings, SettingsMembers::kOperationMode);
    // The published operation mode and the mode this executor was made for must agree: with
    // m_zephranMode set only offline passes, without it anything but offline does. Acting on a
    // mismatch would stage for the wrong environment.
    if (m_zephranMode) {
        if (!sameText(mode, kOperationModeOffline)) {
            printAndLog(
                QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                true, true, 1, 0);
            return false;
        }
        ORV_LOG_INFO(QStringLiteral("Stage Command, Mode is recognised as Offline"));
    } else if (sameText(mode, kOperationModeOffline)) {
        printAndLog(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, 1, 0);
        return false;
    }
    // "Staging" is not in this list, so a request that another stage has in progress cannot be
    // staged a second time. Letter case is ignored.
    if (!QStringList{kRequestStatePending, kRequestStateStaged, kRequestStateScheduled}.contains(status,
                                                                                                 Qt::CaseInsensitive)) {
        printAndLog(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(status), true, true, 0, 0);
        return false;
    }
    if (CGlobal::isUpdateEngineServiceRunning()) {
        printAndLog(QStringLiteral("An instance of DQM is already running. Staging not allowed"), true, true, 0, 0);
        return false;
    }
    return true;
}

// The audit is flushed after the refusal has been handled, so messages from that step are
// included. The logger may be null, hence the test.
int CStageCommandExecutor::onRefused()
{
    const int result = refusedUnlessEngineRuns(kNotAllowed);
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
    return result;
}

int CStageCommandExecutor::execute()
{
    const int result = runStage();
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
    return result;
}

int CStageCommandExecutor::runStage()
{
    if (m_taskQueueMode) {
        // A failed clearing is only reported. This mode returns 1 either way, because no stage
        // took place.
        if (m_clearStaging->run() != 0)
            printAndLog(QStringLiteral("Failed to clear staging directory"), true, true, 1, 0);
        printAndLog(QStringLiteral("Vmo queued updates mode is enabled, staging operation is not required"), true, true,
                    0, 0);
        return 1;
    }
    if (!m_serviceMode && m_koxInterface->isScheduledDeployPending())
        printAndLog(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                                   "stage will start"),
                    true, true, 0, 0);
    // Inventory, additional messages and reboot options of an earlier run go first, so that
    // whatever is published from here on belongs to this stage alone.
    ORV_LOG_INFO(QStringLiteral("Clearing existing system inventory and deploy results in ORV namespace\n"));
    m_koxInterface->putSystemInventory();
    ORV_LOG_INFO(QStringLiteral("Clearing previous Additional Message ID's from ORV Settings \n"));
    m_koxInterface->clearAdditionalMessageIDs(false);
    m_koxInterface->resetRebootOptions();

    Run run;
    // Every way out, exceptions included, ends the stage as a failed stage
    // ends: once "Staging" is published a final state follows (a request
    // left "Staging" refuses every stage and a new baseline), and nothing
    // stays that a deploy could take for staged. The image goes back
    // before (runWorkflow).
    int result = 1;
    // run and result are declared before the guards because the guards hold references to them and
    // must be destroyed first. result starts at 1, so an exception counts as a failure; 0 and
    // kSuccess both keep the staged files.
    CScopeGuard cleared([this, &run, &result] {
        if (run.stagingUsed && result != 0 && result != MessageCode::kSuccess)
            clearAfterFailure();
    });
    // Guards are destroyed in reverse order, so after an exception the failed state is published
    // first and the directory is cleared second.
    CScopeGuard failed([this, &run] {
        if (run.stagingPublished)
            publishInterruptedStage();
    });
    result = runWorkflow(run);
    // This comes before collectLogs, so an error while gathering logs cannot replace the state
    // that the workflow has published.
    failed.dismiss();
    // Logs are gathered before a failed stage's directory is cleared, since gatherlogs is given
    // that directory.
    collectLogs(run);
    cleared.release();
    return result;
}

// The outcome is only logged; the stage keeps the result it failed with.
void CStageCommandExecutor::clearAfterFailure()
{
    if (m_clearStaging->run() == 0)
        ORV_LOG_INFO(QStringLiteral("Cleared the staging directory after the failed stage"));
    else
        ORV_LOG_ERROR(QStringLiteral("Could not clear the staging directory after stage failure\n"));
}

void CStageCommandExecutor::publishInterruptedStage()
{
    // The error itself goes on to the caller, which reports it.
    QString state = kRequestStateStageFailed;
    setStageStatus(state, QStringLiteral("Staging stopped on an error; Staging Failed"),
                   MessageCode::kUnknownDataInServerSettings, false, MessageCode::kNoAdditionalMessage, {});
}

// The steps up to the timer prepare and may refuse; from the publishing of "Staging" on, an
// exception leads to a final state through the guard in runStage. The return value is 0 or a code
// that runStage compares with kSuccess.
int CStageCommandExecutor::runWorkflow(Run& run)
{
    QString state = kRequestStateStageFailed;
    if (sameText(m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor), kRequestorTeramis)) {
        m_koxInterface->ensureLoaded(kNsZqServerSettings);
        if (m_koxInterface->validateBaselineSettings() != 0)
            return setStageStatus(state,
                                  QStringLiteral("ORV could not understand request received from ZQ Teramis. Staging "
                                                 "failed"),
                                  MessageCode::kUnknownDataInServerSettings, false, MessageCode::kNoAdditionalMessage,
                                  {});
    }
    // The folder is checked before it is cleared, so a folder that is refused is not emptied.
    const int refused = checkStagingFolder(m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory));
    if (refused != 0)
        return refused;
    if (m_clearStaging->run() != 0)
        return setStageStatus(state, QStringLiteral("Could not clear the staging directory. Staging failed"),
                              MessageCode::kClearStagingFailed, false, MessageCode::kNoAdditionalMessage, {});

    const QString debugLogs = engineDebugLogFolder();
    ORV_LOG_INFO(QStringLiteral("DQM debugLogDir is %1").arg(debugLogs));
    // Debug logs of an earlier engine run would otherwise mix with those of this one. Failing to
    // remove them, or the engine's temporary folder below, does not stop the stage.
    if (QFileInfo(debugLogs).isDir()) {
        ORV_LOG_INFO(QStringLiteral("Removing DQM debugLogDir before the update"));
        if (CGlobal::removeDirectoryRecursively(debugLogs))
            ORV_LOG_INFO(QStringLiteral("Successfully removed DQM debug log dir folder"));
        else
            ORV_LOG_WARN(QStringLiteral("Failed to remove DQM debug log dir folder"));
    }
    if (!CGlobal::removeUpdateEngineTempDir(m_serviceMode))
        ORV_LOG_INFO(QStringLiteral("Failed to remove ZQDQM directory."));

    orvState().g_stagingTimer.start();
    run.startTime = QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
    // Set before the call, not after it: if publishing throws halfway, the state may already have
    // been written, and the guard in runStage must still replace it with a failure.
    run.stagingPublished = true;
    const int published =
        setStateAndMessage(kRequestStateStaging, MessageCode::kSuccess, {MessageCode::kSuccess}, false, {}, QString());
    // Someone else changed the request in the meantime. The code is returned without publishing a
    // failed state, which would overwrite the newer request.
    if (published == MessageCode::kStateChangedInServerSettings) {
        printAndLog(QStringLiteral("Operation request was changed unexpectedly while processing previous request. "
                                   "stage failed"),
                    true, true, 0, 0);
        return published;
    }
    if (published != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to update OS Settings name space"));
        return published;
    }
    printAndLog(QStringLiteral("Staging in progress..."), true, true, 0, 0);
    // Any way out, exceptions included, is a failure until a phase says
    // otherwise.
    int result = 1;
    // run.dqm is dropped whether or not an image was mounted, and only after releaseImage has
    // finished.
    CScopeGuard imageBack([this, &run, &result] {
        if (run.imageMounted)
            releaseImage(run, result);
        run.dqm.reset();
    });
    result = stageImage(run);
    // Only 0 lets the next phase start. Any other result skips the remaining phases and becomes
    // the result of the workflow.
    if (result == 0)
        result = stageEngine(run);
    if (result == 0)
        result = stageTheComponents(run);
    imageBack.release();
    return result;
}

// Runs after successful and failed stages alike, but gathers nothing unless the settings ask for
// logs to be saved.
void CStageCommandExecutor::collectLogs(const Run& run)
{
    const QString stagingDirectory = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    if (!m_koxInterface->getBool(kNsSettings, SettingsMembers::kSaveLogs))
        return;
    QString archive;
    CZQDQMAdapter::gatherlogs(QStringLiteral("Stage"), run.stagedScript, true, stagingDirectory, archive, false,
                              !run.stagedScript || run.debranded);
}

// The elapsed time decides what a failed copy is reported as: up to and including kBudgetMs it is
// a copy error with message, beyond that a timeout with timeOutMessage.
int CStageCommandExecutor::publishCopyFailure(const QString& message, const QString& timeOutMessage)
{
    QString state = kRequestStateStageFailed;
    const qint64 elapsed = elapsedMs();
    if (elapsed <= kBudgetMs)
        return setStageStatus(state, message, MessageCode::kFileCopyError, false, MessageCode::kNoAdditionalMessage,
                              {});
    // Integer division drops the part of a minute: 7,530,000 ms is logged as 125 minutes.
    ORV_LOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                      .arg(elapsed / 60000));
    return setStageStatus(state, timeOutMessage, MessageCode::kStagingTimeOutOccurred, false,
                          MessageCode::kNoAdditionalMessage, {});
}

// Publishes an outcome and returns code once that worked, or the publishing error otherwise, so a
// caller can pass the result straight on as its own. state is changed in place when a waiting
// schedule takes over. codes and arguments run in parallel: each code appended needs its own entry
// in arguments, even an empty one.
int CStageCommandExecutor::setStageStatus(QString& state, const QString& message, int code, bool activated,
                                          int additionalCode, const QStringList& additionalArguments,
                                          const QString& engineMessage)
{
    QList<int> codes;
    QList<QStringList> arguments;
    // With a scheduled deploy still "Waiting", any state but Activated is published as Scheduled,
    // so the schedule stays alive. For example, a failed stage with the retry option adds
    // kRetryStageAtScheduleTime and then becomes Scheduled.
    if (m_koxInterface->isScheduledDeployPending() && state != kRequestStateActivated &&
        sameText(m_koxInterface->getScheduleStatusText(), kWaiting)) {
        if (sameText(m_koxInterface->getScheduleOption(), kScheduleOptionStageImmediatelyAndRetryAtDeployTime) &&
            sameText(state, kRequestStateStageFailed)) {
            codes.append(MessageCode::kRetryStageAtScheduleTime);
            arguments.append(QStringList());
        }
        state = kRequestStateScheduled;
    }
    // This tests state after the step above may have changed it, so the component names are added
    // only when the failure itself is published.
    if (m_hasFailedDependencies && sameText(state, kRequestStateStageFailed)) {
        QString names;
        for (const HSharedPtr& component : m_failedDependencyComponents) {
            bool ok = false;
            // Each name is preceded by a comma, so a.rpm and b.rpm give ",a.rpm,b.rpm". A null
            // component adds just its comma.
            names +=
                QLatin1Char(',') +
                (component ? component->getStringValue(SystemInventoryMembers::kComponentFileName, ok) : QString());
        }
        codes.append(MessageCode::kFailedDependencyComponent);
        arguments.append(QStringList{names});
    }
    if (additionalCode != MessageCode::kNoAdditionalMessage) {
        codes.append(additionalCode);
        arguments.append(additionalArguments);
    }
    const int published = setStateAndMessage(state, code, codes, activated, arguments, engineMessage);
    if (published != 0)
        return published;
    // The message is reported only once the state is published, so the log does not announce an
    // outcome that the settings do not show.
    printAndLog(message, false, true, 0, 0);
    return code;
}
