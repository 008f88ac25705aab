// Facts about the host read from its tools, and the service's pid file.
#include "orv/globalsystem.h"
#include "orv/baseconstants.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "platform/childprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// PCI identifiers of the management controller: its vendor, and the vendor
// of its subsystem.
constexpr char kControllerPciVendorId[] = "1f3c";
constexpr char kControllerPciSubsystemVendorId[] = "1f3c";

}  // namespace

namespace {

// A controller function: the vendor, a device 1..3 / 9,2,3 / 3,f,0 / 0-9,f,
// the subsystem vendor and a subsystem 027f or 00e4.
QString controllerPciPattern()
{
    return QStringLiteral("%1.*[1-3][923][3f0][0-9f].*%2.*(027f|00e4)")
        .arg(QLatin1String(kControllerPciVendorId), QLatin1String(kControllerPciSubsystemVendorId));
}

}  // namespace

namespace {

// A listing longer than any host's is cut here.
constexpr int kListingLimit = 4 * 1024 * 1024;

// The standard output of the tool, found on PATH as the shell finds it and
// run with the argument words alone; its input and error stay the
// program's. Empty when it could not start. This runs before the logger and
// the application exist, so it needs neither.
QByteArray toolOutput(const char* tool, const char* argument)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(tool), const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    QByteArray output;
    if (spawned == 0) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (output.size() < kListingLimit)
                output.append(buffer, int(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    return output;
}

// Whether one line of the listing names a controller function. Line by
// line, as grep reads it: the parts of one function never span two lines.
bool listsController(const QByteArray& listing)
{
    const QRegularExpression pattern(controllerPciPattern());
    for (const QByteArray& line : listing.split('\n'))
        if (pattern.match(QString::fromLatin1(line)).hasMatch())
            return true;
    return false;
}

}  // namespace

// The listing decides, whatever the tool's exit status, as it did when the
// status was the filter's.
void CGlobal::detectSupportedController()
{
    orvState().g_isSupportedPlatform = listsController(toolOutput("lspci", "-p"));
}

bool CGlobal::isControllerVibInstalled()
{
    return runSystemCommand(QStringLiteral("esxcli software vib get -n vmo > /dev/null 2>&1"), true) == 0;
}

int CGlobal::readSystemInformation(QString& series)
{
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")}, output,
                    300000))
        return 1;
    // "." runs across line breaks: the capture is the rest of the output.
    const QRegularExpression productPattern(kProductNameRegex, QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch product = productPattern.match(QString::fromUtf8(output));
    if (!product.hasMatch())
        return 1;
    const QRegularExpressionMatch vor = QRegularExpression(kServerVorRegex).match(product.captured(1));
    if (!vor.hasMatch())
        return 1;
    series = vor.captured(1);
    return 0;
}

// The version text is read through a pipe, not a fixed file in /tmp.
bool CGlobal::getOsNameAndVersion(QString& name, QString& version)
{
    name = QStringLiteral("VMware ESXi");
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("vmware"), {QStringLiteral("-v")}, output, -1))
        return false;
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? output : output.left(nul));
    if (text.isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() <= 2)
        return false;
    version = parts.at(2);
    return true;
}

// The output path goes to the tool as its output file, never into a shell
// line, so no name of the log directory can change what runs.
bool CGlobal::getSystemUptime(QDateTime& bootTime)
{
    const QString path = orvState().g_logDir.absoluteFilePath(QStringLiteral("uptime.txt"));
    const QStringList arguments{QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                                QStringLiteral("get")};
    const QString command = QStringLiteral("esxcli %1 > %2 2>&1").arg(arguments.join(QLatin1Char(' ')), path);
    ORV_LOG_INFO(QStringLiteral("Executing the command %1").arg(command));
    const ProgramRun run =
        runProgramToFile(QString(), QStringLiteral("esxcli"), arguments, path, OutputFileMode::Replace, kNoDeadline);
    if (!run.started || !run.exitedNormally || run.exitStatus != 0) {
        ORV_LOG_ERROR(QStringLiteral("system call failed to execute %1 command").arg(command));
        return false;
    }
    QString text;
    if (!readFileText(text, path)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to read contents from file %1").arg(path));
        return false;
    }
    return bootTimeFromUptime(text, CClock::current()->wallMs(), bootTime);
}

// Whole seconds of the microseconds count. The boot time is set whenever
// the text is read; a number of any size gives true only with a boot time
// after 1970.
bool CGlobal::bootTimeFromUptime(const QString& text, qint64 nowMs, QDateTime& bootTime)
{
    const qint64 seconds = text.simplified().toLongLong() / 1000000;
    // At most 9.3e15 ms either way: no overflow.
    const qint64 bootMs = nowMs - seconds * 1000;
    bootTime = QDateTime::fromMSecsSinceEpoch(bootMs);
    return seconds > 0 && bootMs > 0;
}

// Asked of the file system directly: no path reaches a shell.
bool CGlobal::getFreeDiskSpace(const QString& path, quint64& freeBytes)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return false;
    // Whole 1024-byte blocks available to an unprivileged user, as df -P shows.
    const quint64 blocks = quint64(fs.f_bavail) * quint64(fs.f_frsize) / 1024;
    freeBytes = blocks * 1024;
    ORV_LOG_INFO(QStringLiteral("space available in bytes  is %1").arg(freeBytes));
    return true;
}

bool CGlobal::getInstalledComponentVersion(const QString& packagePath)
{
    if (orvState().g_componentBuildChecked)
        return orvState().g_newerComponentBuild;
    const QString fileName = lastPathComponent(packagePath);
    const QString marker = QStringLiteral("orv-");
    QString available;
    const int first = fileName.indexOf(marker);
    if (first >= 0) {
        const int from = first + marker.size();
        const int next = fileName.indexOf(marker, from);
        available = next < 0 ? fileName.mid(from) : fileName.mid(from, next - from);
        const int linux = available.indexOf(QLatin1String(".linux"));
        if (linux >= 0)
            available = available.left(linux);
    }
    const int availableBuild = available.section(QLatin1Char('-'), 1, 1).toInt();
    ORV_LOG_INFO(QStringLiteral("Component version is %1 and available Build is %2")
                     .arg(available, QString::number(availableBuild)));

    const QString command = QStringLiteral("rpm -q --qf '%{VERSION}\\n%{RELEASE}\\n' %1").arg(QStringLiteral("orv"));
    QByteArray output;
    if (!execShellCommand(command, output)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to run the command %1").arg(command));
        ORV_LOG_INFO(QStringLiteral("Could not detect the component build numbers"));
        return orvState().g_newerComponentBuild;
    }
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    int installedBuild = 0;
    if (lines.size() >= 2)
        installedBuild = lines.at(1).section(QLatin1Char('.'), 0, 0).toInt();
    ORV_LOG_INFO(QStringLiteral("Current Component version is %1 and current Build is %2")
                     .arg(lines.at(0), QString::number(installedBuild)));
    if (availableBuild > 0 && installedBuild > 0 && !available.isEmpty()) {
        if (installedBuild < availableBuild && isVersion255(available))
            orvState().g_newerComponentBuild = true;
        orvState().g_componentBuildChecked = true;
        return orvState().g_newerComponentBuild;
    }
    ORV_LOG_INFO(QStringLiteral("Could not detect the component build numbers"));
    return orvState().g_newerComponentBuild;
}

// Made anew 0644 whatever the umask (a pid file that others could write
// would let them choose whom root's stop signals), written beside its place
// and renamed, so a longer stale pid cannot keep its tail and a link at its
// name is never followed; true only when the pid is really in the file.
bool CGlobal::writeLinuxServicePidToFile()
{
    ORV_LOG_INFO(QStringLiteral("ZQTools: writeLinuxServicePidToFile\n"));
    return writeNewFile(QString::fromLatin1(FixedPaths::kPidFile), QByteArray::number(qint64(::getpid())), 0644);
}

bool CGlobal::readLinuxServicePidFromFile(int& pid)
{
    QFile file(QString::fromLatin1(FixedPaths::kPidFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream stream(&file);
    pid = stream.readLine().trimmed().toInt();
    return true;
}

// Only by the process it names: a service that another one kept from
// starting, or any other process, leaves the running service's file alone.
void CGlobal::deleteLinuxServicePidFile()
{
    ORV_LOG_INFO(QStringLiteral("ZQTools: deleteLinuxServicePidFile\n"));
    int pid = 0;
    if (readLinuxServicePidFromFile(pid) && pid == int(::getpid()))
        QFile::remove(QString::fromLatin1(FixedPaths::kPidFile));
}
