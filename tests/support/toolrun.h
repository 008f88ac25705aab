// Running the reference tools (openssl, zip, python3, ...) and random bytes:
// shared by the tests of every library.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace orvtest {

// An rc of -1 means that the tool didn't start or was ended by a crash or signal; after a failed
// start both outputs are empty.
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
    // Closed even when there is no input, so a tool that reads its standard input to the end sees
    // that end instead of waiting.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Overwrites each uninitialized byte with a value from 0 to 255; the global generator can't be
    // seeded, so runs differ.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

}  // namespace orvtest
