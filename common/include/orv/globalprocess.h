// CGlobal: Running external programs, with and without the shell, with time limits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

// Where a program run into a file writes its standard output and error: a
// new file in place of the old (the shell's ">&") or the end of the file
// (">> file 2>&1").
enum class OutputFileMode { Replace, Append };

// How a program run into a file ended.
struct ProgramRun {
    bool started = false;
    // Killed with its descendants at the deadline.
    bool timedOut = false;
    // Ended by exit, not by a signal.
    bool exitedNormally = false;
    // The exit status; the signal's number when a signal ended it.
    int exitStatus = -1;
};

namespace CGlobal {

// A deadline that never comes.
constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();

// Runs the program with the argument words, no shell between: an empty word
// is dropped as the shell drops it, and no word can run anything else. The
// working directory (empty: the agent's own) is set on the child alone. Both
// outputs go into outputPath, made anew 0600 or appended to; a link at that
// name is never followed. The deadline is a time on the clock's monotonic
// scale (CClock::monotonicMs): there the child and every descendant are
// killed. One that has passed already starts nothing.
ProgramRun runProgramToFile(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                            const QString& outputPath, OutputFileMode mode, qint64 deadlineMs);
// The run as a shell line for the log: the words that run and the
// redirection of the mode.
QString programLine(const QString& program, const QStringList& arguments, const QString& outputPath,
                    OutputFileMode mode);

// Runs the program with the argument words, no shell between, its standard
// input the file at inputPath (nothing to read when empty) and its working
// directory set on the child alone. It is waited for on the clock for at
// most timeoutMs, then killed with its descendants. How it ended, and what
// it printed on each output (trimmed, the first MiB of each kept).
ProgramRun runProgramForOutput(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                               const QString& inputPath, QByteArray& output, QByteArray& errorOutput, int timeoutMs);

int runSystemCommand(const QString& commandLine, bool log);
bool runProcess(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                QByteArray& output, int timeout);
bool runProcessWithTerminal(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                            int timeout);
bool runProcessMergedOutput(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                            QByteArray& output, QByteArray& errorOutput, int timeout);
bool runProcessWithExitCode(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                            QByteArray& output, QByteArray& errorOutput, int& exitCode, int timeout);
// The update engine with the input on its standard input and DQM_ROOT (or,
// for an older engine, ZQDQM_ROOT) set to engineRoot when it is not empty.
// The limit is waited on the process's clock; one of 0 or less starts
// nothing. exitedNormally tells an exit from an end by a signal; onStarted
// gets the engine's pid once it has started.
bool runUpdateEngine(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                     const QByteArray& input, QByteArray& output, QByteArray& errorOutput, int& exitCode, int timeout,
                     const QString& engineRoot, bool newerEngine, bool* exitedNormally = nullptr,
                     const std::function<void(qint64)>& onStarted = {});
bool startDetachedProcess(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                          qint64* pid);
bool execShellCommand(const QString& commandLine, QByteArray& output);
bool runCommandToFile(QString& commandLine, QByteArray& output, const QString& outputPath, bool remove);
bool isProcessRunning(const QString& processName);
bool isUpdateEngineServiceRunning();
bool countOwnProcesses(int& serviceCount, int& commandCount);
bool checkOwnProcesses();
void logHexBytes(const unsigned char* bytes, int length);

}  // namespace CGlobal
