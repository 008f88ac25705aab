// Console prompts on a pseudo-terminal, versions, markers and the lock files.
#include "orv/globalconsole.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "terminalrun.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads from the pty master until the text has appeared or 5 s passed.
QByteArray readUntil(int master, const QByteArray& wanted, QByteArray& seen)
{
    for (int i = 0; i < 500 && !seen.contains(wanted); ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, int(n));
        }
    }
    return seen;
}

struct PromptRun {
    QByteArray terminal;  // everything the terminal showed
    QByteArray answer;  // what the function returned
    bool echoRestored = false;
};

// Runs a prompt in a child on a fresh pseudo-terminal, typing the keys
// once the prompt is on the screen.
PromptRun runPrompt(bool password, bool showTyped, const QByteArray& prompt, const QByteArray& keys)
{
    PromptRun run;
    int answerPipe[2];
    EXPECT_EQ(pipe(answerPipe), 0);
    int master = -1;
    const pid_t pid = orvtest::forkOnTerminal(master, [&] {
        close(answerPipe[0]);
        const QString answer = password ? CGlobal::promptPassword(QString::fromUtf8(prompt))
                                        : CGlobal::readLineWithoutEcho(QString::fromUtf8(prompt), showTyped);
        termios t{};
        tcgetattr(STDIN_FILENO, &t);
        QByteArray out = answer.toUtf8();
        out.prepend((t.c_lflag & ECHO) && (t.c_lflag & ICANON) ? '1' : '0');
        (void)!write(answerPipe[1], out.constData(), size_t(out.size()));
        _exit(0);
    });
    close(answerPipe[1]);
    const QByteArray shownPrompt = (prompt.isEmpty() ? QByteArray("Password: ") : prompt) + "\r\n";
    readUntil(master, shownPrompt, run.terminal);
    EXPECT_TRUE(run.terminal.contains(shownPrompt)) << run.terminal.constData();
    for (char key : keys) {
        EXPECT_EQ(write(master, &key, 1), 1);
        usleep(2000);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    readUntil(master, "\x01never", run.terminal);
    close(master);
    char buf[512];
    const ssize_t n = read(answerPipe[0], buf, sizeof buf);
    close(answerPipe[0]);
    if (n > 0) {
        run.echoRestored = buf[0] == '1';
        run.answer = QByteArray(buf + 1, int(n - 1));
    }
    return run;
}

}  // namespace

TEST(ConsolePrompt, TypedKeysWithBackspaceOnAPty)
{
    const PromptRun shown = runPrompt(false, true, "Key path:",
                                      QByteArray("ab\x7f"
                                                 "c\n"));
    EXPECT_EQ(shown.answer, "ac");
    EXPECT_TRUE(shown.terminal.endsWith("Key path:\r\nab\b \bc\r\n")) << shown.terminal.constData();
    EXPECT_TRUE(shown.echoRestored);

    const PromptRun hidden = runPrompt(true, false, "",
                                       QByteArray("  s\xC3\xA9"
                                                  "cret \n"));
    EXPECT_EQ(hidden.answer, "s\xC3\xA9"
                             "cret");
    EXPECT_EQ(hidden.terminal, "Password: \r\n\r\n") << "the password must not be echoed";
    EXPECT_TRUE(hidden.echoRestored);
}

TEST(ConsolePrompt, EndOfInputStopsReading)
{
    // Off a terminal and at the end of input the collected text comes back.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[1]);
        const QString answer = CGlobal::readLineWithoutEcho("p", false);
        _exit(answer == "xy" ? 0 : 1);
    }
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Versions, AboveAndEqualTo255)
{
    for (const char* v : {"2.5.6", "2.6.0", "3.0.0", "2.5.10-3"})
        EXPECT_TRUE(CGlobal::isVersionAbove255(v)) << v;
    for (const char* v : {"2.5.5", "2.5", "abc", "", "1.9.9", "2.4.99"})
        EXPECT_FALSE(CGlobal::isVersionAbove255(v)) << v;
    for (const char* v : {"2.5.5", "2.5.5-12", "2.5.5.1", "02.05.05"})
        EXPECT_TRUE(CGlobal::isVersion255(v)) << v;
    for (const char* v : {"2.5.4", "2.5", "2.5.6"})
        EXPECT_FALSE(CGlobal::isVersion255(v)) << v;
}

TEST(TextMarkers, RemoveAndTake)
{
    QString line = "[<KEY>]";
    EXPECT_TRUE(CGlobal::removeEnclosingMarkers(line, "[<", ">]"));
    EXPECT_EQ(line, "KEY");
    line = "[<   >]";
    EXPECT_FALSE(CGlobal::removeEnclosingMarkers(line, "[<", ">]"));
    EXPECT_EQ(line, "");
    line = "[<a>]b>]";  // the last closing marker goes
    CGlobal::removeEnclosingMarkers(line, "[<", ">]");
    EXPECT_EQ(line, "a>]b");
    line = "[<x>]";
    CGlobal::removeEnclosingMarkers(line, "[<", ">}");  // other marker: not found
    EXPECT_EQ(line, "x>]");
    line = ">]KEY[<";  // closing before opening: still both go
    EXPECT_TRUE(CGlobal::removeEnclosingMarkers(line, "[<", ">]"));
    EXPECT_EQ(line, "KEY");

    QString source = "[< value >]";
    EXPECT_EQ(CGlobal::takeEnclosedText(source, "[<", ">]"), "value");
    EXPECT_TRUE(source.isNull());
}

TEST(SmallFunctions, ProcessAliveAndPaths)
{
    EXPECT_TRUE(CGlobal::isProcessAlive(getpid()));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(CGlobal::isProcessAlive(child));
    EXPECT_TRUE(CGlobal::isProcessAlive(1));  // alive, maybe not ours to signal
    // Process groups and ids that wrap are no process (a garbled pid file
    // reads as 0).
    for (qint64 pid : {qint64(0), qint64(-1), -qint64(getpid()), (qint64(1) << 32) + getpid()})
        EXPECT_FALSE(CGlobal::isProcessAlive(pid)) << pid;

    QString tmp;
    EXPECT_TRUE(CGlobal::getTempPath(tmp));
    EXPECT_EQ(tmp, "/tmp");
    EXPECT_TRUE(CGlobal::initLegacyInstallDir());
    EXPECT_EQ(orvState().g_legacyInstallDir.path(), "/opt/zq/zqorv");
    EXPECT_FALSE(CGlobal::isOnDemandInstanceRunning());
}

const char* const kInstanceLocks[] = {"/opt/orv/service.lock", "/opt/orv/ondemand.lock"};

// Whether another process could take the lock now (flock(1), which locks
// as the program does).
bool anotherProcessGetsIt(int mode)
{
    return QProcess::execute("flock", {"-n", kInstanceLocks[mode], "true"}) == 0;
}

// One instance of each mode at a time: while another process holds its
// lock the call says so at once, and once that process has let it go the
// lock is this one's until it releases it or ends. The programs it starts
// never hold it.
TEST(InstanceLock, OneProcessPerModeHoldsIt)
{
    ORV_REQUIRE_SANDBOX();
    CGlobal::initLogging("orv");
    orvState().g_applicationDir.setPath("/opt/orv/bin");
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        QProcess holder;
        holder.start("flock", {"-n", kInstanceLocks[mode], "sh", "-c", "echo held; cat"});
        ASSERT_TRUE(holder.waitForReadyRead(30000));
        EXPECT_EQ(CGlobal::acquireInstanceLock(mode), 1);
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(30000));

        EXPECT_EQ(CGlobal::acquireInstanceLock(mode), 0);
        EXPECT_EQ(CGlobal::acquireInstanceLock(mode), 0) << "held already";
        EXPECT_FALSE(anotherProcessGetsIt(mode));
        EXPECT_TRUE(anotherProcessGetsIt(1 - mode)) << "the other mode has a lock of its own";
        QByteArray childFds;
        ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "ls -l /proc/$$/fd"}, childFds, 30000));
        EXPECT_FALSE(childFds.contains(".lock")) << childFds.constData();
        EXPECT_EQ(CGlobal::releaseInstanceLock(mode), 0);
        EXPECT_TRUE(anotherProcessGetsIt(mode)) << "released";
    }
    CGlobal::releaseGlobalLogger();
    const QByteArray log = orvtest::readTextFile(orvState().g_logFilePath);
    EXPECT_TRUE(log.contains(":: Could not lock service lock file=/opt/orv/service.lock\n")) << log.constData();
    EXPECT_TRUE(log.contains(":: Could not lock ondemand lock file=/opt/orv/ondemand.lock\n"));
    // A link planted at its name is not followed: the lock cannot be had.
    ASSERT_TRUE(QFile::remove(kInstanceLocks[0]));
    ASSERT_TRUE(QFile::link("/opt/orv/elsewhere", kInstanceLocks[0]));
    EXPECT_EQ(CGlobal::acquireInstanceLock(0), 2);
    EXPECT_FALSE(QFile::exists("/opt/orv/elsewhere"));
}

TEST(InstanceLock, HeldByAnotherProcessIsRefusedAtOnce)
{
    ORV_REQUIRE_SANDBOX();
    CGlobal::initLogging("orv");
    orvState().g_applicationDir.setPath("/opt/orv/bin");

    // Another process holds the on-demand lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open("/opt/orv/ondemand.lock", O_RDWR | O_CREAT, 0700);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        fcntl(fd, F_SETLK, &l);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(CGlobal::lockFileForConcurrency(0), 0);
    EXPECT_TRUE(QFile::exists("/opt/orv/service.lock"));
    // The lock stays with this process: children get no descriptor of it.
    QByteArray childFds;
    ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "ls -l /proc/$$/fd"}, childFds, 30000));
    EXPECT_FALSE(childFds.contains("service.lock")) << childFds.constData();
    // The offline log upload is the service's: without it the step only
    // says so; a step registered in its place gets the arguments unchanged,
    // and only in the offline mode.
    CGlobal::runOfflineGatherLogs("/opt/orv/bin%1", true, true);
    static QStringList s_stepCalls;
    CGlobal::registerOfflineGatherLogsStep([](const QString& applicationDir, bool redfish) {
        s_stepCalls.append(applicationDir + (redfish ? " redfish" : " legacy"));
    });
    CGlobal::runOfflineGatherLogs("/opt/orv/bin%1", true, true);
    CGlobal::runOfflineGatherLogs("/opt/orv/bin", false, true);
    CGlobal::runOfflineGatherLogs("/opt/orv/bin", true, false);
    CGlobal::registerOfflineGatherLogsStep(nullptr);
    EXPECT_EQ(s_stepCalls, QStringList({"/opt/orv/bin%1 redfish", "/opt/orv/bin legacy"}));
    CGlobal::releaseGlobalLogger();
    const QByteArray log = orvtest::readTextFile(orvState().g_logFilePath);
    EXPECT_TRUE(log.contains(":: Could not lock ondemand lock file=/opt/orv/ondemand.lock\n"));
    EXPECT_TRUE(log.contains(":: Locked the service file lock=/opt/orv/service.lock\n"));
    const QString notAvailable = "Offline log gathering is not available in this build (application directory "
                                 "/opt/orv/bin%1, redfish 1, staging directory /opt/orv/tmp/stagingdirectory, "
                                 "state Error)";
    // Long records wrap at a blank.
    EXPECT_EQ(QString::fromUtf8(log).replace('\n', ' ').count(notAvailable), 1) << log.constData();
}

// The engine is known by its command line: under its own name or through an
// interpreter, in either naming; a live process of another program under
// the recorded pid is not the engine, nor is a pid no process holds.
TEST(GlobalConsoleTest, TheEngineIsKnownByItsCommandLine)
{
    const QString folder = QStringLiteral("/tmp/engine-pids");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), folder + QStringLiteral("/dqm_bin_x64")));
    // Builtins only: the shell stays the process until its input ends.
    ASSERT_TRUE(orvtest::writeTextFile(folder + QStringLiteral("/zqdqm_bin_x64"), "while read -r line; do :; done\n"));
    const struct {
        const char* label;
        QString program;
        QStringList arguments;
        bool engine;
    } cases[] = {
        {"the engine itself", folder + QStringLiteral("/dqm_bin_x64"), {QStringLiteral("600")}, true},
        {"through its interpreter", QStringLiteral("/bin/sh"), {folder + QStringLiteral("/zqdqm_bin_x64")}, true},
        {"another program", QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, false},
        // A shell that stays (sleep would refuse the extra word and end).
        {"a name that only holds the engine's",
         QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("while read -r line; do :; done"), QStringLiteral("dqm_bin_x64.old")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QProcess process;
        process.start(c.program, c.arguments);
        ASSERT_TRUE(process.waitForStarted());
        EXPECT_EQ(CGlobal::isUpdateEngineProcess(process.processId()), c.engine);
        // Found among all processes too; engines of other tests' roots are not.
        EXPECT_EQ(CGlobal::isUpdateEngineRunning(), c.engine);
        EXPECT_FALSE(CGlobal::readProcessCommandLine(process.processId()).isEmpty());
        process.kill();
        process.waitForFinished();
        EXPECT_FALSE(CGlobal::isUpdateEngineProcess(process.processId()));
        EXPECT_FALSE(CGlobal::isUpdateEngineRunning());
    }
    EXPECT_FALSE(CGlobal::isUpdateEngineProcess(0));
    EXPECT_TRUE(CGlobal::readProcessCommandLine(-1).isEmpty());
}
