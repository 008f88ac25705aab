// Running programs through the shell and as children with time limits.
#include "globalloggertest.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Gone, or only a zombie waiting for its reaper.
bool processGone(qint64 pid)
{
    // An empty read means that the entry under /proc is gone, and the process with it.
    const QByteArray stat = orvtest::readTextFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // search is for the last one. The state letter follows two places on: in "12 (sh) Z 1" the
    // parenthesis is at 6 and the Z at 8.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

bool waitUntilGone(qint64 pid)
{
    // At most 200 rounds of 10 ms, about 2 s. The state is read once more after the loop, so an
    // end during the last sleep still counts.
    for (int i = 0; i < 200 && !processGone(pid); ++i)
        QThread::msleep(10);
    return processGone(pid);
}

// Up to 10 s for a file that a child writes to hold something.
QByteArray waitForContent(const QString& path)
{
    // Trimming makes a lone line end count as nothing yet. When the time runs out the result is
    // empty, and the caller has to check for that.
    for (int i = 0; i < 1000 && orvtest::readTextFile(path).trimmed().isEmpty(); ++i)
        QThread::msleep(10);
    return orvtest::readTextFile(path).trimmed();
}

using ProcessTest = orvtest::GlobalLoggerTest;

}  // namespace

TEST_F(ProcessTest, SystemCommandStatusIsDecoded)
{
    EXPECT_EQ(CGlobal::runSystemCommand("exit 3", true), 3);
    EXPECT_EQ(CGlobal::runSystemCommand("true", false), 0);
    // The shell kills itself, so there is no exit code and the signal's number comes back instead.
    EXPECT_EQ(CGlobal::runSystemCommand("kill -9 $$", false), 9);
    EXPECT_TRUE(logText().contains(":: The operation return code is : (3)\n"));
    // The record shows the raw wait status, which holds the exit code in its second byte: 3 * 256
    // = 768.
    EXPECT_TRUE(logText().contains(":: System command completed with return code (768)\n"));
}

TEST_F(ProcessTest, TimeOutLeavesNoChildBehind)
{
    const QString pids = "/opt/orv/tmp/pids";
    // The shell starts a grandchild and both outlive the limit.
    const QString script = QStringLiteral("sleep 60 & echo $$ $! > %1; wait").arg(pids);
    // These start values are ones the script would not produce, so finding them again shows that a
    // timed-out call leaves its output arguments alone.
    QByteArray out = "keep", err = "keep";
    int exitCode = 77;
    EXPECT_FALSE(CGlobal::runProcessWithExitCode("/opt/orv/tmp", "sh", {"-c", script}, out, err, exitCode, 300));
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(err, "keep");
    EXPECT_EQ(exitCode, 77);
    EXPECT_TRUE(logText().contains(":: Timeout occurred = 300\n"));
    // The script wrote $$ and $!, so the first number is the shell and the second its background
    // sleep.
    const QList<QByteArray> both = orvtest::readTextFile(pids).trimmed().split(' ');
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(waitUntilGone(both[0].toLongLong())) << "shell still runs";
    EXPECT_TRUE(waitUntilGone(both[1].toLongLong())) << "grandchild still runs";

    // The same for the plain runner, which logs nothing.
    QFile::remove(pids);
    QByteArray output = "unchanged";
    EXPECT_FALSE(CGlobal::runProcess("", "sh", {"-c", script}, output, 200));
    EXPECT_EQ(output, "unchanged");
    const QList<QByteArray> again = orvtest::readTextFile(pids).trimmed().split(' ');
    ASSERT_EQ(again.size(), 2);
    // Only the grandchild is checked this time, as it is the one that killing the direct child
    // alone would miss.
    EXPECT_TRUE(waitUntilGone(again[1].toLongLong()));
}

// Descendants that leave the child's process group or session, or lose their
// parent, still end with the time-out.
TEST_F(ProcessTest, TimeOutReachesDescendantsThatLeftTheGroup)
{
    const QString pidFile = "/opt/orv/tmp/escaped";
    struct Case {
        const char* what;
        const char* script;  // %1: where the escaped process writes its pid
    };
    const QList<Case> cases = {
        {"new session, parent waits", "setsid sh -c 'echo $$ > %1; exec sleep 60' & wait"},
        {"new session, parent gone", "(setsid sh -c 'echo $$ > %1; exec sleep 60' &); sleep 60"},
        {"child of a new session", "setsid sh -c 'sleep 60 & echo $! > %1; wait' & wait"},
        {"double fork, parents gone", "(setsid sh -c '(sleep 60 & echo $! > %1) &' &); sleep 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pid file of the case before must go, or its old number could be taken for this
        // case's process.
        QFile::remove(pidFile);
        QByteArray output = "unchanged";
        const QString script = QString::fromLatin1(c.script).arg(pidFile);
        // Long enough for the escape to happen before the limit.
        EXPECT_FALSE(CGlobal::runProcess("", "sh", {"-c", script}, output, 600));
        const qint64 escaped = orvtest::readTextFile(pidFile).trimmed().toLongLong();
        // A missing or empty pid file reads as 0. Stopping here also protects the kill below,
        // because kill with pid 0 signals the whole process group of the caller, the test
        // included.
        ASSERT_GT(escaped, 0);
        EXPECT_TRUE(waitUntilGone(escaped));
        ::kill(pid_t(escaped), SIGKILL);  // never leave one running
    }
}

TEST_F(ProcessTest, ChildOutputsAndExitCodes)
{
    QByteArray out = "unchanged";
    // A program that cannot be started makes the call fail and leaves the output argument
    // untouched.
    EXPECT_FALSE(CGlobal::runProcess("", "/opt/orv/bin/no-such-program", {}, out, 1000));
    EXPECT_EQ(out, "unchanged");

    // The second echo adds a line of blanks, which shows that the end of the output is trimmed.
    EXPECT_TRUE(CGlobal::runProcess("/opt/orv", "sh", {"-c", "pwd; echo '  '"}, out, 10000));
    EXPECT_EQ(out, "/opt/orv");

    QByteArray err;
    int code = -1;
    // The result tells that the program ran to its end, not that it succeeded: exit code 4 still
    // gives true, and callers must look at the code themselves.
    EXPECT_TRUE(CGlobal::runProcessWithExitCode("", "sh", {"-c", "echo o; echo e >&2; exit 4"}, out, err, code, 10000));
    EXPECT_EQ(out, "o");
    EXPECT_EQ(err, "e");
    EXPECT_EQ(code, 4);

    EXPECT_TRUE(CGlobal::runProcessMergedOutput("", "sh", {"-c", "echo o; echo e >&2"}, out, err, 10000));
    EXPECT_EQ(out, "o\ne");
    // This still held "e" from the call before, so the merged run must clear it.
    EXPECT_EQ(err, "");

    EXPECT_TRUE(CGlobal::runProcessWithTerminal("", "sh", {"-c", "test \"$TERM\" = vt100"}, 10000));
}

TEST_F(ProcessTest, UpdateEngineGetsInputAndOneRootVariable)
{
    // The form ${NAME-unset} prints "unset" only for a variable that does not exist; one set to an
    // empty string would print nothing and fail the comparison.
    const QString script = "read line; echo \"${DQM_ROOT-unset} ${ZQDQM_ROOT-unset} $line\"";
    const struct {
        QString root;
        // Chooses which variable carries the root: DQM_ROOT when true, ZQDQM_ROOT when false. With
        // an empty root neither is set.
        bool newer;
        QByteArray expected;
    } cases[] = {{"", true, "unset unset hello"},
                 {"/opt/orv/dqm", true, "/opt/orv/dqm unset hello"},
                 {"/opt/orv/dqm", false, "unset /opt/orv/dqm hello"}};
    for (const auto& c : cases) {
        QByteArray out, err;
        int code = -1;
        EXPECT_TRUE(
            CGlobal::runUpdateEngine("", "sh", {"-c", script}, "hello", out, err, code, 10000, c.root, c.newer));
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(code, 0);
    }
}

TEST_F(ProcessTest, ShellCommandNeedsSuccessAndOutput)
{
    QByteArray out;
    EXPECT_TRUE(CGlobal::execShellCommand("echo ' hi '", out));
    EXPECT_EQ(out, "hi");
    // Exit code 0 without output counts as a failure, and the "hi" from the call before is
    // cleared.
    EXPECT_FALSE(CGlobal::execShellCommand("true", out));
    EXPECT_EQ(out, "");
    // The reverse case: the command fails, yet what it printed is still handed to the caller.
    EXPECT_FALSE(CGlobal::execShellCommand("echo x; exit 2", out));
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(logText().contains(":: The command true failed with return code (0)\n"));
    EXPECT_TRUE(logText().contains(":: The command echo x; exit 2 failed with return code (2)\n"));
    // The command itself holds %1 and %2. Chained QString::arg calls would fill such markers with
    // the next value, so the record has to be built in a way that keeps them as they are.
    EXPECT_FALSE(CGlobal::execShellCommand("echo %1 %2; exit 3", out));
    EXPECT_TRUE(logText().contains(":: The command echo %1 %2; exit 3 failed with return code (3)\n"));
}

TEST_F(ProcessTest, CommandToFileTakesThePathLiterally)
{
    QByteArray out = "x";
    // A variable and not a literal, because the call changes the command it is given, as the check
    // below shows.
    QString command = "echo hi";
    // The last argument asks for the output file to be removed after reading. For /dev/null that
    // must not happen, since the sandbox would lose the device.
    EXPECT_TRUE(CGlobal::runCommandToFile(command, out, "/dev/null", true));
    EXPECT_EQ(out, "");
    EXPECT_EQ(command, "echo hi > /dev/null");
    EXPECT_TRUE(QFile::exists("/dev/null"));

    // A path holding shell syntax is only a name.
    QDir::setCurrent("/opt/orv/tmp");
    // If a shell ever parsed this name, touch would create "pwned" in the current directory, which
    // is why that was set just before.
    const QString odd = "/opt/orv/tmp/out $(touch pwned); touch pwned; x.txt";
    command = "echo hi; echo err >&2";
    EXPECT_TRUE(CGlobal::runCommandToFile(command, out, odd, false));
    // The output comes back with its line end, and the error text is not part of it.
    EXPECT_EQ(out, "hi\n");
    EXPECT_TRUE(QFile::exists(odd));
    EXPECT_FALSE(QFile::exists("/opt/orv/tmp/pwned"));
    EXPECT_TRUE(CGlobal::runCommandToFile(command, out, odd, true));
    EXPECT_FALSE(QFile::exists(odd));

    command = "cat; echo done";  // reads its input: finds it empty
    EXPECT_TRUE(CGlobal::runCommandToFile(command, out, odd, true));
    EXPECT_EQ(out, "done\n");

    EXPECT_FALSE(CGlobal::runCommandToFile(command, out, "/opt/orv/no/such/dir/f", true));
    EXPECT_TRUE(logText().contains(":: Could not open the file : /opt/orv/no/such/dir/f\n"));
}

TEST_F(ProcessTest, ProgramToFileTakesWordsAndTheOutputMode)
{
    QDir::setCurrent("/opt/orv/tmp");
    const QString out = "/opt/orv/tmp/program.log";
    ASSERT_TRUE(orvtest::writeTextFile(out, "stale\n"));
    // Words stay words: nothing of them runs, an empty one is dropped.
    const QStringList words{"$(touch pwned)", "", "; touch pwned", "a b", "`touch pwned`"};
    // printf repeats its format for each argument, so the brackets show where every word begins
    // and ends.
    const QString script = "printf '<%s>' \"$@\"; echo; pwd; echo err >&2";
    // The "sh" after the script becomes $0; without it the first of the words would be taken for
    // the name and be missing from "$@".
    ProgramRun run = CGlobal::runProgramToFile("/opt/orv/bin", "sh", QStringList{"-c", script, "sh"} + words, out,
                                               OutputFileMode::Replace, CGlobal::kNoDeadline);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.timedOut);
    // No "<>" appears, so the empty word was dropped. The last line shows that standard error goes
    // to the same file.
    EXPECT_EQ(orvtest::readTextFile(out), "<$(touch pwned)><; touch pwned><a b><`touch pwned`>\n/opt/orv/bin\nerr\n");
    EXPECT_FALSE(QFile::exists("/opt/orv/tmp/pwned"));
    EXPECT_FALSE(QFile::exists("/opt/orv/bin/pwned"));
    EXPECT_EQ(QDir::currentPath(), "/opt/orv/tmp") << "the agent's own directory stays";
    // Qt's permission flags use one hex digit for each class of user, so 0x0077 covers group and
    // others; an octal mask would test the wrong bits.
    EXPECT_EQ(QFile::permissions(out) & 0x0077, 0) << "made anew, for the owner only";

    run = CGlobal::runProgramToFile("", "sh", {"-c", "echo more; exit 3"}, out, OutputFileMode::Append,
                                    CGlobal::kNoDeadline);
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitStatus, 3);
    // The "err" line of the first run still stands before the new text, so appending kept the
    // earlier content.
    EXPECT_TRUE(orvtest::readTextFile(out).endsWith("err\nmore\n"));

    // This builds text only, and words are joined without quotes: "/x/a b.zip" can no longer be
    // told from two words. Empty words are left out, as in a run.
    EXPECT_EQ(CGlobal::programLine("esxcli", {"software", "", "-d", "/x/a b.zip"}, out, OutputFileMode::Replace),
              "esxcli software -d /x/a b.zip >& /opt/orv/tmp/program.log");
    EXPECT_EQ(CGlobal::programLine("./Execute_Component", {"-s", "-f"}, out, OutputFileMode::Append),
              "./Execute_Component -s -f >> /opt/orv/tmp/program.log 2>&1");
}

TEST_F(ProcessTest, ProgramToFileTellsHowItEnded)
{
    const QString out = "/opt/orv/tmp/program.log";
    const struct {
        const char* what;
        QString directory;
        QString program;
        QStringList arguments;
        bool started;
        bool normal;
        int status;
    } cases[] = {
        {"exit 0", "", "sh", {"-c", "exit 0"}, true, true, 0},
        {"exit 7", "", "sh", {"-c", "exit 7"}, true, true, 7},
        // A signal's number is no exit status: SIGHUP is not 1, SIGINT not 2.
        {"hang-up", "", "sh", {"-c", "kill -HUP $$"}, true, false, SIGHUP},
        {"interrupt", "", "sh", {"-c", "kill -INT $$"}, true, false, SIGINT},
        {"no such program", "", "/opt/orv/bin/no-such-program", {}, false, false, -1},
        {"no such directory", "/opt/orv/no/such/dir", "sh", {"-c", "exit 0"}, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an old file, including those where nothing starts: even then its
        // text must not be mistaken for this run's output.
        ASSERT_TRUE(orvtest::writeTextFile(out, "stale\n"));
        const ProgramRun run = CGlobal::runProgramToFile(c.directory, c.program, c.arguments, out,
                                                         OutputFileMode::Replace, CGlobal::kNoDeadline);
        EXPECT_EQ(run.started, c.started);
        EXPECT_EQ(run.exitedNormally, c.normal);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(orvtest::readTextFile(out).contains("stale")) << "no earlier output is left to read";
    }
}

// A link at the output's name leads nowhere: replaced as a name, refused for
// appending, and what it points to stays as it was.
TEST_F(ProcessTest, ProgramToFileNeverWritesThroughALink)
{
    const QString target = "/opt/orv/vital/kept";
    const QString out = "/opt/orv/tmp/linked.log";
    ASSERT_TRUE(orvtest::writeTextFile(target, "kept\n"));
    ASSERT_TRUE(QFile::link(target, out));
    ProgramRun run =
        CGlobal::runProgramToFile("", "sh", {"-c", "echo x"}, out, OutputFileMode::Append, CGlobal::kNoDeadline);
    // Appending would need the content behind the link, so the run is refused before the program
    // starts.
    EXPECT_FALSE(run.started);
    EXPECT_TRUE(logText().contains(":: Could not open the file : /opt/orv/tmp/linked.log\n"));
    run = CGlobal::runProgramToFile("", "sh", {"-c", "echo x"}, out, OutputFileMode::Replace, CGlobal::kNoDeadline);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(QFileInfo(out).isSymLink());
    EXPECT_EQ(orvtest::readTextFile(out), "x\n");
    EXPECT_EQ(orvtest::readTextFile(target), "kept\n");
}

// At the deadline on the clock the child goes, and with it a grandchild
// that left its session; a deadline that has passed starts nothing.
TEST_F(ProcessTest, ProgramToFileEndsAtTheDeadline)
{
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    const QString escaped = "/opt/orv/tmp/escaped";
    const QString out = "/opt/orv/tmp/program.log";
    // The deadline is a point on the monotonic clock, not a length of time, which is why the same
    // value can be used below as one already passed.
    const qint64 deadline = clock->monotonicMs() + 60000;
    // Time moves only once the grandchild is there.
    std::thread mover([&] {
        // If the grandchild never reports, this wait ends after about 10 s and the clock still
        // moves on, so the run below is not left without a deadline.
        waitForContent(escaped);
        clock->advance(60000);
    });
    const QString script = QString("setsid sh -c 'echo $$ > %1; exec sleep 600' & sleep 600").arg(escaped);
    ProgramRun run = CGlobal::runProgramToFile("", "sh", {"-c", script}, out, OutputFileMode::Replace, deadline);
    mover.join();
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.exitedNormally);
    EXPECT_GE(clock->monotonicMs(), deadline);
    const qint64 grandchild = orvtest::readTextFile(escaped).trimmed().toLongLong();
    // Also guards the kill below, where 0 would mean the test's own process group.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(waitUntilGone(grandchild));
    ::kill(pid_t(grandchild), SIGKILL);  // never leave one running

    // Removed so that a file found here later could only come from the second run.
    QFile::remove(escaped);
    run = CGlobal::runProgramToFile("", "sh", {"-c", QString("touch %1").arg(escaped)}, out, OutputFileMode::Replace,
                                    deadline);
    EXPECT_FALSE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(QFile::exists(escaped));
}

// A program run for its output reads its input from a file, tells a start
// that failed from a time-out, and goes at the limit on the clock.
TEST_F(ProcessTest, ProgramForOutputReadsItsInputFromAFile)
{
    orvtest::usePacedClock(1000);
    // Blanks, a percent sign and parentheses in the name check that the path is used as it stands.
    const QString input = "/opt/orv/tmp/input %(name).txt";
    ASSERT_TRUE(orvtest::writeTextFile(input, "line one\nline two\n"));
    QByteArray out;
    QByteArray err;
    // cat copies the input file into the output, between the working directory and the exit code,
    // so one run checks all of them.
    ProgramRun run = CGlobal::runProgramForOutput("/opt/orv/tmp", "sh", {"-c", "pwd; cat; echo oops >&2; exit 3"},
                                                  input, out, err, 60000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(out, "/opt/orv/tmp\nline one\nline two");
    EXPECT_EQ(err, "oops");

    // Without an input file the child reads its end at once.
    run = CGlobal::runProgramForOutput("", "cat", {}, QString(), out, err, 60000);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(out, "");

    // Both flags are false here; the time-out further down has both true. That is how a caller
    // tells the two failures apart.
    run = CGlobal::runProgramForOutput("", "/opt/orv/bin/no-such-program", {}, QString(), out, err, 60000);
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.timedOut);
    run = CGlobal::runProgramForOutput("", "sh", {"-c", "sleep 600"}, QString(), out, err, 5000);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
}

TEST_F(ProcessTest, RunningProcessesFromPs)
{
    // A program named like the engine's service (this ps shows at most 15
    // characters of a name); the match is unanchored at the start only.
    ASSERT_TRUE(QFile::copy("/bin/sleep", "/opt/orv/tmp/dqm_service_x64"));
    QProcess engine;
    engine.start("/opt/orv/tmp/dqm_service_x64", {"30"});
    ASSERT_TRUE(engine.waitForStarted());
    // Without its first letter the name still matches, while without its last one it does not.
    EXPECT_TRUE(CGlobal::isProcessRunning("qm_service_x64"));
    EXPECT_FALSE(CGlobal::isProcessRunning("dqm_service_x6"));
    EXPECT_TRUE(CGlobal::isUpdateEngineServiceRunning());
    engine.kill();
    // Waiting also reaps the child; until then it would stay in the process table as a zombie that
    // ps can list.
    engine.waitForFinished();
    EXPECT_FALSE(CGlobal::isProcessRunning("dqm_service_x64"));
    EXPECT_FALSE(CGlobal::isUpdateEngineServiceRunning());
    EXPECT_FALSE(QFile::exists("/opt/orv/tmp/psCommandOutput"));
}

TEST_F(ProcessTest, OwnServiceAndCommandInstancesAreCounted)
{
    // The count is of the whole machine: instances that run beside the test
    // (a demo's service, another checkout's tests) are there before it.
    int servicesBefore = -1, commandsBefore = -1;
    ASSERT_TRUE(CGlobal::countOwnProcesses(servicesBefore, commandsBefore));
    // Scripts named like the executable stand for running instances.
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/x/orv", "#!/bin/sh\nwhile :; do sleep 1; done\n"));
    // The script is started directly through its first line, so it needs the execute permission.
    QFile::setPermissions("/opt/orv/tmp/x/orv", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    QList<QProcess*> instances;
    // One instance of each kind: "/svc" adds to the services, "-status" to the commands, and "a/b"
    // to neither count.
    for (const QStringList& args : {QStringList{"/svc"}, QStringList{"-status"}, QStringList{"-set", "a/b"}}) {
        auto* p = new QProcess;
        p->start("/opt/orv/tmp/x/orv", args);
        ASSERT_TRUE(p->waitForStarted());
        instances << p;
    }
    int services = -1, commands = -1;
    EXPECT_TRUE(CGlobal::countOwnProcesses(services, commands));
    // Compared with the count taken before, as the absolute number depends on what else the
    // machine runs.
    EXPECT_EQ(services, servicesBefore + 1);
    EXPECT_EQ(commands, commandsBefore + 1);  // the one with a "/" in its arguments counts as neither
    EXPECT_TRUE(CGlobal::checkOwnProcesses());
    for (QProcess* p : instances) {
        p->kill();
        p->waitForFinished();
        delete p;
    }
    EXPECT_FALSE(QFile::exists("/tmp/browseProc"));
}

TEST_F(ProcessTest, DetachedStartAndHexBytes)
{
    qint64 pid = 0;
    // The shell writes its own pid to a relative path, which checks the working directory and the
    // returned pid together.
    ASSERT_TRUE(CGlobal::startDetachedProcess("/opt/orv/tmp", "sh", {"-c", "echo $$ > pid.txt; echo noise"}, &pid));
    EXPECT_GT(pid, 0);
    // A detached start does not wait for the script, so the file gets up to 2 s to appear.
    for (int i = 0; i < 200 && orvtest::readTextFile("/opt/orv/tmp/pid.txt").isEmpty(); ++i)
        QThread::msleep(10);
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/pid.txt").trimmed().toLongLong(), pid);
    EXPECT_FALSE(CGlobal::startDetachedProcess("", "/opt/orv/bin/no-such-program", {}, &pid));

    // The values show that bytes are written without a leading zero: 0x0A becomes "a" and 0x00
    // becomes "0".
    const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
    CGlobal::logHexBytes(bytes, 3);
    EXPECT_TRUE(logText().contains(":: 0 a ff\n")) << "trailing blank is trimmed by the record";
}
