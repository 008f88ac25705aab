// Console output and input, version comparisons, sleeps, text markers,
// instance locks and the start-up helpers of CGlobal.
#include "orv/globalconsole.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orv/updateengineconstants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTextCodec>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_serviceLockFd = -1;
int g_onDemandLockFd = -1;
// The instance locks (flock), held from acquireInstanceLock to the end of
// the process or releaseInstanceLock.
int g_serviceInstanceFd = -1;
int g_onDemandInstanceFd = -1;
// Set during static initialisation, read at an error exit.
CGlobal::OfflineGatherLogsStep g_offlineGatherLogsStep = nullptr;

struct VersionParts {
    int major = 0;
    int minor = 0;
    int submajor = 0;
};

VersionParts splitVersion(const QString& version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    VersionParts v;
    v.major = fields.value(0).toInt();
    v.minor = fields.value(1).toInt();
    v.submajor = fields.value(2).section(QLatin1Char('-'), 0, 0).toInt();
    return v;
}

// The signals that end a process at a prompt (Ctrl-C, Ctrl-\, a hang-up,
// a kill), and the terminal settings their handler puts back first.
constexpr int kPromptEndSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
termios g_terminalBeforePrompt{};

// Runs once (SA_RESETHAND): the terminal as it was, then the signal again
// with its default action, which ends the process as it would have.
void restoreTerminalAndEnd(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminalBeforePrompt);
    raise(signal);
}

// Echo and line input off on the terminal of standard input; the previous
// settings come back when the guard ends, and also when a signal ends the
// process meanwhile (a signal the process handles or ignores is left as it
// is). Nothing happens off a terminal.
class NoEchoGuard
{
public:
    NoEchoGuard()
    {
        m_active = tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (!m_active)
            return;
        g_terminalBeforePrompt = m_saved;
        catchEndSignals();
        termios raw = m_saved;
        raw.c_lflag &= ~tcflag_t(ECHO | ICANON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~NoEchoGuard()
    {
        if (!m_active)
            return;
        tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        for (size_t i = 0; i < kSignalCount; ++i)
            if (m_caught[i])
                sigaction(kPromptEndSignals[i], &m_previous[i], nullptr);
    }
    NoEchoGuard(const NoEchoGuard&) = delete;
    NoEchoGuard& operator=(const NoEchoGuard&) = delete;

private:
    static constexpr size_t kSignalCount = sizeof kPromptEndSignals / sizeof kPromptEndSignals[0];

    void catchEndSignals()
    {
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int signal : kPromptEndSignals)
            sigaddset(&action.sa_mask, signal);
        action.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < kSignalCount; ++i) {
            m_caught[i] = sigaction(kPromptEndSignals[i], nullptr, &m_previous[i]) == 0 &&
                          m_previous[i].sa_handler == SIG_DFL && sigaction(kPromptEndSignals[i], &action, nullptr) == 0;
        }
    }

    termios m_saved{};
    bool m_active = false;
    struct sigaction m_previous[kSignalCount] = {};
    bool m_caught[kSignalCount] = {};
};

// The file of an instance lock, "ondemand.lock" or "service.lock", in the
// installation root above the executable's folder; empty (logged) when that
// cannot be entered.
QString instanceLockPath(bool onDemand)
{
    QDir parent = orvState().g_applicationDir;
    if (parent.cdUp())
        return parent.filePath(onDemand ? QStringLiteral("ondemand.lock") : QStringLiteral("service.lock"));
    ORV_LOG_ERROR(QStringLiteral("Unable to get temp path"));
    return QString();
}

}  // namespace

void CGlobal::printOnConsole(const QString& text, bool newline)
{
    const QByteArray bytes = text.toUtf8();
    std::printf(newline ? "%s\n" : "%s", bytes.constData());
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printErrorOnConsole(const QString& text)
{
    // What was printed before comes first on a shared terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void CGlobal::printWithTime(const QString& text)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
    printOnConsole(now.time().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

int CGlobal::readCharWithoutEcho()
{
    NoEchoGuard guard;
    return std::getc(stdin);
}

QString CGlobal::readLineWithoutEcho(const QString& prompt, bool showTyped)
{
    // The terminal stays without echo for the whole line: switching echo
    // back on between two keys would show keys typed ahead.
    NoEchoGuard guard;
    printOnConsole(prompt, true);
    std::fflush(stdout);
    QByteArray typed;
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF || c == 10)
            break;
        if (c == 127) {
            if (!typed.isEmpty()) {
                typed.chop(1);
                if (showTyped)
                    std::fputs("\b \b", stdout);
            }
        } else {
            typed.append(char(c));
            if (showTyped)
                std::putchar(c);
        }
        if (showTyped)
            std::fflush(stdout);
    }
    std::putchar('\n');
    std::fflush(stdout);
    return QString::fromUtf8(typed);
}

QString CGlobal::promptPassword(const QString& prompt)
{
    return readLineWithoutEcho(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false).trimmed();
}

bool CGlobal::isVersionAbove255(const QString& version)
{
    const VersionParts v = splitVersion(version);
    ORV_LOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.submajor));
    if (v.major != 2)
        return v.major > 2;
    if (v.minor != 5)
        return v.minor > 5;
    return v.submajor > 5;
}

bool CGlobal::isVersion255(const QString& version)
{
    const VersionParts v = splitVersion(version);
    return v.major == 2 && v.minor == 5 && v.submajor == 5;
}

// A caught signal (the service's stop) must not shorten a retry pause: the
// clock's sleeps wait out their whole length.
void CGlobal::msleep(int milliseconds)
{
    CClock::current()->sleepMs(milliseconds, CClock::Purpose::General);
}

// 0 and negative ids name process groups, and a too large id would wrap to
// another process: none of them is one process.
bool CGlobal::isProcessAlive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

QByteArray CGlobal::readProcessCommandLine(qint64 pid)
{
    if (!isProcessAlive(pid))
        return QByteArray();
    QFile file(QString::fromLatin1(FixedPaths::kProcessCommandLinePattern).arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool CGlobal::isUpdateEngineProcess(qint64 pid)
{
    const QByteArray commandLine = readProcessCommandLine(pid);
    for (const QByteArray& word : commandLine.split('\0')) {
        const QByteArray name = word.mid(word.lastIndexOf('/') + 1);
        if (!name.isEmpty() && (name == kDqmBinary.toLatin1() || name == kZqDqmBinary.toLatin1()))
            return true;
    }
    return false;
}

bool CGlobal::isUpdateEngineRunning()
{
    const QStringList entries =
        QDir(QString::fromLatin1(FixedPaths::kProcDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && isUpdateEngineProcess(pid) && sharesOwnRoot(pid))
            return true;
    }
    return false;
}

// Waiting for an engine of another root is safer than not waiting for our
// own, so a root that cannot be looked at counts as ours.
bool CGlobal::sharesOwnRoot(qint64 pid)
{
    struct stat ownRoot {};
    struct stat root {};
    const QByteArray link = QString::fromLatin1(FixedPaths::kProcessRootPattern).arg(pid).toLatin1();
    if (::stat("/", &ownRoot) != 0 || ::stat(link.constData(), &root) != 0)
        return true;
    return root.st_dev == ownRoot.st_dev && root.st_ino == ownRoot.st_ino;
}

void CGlobal::postApplicationEvent()
{
    if (QCoreApplication::instance())
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Type(192)),
                                    Qt::NormalEventPriority);
}

bool CGlobal::removeEnclosingMarkers(QString& text, const QString& opening, const QString& closing)
{
    const int open = text.indexOf(opening, 0, Qt::CaseSensitive);
    const int close = text.lastIndexOf(closing, -1, Qt::CaseSensitive);
    // The later one first, so that the earlier position stays valid.
    if (open > close) {
        text.remove(open, opening.size());
        if (close >= 0)
            text.remove(close, closing.size());
    } else {
        if (close >= 0)
            text.remove(close, closing.size());
        if (open >= 0)
            text.remove(open, opening.size());
    }
    text = text.trimmed();
    return !text.isEmpty();
}

QString CGlobal::takeEnclosedText(QString& source, const QString& opening, const QString& closing)
{
    QString text = source;
    removeEnclosingMarkers(text, opening, closing);
    source = QString();
    return text;
}

bool CGlobal::getTempPath(QString& path)
{
    path = QString::fromLatin1(FixedPaths::kTempDir);
    return true;
}

bool CGlobal::getSystemTempDirectory(QString& path)
{
    path = QString::fromLatin1(FixedPaths::kTempDir);
    return true;
}

bool CGlobal::initLegacyInstallDir()
{
    orvState().g_legacyInstallDir.setPath(QString::fromLatin1(FixedPaths::kLegacyInstallDir));
    orvState().g_legacyInstallDir.setPath(orvState().g_legacyInstallDir.filePath(QStringLiteral("zqorv")));
    return true;
}

int CGlobal::acquireInstanceLock(int mode)
{
    const bool onDemand = mode == 1;
    int& held = onDemand ? g_onDemandInstanceFd : g_serviceInstanceFd;
    if (held >= 0)
        return 0;
    const QString path = instanceLockPath(onDemand);
    // Kept from the programs this process starts: a child that outlived it
    // would hold the lock against the next instance.
    bool opened = false;
    const int fd = path.isEmpty() ? -1 : openExclusiveLock(path, &opened);
    if (fd < 0 && !opened) {
        ORV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
        return 2;
    }
    if (fd < 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ORV_LOG_ERROR(QStringLiteral("Unable to lock %1 (error %2)").arg(path).arg(error));
            return 2;
        }
        ORV_LOG_ERROR(onDemand ? QStringLiteral("Could not lock ondemand lock file=%1").arg(path)
                               : QStringLiteral("Could not lock service lock file=%1").arg(path));
        return 1;
    }
    held = fd;
    ORV_LOG_INFO(onDemand ? QStringLiteral("Locked the on demand file lock=%1").arg(path)
                          : QStringLiteral("Locked the service file lock=%1").arg(path));
    return 0;
}

int CGlobal::openExclusiveLock(const QString& path, bool* opened)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened)
        *opened = fd >= 0;
    if (fd < 0)
        return -1;
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

int CGlobal::releaseInstanceLock(int mode)
{
    int& held = mode == 1 ? g_onDemandInstanceFd : g_serviceInstanceFd;
    if (held >= 0) {
        ::close(held);
        held = -1;
    }
    return 0;
}

bool CGlobal::isOnDemandInstanceRunning()
{
    return false;
}

int CGlobal::lockFileForConcurrency(int mode)
{
    ORV_LOG_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    const bool onDemand = mode == 1;
    const QString path = instanceLockPath(onDemand);
    ORV_LOG_INFO(QStringLiteral("lockFile = [%1]").arg(path));
    if (onDemand)
        ORV_LOG_INFO(QStringLiteral("Inside the Ondemand lock attempt"));

    int& fd = onDemand ? g_onDemandLockFd : g_serviceLockFd;
    // Kept from the programs this process starts: they must not hold it.
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
        return 1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) == -1) {
        ORV_LOG_ERROR(onDemand ? QStringLiteral("Could not lock ondemand lock file=%1").arg(path)
                               : QStringLiteral("Could not lock service lock file=%1").arg(path));
        return 1;
    }
    ORV_LOG_INFO(onDemand ? QStringLiteral("Locked the on demand file lock=%1").arg(path)
                          : QStringLiteral("Locked the service file lock=%1").arg(path));
    return 0;
}

bool CGlobal::closeStandardFds()
{
    ORV_LOG_INFO(QStringLiteral("ZQTools: closeStandardFds\n"));
    return true;
}

bool CGlobal::platformReturnsTrue()
{
    return true;
}

void CGlobal::resetComponentBuildFlags()
{
    orvState().g_componentBuildChecked = false;
    orvState().g_newerComponentBuild = false;
}

int CGlobal::formatStringV(char* buffer, size_t size, const char* format, va_list args)
{
    return std::vsnprintf(buffer, size, format, args);
}

bool CGlobal::copyApplicationDir()
{
    return true;
}

void CGlobal::registerOfflineGatherLogsStep(OfflineGatherLogsStep step)
{
    g_offlineGatherLogsStep = step;
}

// A program without the service library has no upload; it says so.
void CGlobal::runOfflineGatherLogs(const QString& applicationDir, bool offlineMode, bool redfish)
{
    if (!offlineMode)
        return;
    if (g_offlineGatherLogsStep) {
        g_offlineGatherLogsStep(applicationDir, redfish);
        return;
    }
    ORV_LOG_INFO(QStringLiteral("Offline log gathering is not available in this build (application directory %1, "
                                "redfish %2, staging directory %3, state Error)")
                     .arg(applicationDir, QString::number(redfish ? 1 : 0),
                          orvState().g_logDir.filePath(kStagingDirectoryName)));
}
