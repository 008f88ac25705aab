// Helpers for tests that run inside the sandbox: the fake tools' journal and
// their canned answers, and the trees of the source and build directories.
#pragma once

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

// Writes a whole file, creating its directory; false on failure.
bool writeTextFile(const QString& path, const QByteArray& content);
QByteArray readTextFile(const QString& path);

// A fresh tmpfs of `kib` KiB at `dir`, which is created: a small disk that
// tests can fill. Only inside the sandbox, whose mounts are its own. It
// mounts by the system call: the `mount` first on PATH there is the fake.
bool mountSmallDisk(const QString& dir, int kib = 64);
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
