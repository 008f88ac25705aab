// The README's main command, its part inside the sandbox: the agent's main
// job against the simulator with the staged program. It ends with a summary
// whose checks all pass and which names the logs it kept, not with a dump of
// a log.
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

TEST(Demo, EndsWithASummaryNamingTheKeptServiceLog)
{
    ORV_REQUIRE_SANDBOX();
    const QString kept = QStringLiteral(ORV_BUILD_DIR "/tests/demo-kept");
    QDir(kept).removeRecursively();
    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("sh"), {QStringLiteral(ORV_SOURCE_DIR "/scripts/demo.sh"), "--in-sandbox", kept});
    ASSERT_TRUE(demo.waitForFinished(240000));
    const QString out = QString::fromUtf8(demo.readAll());
    EXPECT_EQ(demo.exitCode(), 0) << out.toStdString();

    const int at = out.lastIndexOf(QStringLiteral("\n== Summary"));
    ASSERT_GE(at, 0) << out.toStdString();
    const QString summary = out.mid(at);
    for (const char* check :
         {"] orv -set tested the pair by its login and stored it", "] orv -set exited with status 0",
          "] after the first cycle of orv /svc the provider is registered (1 registered)",
          "] SIGUSR1 to the pid in /var/run/orvd.pid stopped the service: exit status 0",
          "] ServiceState after the stop: \"Stopped\"",
          "] orv -set of the mode, the queue flag and the reboot action exited with status 0",
          "] T1 ended Complete with SystemResetRequired and a ResultLog of at most 2048 bytes",
          "] nicfw.cfg was written into staging", "] T2 ended \"Complete\"", "] T3 stays \"InProgress\"",
          "] the journal shows one reboot request", "] MessageID is \"VmoQueuedUpdateRebootRequired\"",
          "] T3 ended \"Complete\" and MessageID is \"VmoQueuedUpdateCompleted\"", "] no second reboot: 1 in all",
          "] orv -status exited with status 0", "] its inventory report names the queued component"})
        EXPECT_TRUE(summary.contains(QStringLiteral("[ok") + QString::fromLatin1(check))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("[FAILED]"))) << summary.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("The log of orv -set: %1/orv_1.log\n").arg(kept))) << summary.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[INFO] ::"))) << "a log's lines in the output";

    const QString log = kept + QStringLiteral("/orvservice_1.log");
    EXPECT_TRUE(summary.contains(QStringLiteral("The service log: ") + log)) << summary.toStdString();
    EXPECT_TRUE(orvtest::readTextFile(log).contains("Service stopped"));
    QDir(kept).removeRecursively();
}

// A folder of the sandbox's own went with it, while the summary named the
// logs as kept there.
TEST(Demo, RefusesToKeepItsLogsWhereTheSandboxLosesThem)
{
    ORV_REQUIRE_SANDBOX();
    for (const char* dir : {"/tmp/kept", "/opt/orv/../../tmp/kept", "/var/run/kept", "/etc"}) {
        SCOPED_TRACE(dir);
        QProcess demo;
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(QStringLiteral("sh"), {QStringLiteral(ORV_SOURCE_DIR "/scripts/demo.sh"), "--in-sandbox", dir});
        ASSERT_TRUE(demo.waitForFinished(30000));
        const QString out = QString::fromUtf8(demo.readAll());
        EXPECT_EQ(demo.exitCode(), 2) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("is inside the sandbox's private folders"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("== 1."))) << out.toStdString();
    }
}
