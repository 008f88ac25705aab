// The sandbox keeps the fixed paths private: what a command writes there
// inside it never reaches the real machine, and every run starts empty.
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int runInSandbox(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(orvtest::sandboxBinary(), args);
    if (!p.waitForFinished(30000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(Sandbox, WritesToFixedPathsStayPrivate)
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
                               "/var/zq/log/localhost/ZQDQM_InstallDetails.xml"};
    QStringList existedBefore;
    for (const QString& p : paths)
        if (QFile::exists(p))
            existedBefore << p;

    QString script;
    for (const QString& p : paths)
        script += QStringLiteral("mkdir -p $(dirname %1) && echo sandboxed > %1 || exit 1; ").arg(p);
    ASSERT_EQ(runInSandbox({"sh", "-c", script}), 0);

    for (const QString& p : paths) {
        if (!existedBefore.contains(p)) {
            EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
        }
    }
}

TEST(Sandbox, EachRunStartsEmptyAndHasTheStagedProgram)
{
    ASSERT_EQ(runInSandbox({"sh", "-c", "echo 1 > /opt/orv/tmp/x"}), 0);
    QByteArray out;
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
    ASSERT_EQ(runInSandbox({"sh", "-c", "vmware -v && lspci -p > /dev/null && cat $ORV_TOOL_JOURNAL"}, &out), 0);
    EXPECT_TRUE(out.startsWith("VMware ESXi 7.0.3 build-1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("vmware\t-v\nlspci\t-p\n")) << out.toStdString();
}

TEST(Sandbox, CannedAnswersReplaceTheDefault)
{
    QByteArray out;
    ASSERT_EQ(runInSandbox({"sh", "-c",
                            "mkdir -p $ORV_FAKE_DIR && echo 'other' > $ORV_FAKE_DIR/lspci.out && "
                            "echo 3 > $ORV_FAKE_DIR/lspci.rc; lspci -p; echo rc=$?"},
                           &out),
              0);
    EXPECT_EQ(out, QByteArray("other\nrc=3\n"));
}

TEST(Sandbox, StatusOfTheCommandIsPassedOn)
{
    EXPECT_EQ(runInSandbox({"sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(runInSandbox({"/nonexistent/command"}), 125);
}
