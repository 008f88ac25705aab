// The service manager over the real script, pid file and processes of the
// sandbox: its states, the detached start, the stop signal and whom it is
// never sent to, and the removal of an installed service.
#include "app/zqtoolslinuxservicemanager.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Where a host that is not a systemd distribution must have the script; without it the manager
// answers state 10, whatever else is there.
const QString kScript = QStringLiteral("/opt/orv/bin/orvd.sh");
const QString kSystemdScript = QStringLiteral("/usr/lib/systemd/scripts/orvd.sh");
const QString kSystemdUnit = QStringLiteral("/usr/lib/systemd/system/orv.service");
const QString kInitScript = QStringLiteral("/etc/init.d/orvd.sh");
// By the run level convention S99 entries start the service late and K15 entries stop it. The
// uninstall test puts plain files here, not symbolic links.
const QStringList kRunLevelLinks = {QStringLiteral("/etc/rc.d/rc3.d/S99orvd"),
                                    QStringLiteral("/etc/rc.d/rc5.d/S99orvd"),
                                    QStringLiteral("/etc/rc.d/rc6.d/K15orvd")};
// The tests put a regular file, a directory or a FIFO at this path to see how the manager copes
// with each.
const QString kPidFile = QStringLiteral("/var/run/orvd.pid");
const QString kExecutable = QStringLiteral("/opt/orv/bin/orv");
const QString kStartRecord = QStringLiteral("/tmp/orv-started");

// The same manager on a host that counts as a systemd distribution: this
// host never does ("VMware ESXi"), so only this fact is replaced.
class SystemdHostServiceManager : public CZQToolsLinuxServiceManager
{
public:
    SystemdHostServiceManager() : CZQToolsLinuxServiceManager(nullptr) {}
    bool isSystemdDistribution() override { return true; }
};

// Polls up to 500 times, 10 ms apart, so it gives up after about five seconds.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        QThread::msleep(10);
    // Asks once more, so a condition that came true during the last sleep still counts. It must
    // therefore still hold on a second call.
    return condition();
}

// A child process with a command line of our choosing; killed at the end.
class Child
{
public:
    // waitForExec: until exec the child still carries our command line.
    Child(const char* program, const std::vector<std::string>& argv, bool waitForExec = true)
    {
        // The parent keeps the write end open and sends nothing, so a child that reads its
        // standard input blocks and stays alive until it gets a signal.
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // If the pipe or the fork fails, m_pid is -1 and running() answers false, which the tests
        // assert.
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            close(fds[1]);
            // The first entry of argv need not match the program, which is how cat and sleep can
            // pass as orv in /proc. The pointers refer to the child's own copy of the strings and
            // hold until exec.
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(program, args.data());
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test program.
            _exit(127);
        }
        close(fds[0]);
        m_stdin = fds[1];
        // /proc separates arguments with a zero byte. Matching it as well makes the whole first
        // argument count, so "orv" does not match a longer name.
        const QByteArray first = QByteArray::fromStdString(argv.at(0));
        // A child that ends at once must pass false: once it is a zombie its command line reads
        // empty, and the wait would use up its five seconds.
        if (waitForExec)
            waitFor([&] { return commandLine().startsWith(first + '\0'); });
    }
    ~Child()
    {
        // The guard matters because kill(-1, ...) would signal every process the test may signal.
        // After endingSignal m_pid is -1, so nothing is sent here.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdin >= 0)
            close(m_stdin);
    }
    pid_t pid() const { return m_pid; }
    QByteArray commandLine() const { return orvtest::readTextFile(QStringLiteral("/proc/%1/cmdline").arg(m_pid)); }
    bool running() const
    {
        int status = 0;
        // WNOHANG gives 0 while the child lives. A child that has ended is reaped by this call,
        // and a later endingSignal would return -1.
        return m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0;
    }
    // The signal that ended it (after waiting), or -1.
    int endingSignal()
    {
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        // The child is reaped and the kernel may reuse its number, so it is forgotten here. From
        // now on pid() answers -1 too; read it before this call if it is needed.
        m_pid = -1;
        // A normal exit also gives -1, whatever its exit code.
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// A writable layer over a directory of the real root, private to this test.
bool privateOverlay(const QString& directory)
{
    // Each call gets a base directory of its own, since two overlays must not share their upper
    // and work directories.
    static int count = 0;
    const QString base = QStringLiteral("/tmp/overlay%1").arg(count++);
    QDir().mkpath(base + QStringLiteral("/upper"));
    QDir().mkpath(base + QStringLiteral("/work"));
    // The overlay file system wants upperdir and workdir on the same file system, so both lie
    // under one base.
    const QByteArray options =
        QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work").arg(directory, base).toUtf8();
    // Mounted over the directory itself: the old files still show through at the same paths, while
    // writes and deletions go to the upper layer. Callers print errno when this fails, so nothing
    // may follow the mount.
    return ::mount("overlay", QFile::encodeName(directory).constData(), "overlay", 0, options.constData()) == 0;
}

bool touch(const QString& path)
{
    // The content hardly matters, as the tests that use this look only at whether the file exists.
    return orvtest::writeTextFile(path, "#!/bin/sh\n");
}

class ServiceManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        CGlobal::initLogging(QStringLiteral("orv"));
    }
    void TearDown() override { CGlobal::releaseGlobalLogger(); }
    // Reads the whole log at each call, so lines from earlier steps of the same test are in it
    // too.
    static QByteArray logText() { return orvtest::readTextFile(orvState().g_logFilePath); }

    // The service executable replaced by a script that records how it was
    // started.
    static void placeRecordingExecutable()
    {
        ::umount2(QFile::encodeName(kExecutable).constData(), MNT_DETACH);
        // A mount point cannot be unlinked, so any mount on the executable is detached first. That
        // call's result is ignored, as it just fails where nothing is mounted.
        QFile::remove(kExecutable);
        // Inside $(...) standard output is a pipe, but $$ is still the outer shell, so readlink
        // sees the outputs the service was given. The record is written under another name and
        // then renamed, so a waiting test cannot read half of it.
        ASSERT_TRUE(orvtest::writeTextFile(kExecutable, "#!/bin/sh\n"
                                                        "out=$(readlink /proc/$$/fd/1)\n"
                                                        "err=$(readlink /proc/$$/fd/2)\n"
                                                        "printf 'cwd=%s\\nargs=%s\\nstdout=%s\\nstderr=%s\\n' "
                                                        "\"$(pwd)\" \"$*\" \"$out\" \"$err\" > /tmp/orv-start.tmp\n"
                                                        "mv /tmp/orv-start.tmp /tmp/orv-started\n"));
        // Mode 0705: without an execute bit the kernel would refuse to start the script.
        ASSERT_TRUE(QFile::setPermissions(kExecutable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadOther | QFile::ExeOther));
    }
};

}  // namespace

// The script is decisive: without it the state is 10 with or without a pid file. With it, the pid
// file makes the difference between 9 and 8.
TEST_F(ServiceManagerTest, StateFromScriptAndPidFile)
{
    const struct {
        bool script;
        bool pidFile;
        int state;
    } cases[] = {{false, false, 10}, {false, true, 10}, {true, false, 9}, {true, true, 8}};
    for (const auto& c : cases) {
        QFile::remove(kScript);
        QFile::remove(kPidFile);
        if (c.script) {
            ASSERT_TRUE(touch(kScript));
        }
        if (c.pidFile) {
            // The number need not name a live process; for the state it is enough that the file
            // exists.
            ASSERT_TRUE(orvtest::writeTextFile(kPidFile, "4242"));
        }
        // A new manager for each case, because a manager remembers the start or stop it was asked
        // for and this shows in its state.
        CZQToolsLinuxServiceManager manager(nullptr);
        EXPECT_EQ(manager.getServiceState(), c.state) << c.script << c.pidFile;
    }
}

TEST_F(ServiceManagerTest, SystemdHostsLookForTheScriptElsewhere)
{
    ASSERT_TRUE(privateOverlay(QStringLiteral("/usr/lib"))) << "overlay mount: " << strerror(errno);
    ASSERT_TRUE(touch(kScript));
    SystemdHostServiceManager manager;
    // The script in the ordinary place does not count on such a host, so the state is still 10.
    // The same manager then answers 9 once the other path exists, so it looks again at each call.
    EXPECT_EQ(manager.getServiceState(), 10);
    ASSERT_TRUE(touch(kSystemdScript));
    EXPECT_EQ(manager.getServiceState(), 9);
}

TEST_F(ServiceManagerTest, StartRunsTheServiceDetachedAndIsPendingUntilThePidFile)
{
    placeRecordingExecutable();
    ASSERT_TRUE(touch(kScript));
    CZQToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceState(), 9);
    EXPECT_EQ(manager.startService(), 0);
    // The recording script writes no pid file, so the state stays at 12 until the test writes one
    // itself. The request is remembered in this manager object alone.
    EXPECT_EQ(manager.getServiceState(), 12);
    EXPECT_TRUE(logText().contains(":: ORV Start service request pending\n"));
    // Another command's manager has asked for nothing.
    EXPECT_EQ(CZQToolsLinuxServiceManager(nullptr).getServiceState(), 9);

    // The start is detached and may return before the script has run, so its record has to be
    // waited for.
    ASSERT_TRUE(waitFor([] { return QFileInfo::exists(kStartRecord); }));
    // The service starts in its executable's directory with "/svc" as its only argument, and both
    // outputs go to /dev/null.
    EXPECT_EQ(orvtest::readTextFile(kStartRecord), "cwd=/opt/orv/bin\nargs=/svc\nstdout=/dev/null\nstderr=/dev/null\n");
    ASSERT_TRUE(orvtest::writeTextFile(kPidFile, "4242"));
    // The pid file outweighs the remembered request: 12 becomes 8.
    EXPECT_EQ(manager.getServiceState(), 8);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains(":: Start ORV service using command = [orv /svc]\n"));
    EXPECT_TRUE(log.contains(":: Starting ORV service Succeeded\n"));
}

TEST_F(ServiceManagerTest, StartWithoutTheExecutableFails)
{
    ::umount2(QFile::encodeName(kExecutable).constData(), MNT_DETACH);
    QFile::remove(kExecutable);
    ASSERT_TRUE(touch(kScript));
    CZQToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.startService(), 1);
    // A failed start leaves no request behind, so the state is 9 and not 12.
    EXPECT_EQ(manager.getServiceState(), 9);
    EXPECT_TRUE(logText().contains(":: Starting ORV service failed\n"));
}

TEST_F(ServiceManagerTest, StopSignalsTheRunningService)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/tmp/run")));
    // Opening a FIFO for reading blocks until a writer comes. None does, so the cat given this
    // path stays alive to be signalled.
    ASSERT_EQ(mkfifo("/tmp/run/svc", 0600), 0);
    const struct {
        std::vector<std::string> argv;
        // Blanks around the number and anything after the first line are accepted.
        const char* pidLine;
    } cases[] = {
        // No first argument: the service as start-up counts it.
        {{"orv"}, "%1"},
        {{"/opt/orv/bin/orv"}, "  %1  \n"},
        // A first argument that holds "/svc" (cat waits on the pipe).
        {{"/opt/orv/bin/orv", "/tmp/run/svc"}, "%1\nsecond line"},
    };
    ASSERT_TRUE(touch(kScript));
    for (const auto& c : cases) {
        Child service("/bin/cat", c.argv);
        ASSERT_TRUE(service.running());
        ASSERT_TRUE(orvtest::writeTextFile(kPidFile, QString::fromLatin1(c.pidLine).arg(service.pid()).toUtf8()));
        CZQToolsLinuxServiceManager manager(nullptr);
        EXPECT_EQ(manager.stopService(), 0) << c.argv.at(0);
        // cat does not handle SIGUSR1, so the signal ends it, and the wait status proves which
        // signal was sent.
        EXPECT_EQ(service.endingSignal(), SIGUSR1) << c.argv.at(0);
        // The process has gone but its pid file is still there, so the stop counts as pending
        // (13). Removing the file completes it and gives 9.
        EXPECT_EQ(manager.getServiceState(), 13);
        QFile::remove(kPidFile);
        EXPECT_EQ(manager.getServiceState(), 9);
    }
    EXPECT_TRUE(logText().contains(":: ORV Stop service request pending\n"));
}

TEST_F(ServiceManagerTest, StopSignalsNothingButALiveService)
{
    Child unrelated("/bin/sleep", {"sleep", "30"});
    // The first argument here has the service's path, but "30" does not hold "/svc", so this
    // stands for another command of the same executable.
    Child otherCommand("/bin/sleep", {"/opt/orv/bin/orv", "30"});
    Child finished("/bin/true", {"true"}, false);
    // Taken before endingSignal, which resets the pid to -1. The -1 expected there means a normal
    // exit, and the child is reaped, so the number names no process.
    const pid_t deadPid = finished.pid();
    ASSERT_EQ(finished.endingSignal(), -1);
    ASSERT_TRUE(unrelated.running());
    ASSERT_TRUE(otherCommand.running());

    // Refusal has two stages: text that is not a plain positive number fails here, and a good
    // number whose process is not the service fails with the next message.
    const QString notAPid = QStringLiteral("is not a process id");
    const QString notOurs = QStringLiteral("is not a running ORV service");
    // "0" and negative numbers must be refused before any kill, which would take them as process
    // groups or as every process. 99999999999 does not fit a 32-bit pid. The last case puts 5000
    // blanks before a good number, and is refused as unreadable, not trimmed.
    const struct {
        QString content;
        QString logged;
    } cases[] = {
        {QString(), notAPid},
        {QStringLiteral("\n%1").arg(unrelated.pid()), notAPid},
        {QStringLiteral("0"), notAPid},
        {QStringLiteral("-1"), notAPid},
        {QStringLiteral("-%1").arg(unrelated.pid()), notAPid},
        {QStringLiteral("+%1").arg(unrelated.pid()), notAPid},
        {QStringLiteral("%1abc").arg(unrelated.pid()), notAPid},
        {QStringLiteral("0x10"), notAPid},
        {QStringLiteral("99999999999"), notAPid},
        {QStringLiteral("%1 %2").arg(unrelated.pid()).arg(unrelated.pid()), notAPid},
        // A stale pid file: the number now names someone else, or no one.
        {QString::number(unrelated.pid()), notOurs},
        {QString::number(otherCommand.pid()), notOurs},
        {QString::number(getpid()), notOurs},
        {QString::number(deadPid), notOurs},
        {QStringLiteral("1"), notOurs},
        {QString(5000, QLatin1Char(' ')) + QString::number(unrelated.pid()), QStringLiteral("cannot read")},
    };
    ASSERT_TRUE(touch(kScript));
    for (const auto& c : cases) {
        ASSERT_TRUE(orvtest::writeTextFile(kPidFile, c.content.toUtf8()));
        CZQToolsLinuxServiceManager manager(nullptr);
        EXPECT_EQ(manager.stopService(), 1) << c.content.left(40).toStdString();
        EXPECT_TRUE(logText().contains(c.logged.toUtf8())) << c.content.left(40).toStdString();
        // Nothing was asked of the running service either.
        EXPECT_EQ(manager.getServiceState(), 8) << c.content.left(40).toStdString();
    }
    // SIGUSR1 would have ended either sleep, so their being alive shows that none of the cases
    // sent it.
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(otherCommand.running());
}

TEST_F(ServiceManagerTest, StopWithoutAReadablePidFileFails)
{
    CZQToolsLinuxServiceManager manager(nullptr);
    QFile::remove(kPidFile);
    EXPECT_EQ(manager.stopService(), 1);
    // A directory takes the place of the pid file, so the path exists but cannot be read as a
    // file.
    ASSERT_TRUE(QDir().mkpath(kPidFile));
    EXPECT_EQ(manager.stopService(), 1);
    EXPECT_TRUE(logText().contains(":: Stopping ORV service failed: cannot open /var/run/orvd.pid\n"));
    ASSERT_TRUE(QDir().rmdir(kPidFile));
    // A plain open of a FIFO for reading would wait for a writer and hang the test. That
    // stopService returns 1 here shows it does not wait.
    ASSERT_EQ(mkfifo(QFile::encodeName(kPidFile).constData(), 0600), 0);
    EXPECT_EQ(manager.stopService(), 1);
}

TEST_F(ServiceManagerTest, ServiceCommandLines)
{
    const struct {
        // The lengths are given because a zero byte would otherwise end the text:
        // "/opt/orv/bin/orv" is 16 bytes, "/svc" is 4 and the two zeros make 22. The file name of
        // the first entry must be exactly orv, and the argument after it must be missing, empty or
        // hold "/svc". Later arguments do not count, so "-stop" followed by "/svc" is no service.
        QByteArray cmdline;
        bool service;
    } cases[] = {
        {QByteArray("orv\0", 4), true},
        {QByteArray("/opt/orv/bin/orv\0/svc\0", 22), true},
        {QByteArray("./orv\0\0", 7), true},
        {QByteArray("orv\0-svc /svc\0", 14), true},
        {QByteArray("orv", 3), true},
        {QByteArray("/opt/orv/bin/orv\0-status\0", 25), false},
        {QByteArray("/opt/orv/bin/orv\0/waitforupgrade\0", 33), false},
        {QByteArray("/opt/orv/bin/orv\0-stop\0/svc\0", 28), false},
        {QByteArray("/opt/orv/bin/orvx\0/svc\0", 23), false},
        {QByteArray("/opt/orv/bin/orv.sh\0", 20), false},
        {QByteArray("/bin/sh\0/opt/orv/bin/orv\0/svc\0", 30), false},
        {QByteArray("/opt/orv/\0/svc\0", 15), false},
        {QByteArray(), false},
        {QByteArray("\0", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CZQToolsLinuxServiceManager::isServiceCommandLine(c.cmdline), c.service) << c.cmdline.toStdString();
}

TEST_F(ServiceManagerTest, SystemdDistributions)
{
    // The needed major version depends on the name: 7 is enough for Red Hat, while SUSE fails at
    // 12 and passes at 15.1. Names are compared with their case, and a version that does not start
    // with a number, such as "x7", fails.
    const struct {
        const char* name;
        const char* version;
        bool systemd;
    } cases[] = {
        {"Red Hat Linux", "6.9", false}, {"red hat linux", "7.2", false},  {"Red Hat Linux", "7.0", true},
        {"Red Hat Linux", "7", true},    {"Red Hat Linux", "8.4.1", true}, {"Red Hat Linux", "x7", false},
        {"SUSE Linux", "15.1", true},    {"SUSE Linux", "12", false},      {"SUSE Linux", "", false},
        {"VMware ESXi", "7.0.3", false}, {"VMware ESXi", "15", false},     {"", "15", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            CZQToolsLinuxServiceManager::isSystemdRelease(QString::fromUtf8(c.name), QString::fromUtf8(c.version)),
            c.systemd)
            << c.name << " " << c.version;

    // This host names itself "VMware ESXi", whether or not its tool answers.
    CZQToolsLinuxServiceManager manager(nullptr);
    EXPECT_FALSE(manager.isSystemdDistribution());
    orvtest::setFakeAnswer(QStringLiteral("vmware"), QString(), 1);
    EXPECT_FALSE(manager.isSystemdDistribution());
    orvtest::clearFakeAnswer(QStringLiteral("vmware"));
}

TEST_F(ServiceManagerTest, InstallHasNothingToDo)
{
    CZQToolsLinuxServiceManager manager(nullptr);
    // An empty path, a real one and one that does not exist all give 0, so the result does not
    // depend on the path.
    for (const QString& path : {QString(), kExecutable, QStringLiteral("/no/such/orv")})
        EXPECT_EQ(manager.installService(path), 0) << path.toStdString();
}

TEST_F(ServiceManagerTest, UninstallRemovesTheInitScriptAndItsLinks)
{
    ASSERT_TRUE(privateOverlay(QStringLiteral("/etc"))) << "overlay mount: " << strerror(errno);
    CZQToolsLinuxServiceManager manager(nullptr);
    for (const QString& link : kRunLevelLinks)
        ASSERT_TRUE(touch(link));

    // Without the init script there is nothing installed to touch.
    EXPECT_EQ(manager.uninstallService(), 0);
    // The init script is the sign of an installation: without it uninstall succeeds and leaves
    // even existing links alone.
    for (const QString& link : kRunLevelLinks)
        EXPECT_TRUE(QFileInfo::exists(link)) << link.toStdString();

    ASSERT_TRUE(touch(kInitScript));
    EXPECT_EQ(manager.uninstallService(), 0);
    EXPECT_FALSE(QFileInfo::exists(kInitScript));
    for (const QString& link : kRunLevelLinks)
        EXPECT_FALSE(QFileInfo::exists(link)) << link.toStdString();

    // A script that cannot go.
    ASSERT_TRUE(QDir().mkpath(kInitScript + QStringLiteral("/x")));
    EXPECT_EQ(manager.uninstallService(), 1);
    EXPECT_TRUE(logText().contains(":: ORV Failed to delete orvd\n"));
}

TEST_F(ServiceManagerTest, UninstallOnSystemdDisablesTheUnitBeforeRemovingIt)
{
    ASSERT_TRUE(privateOverlay(QStringLiteral("/usr/lib"))) << "overlay mount: " << strerror(errno);
    SystemdHostServiceManager manager;
    ASSERT_TRUE(touch(kSystemdScript));
    ASSERT_TRUE(touch(kSystemdUnit));
    // Emptied so that the comparison below sees only the calls uninstallService makes.
    orvtest::clearToolJournal();
    // The capture works on the file descriptor, so it would also catch what a child process such
    // as systemctl prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.uninstallService(), 0);
    // systemctl has finished, quietly, by the time the files go.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Exactly one call is expected. It names the unit by its path, so the unit file must still
    // exist when systemctl runs.
    EXPECT_EQ(orvtest::toolJournal(),
              (QList<QStringList>{{QStringLiteral("systemctl"), QStringLiteral("disable"), kSystemdUnit}}));
    EXPECT_FALSE(QFileInfo::exists(kSystemdScript));
    EXPECT_FALSE(QFileInfo::exists(kSystemdUnit));

    // The first uninstall removed both files, so the script is put back and the unit is replaced
    // by a directory that cannot be deleted.
    ASSERT_TRUE(touch(kSystemdScript));
    ASSERT_TRUE(QDir().mkpath(kSystemdUnit + QStringLiteral("/x")));
    EXPECT_EQ(manager.uninstallService(), 1);
    // The failure on the unit does not save the script: it is removed although the result is 1.
    EXPECT_FALSE(QFileInfo::exists(kSystemdScript));
    EXPECT_TRUE(logText().contains(":: ORV Failed to delete orvd and orv.service\n"));
}
