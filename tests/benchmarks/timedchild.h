// One program run as a benchmark's side under /usr/bin/time, so that its
// peak memory is its own and its start-up counts.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvbench {

// Seconds of wall time and peak KiB; false when the program failed.
inline bool timedChild(const QString& program, const QStringList& args, double& seconds, double& peakKiB)
{
    QTemporaryDir scratch;
    const QString timeFile = scratch.path() + "/time";
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("/usr/bin/time", QStringList{"-f", "%M", "-o", timeFile, program} + args);
    p.waitForFinished(-1);
    seconds = t.nsecsElapsed() / 1e9;
    QFile f(timeFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    peakKiB = f.readAll().trimmed().toDouble();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace orvbench
