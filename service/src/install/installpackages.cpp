// The three installers: a software depot through the host's package tool, a
// firmware component through the tool and then its own script, a .vmexe
// package as a program. Each turns what happened into a raw code and an
// update message identifier; a command that did not run to its end (not
// started, stopped at the deadline, ended by a signal) gives no outcome.
#include "install/install.h"

#include "install/esxclioutputparser.h"
#include "orv/fixedpaths.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/installconstants.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/resultmessageconstants.h"

#include <QDir>
#include <QFile>

namespace {

// The console log is read from its start up to this size.
constexpr qint64 kConsoleLogReadLimit = 1024 * 1024;
const QString kNoSignatureCheck = QStringLiteral("--no-sig-check");
const QString kEsxcli = QStringLiteral("esxcli");

// The words of one of our own command constants (no outside text in them).
QStringList wordsOf(const QString& line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The package tool's installation sub-command on this host's version.
QStringList installWords(int majorVersion)
{
    if (majorVersion < 7)
        return {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("install")};
    return {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("apply")};
}

QString consoleLogOf(const QString& bundleName)
{
    return orvState().g_logDir.absoluteFilePath(QString(bundleName).remove(QStringLiteral("zip")) +
                                                QStringLiteral("log"));
}

// The folder and the component name that the package tool gives a firmware
// component on the host.
QString firmwareStem(const QString& bundleName)
{
    return QString(bundleName).remove(QStringLiteral("_VMw.zip"));
}

// The controller may turn the tool's signature check off; each time it does
// goes to the audit trail with the bundle's name.
void warnOfSkippedSignatureCheck(const QString& bundleName)
{
    ORV_LOG_WARN(QStringLiteral("The controller's parameter %1 turns off the signature check of the package tool for "
                                "the bundle %2")
                     .arg(kNoSignatureCheck, bundleName));
}

// A command that did not run to its end leaves the outcome no installer can
// use, and none that asks for another attempt.
int noOutcome(int& rawCode, QString& resultText)
{
    rawCode = CEsxcliOutputParser::kUndecided;
    resultText = kMsgIdUpdateFailed;
    return MessageCode::kNoInstallOutcome;
}

void logBundle(const CInstall::Attempt& attempt)
{
    ORV_LOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2")
                     .arg(attempt.bundleName, attempt.bundleFolder));
}

void logAttempt(const CInstall::Attempt& attempt)
{
    ORV_LOG_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                     .arg(attempt.bundleName, attempt.bundleFolder, attempt.parameters.join(QLatin1Char(' '))));
    logBundle(attempt);
}

// The package's own arguments: its silent and forced defaults, or what the
// controller passed.
QStringList packageArguments(const QStringList& parameters)
{
    if (parameters.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Setting the default fw component parameters ") + kComponentSilentForceOptions +
                     QLatin1Char(' '));
        return wordsOf(kComponentSilentForceOptions);
    }
    ORV_LOG_INFO(QStringLiteral("Setting the fw component parameters %1 ").arg(parameters.join(QLatin1Char(' '))));
    return parameters;
}

}  // namespace

bool CInstall::runCommand(const QString& workingDirectory, const QString& program, const QStringList& words,
                          const QString& outputPath, OutputFileMode mode, qint64 deadlineMs, ProgramRun& run)
{
    run = CGlobal::runProgramToFile(workingDirectory, program, words, outputPath, mode, deadlineMs);
    const QString line = CGlobal::programLine(program, words, outputPath, mode);
    if (run.timedOut && run.started)
        ORV_LOG_ERROR(QStringLiteral("The installation's time limit ran out while (%1) ran; it was stopped with its "
                                     "descendants")
                          .arg(line));
    else if (run.timedOut)
        ORV_LOG_ERROR(QStringLiteral("The installation's time limit ran out before (%1) could start").arg(line));
    else if (!run.started)
        ORV_LOG_ERROR(QStringLiteral("The command (%1) could not be started").arg(line));
    else if (!run.exitedNormally)
        ORV_LOG_ERROR(QStringLiteral("The command (%1) was ended by signal %2").arg(line).arg(run.exitStatus));
    return run.started && !run.timedOut && run.exitedNormally;
}

// Only the start of a long console log is read: the parser needs its head.
int CInstall::readConsoleOutcome(const QString& consoleLogPath, int& rawCode, QString& resultText)
{
    QFile file(consoleLogPath);
    if (!file.open(QIODevice::ReadOnly)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLogPath));
        return MessageCode::kNoInstallOutcome;
    }
    const QByteArray head = file.read(kConsoleLogReadLimit);
    file.close();
    m_parser->reset();
    int code = rawCode;
    QString text = resultText;
    if (m_parser->parse(QString::fromUtf8(head.constData(), head.size()), CEsxcliOutputParser::kSoftwareOutput) != 0 ||
        m_parser->getResult(code, text) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Processing esxcli console output failed"));
        return MessageCode::kNoInstallOutcome;
    }
    rawCode = code;
    resultText = text;
    return code == CEsxcliOutputParser::kUndecided ? MessageCode::kNoInstallOutcome : 0;
}

int CInstall::deploySoftwareBundle(const Attempt& attempt, int& rawCode, QString& resultText)
{
    logAttempt(attempt);
    QStringList words = installWords(CGlobal::hostMajorVersion());
    if (!attempt.parameters.isEmpty()) {
        words << attempt.parameters;
        ORV_LOG_INFO(QStringLiteral("Setting the passed parameters %1").arg(attempt.parameters.join(QLatin1Char(' '))));
        if (attempt.parameters.contains(kNoSignatureCheck))
            warnOfSkippedSignatureCheck(attempt.bundleName);
    }
    return installWithTool(attempt, words, QStringLiteral("Deploying software component (%1) using command (%2)"),
                           rawCode, resultText);
}

int CInstall::deployVMwFirmwareComponent(const Attempt& attempt, int& rawCode, QString& resultText)
{
    logAttempt(attempt);
    if (configureComponentLog() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to configure component log"));
        return MessageCode::kNoInstallOutcome;
    }
    // Below version 7 the tool takes none of the parameters; from 7 on only
    // the signature switch, which the package's own script then lacks.
    const int major = CGlobal::hostMajorVersion();
    QStringList parameters = attempt.parameters;
    QStringList words = installWords(major);
    if (major >= 7 && parameters.contains(kNoSignatureCheck)) {
        words << kNoSignatureCheck;
        parameters.removeAll(kNoSignatureCheck);
        ORV_LOG_INFO(QStringLiteral("Setting the passed parameters ") + kNoSignatureCheck);
        warnOfSkippedSignatureCheck(attempt.bundleName);
    }
    int result = installWithTool(attempt, words, QStringLiteral("Deploying component (%1) using command (%2)"), rawCode,
                                 resultText);
    const QString consoleLog = consoleLogOf(attempt.bundleName);
    // Only an outcome of the tool's that is not undecided lets the script run.
    if (result == 0)
        result = runExecuteComponent(attempt, parameters, consoleLog, rawCode, resultText);
    uninstallComponent(attempt.bundleName, consoleLog, attempt.deadlineMs);
    return result;
}

// The package tool installs the bundle; its exit status says nothing, its
// console output decides: 0 with the outcome, or no outcome.
int CInstall::installWithTool(const Attempt& attempt, QStringList words, const QString& logFormat, int& rawCode,
                              QString& resultText)
{
    const QString bundle = QDir(attempt.bundleFolder).absoluteFilePath(attempt.bundleName);
    words << QStringLiteral("-d") << bundle;
    const QString consoleLog = consoleLogOf(attempt.bundleName);
    ORV_LOG_INFO(logFormat.arg(bundle, CGlobal::programLine(kEsxcli, words, consoleLog, OutputFileMode::Replace)));
    ProgramRun run;
    if (!runCommand(QString(), kEsxcli, words, consoleLog, OutputFileMode::Replace, attempt.deadlineMs, run))
        return noOutcome(rawCode, resultText);
    return readConsoleOutcome(consoleLog, rawCode, resultText);
}

// The firmware component's own script in its payload folder on the host;
// its exit status is the outcome.
int CInstall::runExecuteComponent(const Attempt& attempt, const QStringList& parameters, const QString& consoleLog,
                                  int& rawCode, QString& resultText)
{
    const QString folder =
        QString::fromLatin1(FixedPaths::kTessivoDir) + QLatin1Char('/') + firmwareStem(attempt.bundleName);
    const QStringList arguments = packageArguments(parameters);
    ORV_LOG_INFO(
        QStringLiteral("Execute_Component file path %1 and l_command %2 ")
            .arg(folder, CGlobal::programLine(kExecuteComponentScript, arguments, consoleLog, OutputFileMode::Append)));
    QString why;
    if (!CGlobal::isSafePath(folder, &why)) {
        ORV_LOG_ERROR(
            QStringLiteral("The component folder %1 is not safe to run a component from (%2)").arg(folder, why));
        return noOutcome(rawCode, resultText);
    }
    ProgramRun run;
    if (!runCommand(folder, kExecuteComponentScript, arguments, consoleLog, OutputFileMode::Append, attempt.deadlineMs,
                    run))
        return noOutcome(rawCode, resultText);
    if (run.exitStatus == 0)
        ORV_LOG_INFO(QStringLiteral("Execute_Component Successfully executed "));
    else
        ORV_LOG_ERROR(QStringLiteral("Execute_Component Failed with return code %1").arg(run.exitStatus));
    m_parser->reset();
    m_parser->setResultCode(run.exitStatus, resultText);
    rawCode = run.exitStatus;
    return run.exitStatus;
}

int CInstall::deployVmexeComponent(const Attempt& attempt, int& rawCode, QString& resultText)
{
    ORV_LOG_INFO(
        QStringLiteral("Deploying component %1 at location %2 ").arg(attempt.bundleName, attempt.bundleFolder));
    logBundle(attempt);
    const QStringList arguments = packageArguments(attempt.parameters);
    if (configureComponentLog() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to configure component log"));
        return MessageCode::kNoInstallOutcome;
    }
    const QString package = QDir(attempt.bundleFolder).absoluteFilePath(attempt.bundleName);
    const QString consoleLog = orvState().g_logDir.absoluteFilePath(
        QString(attempt.bundleName).replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".log"));
    ORV_LOG_INFO(
        QStringLiteral("Deploying component (%1) using command (%2)")
            .arg(attempt.bundleName, CGlobal::programLine(package, arguments, consoleLog, OutputFileMode::Replace)));
    ProgramRun run;
    if (!runCommand(attempt.bundleFolder, package, arguments, consoleLog, OutputFileMode::Replace, attempt.deadlineMs,
                    run))
        return noOutcome(rawCode, resultText);
    m_parser->reset();
    m_parser->setResultCode(run.exitStatus, resultText);
    rawCode = run.exitStatus;
    // The console log then holds the package's own log of this run.
    if (!CGlobal::writeNewFile(consoleLog, readComponentLogFile().toUtf8()))
        ORV_LOG_WARN(QStringLiteral("Not able to write the package's log to %1").arg(consoleLog));
    return run.exitStatus;
}

void CInstall::uninstallComponent(const QString& bundleName, const QString& consoleLogPath, qint64 deadlineMs)
{
    QStringList words = wordsOf(kEsxcliComponentRemove);
    const QString program = words.takeFirst();
    words << QStringLiteral("Tessivo-") + firmwareStem(bundleName);
    ORV_LOG_INFO(QStringLiteral("Uninstalling component (%1) using command (%2)")
                     .arg(bundleName, CGlobal::programLine(program, words, consoleLogPath, OutputFileMode::Append)));
    ProgramRun run;
    if (!runCommand(QString(), program, words, consoleLogPath, OutputFileMode::Append, deadlineMs, run))
        return;
    if (run.exitStatus != 0)
        ORV_LOG_ERROR(QStringLiteral("Uninstalling component (%1) failed with return code %2 ")
                          .arg(bundleName)
                          .arg(run.exitStatus));
}
