// The shipped program's offline commands against the simulator, with and
// without ZEPHRAN=1 in its environment: the offline high-security deploy and
// CONFIGURE refuse outside the offline mode and run in it, and a CONFIGURE
// killed while its program runs leaves no task "Running" for ever.
#include "../app/ondemandtest.h"
#include "componentarchive.h"
#include "configuretest.h"
#include "hostmedia.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using orvtest::kPassword;

struct ProgramRun {
    int status = -1;
    QString out;
};

ProgramRun runOrv(const QStringList& arguments, bool offline)
{
    QProcess orv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEPHRAN"));
    if (offline)
        env.insert(QStringLiteral("ZEPHRAN"), QStringLiteral("1"));
    orv.setProcessEnvironment(env);
    orv.setStandardInputFile(QProcess::nullDevice());
    orv.start(QStringLiteral("/opt/orv/bin/orv"), arguments);
    ProgramRun run;
    if (!orv.waitForFinished(120000)) {
        orv.kill();
        orv.waitForFinished();
        return run;
    }
    run.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    run.out = QString::fromUtf8(orv.readAllStandardOutput());
    return run;
}

class OfflineProgramTest : public orvtest::ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        host = std::make_unique<orvtest::HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        const ProgramRun set =
            runOrv({"-set vmousername=operator vmopassword=" + QString::fromLatin1(kPassword)}, false);
        ASSERT_TRUE(set.out.contains("Successfully saved Vmo credentials.")) << set.out.toStdString();
    }
    void TearDown() override
    {
        host.reset();
        ProgramTest::TearDown();
    }
    void setTasks(const Json::Value& list)
    {
        Json::Value page = dataFile("ORVTasksettings.json");
        page["TaskSettings"] = list;
        sim->setAgentPage("redfish", "tasksettings", page);
        Json::Value product;
        product["TaskSettings"] = list;
        sim->setProductPage("redfish", "tasksettings", product);
    }
    std::string taskState()
    {
        const Json::Value results = agentPage("tasksettings")["TaskSettings"][0]["Properties"]["TaskResults"];
        return results["TaskState"].asString() + "/" + results["MessageID"].asString();
    }
    std::unique_ptr<orvtest::HostMedia> host;
};

TEST_F(OfflineProgramTest, BothCommandsRunOnlyInTheOfflineMode)
{
    host->addUsbMount("/mnt/usb0");
    host->addUsbMount("/mnt/usb1");
    ASSERT_TRUE(orvtest::writeTextFile("/mnt/usb1/installset.json", R"({"Sequence": [{"UpdatableBy": ["RuntimeAgent"],
        "Command": "ApplyUpdate", "Filename": "a.zip", "ExecutionParameters": ""}]})"));
    ASSERT_TRUE(orvtest::ComponentArchive().addVmexe("a.vmexe64").write("/mnt/boot/packages/a.zip"));
    Json::Value task = orvtest::ConfigureTest::task("STORAGE", 1, "/tmp/localStorageActuatorZIP");
    Json::Value list(Json::arrayValue);
    list.append(task);
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "ZEPHRAN=1" : "no ZEPHRAN");
        setTasks(list);
        const ProgramRun deploy = runOrv({"-deploy", "offlinehighsecurity"}, offline);
        EXPECT_EQ(deploy.status, offline ? 0 : 1) << deploy.out.toStdString();
        EXPECT_EQ(deploy.out,
                  offline ? "" : "This command is not supported; it is supported only in offline mode (ZEPHRAN=1)\n");
        // Only BIOS tasks are asked for: the list's storage task is not one.
        const ProgramRun configure = runOrv({"-configure", "options=BIOS"}, offline);
        EXPECT_EQ(configure.status, offline ? 0 : 1) << configure.out.toStdString();
        EXPECT_EQ(configure.out, offline ? "" : "Configure Command, Mode is recognised as Online. Will not continue\n");
    }
    const QByteArray logs = orvtest::everyLog();
    EXPECT_TRUE(logs.contains("This command is not supported; it is supported only in offline mode"));
    EXPECT_TRUE(logs.contains("Deploying component (a.zip) with parameters ()"));
}

// The program kills the agent that runs it, then ends: the task stays
// "Running" with the record of it. The next CONFIGURE fails that task with
// "UnableToRunScript" and never runs its program again.
TEST_F(OfflineProgramTest, AConfigureKilledWhileItsProgramRunsLeavesNoTaskRunning)
{
    using orvtest::ConfigureTest;
    ConfigureTest::makeSigner();
    sim->putBlob("tmp", "biosActuatorZIP", "bios program\n");
    ConfigureTest::sign("biosActuatorZIP", "bios program\n");
    Json::Value list(Json::arrayValue);
    list.append(ConfigureTest::task("BIOS", 1, "/tmp/biosActuatorZIP"));
    setTasks(list);
    ConfigureTest::pythonAnswers({ConfigureTest::running("kill -9 $PPID\n"), ConfigureTest::exiting(0)});

    ProgramRun run = runOrv({"-configure", "options=BIOS"}, true);
    EXPECT_EQ(run.status, -2);
    EXPECT_EQ(taskState(), "Running/");
    EXPECT_TRUE(QFileInfo::exists("/opt/orv/vital/configure.running"));
    EXPECT_EQ(QFileInfo("/opt/orv/vital/configure.running").permissions() & 0x0077, 0);

    // The product's page still says Pending: the offline driver copies it
    // to the agent's before the command; the agent's own record decides.
    sim->setProductPage("redfish", "tasksettings", agentPage("tasksettings"));
    orvtest::clearToolJournal();
    run = runOrv({"-configure", "options=BIOS"}, true);
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_EQ(taskState(), "Failed/UnableToRunScript");
    for (const QStringList& call : orvtest::toolJournal())
        EXPECT_NE(call.value(0), "python");
    EXPECT_FALSE(QFileInfo::exists("/opt/orv/vital/configure.running"));
}

}  // namespace
