/*
 * Works out whether a reset that updates need has already happened, and otherwise decides whether
 * to ask for one. Two notes carry this from run to run: the boot time written to the controller,
 * which isRequestedRebootPerformed compares with the current boot, and the boot marked in the
 * run's record, which askedInThisBoot checks. handleRequest passes its gates in order (handled in
 * this run, asked in this boot, boot time noted, reboot allowed, requestor and state) before
 * askForReboot runs the reboot executor. The outcome code travels in the run's updateModeCode.
 */
#include "deploy/queuedserverreset.h"

#include "deploy/boottime.h"
#include "deploy/queuedrunstate.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "waits/stopwaits.h"

#include <utility>

namespace {

// The management product's older name, which a reset waits for too.
const QString kRequestorZynTeramis = QStringLiteral("ZYN Teramis");

}  // namespace

CQueuedServerReset::CQueuedServerReset(CCommandExecutor& command, CKOXInterface* koxInterface, CQueuedRunState& run,
                                       CCommandExecutorSharedPtr rebootExecutor, bool rebootAllowed)
    : m_command(command), m_interface(koxInterface), m_run(run), m_rebootExecutor(std::move(rebootExecutor)),
      m_rebootAllowed(rebootAllowed), m_resetOutcomeCode(MessageCode::kQueuedUpdateRebootRequired)
{}

void CQueuedServerReset::say(const QString& text, int severity)
{
    m_command.printAndLog(text, true, true, severity, 0);
}

// Counts as this run's one request: a later handleRequest returns at its first check and only
// repeats the given code.
void CQueuedServerReset::takeControllerReset(int code)
{
    m_resetRequested = true;
    m_resetOutcomeCode = code;
}

// Answers true only when the current boot is later than every time there is to compare with: the
// noted boot, the latest completion, or both. Whatever cannot be established counts as not
// performed, so the reboot need is kept rather than dropped.
bool CQueuedServerReset::isRequestedRebootPerformed(const QDateTime& latestCompletion)
{
    QDateTime boot;
    const bool read = BootTime::current(boot);
    // What this run installed cannot have been booted into yet.
    if (m_run.rebootNeedThisRun) {
        ORV_LOG_INFO(QStringLiteral("The reboot that this run's updates need is not yet performed"));
        return false;
    }
    if (!read) {
        ORV_LOG_INFO(QStringLiteral("The server's boot time cannot be read: the requested reboot counts as not yet "
                                    "performed"));
        return false;
    }
    const QString asked = lastBootUptime();
    const bool askedBefore = BootTime::parse(asked).isValid();
    // With neither a noted boot nor a completion time there is nothing to measure the current boot
    // against.
    if (!askedBefore && !latestCompletion.isValid()) {
        ORV_LOG_INFO(QStringLiteral("Last compoent update time is not set, reboot is not yet performed"));
        return false;
    }
    if (askedBefore && !BootTime::isLaterBoot(asked, boot))
        return false;
    // The boot must come at least one full second after the completion: both at 12:00:00 gives 0
    // and fails, a boot at 12:00:01 gives 1 and passes.
    if (latestCompletion.isValid() && latestCompletion.secsTo(boot) < 1)
        return false;
    ORV_LOG_INFO(QStringLiteral("Requested reboot is already performed"));
    ORV_LOG_INFO(QStringLiteral("Last Component Update Time : %1").arg(BootTime::text(latestCompletion)));
    ORV_LOG_INFO(QStringLiteral("Actual last boot time   : %1").arg(BootTime::text(boot)));
    return true;
}

QString CQueuedServerReset::lastBootUptime()
{
    return m_interface->hasField(kNsZqOrv, ZqOrvMembers::kLastBootUptime)
               ? m_interface->getString(kNsZqOrv, ZqOrvMembers::kLastBootUptime)
               : QString();
}

// Reports two results: the return value tells whether the boot time was read, written is the code
// of the controller write. The write is tried in either case, so a caller must check the return
// value before relying on written.
bool CQueuedServerReset::writeLastBootUptime(QDateTime& boot, int& written)
{
    const bool read = BootTime::current(boot);
    written = m_interface->setString(kNsZqOrv, ZqOrvMembers::kLastBootUptime, BootTime::text(boot));
    return read;
}

// Marks the boot in the record, saves it, and only then runs the reboot executor. On success the
// mark stays, so askedInThisBoot holds back further requests until a later boot is seen; on
// failure the earlier mark is put back.
void CQueuedServerReset::askForReboot()
{
    if (isStopRequested()) {
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the server is not reset now"));
        return;
    }
    setUpdateMode(MessageCode::kQueuedUpdateRebootRequired);
    // Marked before the command: a kill after it must not ask again in this
    // boot. A mark that cannot be kept asks nothing.
    const QString earlier = m_run.record.rebootAskedBoot;
    QDateTime boot;
    BootTime::current(boot);
    m_run.record.rebootAskedBoot = BootTime::text(boot);
    if (!m_run.saveRecord()) {
        m_run.record.rebootAskedBoot = earlier;
        say(QStringLiteral("Reset server request is not processed by ORV as the walk's record cannot be saved (%1)")
                .arg(m_run.recordErrorText()),
            1);
        // A full disk replaces the reboot code published above; any other save error leaves that
        // code standing.
        if (m_run.recordErrorCode() == MessageCode::kInsufficientDiskSpace)
            setUpdateMode(MessageCode::kInsufficientDiskSpace);
        return;
    }
    const int rebooted = m_rebootExecutor->run();
    if (rebooted == MessageCode::kSuccess)
        return;
    // Not asked after all: the next cycle asks again.
    m_run.record.rebootAskedBoot = earlier;
    // Saved directly instead of through saveRecord, so a failure here does not set recordError.
    m_run.record.save();
    // The reboot executor published why it failed; the next cycle asks again.
    m_run.walkFailed = true;
    // The executor's reason is read back from the message it published. Only the maintenance mode
    // case changes the run's code; otherwise the reboot-required code set above remains.
    const QString published = m_interface->getString(kNsSettings, SettingsMembers::kMessageId);
    if (published == messageIdForCode(MessageCode::kSystemNotInMaintenanceMode))
        m_run.updateModeCode = MessageCode::kSystemNotInMaintenanceMode;
}

// The run keeps the code even when the write to the controller fails.
void CQueuedServerReset::setUpdateMode(int code)
{
    m_run.updateModeCode = code;
    bestEffort(m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(code)));
}

// Compares the marked boot with the current one. When the boot time cannot be read the mark still
// counts, so the server is not asked twice on a guess.
bool CQueuedServerReset::askedInThisBoot()
{
    if (m_run.record.rebootAskedBoot.isEmpty())
        return false;
    QDateTime boot;
    if (BootTime::current(boot) && BootTime::isLaterBoot(m_run.record.rebootAskedBoot, boot)) {
        // That request was honoured: it is history.
        m_run.record.rebootAskedBoot.clear();
        m_run.record.save();
        return false;
    }
    return true;
}

void CQueuedServerReset::handleRequest()
{
    // One request per run, and none while the one of this boot is pending.
    if (m_resetRequested) {
        ORV_LOG_INFO(QStringLiteral("The reset server request of this run is handled already"));
        m_run.updateModeCode = m_resetOutcomeCode;
        return;
    }
    m_resetRequested = true;
    // Set before the gates, so that after an early return a second request in this run repeats the
    // reboot-required code.
    m_resetOutcomeCode = MessageCode::kQueuedUpdateRebootRequired;
    if (askedInThisBoot()) {
        say(QStringLiteral("A reboot was requested already in this boot of the server; ORV waits for it"));
        setUpdateMode(m_resetOutcomeCode);
        return;
    }
    QDateTime boot;
    int written = 0;
    // The boot is noted before the permission check below, so even a run that may not reboot
    // leaves a time by which a later run can recognise a reboot done by hand.
    if (!writeLastBootUptime(boot, written)) {
        say(QStringLiteral("Reset server request is not processed by ORV as server uptime is empty or cannot be read"));
        // The reboot is still needed.
        m_run.updateModeCode = m_resetOutcomeCode;
        return;
    }
    if (written != 0) {
        // A later run would compare the boot with an older time and take a
        // reset that never came as done.
        say(QStringLiteral("Reset server request is not processed by ORV as the server's boot time cannot be written "
                           "to the controller (%1)")
                .arg(written),
            1);
        m_run.updateModeCode = m_resetOutcomeCode;
        return;
    }
    if (!m_rebootAllowed) {
        setUpdateMode(MessageCode::kQueuedUpdateRebootRequired);
        say(QStringLiteral("Reset server request is not processed by ORV"));
        say(QStringLiteral("Set the orv service mode to autodeployreboot using command orv -set mode=autodeployreboot "
                           "or issue orv -deployreboot ondemand command"));
        return;
    }
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    // Any other requestor gets the reset at once; for these three the request status must first be
    // installed-pending-reboot.
    if (!sameText(requestor, kRequestorZynTeramis) && !sameText(requestor, kRequestorTeramis) &&
        !sameText(requestor, kRequestorSondrel)) {
        say(QStringLiteral("Processing reset server request"));
        askForReboot();
        m_resetOutcomeCode = m_run.updateModeCode;
        return;
    }
    QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    if (!sameText(status, kRequestStateInstalledPendingReboot)) {
        say(QStringLiteral("Current state is %1, ORV will Wait for 30 seconds for the state to be moved to "
                           "InstalledPendingReboot by Teramis.")
                .arg(status),
            1);
        sleepUnlessStopped(int(kStateWaitMs));
        // The namespaces are reloaded before the status is read again, so that the second check
        // sees what changed during the wait. There is one such wait, not a loop.
        m_interface->reloadNamespaces(true, true, true, true);
        m_interface->syncValuesFromTR(true);
        status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    }
    if (sameText(status, kRequestStateInstalledPendingReboot)) {
        say(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
                .arg(requestor, status));
        askForReboot();
        // Taken from the run because askForReboot may have replaced the code, for instance with
        // the one for a full disk or for missing maintenance mode.
        m_resetOutcomeCode = m_run.updateModeCode;
        return;
    }
    say(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
            .arg(requestor, status));
    say(QStringLiteral("Manually reboot the server or set the orv service mode to autodeployreboot using command orv "
                       "-set mode=autodeployreboot or issue orv -deployreboot ondemand command once the state is "
                       "changed to InstalledPendingReboot by Teramis"));
    // The status is passed back as it was read; what this call adds is the message code for the
    // refusal.
    m_command.setStateAndMessage(status, MessageCode::kRebootCouldNotBeHonored, {}, false, {}, QString());
    // The end of the walk keeps this code.
    m_run.updateModeCode = MessageCode::kRebootCouldNotBeHonored;
    m_resetOutcomeCode = m_run.updateModeCode;
}
