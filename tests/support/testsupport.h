// Helpers for tests that run inside the sandbox: the fake tools' journal and
// their canned answers, and the trees of the source and build directories.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

namespace orvtest {

QString sourceDir();
QString buildDir();
QString testDataDir();
QString sandboxBinary();

// True when the process runs inside the sandbox (fixed paths are private).
bool inSandbox();

// Calls of the fake platform tools so far, one entry per call: the tool name
// followed by its arguments.
QList<QStringList> toolJournal();
void clearToolJournal();

// Makes the fake tool answer with this output and exit status from now on.
void setFakeAnswer(const QString& tool, const QString& out, int rc = 0, const QString& err = QString());
void clearFakeAnswer(const QString& tool);
// The fake esxcli's uptime from now on: the time since this boot (seconds
// since 1970, on the system's clock), before any answer of its own.
void setBootTime(qint64 secondsSinceEpoch);
// Back to the fake's own answers for the uptime.
void clearBootTime();

// One answer of a call: what the fake prints and its exit status, and what
// it does first.
struct FakeCall {
    QByteArray out;
    int rc = 0;
    QByteArray err;
    // Shell text run first in the fake's own shell, with the call's
    // arguments as $@ (payload files, a sleep, a grandchild that calls
    // setsid). The fake esxcli has the value after -d in $value, and
    // `fake_firmware_payload "$value"` installs a firmware payload as its
    // default does.
    QByteArray script;
    // Appended to the shared component log, "/var/mrd/Component.log".
    QByteArray componentLog;
    // Ends the call by this signal instead of the exit status.
    int signal = 0;
};

// The fake esxcli's answers to the calls of one sub-command (the words
// before the first option joined with "-": "software-component-apply") and
// argument (the last path component of the value after -d or -n, "-" without
// one): the n-th such call takes the n-th answer, and the last one repeats.
// They come before the tool's single answer (setFakeAnswer). An empty list
// removes them.
void setEsxcliAnswers(const QString& subcommand, const QString& argument, const QList<FakeCall>& answers);
// The same for the runs of a stand-in package (ComponentArchive) of this
// name: "Execute_Component" of a firmware bundle "<name>_VMw.zip" answers
// under the bundle's name, a .vmexe package under its own.
void setPackageAnswers(const QString& package, const QList<FakeCall>& answers);
// The journal as the fakes wrote it, for arguments that hold a line feed.
QByteArray toolJournalText();
// The fake esxcli's gate for a sub-command ("system-shutdown-reboot"):
// closed, a call of it waits, not yet journalled, until the gate opens.
void closeEsxcliGate(const QString& subcommand);
void openEsxcliGate(const QString& subcommand);
// The pid of the call waiting at the gate; 0 while none waits.
qint64 heldEsxcliCall(const QString& subcommand);
// Removes every answer of setEsxcliAnswers and setPackageAnswers.
void clearCallAnswers();

// Writes a whole file, creating its directory; false on failure.
bool writeTextFile(const QString& path, const QByteArray& content);
QByteArray readTextFile(const QString& path);

// A fresh tmpfs of `kib` KiB at `dir`, which is created: a small disk that
// tests can fill. Only inside the sandbox, whose mounts are its own. It
// mounts by the system call: the `mount` first on PATH there is the fake.
bool mountSmallDisk(const QString& dir, int kib = 64);
// A private tmpfs over a system directory (/proc/sys/dev, /sys/block),
// filled with the files of the fixture tree when one is given. Only inside
// the sandbox, whose mounts are its own.
bool overlay(const QString& target, const QString& fixture = QString());
// Inside the sandbox, every tree of the machine that the sandbox binds in
// (/usr, /work, /home, ...) turns read-only for this process; the sandbox's
// own private folders, its /etc overlay, /proc, /sys and /dev stay as they
// are. For a test whose fault would remove files wherever a path leads.
// False when a tree stayed writable.
bool makeMachineTreesReadOnly();
// Fills the file system that holds `dir` to its last byte with a file
// `name` in `dir`; false when the disk did not fill.
bool fillDisk(const QString& dir, const QString& name = QStringLiteral("filler"));

}  // namespace orvtest

// Skips the current test outside the sandbox, where fixed paths are real.
#define ORV_REQUIRE_SANDBOX()                                                                                          \
    do {                                                                                                               \
        if (!orvtest::inSandbox())                                                                                     \
            GTEST_SKIP() << "needs the sandbox: run it through ctest";                                                 \
    } while (0)

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
