// Running external programs: through the shell, as time-limited child
// processes and detached; and questions about running processes.
#include "orv/globalprocess.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/log.h"
#include "platform/childprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeout = 30000;
// The longest single wait for a child's end: the clock's waits take no
// deadline that lies years ahead.
constexpr qint64 kExitWaitSliceMs = 1000;
// Without an exit descriptor the child is looked at after pauses that grow
// from 1 ms to this.
constexpr qint64 kLongestExitPauseMs = 50;

// A child whose standard output and error are one descriptor of the parent.
class FileOutputChild : public CChildProcess
{
public:
    explicit FileOutputChild(int outputFd) : m_outputFd(outputFd) {}

protected:
    void setupChildProcess() override
    {
        CChildProcess::setupChildProcess();
        ::dup2(m_outputFd, STDOUT_FILENO);
        ::dup2(m_outputFd, STDERR_FILENO);
    }

private:
    int m_outputFd;
};

// A new file replaces whatever had the name, a link included, so that no
// earlier run's output is read as this one's.
int openOutputFile(const QString& path, OutputFileMode mode)
{
    const QByteArray name = QFile::encodeName(path);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (mode == OutputFileMode::Replace) {
        ::unlink(name.constData());
        flags |= O_EXCL;
    } else {
        flags |= O_APPEND;
    }
    return ::open(name.constData(), flags, 0600);
}

// At most this much of each output is kept: a child that prints without end
// cannot take the agent's memory.
constexpr int kOutputLimit = 1024 * 1024;
// How often a waiting run looks whether its child ended (and takes what it
// printed): a child that fills its pipe waits at most this long.
constexpr int64_t kChildLookMs = 100;

// One output of a child, taken as it comes and kept up to kOutputLimit.
class CKeptOutput
{
public:
    void take(const QByteArray& bytes)
    {
        const int room = kOutputLimit - m_kept.size();
        if (bytes.size() <= room) {
            m_kept += bytes;
            return;
        }
        m_kept += bytes.left(room);
        m_dropped += bytes.size() - room;
    }
    // What was kept, trimmed; the cut is logged.
    QByteArray result(const QString& program, const char* channel) const
    {
        if (m_dropped > 0)
            ORV_LOG_WARN(QStringLiteral("Kept the first %1 bytes of the %2 of %3; %4 more were dropped")
                             .arg(kOutputLimit)
                             .arg(QLatin1String(channel), QFileInfo(program).fileName())
                             .arg(m_dropped));
        return m_kept.trimmed();
    }

private:
    QByteArray m_kept;
    qint64 m_dropped = 0;
};

// How often a wait that takes the child's outputs looks at it before it
// ends: a child that fills its pipe waits at most this long.
constexpr qint64 kOutputLookMs = 20;

// Waits on the clock for the child's end, at most until the deadline; true
// when it ended. A process descriptor wakes the wait as the child exits, so
// a short tool costs its own time. With outputs given, what the child prints
// is taken as it comes.
bool waitOnClock(CChildProcess& child, qint64 deadlineMs, CKeptOutput* output = nullptr,
                 CKeptOutput* errorOutput = nullptr)
{
    const std::shared_ptr<CClock> clock = CClock::current();
    const int exitFd = int(::syscall(SYS_pidfd_open, pid_t(child.processId()), 0));
    const qint64 slice = output ? kOutputLookMs : kExitWaitSliceMs;
    qint64 pause = 1;
    bool ended = false;
    for (;;) {
        child.waitForFinished(0);
        if (output)
            output->take(child.readAllStandardOutput());
        if (errorOutput)
            errorOutput->take(child.readAllStandardError());
        if (child.state() == QProcess::NotRunning) {
            ended = true;
            break;
        }
        const qint64 now = clock->monotonicMs();
        if (now >= deadlineMs)
            break;
        const qint64 left = deadlineMs - now;
        if (exitFd >= 0) {
            clock->pollIn(exitFd, std::min(left, slice), nullptr);
        } else {
            clock->sleepMs(std::min(left, pause), CClock::Purpose::General);
            pause = std::min(pause * 2, kLongestExitPauseMs);
        }
    }
    if (exitFd >= 0)
        ::close(exitFd);
    return ended;
}

QStringList nonEmptyWords(const QStringList& words)
{
    QStringList kept;
    for (const QString& word : words)
        if (!word.isEmpty())
            kept << word;
    return kept;
}

void startChild(CChildProcess& p, const QString& workingDirectory, const QString& program, const QStringList& arguments)
{
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments, QIODevice::ReadWrite);
}

// Started within the fixed limit and finished within the caller's.
bool startAndWait(CChildProcess& p, const QString& workingDirectory, const QString& program,
                  const QStringList& arguments, int timeout, const QByteArray* input = nullptr)
{
    startChild(p, workingDirectory, program, arguments);
    if (!p.waitForStarted(kStartTimeout))
        return false;
    if (input) {
        p.write(*input + '\n');
        p.waitForBytesWritten(kStartTimeout);
    }
    if (!p.waitForFinished(timeout)) {
        p.killTree();
        return false;
    }
    return true;
}

// Waits for the child on the process's clock, taking its outputs as they
// come: true when it ended, false at the time limit (none when negative).
bool waitOnClock(CChildProcess& p, int timeout, CKeptOutput& output, CKeptOutput& errorOutput)
{
    const std::shared_ptr<CClock> clock = CClock::current();
    const int64_t deadline = clock->monotonicMs() + timeout;
    for (;;) {
        // Without blocking: writes the input, reads what came, notes the end.
        p.waitForFinished(0);
        output.take(p.readAllStandardOutput());
        errorOutput.take(p.readAllStandardError());
        if (p.state() == QProcess::NotRunning)
            return true;
        const int64_t left = deadline - clock->monotonicMs();
        if (timeout >= 0 && left <= 0)
            return false;
        clock->sleepMs(timeout < 0 ? kChildLookMs : std::min(left, kChildLookMs), CClock::Purpose::ChildProcess);
    }
}

// Started within the fixed limit, its input written without waiting, and
// waited for on the clock: a time-out is logged and kills the child's whole
// tree. Both outputs, the exit code and whether the child exited by itself
// (not by a signal) are taken; onStarted gets the child's pid.
bool runForResult(CChildProcess& p, const QString& workingDirectory, const QString& program,
                  const QStringList& arguments, const QByteArray* input, QByteArray& output, QByteArray& errorOutput,
                  int& exitCode, int timeout, bool* exitedNormally = nullptr,
                  const std::function<void(qint64)>& onStarted = {})
{
    startChild(p, workingDirectory, program, arguments);
    if (!p.waitForStarted(kStartTimeout))
        return false;
    if (onStarted)
        onStarted(p.processId());
    if (input)
        p.write(*input + '\n');
    CKeptOutput kept;
    CKeptOutput keptErrors;
    if (!waitOnClock(p, timeout, kept, keptErrors)) {
        ORV_LOG_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(timeout));
        p.killTree();
        return false;
    }
    output = kept.result(program, "standard output");
    errorOutput = keptErrors.result(program, "standard error");
    exitCode = p.exitCode();
    if (exitedNormally)
        *exitedNormally = p.exitStatus() == QProcess::NormalExit;
    return true;
}

// The output of a program run without a shell; empty when it did not run.
bool readProgramOutput(const QString& program, const QStringList& arguments, QByteArray& output)
{
    CChildProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!startAndWait(p, QString(), program, arguments, -1))
        return false;
    output = p.readAllStandardOutput();
    return true;
}

}  // namespace

int CGlobal::runSystemCommand(const QString& commandLine, bool log)
{
    const int raw = std::system(commandLine.toUtf8().constData());
    if (log)
        ORV_LOG_INFO(QStringLiteral("System command completed with return code (%1)").arg(raw));
    // The exit code, the signal that ended the shell, or 1 when none ran.
    int result = 1;
    if (raw != -1 && WIFEXITED(raw))
        result = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw))
        result = WTERMSIG(raw);
    if (log)
        ORV_LOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    return result;
}

bool CGlobal::runProcess(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                         QByteArray& output, int timeout)
{
    CChildProcess p;
    if (!startAndWait(p, workingDirectory, program, arguments, timeout))
        return false;
    output = p.readAllStandardOutput().trimmed();
    return true;
}

bool CGlobal::runProcessWithTerminal(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, int timeout)
{
    CChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    p.setProcessEnvironment(env);
    return startAndWait(p, workingDirectory, program, arguments, timeout);
}

bool CGlobal::runProcessMergedOutput(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                     int timeout)
{
    CChildProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!startAndWait(p, workingDirectory, program, arguments, timeout))
        return false;
    output = p.readAllStandardOutput().trimmed();
    errorOutput = p.readAllStandardError().trimmed();
    return true;
}

bool CGlobal::runProcessWithExitCode(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                     int& exitCode, int timeout)
{
    CChildProcess p;
    return runForResult(p, workingDirectory, program, arguments, nullptr, output, errorOutput, exitCode, timeout);
}

bool CGlobal::runUpdateEngine(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                              const QByteArray& input, QByteArray& output, QByteArray& errorOutput, int& exitCode,
                              int timeout, const QString& engineRoot, bool newerEngine, bool* exitedNormally,
                              const std::function<void(qint64)>& onStarted)
{
    // No limit would let the engine run for ever; 0 would start it only to
    // kill it.
    if (timeout <= 0) {
        ORV_LOG_ERROR(
            QStringLiteral("The update engine %1 is not started: its time limit is %2 ms").arg(program).arg(timeout));
        return false;
    }
    CChildProcess p;
    if (!engineRoot.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString name = newerEngine ? QStringLiteral("DQM_ROOT") : QStringLiteral("ZQDQM_ROOT");
        env.remove(newerEngine ? QStringLiteral("ZQDQM_ROOT") : QStringLiteral("DQM_ROOT"));
        env.insert(name, engineRoot);
        p.setProcessEnvironment(env);
    }
    return runForResult(p, workingDirectory, program, arguments, &input, output, errorOutput, exitCode, timeout,
                        exitedNormally, onStarted);
}

bool CGlobal::startDetachedProcess(const QString& workingDirectory, const QString& program,
                                   const QStringList& arguments, qint64* pid)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setWorkingDirectory(workingDirectory);
    p.setStandardOutputFile(QString::fromLatin1(FixedPaths::kNullDevice), QIODevice::Truncate);
    p.setStandardErrorFile(QString::fromLatin1(FixedPaths::kNullDevice), QIODevice::Truncate);
    return p.startDetached(pid);
}

bool CGlobal::execShellCommand(const QString& commandLine, QByteArray& output)
{
    ORV_LOG_DEBUG(QStringLiteral("exec command: %1").arg(commandLine));
    CChildProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), commandLine});
    if (!p.waitForFinished(30000)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to exec %1.").arg(commandLine));
        p.killTree();
        return false;
    }
    output = p.readAllStandardOutput().trimmed();
    const int exitCode = p.exitCode();
    if (exitCode == 0 && !output.isEmpty())
        return true;
    ORV_LOG_ERROR(
        QStringLiteral("The command %1 failed with return code (%2)").arg(commandLine, QString::number(exitCode)));
    return false;
}

// The output path is handed to the child as its standard output, never
// pasted into the shell line, so no path can change what the command does.
bool CGlobal::runCommandToFile(QString& commandLine, QByteArray& output, const QString& outputPath, bool remove)
{
    const bool removable = remove && !outputPath.endsWith(QLatin1String(FixedPaths::kNullDevice));
    if (removable)
        QFile::remove(outputPath);
    const QString command = commandLine;
    commandLine += QStringLiteral(" > %1").arg(outputPath);
    {
        CChildProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(outputPath, QIODevice::Truncate);
        // No one writes to the child: a command that reads its input must
        // see the end of it, not wait for ever.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        if (p.waitForStarted(kStartTimeout))
            p.waitForFinished(-1);
    }
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ORV_LOG_ERROR(QStringLiteral("Could not open the file : ") + outputPath);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable)
        QFile::remove(outputPath);
    return true;
}

ProgramRun CGlobal::runProgramToFile(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, const QString& outputPath, OutputFileMode mode,
                                     qint64 deadlineMs)
{
    ProgramRun run;
    if (CClock::current()->monotonicMs() >= deadlineMs) {
        run.timedOut = true;
        return run;
    }
    const int outputFd = openOutputFile(outputPath, mode);
    if (outputFd < 0) {
        ORV_LOG_ERROR(QStringLiteral("Could not open the file : ") + outputPath);
        return run;
    }
    FileOutputChild child(outputFd);
    child.setStandardInputFile(QProcess::nullDevice());
    // No pipes: the child's own set-up puts the file in their place.
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    if (!workingDirectory.isEmpty())
        child.setWorkingDirectory(workingDirectory);
    child.start(program, nonEmptyWords(arguments));
    run.started = child.waitForStarted(kStartTimeout);
    ::close(outputFd);
    if (!run.started)
        return run;
    if (!waitOnClock(child, deadlineMs)) {
        child.killTree();
        run.timedOut = true;
        return run;
    }
    run.exitedNormally = child.exitStatus() == QProcess::NormalExit;
    run.exitStatus = child.exitCode();
    return run;
}

ProgramRun CGlobal::runProgramForOutput(const QString& workingDirectory, const QString& program,
                                        const QStringList& arguments, const QString& inputPath, QByteArray& output,
                                        QByteArray& errorOutput, int timeoutMs)
{
    ProgramRun run;
    CChildProcess child;
    child.setStandardInputFile(inputPath.isEmpty() ? QProcess::nullDevice() : inputPath);
    startChild(child, workingDirectory, program, arguments);
    run.started = child.waitForStarted(kStartTimeout);
    if (!run.started)
        return run;
    CKeptOutput kept;
    CKeptOutput keptErrors;
    if (!waitOnClock(child, CClock::current()->monotonicMs() + timeoutMs, &kept, &keptErrors)) {
        child.killTree();
        run.timedOut = true;
        return run;
    }
    output = kept.result(program, "standard output");
    errorOutput = keptErrors.result(program, "standard error");
    run.exitedNormally = child.exitStatus() == QProcess::NormalExit;
    run.exitStatus = child.exitCode();
    return run;
}

QString CGlobal::programLine(const QString& program, const QStringList& arguments, const QString& outputPath,
                             OutputFileMode mode)
{
    const QString words = (QStringList{program} + nonEmptyWords(arguments)).join(QLatin1Char(' '));
    if (mode == OutputFileMode::Replace)
        return words + QStringLiteral(" >& ") + outputPath;
    return words + QStringLiteral(" >> ") + outputPath + QStringLiteral(" 2>&1");
}

// ps output is read through a pipe: no shared file can be swapped under us.
bool CGlobal::isProcessRunning(const QString& processName)
{
    QByteArray listing;
    if (!readProgramOutput(QStringLiteral("ps"), {}, listing))
        return false;
    const QRegularExpression pattern(processName + QStringLiteral("($|\\s)"));
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (!pattern.match(line).hasMatch())
            continue;
        // ps sees the processes of every root on the machine (a container's
        // engine works on other files); the first column is the pid.
        bool numeric = false;
        const qint64 pid = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLongLong(&numeric);
        if (!numeric || sharesOwnRoot(pid))
            return true;
    }
    return false;
}

bool CGlobal::isUpdateEngineServiceRunning()
{
    for (const char* name : {"zqdqm_service_x86", "dqm_service_x86", "zqdqm_service_x64", "dqm_service_x64"}) {
        if (isProcessRunning(QString::fromLatin1(name)))
            return true;
    }
    return false;
}

bool CGlobal::countOwnProcesses(int& serviceCount, int& commandCount)
{
    QByteArray listing;
    const bool listed =
        readProgramOutput(QStringLiteral("ps"), {QStringLiteral("-fC"), QStringLiteral("orv")}, listing);
    serviceCount = 0;
    commandCount = 0;
    if (!listed)
        return false;
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).simplified();
        const int at = line.lastIndexOf(QLatin1String("orv"), -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString tail = line.mid(at).trimmed();
        const QStringList slashParts = tail.split(QLatin1Char('/'));
        if (slashParts.size() < 2) {
            const QStringList dashParts = tail.split(QLatin1Char('-'));
            if (dashParts.size() >= 2 && dashParts.first().trimmed() == QLatin1String("orv"))
                ++commandCount;
        } else if (slashParts.at(0).trimmed() == QLatin1String("orv") &&
                   slashParts.at(1).trimmed() == QLatin1String("svc")) {
            ++serviceCount;
        }
    }
    return true;
}

bool CGlobal::checkOwnProcesses()
{
    int services = 0;
    int commands = 0;
    countOwnProcesses(services, commands);
    return true;
}

void CGlobal::logHexBytes(const unsigned char* bytes, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QString::number(bytes[i], 16) + QLatin1Char(' ');
    ORV_LOG_INFO(text);
}
