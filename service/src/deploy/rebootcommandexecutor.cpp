/*
 * Decides whether a reboot is due and permitted, then has esxcli carry it out and reports how it
 * went. isCommandAllowed checks the request status and the boot time, and execute checks the
 * reboot options and the operator's answer. From there control goes through requestReboot and
 * rebootSystem to runEsxcli, which both runs the reboot and, if that fails, queries the
 * maintenance mode. m_trackRequestStatus is shared between the first two: while it is set, the
 * request status is checked beforehand and moved to Activating or ActivateFailed.
 */
#include "deploy/rebootcommandexecutor.h"

#include "deploy/boottime.h"
#include "orv/auditsink.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/processstate.h"
#include "orv/recordtext.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QDir>

#include <unistd.h>

namespace {

const QString kEsxcli = QStringLiteral("esxcli");
const QString kRebootLog = QStringLiteral("orvsystemreboot.log");
const QString kMaintenanceLog = QStringLiteral("orvmaintenancemode.log");
// esxcli answers at once; a hung one must not hold the service for ever.
constexpr qint64 kEsxcliLimitMs = 300000;

}  // namespace

// The interface is kept as a plain pointer and is not freed here, so it must outlive the executor.
// Tracking starts switched on and is set anew by isCommandAllowed and execute.
CRebootCommandExecutor::CRebootCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                               bool confirmReboot, bool queuedUpdateMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface), m_confirmReboot(confirmReboot),
      m_queuedUpdateMode(queuedUpdateMode), m_trackRequestStatus(true)
{}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

// A queued run for the operating system's administrator passes without any check and switches
// tracking off. Otherwise two things must hold: an update is installed and pending its reboot, and
// the host has not booted since the recorded boot time.
bool CRebootCommandExecutor::isCommandAllowed()
{
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    if (sameText(requestor, kRequestorOsAdministrator) && m_queuedUpdateMode) {
        m_trackRequestStatus = false;
        return true;
    }
    if (!m_trackRequestStatus)
        return true;
    const QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString recorded = m_interface->getString(kNsZqOrv, ZqOrvMembers::kLastBootUptime);
    if (!sameText(status, kRequestStateInstalledPendingReboot)) {
        printAndLog(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(status), true,
                    true, 0, 0);
        return false;
    }
    // A boot time that cannot be read, recorded or now, is no reboot seen.
    QDateTime boot;
    BootTime::current(boot);
    // With a recorded boot of 08:00 and a current one of 09:00 the reboot has already happened, so
    // another is refused and the user is pointed to the verify step.
    if (BootTime::isLaterBoot(recorded, boot)) {
        printAndLog(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true, true,
                    0, int(LogDestination::Service));
        return false;
    }
    return true;
}

// Reads up to the line feed even beyond the limit, so the tail of a long line is not taken as the
// answer to a later question. A line of 5000 bytes gives its first 4096; a stream already at its
// end gives an empty line, which confirmed takes as a no.
QByteArray CRebootCommandExecutor::readAnswerLine(std::FILE* stream)
{
    QByteArray line;
    for (;;) {
        // Kept as int, because EOF could not be told from a valid byte once narrowed to char.
        const int c = std::getc(stream);
        if (c == EOF || c == '\n')
            break;
        if (line.size() < kAnswerLimit)
            line.append(char(c));
    }
    return line;
}

bool CRebootCommandExecutor::confirmed()
{
    printAndLog(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), false,
                false, 0, 0);
    // The prompt does not end in a line feed, so without the flush it could stay in the buffer
    // while the program already waits for input.
    std::fflush(stdout);
    const QString answer = QString::fromUtf8(readAnswerLine(stdin));
    // A terminal shows the answer and its line end; an answer from a pipe
    // shows nothing, and what follows starts a line of its own.
    if (!m_silent && ::isatty(STDIN_FILENO) == 0)
        CGlobal::printOnConsole(QString(), true);
    // The word may stand anywhere and in any case, so "Yes, go" is accepted, while "y" and an
    // empty answer are not.
    return answer.contains(QLatin1String("yes"), Qt::CaseInsensitive);
}

// The checks run from the least to the most lasting effect: options, then the operator, then the
// request status, then the reboot. A refusal or a declined prompt therefore leaves the request
// status as it was.
int CRebootCommandExecutor::execute()
{
    // Comes first so that the options below are read from the reloaded namespaces.
    m_interface->reloadNamespaces(true, false, false, true);
    const HSharedPtr options = m_interface->getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
    // Replaces whatever isCommandAllowed left: a queued run does not touch the request status, any
    // other run does.
    m_trackRequestStatus = !m_queuedUpdateMode;
    // Without the options nothing says a reboot may be made.
    if (!options)
        ORV_LOG_ERROR(QStringLiteral("The settings hold no %1").arg(SettingsMembers::kRebootOptions));
    const QString action = recordText(options, SettingsMembers::kAction);
    const bool mayReboot = options && (action == kRebootActionAlways || action == kRebootActionIfNeeded ||
                                       action == kRebootActionYes || action == kRebootActionNo);
    if (!mayReboot) {
        printAndLog(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"), true,
                    true, 1, 0);
        return 1;
    }
    // The question is skipped in service mode, where the answer could not come from an operator at
    // the console.
    if (m_confirmReboot && !m_serviceMode && !confirmed()) {
        printAndLog(QStringLiteral("Activate aborted"), true, true, 1, 0);
        return 1;
    }
    if (m_trackRequestStatus) {
        // Set before the reboot is requested, because afterwards the host may go down before it
        // could be written. If the status cannot be set, no reboot is made and that code is
        // returned.
        const int set = setStateAndMessage(kRequestStateActivating, MessageCode::kSuccess, {}, false, {}, QString());
        if (set != 0)
            return set;
    }
    bool ok = false;
    const qlonglong delay = options->getLongLongValue(SettingsMembers::kDelaySeconds, ok);
    if (CLogger* logger = orvState().g_logger) {
        logger->auditEvent(QStringLiteral("ORV is requesting system reboot"), 0, QString(), false, AuditTarget::kAll);
        // Flushed at once, as a buffered audit entry could be lost when the host goes down a few
        // seconds later.
        logger->flushAudit();
    }
    if (requestReboot(recordText(options, SettingsMembers::kRebootMessage), int(delay))) {
        printAndLog(QStringLiteral("System is going to be rebooted in %1 seconds").arg(kRebootDelaySeconds), true, true,
                    0, 0);
        return MessageCode::kSuccess;
    }
    if (m_trackRequestStatus) {
        // Takes back the Activating state set above. If this update fails too, its code is
        // returned in place of kRebootError.
        const int set =
            setStateAndMessage(kRequestStateActivateFailed, MessageCode::kRebootError, {}, false, {}, QString());
        if (set != 0)
            return set;
    }
    printAndLog(QStringLiteral("Reboot Failed"), true, true, 1, 0);
    return MessageCode::kRebootError;
}

// The granular status is updated first, while the service is certain to be still running.
bool CRebootCommandExecutor::requestReboot(const QString& message, int delay)
{
    Q_UNUSED(delay);
    updateGranularStatus(MessageCode::kRebootingSystem, QString(), false);
    return rebootSystem(message, kRebootDelaySeconds);
}

// True needs a run that started, ended within the limit, exited normally and gave status 0. The
// output is filled on failure as well, since rebootSystem logs it and searches it. `line` receives
// the command as text for the log; the program itself gets the separate words.
bool CRebootCommandExecutor::runEsxcli(const QStringList& words, const QString& fileName, QString& output,
                                       QString& line)
{
    const QString staging = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    // A point in time on the monotonic clock, so changes to the system time do not shift it. At
    // 1000 ms the deadline is 301000. The branch without a file passes the plain duration instead.
    const qint64 deadline = CClock::current()->monotonicMs() + kEsxcliLimitMs;
    QString why;
    if (CGlobal::checkStagingDirectory(staging, false, &why)) {
        const QString path = QDir(staging).absoluteFilePath(fileName);
        line = CGlobal::programLine(kEsxcli, words, path, OutputFileMode::Replace);
        ORV_LOG_INFO(QStringLiteral("Running the command (%1)").arg(line));
        const ProgramRun run =
            CGlobal::runProgramToFile(QString(), kEsxcli, words, path, OutputFileMode::Replace, deadline);
        // Cleared before reading, because rebootSystem uses one variable for both of its runs, and
        // text of the first must not pass for output of the second.
        output.clear();
        CGlobal::readFileText(output, path);
        return run.started && !run.timedOut && run.exitedNormally && run.exitStatus == 0;
    }
    ORV_LOG_WARN(QStringLiteral("The staging directory %1 is refused (%2): the output of esxcli goes to the log only")
                     .arg(staging, why));
    line = (QStringList{kEsxcli} + words).join(QLatin1Char(' '));
    ORV_LOG_INFO(QStringLiteral("Running the command (%1)").arg(line));
    QByteArray out;
    QByteArray err;
    const ProgramRun run =
        CGlobal::runProgramForOutput(QString(), kEsxcli, words, QString(), out, err, int(kEsxcliLimitMs));
    output = QString::fromUtf8(out);
    // The error output is added after a line feed, so that both streams end up in the one text the
    // caller looks at.
    if (!err.isEmpty())
        output += QLatin1Char('\n') + QString::fromUtf8(err);
    return run.started && !run.timedOut && run.exitedNormally && run.exitStatus == 0;
}

// Returns true once esxcli has accepted the request; the host goes down after the delay. On
// failure the maintenance mode is queried to explain it, and the result stays false whatever that
// query finds.
bool CRebootCommandExecutor::rebootSystem(const QString& message, int delaySeconds)
{
    // A delay of 10 with the message "Update done" gives system shutdown reboot -d 10 -r and then
    // the message as one single word, spaces included.
    QStringList words{QStringLiteral("system"), QStringLiteral("shutdown"), QStringLiteral("reboot"),
                      QStringLiteral("-d"), QString::number(delaySeconds)};
    // The runner drops an empty word: without a message there is no reason.
    if (!message.isEmpty())
        words << QStringLiteral("-r") << message;
    QString output;
    QString line;
    ORV_LOG_INFO(QStringLiteral("Rebooting the system using command (%1)")
                     .arg((QStringList{kEsxcli} + words).join(QLatin1Char(' '))));
    if (runEsxcli(words, kRebootLog, output, line))
        return true;
    ORV_LOG_ERROR(QStringLiteral("Rebooting the system using command (%1) failed").arg(line));
    ORV_LOG_INFO(QStringLiteral("Console log content for the command is : [%1]").arg(output));

    const QStringList query{QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
    // Its success is not checked: if the query fails, its output is searched all the same, and
    // without "Disabled" in it the message id stays as it is.
    runEsxcli(query, kMaintenanceLog, output, line);
    ORV_LOG_INFO(QStringLiteral("Console log content for the command (%1) is : %2").arg(line, output));
    // ESXi reboots this way only in maintenance mode.
    if (output.contains(QLatin1String("Disabled"), Qt::CaseInsensitive)) {
        bestEffort(m_interface->setString(kNsSettings, SettingsMembers::kMessageId,
                                          messageIdForCode(MessageCode::kSystemNotInMaintenanceMode)));
        // A failed sync is logged and nothing more, as the reboot has already failed and that is
        // what the caller must hear.
        if (m_interface->syncStateWithTR(false, false) != 0)
            ORV_LOG_ERROR(QStringLiteral("Failed to patch Maintenance mode information to TR"));
    }
    return false;
}
