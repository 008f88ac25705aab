/*
 * Steers the fake tools of the tests through plain files and shapes the mounts and disks a test
 * runs on. Canned answers, the boot time and the gates are files under one fake directory, which
 * the setters write and the clearing functions remove; the calls the fakes made come back by
 * reading the journal. The helpers that mount or remount check inSandbox first and change nothing
 * outside it. A listener registered during static initialization puts the system's clock back
 * before each test starts.
 */
#include "testsupport.h"

#include "orv/clock.h"
#include "readonlymount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvtest {
namespace {

QString fakeDir()
{
    // Read anew at each call, so a changed variable counts from the next call on; unset and empty
    // both give the default.
    QString d = qEnvironmentVariable("ORV_FAKE_DIR");
    return d.isEmpty() ? QStringLiteral("/tmp/orv-fake") : d;
}

QString journalPath()
{
    QString p = qEnvironmentVariable("ORV_TOOL_JOURNAL");
    return p.isEmpty() ? QStringLiteral("/tmp/orv-tools.journal") : p;
}

// Every test starts on the system's clock, whatever a test before it in
// the same process put in place.
class ClockReset : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { CClock::install(nullptr); }
};

// The initializer exists for its side effect: it runs before main and so before the first test.
// Append hands the listener to GoogleTest, which deletes it.
const bool g_clockResetWired = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ClockReset);
    return true;
}();

}  // namespace

QString sourceDir()
{
    return QStringLiteral(ORV_SOURCE_DIR);
}
QString buildDir()
{
    return QStringLiteral(ORV_BUILD_DIR);
}
QString testDataDir()
{
    return QStringLiteral(ORV_TEST_DATA_DIR);
}
QString sandboxBinary()
{
    return QStringLiteral(ORV_SANDBOX_BIN);
}

bool inSandbox()
{
    return qEnvironmentVariable("ORV_SANDBOX") == QLatin1String("1");
}

QList<QStringList> toolJournal()
{
    QList<QStringList> calls;
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return calls;
    // One line is one call and tabs part its words: "zip\t-r\tx" gives the list zip, -r, x. An
    // empty argument keeps its place as an empty string. A missing journal gives an empty list,
    // the same as no calls.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            calls.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
    return calls;
}

QByteArray toolJournalText()
{
    return readTextFile(journalPath());
}

void clearToolJournal()
{
    QFile::remove(journalPath());
}

bool writeTextFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// A file that can't be opened reads as empty, so callers can't tell it from an empty one.
QByteArray readTextFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool mountSmallDisk(const QString& dir, int kib)
{
    if (!inSandbox() || !QDir().mkpath(dir))
        return false;
    const QByteArray options = "size=" + QByteArray::number(kib) + "k";
    return ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) == 0;
}

// The target must exist already, since mount doesn't create it, and whatever it held is hidden
// beneath the new tmpfs.
bool overlay(const QString& target, const QString& fixture)
{
    if (!inSandbox() || ::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", 0, "mode=0755") != 0)
        return false;
    if (fixture.isEmpty())
        return true;
    QDirIterator it(fixture, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Cutting off the fixture's length leaves the path with its leading slash: with the
        // fixture /f, the file /f/sda/size lands at target + /sda/size. Only files are walked, so
        // empty directories of the fixture don't appear.
        if (!writeTextFile(target + file.mid(fixture.size()), readTextFile(file)))
            return false;
    }
    return true;
}

bool makeMachineTreesReadOnly()
{
    if (!inSandbox())
        return false;
    // The sandbox's own mounts are of these types; the machine's trees are
    // binds of its disks.
    static const QStringList kPrivateTypes{"tmpfs",   "overlay", "proc",     "sysfs", "cgroup",
                                           "cgroup2", "devpts",  "devtmpfs", "mqueue"};
    for (const QByteArray& line : readTextFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A lone "-" ends the optional fields, whose number varies from line to line, so the file
        // system type is found by its place after the dash. The mount point comes before them and
        // is always the fifth field.
        const int separator = int(fields.indexOf("-"));
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size() ||
            kPrivateTypes.contains(QString::fromLatin1(fields.at(separator + 1))))
            continue;
        // Blanks and other bytes of the mount point come as octal escapes.
        QByteArray point = fields.at(4);
        // The backslash is decoded last. Done first, a literal backslash followed by 040, written
        // \134040, would become \040 and then wrongly a blank.
        point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
        if (!remountReadOnly(point.constData()))
            return false;
    }
    // The loop also ends well when it found nothing to remount, so the result rests on asking the
    // kernel whether /usr is read-only now.
    struct statvfs usr {};
    return ::statvfs("/usr", &usr) == 0 && (usr.f_flag & ST_RDONLY);
}

bool fillDisk(const QString& dir, const QString& name)
{
    const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Whole pages first, then single bytes into the last one.
    const QByteArray page(4096, 'f');
    // A short write still counts as progress; the loop ends at the first write that stores
    // nothing.
    while (::write(fd, page.constData(), size_t(page.size())) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    // Taken before close, which may change errno. It belongs to the last single-byte write, so an
    // end for another reason than a full disk gives false. The file stays, and the disk with it
    // stays full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void setFakeAnswer(const QString& tool, const QString& out, int rc, const QString& err)
{
    const QString base = fakeDir() + QLatin1Char('/') + tool;
    writeTextFile(base + QStringLiteral(".out"), out.toUtf8());
    writeTextFile(base + QStringLiteral(".rc"), QByteArray::number(rc));
    // Without this removal the error text of an earlier answer would still stand beside the new
    // output.
    if (err.isEmpty())
        QFile::remove(base + QStringLiteral(".err"));
    else
        writeTextFile(base + QStringLiteral(".err"), err.toUtf8());
}

void setBootTime(qint64 secondsSinceEpoch)
{
    writeTextFile(fakeDir() + QStringLiteral("/boottime"), QByteArray::number(secondsSinceEpoch));
}

namespace {

QString gatePath(const QString& subcommand)
{
    return fakeDir() + QStringLiteral("/esxcli.gate/") + subcommand;
}

}  // namespace

// The gate is closed as long as this file exists; its content doesn't matter, and opening the gate
// removes it.
void closeEsxcliGate(const QString& subcommand)
{
    writeTextFile(gatePath(subcommand), QByteArray());
}

void openEsxcliGate(const QString& subcommand)
{
    QFile::remove(gatePath(subcommand));
}

// The pid is read from a file beside the gate, named after it with .held added. A missing or empty
// file turns into 0.
qint64 heldEsxcliCall(const QString& subcommand)
{
    return readTextFile(gatePath(subcommand) + QStringLiteral(".held")).trimmed().toLongLong();
}

void clearBootTime()
{
    QFile::remove(fakeDir() + QStringLiteral("/boottime"));
}

void clearFakeAnswer(const QString& tool)
{
    const QString base = fakeDir() + QLatin1Char('/') + tool;
    for (const char* ext : {".out", ".rc", ".err"})
        QFile::remove(base + QLatin1String(ext));
}

namespace {

// A folder of numbered answers made anew: its call count starts again.
void writeFakeCalls(const QString& folder, const QList<FakeCall>& answers)
{
    QDir(folder).removeRecursively();
    for (int i = 0; i < answers.size(); ++i) {
        const FakeCall& a = answers.at(i);
        // Answers count from 1: the first of two is 1.out and 1.rc, the second 2.out and 2.rc. The
        // optional parts get a file only when they are set.
        const QString base = folder + QLatin1Char('/') + QString::number(i + 1);
        writeTextFile(base + QStringLiteral(".out"), a.out);
        if (!a.err.isEmpty())
            writeTextFile(base + QStringLiteral(".err"), a.err);
        if (!a.script.isEmpty())
            writeTextFile(base + QStringLiteral(".sh"), a.script);
        if (!a.componentLog.isEmpty())
            writeTextFile(base + QStringLiteral(".log"), a.componentLog);
        if (a.signal != 0)
            writeTextFile(base + QStringLiteral(".signal"), QByteArray::number(a.signal));
        // Written last: it is the mark that the answer is there.
        writeTextFile(base + QStringLiteral(".rc"), QByteArray::number(a.rc));
    }
}

}  // namespace

void setEsxcliAnswers(const QString& subcommand, const QString& argument, const QList<FakeCall>& answers)
{
    writeFakeCalls(fakeDir() + QStringLiteral("/esxcli/") + subcommand + QLatin1Char('/') + argument, answers);
}

void setPackageAnswers(const QString& package, const QList<FakeCall>& answers)
{
    writeFakeCalls(fakeDir() + QStringLiteral("/packages/") + package, answers);
}

void clearCallAnswers()
{
    QDir(fakeDir() + QStringLiteral("/esxcli")).removeRecursively();
    QDir(fakeDir() + QStringLiteral("/packages")).removeRecursively();
}

}  // namespace orvtest
