// CGlobal: Running external programs, with and without the shell, with time limits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace CGlobal {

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
