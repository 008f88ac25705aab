/*
 * Reports the state of the Linux service, launches it, asks it to stop and removes its boot
 * registration. The state comes from files: the control script must exist, then the pid file tells
 * running from stopped, and the start and stop request flags turn these into the pending states.
 * Starting launches a detached process that writes the pid file itself; stopping reads that file,
 * verifies the process behind it and signals it. Both return before the service has followed, so
 * the outcome shows only when the state is asked for again.
 */
#include "app/zqtoolslinuxservicemanager.h"

#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalprocess.h"
#include "orv/globalsystem.h"
#include "orv/log.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <csignal>
#include <limits>
#include <sys/types.h>

namespace {

const QString kPidFile = QString::fromLatin1(FixedPaths::kPidFile);
// The directory constants are joined to file names without a separator, so they must end in a
// slash.
const QString kExecutableDir = QString::fromLatin1(FixedPaths::kExecutableDir);
const QString kExecutableName = QStringLiteral("orv");
const QString kServiceArgument = QStringLiteral("/svc");
const QString kServiceScriptName = QStringLiteral("orvd.sh");
const QString kSystemdScriptDir = QString::fromLatin1(FixedPaths::kSystemdScriptDir);
const QString kSystemdUnitDir = QString::fromLatin1(FixedPaths::kSystemdUnitDir);
const QString kSystemdUnitName = QStringLiteral("orv.service");
const QString kInitScriptDir = QString::fromLatin1(FixedPaths::kInitScriptDir);
const QString kStartLinkName = QStringLiteral("S99orvd");
const QString kKillLinkName = QStringLiteral("K15orvd");
const QString kRunLevel3Dir = QString::fromLatin1(FixedPaths::kRunLevel3Dir);
const QString kRunLevel5Dir = QString::fromLatin1(FixedPaths::kRunLevel5Dir);
const QString kRunLevel6Dir = QString::fromLatin1(FixedPaths::kRunLevel6Dir);
// Longest first line of the pid file worth reading.
constexpr qint64 kMaxPidLine = 4096;

// The path enters the command unquoted, so it must hold no blanks or shell characters. The outcome
// is not returned: callers that need it test whether the file is still there.
void removeWithShell(const QString& path)
{
    CGlobal::runSystemCommand(QStringLiteral("%1 %2").arg(QStringLiteral("rm -f "), path), false);
}

// The leading decimal digits of a version text ("7.2" -> 7); 0 when none.
int majorVersion(const QString& version)
{
    const QString text = version.trimmed();
    // Nine digits at most, so the largest value, 999999999, fits an int. isDigit also accepts
    // digits of other scripts, hence the ASCII test.
    int digits = 0;
    while (digits < text.size() && digits < 9 && text.at(digits).isDigit() && text.at(digits).unicode() < 128)
        ++digits;
    return digits == 0 ? 0 : text.left(digits).toInt();
}

// A positive decimal process id, nothing else; 0 for anything else.
pid_t parsePid(const QString& text)
{
    // The digit test comes first because toLongLong would also accept a sign or surrounding
    // blanks.
    if (text.isEmpty())
        return 0;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Zero or a negative number would make kill address a group of processes, and with a 32-bit
    // pid_t 4294967297 would be narrowed to 1.
    if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max())
        return 0;
    return pid_t(value);
}

}  // namespace

CZQToolsLinuxServiceManager::CZQToolsLinuxServiceManager(CKOXInterface* koxInterface) : m_koxInterface(koxInterface) {}

CZQToolsLinuxServiceManager::~CZQToolsLinuxServiceManager() = default;

bool CZQToolsLinuxServiceManager::isSystemdRelease(const QString& name, const QString& version)
{
    const int major = majorVersion(version);
    return (name == QLatin1String("Red Hat Linux") && major >= 7) ||
           (name == QLatin1String("SUSE Linux") && major >= 15);
}

// An unknown system counts as one without systemd, which selects the init script paths.
bool CZQToolsLinuxServiceManager::isSystemdDistribution()
{
    QString name;
    QString version;
    if (!CGlobal::getOsNameAndVersion(name, version))
        return false;
    return isSystemdRelease(name, version);
}

QString CZQToolsLinuxServiceManager::serviceScriptPath()
{
    return (isSystemdDistribution() ? kSystemdScriptDir : kExecutableDir) + kServiceScriptName;
}

// A pid file counts as running without a look at the process itself. After a successful start the
// answer is start pending until the file appears, then running.
int CZQToolsLinuxServiceManager::getServiceState()
{
    if (!QFileInfo::exists(serviceScriptPath()))
        return kServiceNotInstalled;
    if (QFileInfo::exists(kPidFile)) {
        if (!m_stopRequested)
            return kServiceRunning;
        ORV_LOG_INFO(QStringLiteral("ORV Stop service request pending"));
        return kServiceStopPending;
    }
    if (!m_startRequested)
        return kServiceStopped;
    ORV_LOG_INFO(QStringLiteral("ORV Start service request pending"));
    return kServiceStartPending;
}

int CZQToolsLinuxServiceManager::startService()
{
    ORV_LOG_INFO(QStringLiteral("Start ORV service using command = [%1 %2]\n").arg(kExecutableName, kServiceArgument));
    qint64 pid = 0;
    if (!CGlobal::startDetachedProcess(kExecutableDir, kExecutableDir + kExecutableName, {kServiceArgument}, &pid)) {
        ORV_LOG_INFO(QStringLiteral("Starting ORV service failed"));
        return 1;
    }
    m_startRequested = true;
    ORV_LOG_INFO(QStringLiteral("Starting ORV service Succeeded"));
    return 0;
}

// Expects the arguments separated by NUL bytes. The program must be named exactly "orv", in any
// directory; a missing or empty first argument is accepted, while "orv /help" is not the service.
bool CZQToolsLinuxServiceManager::isServiceCommandLine(const QByteArray& commandLine)
{
    if (commandLine.isEmpty())
        return false;
    QList<QByteArray> arguments = commandLine.split('\0');
    // The final NUL would otherwise add an empty argument to the list.
    if (commandLine.endsWith('\0'))
        arguments.removeLast();
    const QByteArray& program = arguments.at(0);
    if (program.mid(program.lastIndexOf('/') + 1) != kExecutableName.toLatin1())
        return false;
    return arguments.size() < 2 || arguments.at(1).isEmpty() || arguments.at(1).contains(kServiceArgument.toLatin1());
}

int CZQToolsLinuxServiceManager::stopService()
{
    const QFileInfo info(kPidFile);
    if (!info.exists())
        return 1;
    // Not a plain file (a directory, a pipe that would block) or unreadable:
    // the service's pid is unknown, which is no success.
    QFile file(kPidFile);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        ORV_LOG_INFO(QStringLiteral("Stopping ORV service failed: cannot open %1").arg(kPidFile));
        return 1;
    }
    const QByteArray line = file.readLine(kMaxPidLine);
    // A line without a newline is whole only if the file ends there. One cut at the limit could
    // pass as a different number. An empty file gets through here and is refused by parsePid.
    if (file.error() != QFileDevice::NoError || (!line.endsWith('\n') && !file.atEnd())) {
        ORV_LOG_INFO(QStringLiteral("Stopping ORV service failed: cannot read %1").arg(kPidFile));
        return 1;
    }
    const QString text = QString::fromLatin1(line).trimmed();
    const pid_t pid = parsePid(text);
    if (pid == 0) {
        ORV_LOG_INFO(QStringLiteral("Refusing to stop the ORV service: \"%1\" in %2 is not a process id")
                         .arg(text.left(64), kPidFile));
        return 1;
    }
    // The pid file can outlive its process and the number can be reused, so the signal goes out
    // only after this check.
    const bool isService = isServiceCommandLine(CGlobal::readProcessCommandLine(pid));
    if (!isService) {
        ORV_LOG_INFO(QStringLiteral("Refusing to stop the ORV service: process %1 of %2 is not a running ORV service")
                         .arg(pid)
                         .arg(kPidFile));
        return 1;
    }
    if (::kill(pid, SIGUSR1) != 0) {
        ORV_LOG_INFO(QStringLiteral("Stopping ORV service failed with status = %1\n").arg(-1));
        return 1;
    }
    // Set only once the signal was sent, so a refused stop never shows as pending.
    m_stopRequested = true;
    return 0;
}

// Does nothing and reports success; the service counts as installed only when its script exists.
int CZQToolsLinuxServiceManager::installService(const QString& /*executablePath*/)
{
    return 0;
}

// Systemd's disable runs before the unit file goes, since it reads the unit to find the links to
// remove. Command results are ignored: success means the files are gone, so a repeated call also
// succeeds.
int CZQToolsLinuxServiceManager::uninstallService()
{
    if (isSystemdDistribution()) {
        // Redirected, not "&>": dash would run systemctl in the background,
        // racing the removals below.
        CGlobal::runSystemCommand(QStringLiteral("%1 %2 %3%4 %5")
                                      .arg(QStringLiteral("systemctl"), QStringLiteral("disable"), kSystemdUnitDir,
                                           kSystemdUnitName, QStringLiteral("> /dev/null 2>&1")),
                                  false);
        const QString script = kSystemdScriptDir + kServiceScriptName;
        const QString unit = kSystemdUnitDir + kSystemdUnitName;
        removeWithShell(script);
        removeWithShell(unit);
        if (QFileInfo::exists(script) || QFileInfo::exists(unit)) {
            ORV_LOG_INFO(QStringLiteral("ORV Failed to delete orvd and orv.service\n"));
            return 1;
        }
        return 0;
    }
    const QString initScript = kInitScriptDir + kServiceScriptName;
    if (!QFileInfo::exists(initScript))
        return 0;
    // The links go before the script, because the script's presence is what lets a repeated call
    // reach these lines after an interruption. A link that stays behind does not change the
    // result.
    removeWithShell(kRunLevel3Dir + kStartLinkName);
    removeWithShell(kRunLevel5Dir + kStartLinkName);
    removeWithShell(kRunLevel6Dir + kKillLinkName);
    removeWithShell(initScript);
    if (QFileInfo::exists(initScript)) {
        ORV_LOG_INFO(QStringLiteral("ORV Failed to delete orvd\n"));
        return 1;
    }
    return 0;
}
