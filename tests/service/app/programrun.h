// Runs of the shipped program /opt/orv/bin/orv (or another beside it), as a
// user or a script runs it: its exit status and what it printed.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace orvtest {

// One run of the shipped program: its exit status (-1 when it did not end
// in time, -2 when a signal ended it), standard output and standard error.
struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

// The program at this path with these arguments, without ZEPHRAN unless env
// sets it. input: what a script pipes in; without it, no terminal and
// nothing to read, so a prompt gets an empty answer. A run that waits for
// real (a stage's media waits) gets a longer timeoutMs.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QByteArray& input = QByteArray(), const QStringList& env = QStringList(),
                             int timeoutMs = 60000)
{
    QProcess orv;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ZEPHRAN"));
    for (const QString& pair : env)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    orv.setProcessEnvironment(environment);
    if (input.isEmpty())
        orv.setStandardInputFile(QProcess::nullDevice());
    orv.start(program, arguments);
    ProgramRun run;
    if (!input.isEmpty() && orv.waitForStarted()) {
        orv.write(input);
        orv.closeWriteChannel();
    }
    if (!orv.waitForFinished(timeoutMs)) {
        orv.kill();
        orv.waitForFinished();
        return run;
    }
    run.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    run.out = QString::fromUtf8(orv.readAllStandardOutput());
    run.err = QString::fromUtf8(orv.readAllStandardError());
    return run;
}

// The shipped program /opt/orv/bin/orv, as runProgram runs it.
inline ProgramRun runOrv(const QStringList& arguments, const QByteArray& input = QByteArray(),
                         const QStringList& env = QStringList(), int timeoutMs = 60000)
{
    return runProgram(QStringLiteral("/opt/orv/bin/orv"), arguments, input, env, timeoutMs);
}

}  // namespace orvtest
