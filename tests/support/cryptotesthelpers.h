// Shared by the crypto, staging, media and zip tests: the program log as
// text, running the reference tools (openssl, zip, unzip) and random bytes.
#pragma once

#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace orvtest {

struct ToolRun {
    int rc = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                       const QString& workingDirectory = {})
{
    ToolRun run;
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments);
    if (!p.waitForStarted(30000))
        return run;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// Starts the global logger (once per process) so that messages can be checked.
inline void startProgramLog()
{
    CGlobal::initLogging(QStringLiteral("orv"));
}

// The program log with its line breaks removed: long records are wrapped.
inline QString programLog()
{
    QFile f(orvState().g_logFilePath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).remove(QLatin1Char('\n'));
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

}  // namespace orvtest
