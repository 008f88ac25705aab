// The engine's runs: a staging dry run, a deployment and a verification dry
// run, each with its input file, its time limit on the process's clock and
// the result class of the engine's exit status.
#include "engine/zqdqmadapter.h"

#include "engine/dqmgranularupdate.h"
#include "engine/engineexitcodes.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/messagecodes.h"
#include "orv/taskstateconstants.h"
#include "orv/updateengineconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

constexpr int kDeployTimeoutMs = 21600000;
constexpr int kOfflineDeployTimeoutMs = 3600000;
constexpr int kVerifyTimeoutMs = 3600000;
const QString kStage = QStringLiteral("Stage");
const QString kDeploy = QStringLiteral("Deploy");
const QString kVerify = QStringLiteral("Verify");
const QString kExecutionDetailsFolder = QString::fromLatin1(FixedPaths::kDqmExecutionDetailsDir);

// The longest wait for the progress watcher's last pass once the engine
// ended, and how often the run looks whether it is done.
constexpr int64_t kLastPassWaitMs = 30000;
constexpr int64_t kWatcherLookMs = 100;

// The progress watcher of one run: started with the run, stopped when the
// engine has ended, and never left running, whatever ends the run.
class CWatchedRun
{
public:
    explicit CWatchedRun(CKOXInterface* koxInterface)
        : m_watcher(QDir(kExecutionDetailsFolder).entryList({kDqmExecutionDetailsPattern}), koxInterface)
    {
        m_watcher.start(QThread::InheritPriority);
    }
    ~CWatchedRun() { end(); }
    CWatchedRun(const CWatchedRun&) = delete;
    CWatchedRun& operator=(const CWatchedRun&) = delete;

    // Stops the watcher and gives it up to 30 s on the clock for its last
    // pass; then waits for its thread.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_watcher.stop();
        const std::shared_ptr<CClock> clock = CClock::current();
        const int64_t deadline = clock->monotonicMs() + kLastPassWaitMs;
        for (int64_t left = kLastPassWaitMs; !m_watcher.hasEnded() && left > 0; left = deadline - clock->monotonicMs())
            clock->sleepMs(std::min(left, kWatcherLookMs), CClock::Purpose::EngineProgressEnd);
        m_watcher.quit();
        m_watcher.wait();
        ORV_LOG_INFO(
            QStringLiteral("The progress watcher used %1 ms of processor time").arg(m_watcher.processorTimeMs()));
    }

private:
    CDqmGranularUpdate m_watcher;
    bool m_ended = false;
};

// The successful classes, after which a dry run reads its report.
bool succeeded(int result)
{
    return result == CZQDQMAdapter::kRunSuccess || result == CZQDQMAdapter::kRunSuccessRebootRequired ||
           result == CZQDQMAdapter::kRunUpToDate;
}

// Of what the engine printed, the log takes this much of each output.
constexpr int kLoggedOutputChars = 4096;

// An output as text up to its first zero byte, as much as the log takes.
QString textOf(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)).left(kLoggedOutputChars);
}

}  // namespace

void CZQDQMAdapter::setEnginePidHook(std::function<void(qint64)> hook)
{
    m_enginePidHook = std::move(hook);
}

bool CZQDQMAdapter::engineMayRun() const
{
    // The engine runs as root: only from a place nobody else can have
    // changed, the staging directory and every folder above it included.
    QString why;
    if (CGlobal::isSafePath(engineProgramPath(), &why))
        return true;
    ORV_LOG_ERROR(QStringLiteral("The update engine %1 is not run: %2").arg(engineProgramPath(), why));
    return false;
}

int CZQDQMAdapter::validateCommandResponse(int exitStatus)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::validateCommandResponse():%1\n")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    return EngineExitCodes::meaning(exitStatus).runResult;
}

int CZQDQMAdapter::runZQDQM(const QStringList& arguments, int timeout, const QString& input, const QString& engineRoot)
{
    ORV_LOG_INFO(
        QStringLiteral("In CZQDQMAdapter::runZQDQM():%1\n").arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    const QString program = engineProgramPath();
    ORV_LOG_INFO(
        QStringLiteral("In runZQDQM(); programName=%1 argList=%2").arg(program, arguments.join(QLatin1Char(' '))));
    if (!engineMayRun())
        return kRunNotRecognised;
    // Nothing starts, the watcher neither (runUpdateEngine refuses it too).
    if (timeout <= 0) {
        ORV_LOG_ERROR(
            QStringLiteral("The update engine %1 is not started: its time limit is %2 ms").arg(program).arg(timeout));
        return kRunNotRecognised;
    }

    CWatchedRun watched(m_koxInterface);
    QByteArray output;
    QByteArray errorOutput;
    int exitStatus = -1;
    bool exitedNormally = false;
    qint64 handedPid = 0;
    QByteArray key = input.toUtf8();
    const bool ran = CGlobal::runUpdateEngine(QFileInfo(program).absolutePath(), program, arguments, key, output,
                                              errorOutput, exitStatus, timeout, engineRoot, m_isDebranded,
                                              &exitedNormally, [this, &handedPid](qint64 pid) {
                                                  handedPid = pid;
                                                  if (m_enginePidHook)
                                                      m_enginePidHook(pid);
                                              });
    CGlobal::wipeBytes(key);
    if (handedPid != 0 && m_enginePidHook)
        m_enginePidHook(0);

    int result = kRunNotRecognised;
    if (ran && exitedNormally) {
        result = validateCommandResponse(exitStatus);
    } else if (ran) {
        // Killed or crashed: its exit code is the signal's number, which
        // would read as an outcome (1 a reboot, 3 up to date).
        ORV_LOG_ERROR(
            QStringLiteral("The update engine did not exit by itself (%1): the run has no outcome").arg(exitStatus));
    }
    watched.end();
    ORV_LOG_INFO(QStringLiteral("output = [%1] error = [%2]").arg(textOf(output), textOf(errorOutput)));
    return result;
}

bool CZQDQMAdapter::prepareRun(const QString& operation, const QString& inputFile, bool withTpmStep,
                               QStringList& arguments, QString& key)
{
    QString input;
    if (withTpmStep)
        addTpmBypassOption(arguments, input);
    const QString content = prepareInputFileContents(operation);
    if (content.isNull())
        return false;
    input += content;
    // An earlier file would otherwise stay for the engine to read when this
    // one cannot be written.
    if (!CGlobal::removeFile(inputFile)) {
        ORV_LOG_ERROR(QStringLiteral("The earlier input file %1 cannot be removed").arg(inputFile));
        CGlobal::wipeText(input);
        return false;
    }
    const int encrypted = encryptInputFile(input, inputFile, key);
    CGlobal::wipeText(input);
    if (encrypted != 0)
        return false;
    addOperationArguments(arguments, inputFile, operation);
    return true;
}

QString CZQDQMAdapter::inputFilePath(const QString& name) const
{
    return QDir(m_reportDirectory).absolutePath() + QLatin1Char('/') + name;
}

int CZQDQMAdapter::stage(HIntentList& needsInstall, bool& agentPackageFound, QString& agentPackageFile, int timeout)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::stage():%1\n").arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    int result = kRunNotRecognised;
    QStringList arguments;
    QString key;
    if (engineMayRun() && prepareRun(kStage, inputFilePath(kStageInputFile), true, arguments, key))
        result = runZQDQM(arguments, timeout, key, m_sourcePath);
    CGlobal::wipeText(key);
    if (succeeded(result)) {
        bool needsInstallEmpty = false;
        if (readCombinedReport(needsInstall, agentPackageFound, agentPackageFile, needsInstallEmpty, false) == 1)
            result = kRunGeneralFailure;
    }
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM return code while stage is : %1").arg(result),
                 LogDestination::Service);
    return result;
}

int CZQDQMAdapter::install()
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::install():%1\n").arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    int result = kRunNotRecognised;
    QStringList arguments;
    QString key;
    if (engineMayRun()) {
        const QString requestor = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
        const bool tpmStep = m_koxInterface->getBool(kNsSettings, SettingsMembers::kTpmByPassFlag) ||
                             requestor.compare(kRequestorTeramis, Qt::CaseInsensitive) == 0;
        if (prepareRun(kDeploy, inputFilePath(kDeployInputFile), tpmStep, arguments, key))
            result = runZQDQM(arguments, m_offlineMode ? kOfflineDeployTimeoutMs : kDeployTimeoutMs, key, QString());
    }
    CGlobal::wipeText(key);
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM completed return code : %1").arg(result), LogDestination::Service);
    return result;
}

void CZQDQMAdapter::removeEarlierCombinedReports()
{
    const QDir folder(m_reportDirectory);
    for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*DQM_Combined_Report*")})) {
        const QString name = entry.fileName();
        ORV_LOG_INFO(QStringLiteral(" combined report files : %1 ").arg(name));
        // A link goes as a link: the tree it leads to is not the report's.
        const bool asFile = entry.isSymLink() || name.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
                            name.contains(QLatin1String("csv"), Qt::CaseInsensitive);
        if (asFile) {
            const bool removed = CGlobal::removeFile(entry.filePath());
            ORV_LOG_INFO(removed ? QStringLiteral("combinedreport file is removed")
                                 : QStringLiteral(" not able to remove combinedreport"));
        } else {
            const bool removed = CGlobal::removeDirectoryRecursively(entry.filePath());
            ORV_LOG_INFO(removed ? QStringLiteral("combinedreport folder is removed")
                                 : QStringLiteral(" not able to remove combinedreport folder"));
        }
    }
}

int CZQDQMAdapter::verify(HIntentList& components)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::verify():%1\n").arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    int result = kRunNotRecognised;
    QStringList arguments;
    QString key;
    const QString inputFile = inputFilePath(kVerifyInputFile);
    if (engineMayRun()) {
        if (!CGlobal::removeFile(inputFile))
            ORV_LOG_INFO(QStringLiteral(" Unable to remove inputfile "));
        removeEarlierCombinedReports();
        if (prepareRun(kVerify, inputFile, true, arguments, key))
            result = runZQDQM(arguments, kVerifyTimeoutMs, key, QString());
    }
    CGlobal::wipeText(key);
    if (succeeded(result)) {
        bool agentPackageFound = false;
        QString agentPackageFile;
        bool needsInstallEmpty = false;
        if (readCombinedReport(components, agentPackageFound, agentPackageFile, needsInstallEmpty, true) == 1)
            result = kRunGeneralFailure;
        else
            result = needsInstallEmpty ? 0 : MessageCode::kActivationFailed;
    }
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM return code while verify is : %1").arg(result),
                 LogDestination::Service);
    return result;
}

int CZQDQMAdapter::removeExecutionDetailsFiles()
{
    int result = 0;
    const QDir folder(kExecutionDetailsFolder);
    for (const QString& name : folder.entryList({kDqmExecutionDetailsPattern}, QDir::Files | QDir::System)) {
        if (!CGlobal::removeFile(folder.absoluteFilePath(name)))
            result = 1;
    }
    return result;
}
