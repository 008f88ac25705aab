// The sandbox keeps the fixed paths private: what a command writes there
// inside it never reaches the real machine, and every run starts empty.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A status of -1 stands for a run with no exit code: not started, not finished in time, or ended
// by a signal.
struct SandboxRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The sandbox started with `options` before the command; with `unprivileged`
// by an ordinary user, so through its user namespace.
SandboxRun sandbox(const QStringList& command, bool unprivileged = false, const QStringList& options = {})
{
    // The "--" keeps options of the command from being read as the sandbox's own.
    QStringList args = options + QStringList{"--"} + command;
    QString program = orvtest::sandboxBinary();
    if (unprivileged) {
        // Built from the inside out: the sandbox's path goes before its arguments, then setpriv's
        // options before that. The result reads setpriv --reuid=65534 --regid=65534
        // --clear-groups, the sandbox, its options, "--" and the command, so the ids are dropped
        // before the sandbox starts.
        args.prepend(program);
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args;
        program = QStringLiteral("setpriv");
    }
    QProcess p;
    p.start(program, args);
    SandboxRun run;
    // Also false when the program could not be started. The QProcess destructor kills a run that
    // is still going after the 30 seconds.
    if (!p.waitForFinished(30000))
        return run;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// The short form for the invoking user, without sandbox options. Its error output is dropped, so
// tests that need it call sandbox directly.
int runInSandbox(const QStringList& args, QByteArray* out = nullptr)
{
    const SandboxRun run = sandbox(args);
    if (out)
        *out = run.out;
    return run.status;
}

// Runs every case twice: as the user running the tests and, when that is
// root, as an ordinary user, whose sandbox goes through a user namespace.
class SandboxUser : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!GetParam())
            return;
        // Only root can switch to another user here, and the InvokingUser case already covers an
        // ordinary one.
        if (::getuid() != 0)
            GTEST_SKIP() << "the invoking user is unprivileged already";
        // Only the refused user namespace leads to a skip. Any other failure of this trial run
        // lets the test go on, so that it shows up as a failure there.
        const SandboxRun probe = sandbox({"true"}, true);
        if (probe.status == 125 && probe.err.contains("unshare (user)"))
            GTEST_SKIP() << "no user namespace for an ordinary user here: " << probe.err.toStdString();
    }

    // The script is one argument of sh -c, so its variables and substitutions are expanded by the
    // shell inside the sandbox.
    SandboxRun run(const QString& script) const { return sandbox({"sh", "-c", script}, GetParam()); }
};

}  // namespace

TEST_P(SandboxUser, WritesToFixedPathsStayPrivate)
{
    const QStringList paths = {"/opt/orv/tmp/x",
                               "/usr/local/orv/x",
                               "/var/run/orvd.pid",
                               "/tmp/installer.lock",
                               "/media/x",
                               "/vmfs/devices/char/vmkdriver/x",
                               "/var/mrd/Component.log",
                               "/var/log/orv-sandbox-probe.log",
                               "/var/log/dqm/localhost/DQM_InstallDetails.xml",
                               "/var/zq/log/localhost/ZQDQM_InstallDetails.xml",
                               "/etc/orv-sandbox-probe.pem",
                               "/mnt/orv-sandbox-probe",
                               "/root/orv-sandbox-probe",
                               "/dev/orv-sandbox-probe",
                               "/dev/shm/orv-sandbox-probe"};
    // A file that was there before says nothing about a leak, so such paths are left out of the
    // check after the run.
    QStringList existedBefore;
    for (const QString& p : paths)
        if (QFile::exists(p))
            existedBefore << p;

    QString script;
    // For /media/x this adds "mkdir -p $(dirname /media/x) && echo sandboxed > /media/x || exit 1;
    // ". The first path that cannot be written ends the script, so status 0 means that every write
    // worked inside.
    for (const QString& p : paths)
        script += QStringLiteral("mkdir -p $(dirname %1) && echo sandboxed > %1 || exit 1; ").arg(p);
    const SandboxRun r = run(script);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    // Looked up from outside, after the sandbox has ended.
    for (const QString& p : paths) {
        if (!existedBefore.contains(p) && QFile::exists(p)) {
            ADD_FAILURE() << "reached the machine: " << p.toStdString();
            if (p.contains("orv-sandbox-probe"))  // ours alone, so it goes again
                QFile::remove(p);
        }
    }
}

TEST_P(SandboxUser, RootIsPrivateToItsOwner)
{
    // Prints the octal mode and the owner's id as seen inside, where the owner has to be 0 for the
    // ordinary user's sandbox too.
    const SandboxRun r = run("stat -c '%a %u' /root");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "700 0\n");
}

// The machine's device nodes are there and behave as theirs; terminals open.
TEST_P(SandboxUser, DeviceNodesWork)
{
    // Each entry is a name and a shell command that exits 0 when the device behaves. The name ends
    // up between single quotes in the script, so it must not contain one.
    const QList<QPair<const char*, const char*>> checks = {
        {"null discards", "echo x > /dev/null && test ! -s /dev/null"},
        {"zero reads zeros", "test \"$(head -c 4 /dev/zero | od -An -tx1 | tr -d ' ')\" = 00000000"},
        {"full is full", "! (echo x > /dev/full) 2> /dev/null"},
        {"random gives bytes", "test \"$(head -c 16 /dev/random | wc -c)\" = 16"},
        {"urandom gives bytes", "test \"$(head -c 16 /dev/urandom | wc -c)\" = 16"},
        {"tty is the terminal device", "test -c /dev/tty"},
        {"descriptors", "test \"$(echo in | cat /dev/stdin)\" = in && test -d /dev/fd/"},
        {"a terminal opens", "/usr/bin/python3 -c 'import os; m, s = os.openpty(); n = os.ttyname(s); "
                             "assert n.startswith(\"/dev/pts/\") and os.path.exists(n), n'"},
        {"shm is writable", "echo x > /dev/shm/probe && test -s /dev/shm/probe"},
    };
    QString script;
    // Gives "(test -c /dev/tty) || echo 'tty is the terminal device'; " for the terminal check.
    // The parentheses keep each command in a subshell, and a failed one prints its name without
    // stopping the rest.
    for (const auto& check : checks)
        script += QStringLiteral("(%1) || echo '%2'; ").arg(QLatin1String(check.second), QLatin1String(check.first));
    const SandboxRun r = run(script);
    // The echo after a failed check succeeds, so the status only shows that the script ran; the
    // empty output below is the verdict.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.toStdString(), "") << r.err.toStdString();  // the names of the checks that failed
}

// A small disk for a full-disk case is a real tmpfs made by /bin/mount: the
// fake mount, first on PATH, refuses a file system rather than pretend it is
// there, which left a test filling the sandbox's root in memory.
TEST_P(SandboxUser, ASmallDiskIsMountedByTheRealMount)
{
    // Each step prints its own status, since the last echo would hide a failure. The first mount
    // is found through PATH, the second is named by its full path.
    const SandboxRun r = run("mkdir /tmp/small; "
                             "mount -t tmpfs -o size=64k tmpfs /tmp/small 2> /tmp/fake.err; echo fake=$?; "
                             "grep -c /bin/mount /tmp/fake.err; "
                             "/bin/mount -t tmpfs -o size=64k tmpfs /tmp/small; echo real=$?; "
                             "echo bytes=$(($(stat -f -c '%b * %S' /tmp/small))); "
                             "head -c 100000 /dev/zero > /tmp/small/filler 2> /dev/null; echo fill=$?");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The fake exits with 32 and names /bin/mount on one line of its message. The size is 64 *
    // 1024 = 65536 bytes, so writing 100000 has to fail, which shows that the limit is real.
    EXPECT_EQ(r.out.toStdString(), "fake=32\n1\nreal=0\nbytes=65536\nfill=1\n") << r.err.toStdString();
}

// Bool() gives false and true, and the names replace the bare index in the test's name, as in
// DeviceNodesWork/UnprivilegedUser.
INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxUser, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "UnprivilegedUser" : "InvokingUser";
});

TEST(Sandbox, EtcIsACopyOfTheNamedDirectory)
{
    QTemporaryDir lower;
    ASSERT_TRUE(lower.isValid());
    ASSERT_TRUE(orvtest::writeTextFile(lower.filePath("hostname"), "fixture\n"));
    // The commands are joined by &&, so status 0 proves that both the change and the new file were
    // accepted inside.
    const SandboxRun r =
        sandbox({"sh", "-c", "cat /etc/hostname && echo changed > /etc/hostname && echo new > /etc/added"}, false,
                {"--etc", lower.path()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "fixture\n");
    // The named directory keeps its old content and gains no file: the writes stayed in the
    // sandbox's layer.
    EXPECT_EQ(orvtest::readTextFile(lower.filePath("hostname")), QByteArray("fixture\n"));
    EXPECT_FALSE(QFile::exists(lower.filePath("added")));
}

// Without a private /etc the sandbox stops before the command runs; it
// never binds the directory itself in its place.
TEST(Sandbox, RefusesToStartWithoutAPrivateEtc)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString comma = base.filePath("a,b");  // the overlay's options cannot name it
    ASSERT_TRUE(QDir().mkpath(comma));
    // Two different causes, a directory that does not exist and one that does but whose name holds
    // a comma.
    const QStringList lowers = {base.filePath("missing"), comma};
    for (const QString& lower : lowers) {
        SCOPED_TRACE(lower.toStdString());
        const SandboxRun r =
            sandbox({"sh", "-c", "echo ran; echo x > /etc/orv-sandbox-probe"}, false, {"--etc", lower});
        // 125 is the sandbox's own status for a failed start. The script's first act would be to
        // print "ran", so empty output shows that it never began.
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out.toStdString(), "");
        EXPECT_TRUE(r.err.contains("overlay of " + QFile::encodeName(lower) + " at /etc")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("not running with the machine's /etc writable")) << r.err.toStdString();
    }
    // Had the directory been bound in place of the overlay, the script's probe file would have
    // landed here.
    EXPECT_TRUE(QDir(comma).isEmpty());
}

TEST(Sandbox, EachRunStartsEmptyAndHasTheStagedProgram)
{
    // Leaves a file behind on purpose; the second run must not find it.
    ASSERT_EQ(runInSandbox({"sh", "-c", "echo 1 > /opt/orv/tmp/x"}), 0);
    QByteArray out;
    // One chain of &&, so "ok" appears only if every condition held.
    ASSERT_EQ(runInSandbox({"sh", "-c",
                            "test ! -e /opt/orv/tmp/x && test -x /opt/orv/bin/orv && "
                            "test -d /opt/orv/data && test -d /opt/orv/vital && "
                            "test -d /opt/orv/config && test -w /tmp && echo ok"},
                           &out),
              0);
    EXPECT_EQ(out.trimmed(), QByteArray("ok"));
}

TEST(Sandbox, FakeToolsComeFirstAndJournalTheirCalls)
{
    QByteArray out;
    // The output of lspci is thrown away, which leaves the version line and the journal to
    // compare.
    ASSERT_EQ(runInSandbox({"sh", "-c", "vmware -v && lspci -p > /dev/null && cat $ORV_TOOL_JOURNAL"}, &out), 0);
    EXPECT_TRUE(out.startsWith("VMware ESXi 7.0.3 build-1\n")) << out.toStdString();
    // The journal has one line a call, the tool's name and its arguments separated by a tab, in
    // the order of the calls.
    EXPECT_TRUE(out.contains("vmware\t-v\nlspci\t-p\n")) << out.toStdString();
}

TEST(Sandbox, CannedAnswersReplaceTheDefault)
{
    QByteArray out;
    // A tool's answer is set by two files under its name, .out for the text and .rc for the exit
    // status. The closing echo turns the 3 into text, so the script itself still ends with 0.
    ASSERT_EQ(runInSandbox({"sh", "-c",
                            "mkdir -p $ORV_FAKE_DIR && echo 'other' > $ORV_FAKE_DIR/lspci.out && "
                            "echo 3 > $ORV_FAKE_DIR/lspci.rc; lspci -p; echo rc=$?"},
                           &out),
              0);
    EXPECT_EQ(out, QByteArray("other\nrc=3\n"));
}

TEST(Sandbox, StatusOfTheCommandIsPassedOn)
{
    // A command that runs hands its own status through, while one that cannot be started gives the
    // sandbox's 125.
    EXPECT_EQ(runInSandbox({"sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(runInSandbox({"/nonexistent/command"}), 125);
}
