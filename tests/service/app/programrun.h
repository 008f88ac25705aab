// One run of the shipped program /opt/orv/bin/orv, as a user or a script
// runs it: its exit status and what it printed.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace orvtest {

struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

// input: what a script pipes in; without it, no terminal and nothing to
// read, so a prompt gets an empty answer.
inline ProgramRun runOrv(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    QProcess orv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEPHRAN"));
    orv.setProcessEnvironment(env);
    if (input.isEmpty())
        orv.setStandardInputFile(QProcess::nullDevice());
    orv.start(QStringLiteral("/opt/orv/bin/orv"), arguments);
    ProgramRun run;
    if (!input.isEmpty() && orv.waitForStarted()) {
        orv.write(input);
        orv.closeWriteChannel();
    }
    if (!orv.waitForFinished(60000)) {
        orv.kill();
        orv.waitForFinished();
        return run;
    }
    run.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    run.out = QString::fromUtf8(orv.readAllStandardOutput());
    run.err = QString::fromUtf8(orv.readAllStandardError());
    return run;
}

}  // namespace orvtest
