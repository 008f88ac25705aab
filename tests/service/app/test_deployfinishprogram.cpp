// DEPLOYFINISH through the shipped program against the simulator and the
// fake engine: a deploy killed with SIGKILL while its engine runs, as the
// agent's own upgrade ends it, finished by the next "orv -deployfinish"; a
// deployment that a power cut left "Installing" without the marker; and a
// configured agent with nothing to finish.
#include "fakeengine.h"
#include "ondemandtest.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalsafepath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

using orvtest::parseJson;
using orvtest::ProgramRun;
using orvtest::runOrv;

const QString kStage = QStringLiteral("/tmp/stagingdirectory");
const QString kMarker = QString::fromLatin1(FixedPaths::kRecoveryMarker);
const QString kInstallDetails = QStringLiteral("/var/zq/log/localhost/ZQDQM_InstallDetails.xml");

class DeployFinishProgramTest : public orvtest::ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        // The agent registered as a provider (the controller takes the
        // fixture's own requests meanwhile), then its stored login.
        sim->setState(parseJson(R"({"require_token": false})"));
        ASSERT_EQ(adapter->registerProvider(false), 0);
        sim->setState(parseJson(R"({"require_token": true})"));
        const ProgramRun set = runOrv({QStringLiteral("-set vmousername=operator vmopassword=") + orvtest::kPassword});
        ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    }
    void TearDown() override
    {
        if (deploy) {
            deploy->kill();
            deploy->waitForFinished();
        }
        ProgramTest::TearDown();
    }

    // The baseline staged with the fake engine, a request in this state,
    // and the report the engine's run leaves (node code 1: a reboot is
    // needed).
    void staged(const char* status)
    {
        QDir(kStage).removeRecursively();
        ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
        engine = std::make_unique<orvtest::FakeEngine>(kStage, false);
        ASSERT_TRUE(engine->layOut());
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/nicfw.zip"), "package\n"));
        Json::Value main;
        main["OperationRequestor"] = "OS Administrator";
        main["StagingDirectory"] = kStage.toStdString();
        main["Mode"] = "OnDemand";
        main["PollingIntervalInMinutes"] = 45;
        main["ORVCompName"] = "orv-2.6.0.rpm";
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = status;
        settings["SaveLogs"] = false;
        settings["OperationMode"] = "Online";
        settings["WaitTimeInSeconds"] = 0;
        settings["EnableVmoQueuedUpdates"] = true;
        settings["UriBaseline"] = "http://host/baseline.iso";
        setSettings(settings);
        Json::Value inventory = agentPage("systeminventory");
        inventory["ComponentInventory"] = parseJson(R"([{"ComponentFileName": "nicfw.zip",
            "DeploymentResult": "Pending", "InstalledVersion": "1.0"}])");
        sim->setAgentPage("redfish", "systeminventory", inventory);
        sim->setTaskQueue(Json::Value(Json::arrayValue));
        QByteArray report = orvtest::readTextFile(orvtest::sourceDir() +
                                                  QStringLiteral("/tests/data/engine/installdetails_staged.xml"));
        ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/tmp/reports/installdetails.xml"), report));
        engine->setInstallDetails(QStringLiteral("/tmp/reports/installdetails.xml"));
    }
    // The main page's engine pid, 0 while there is none.
    qint64 publishedPid() { return agentPage("")["ZQDQMPID"].asInt64(); }
    // What a run sent to the controller, by method, sessions left out.
    static std::string counted(const Json::Value& requests)
    {
        std::map<std::string, int> byMethod;
        for (const Json::Value& e : requests)
            ++byMethod[e["method"].asString()];
        std::string text = std::to_string(requests.size());
        for (const auto& m : byMethod)
            text += " " + m.first + "=" + std::to_string(m.second);
        for (const Json::Value& e : requests)
            text += "\n  " + e["method"].asString() + " " + e["uri"].asString();
        return text;
    }

    std::unique_ptr<orvtest::FakeEngine> engine;
    std::unique_ptr<QProcess> deploy;
};

// The agent's own upgrade ends "orv -deploy" with SIGKILL while the engine
// runs; the engine lives on. The next agent's "orv -deployfinish" keeps the
// registered provider and the pages, removes the marker, waits for the
// engine and finishes from its report.
TEST_F(DeployFinishProgramTest, AKilledDeployIsFinishedByTheNextAgent)
{
    staged("Staged");
    // Short, since the finish looks at it in real time; it cannot end
    // before the deploy is killed, however slowly the deploy publishes it.
    engine->setRunSeconds(3);
    engine->gateTheEnd();
    // The on-demand deploy takes the engine path in mode 1: the queue is
    // counted, and its entries cannot be read.
    sim->setTaskQueue(entries({"Complete"}));
    failRequests("GET", kQueue, serverError(), 3, 2);

    deploy = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ZEPHRAN"));
    deploy->setProcessEnvironment(environment);
    deploy->setStandardInputFile(QProcess::nullDevice());
    deploy->start(QStringLiteral("/opt/orv/bin/orv"), {QStringLiteral("-deploy"), QStringLiteral("noautoverify")});
    ASSERT_TRUE(deploy->waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (publishedPid() == 0 && deploy->state() == QProcess::Running && waited.elapsed() < 60000)
        QThread::msleep(20);
    const qint64 enginePid = publishedPid();
    ASSERT_GT(enginePid, 0) << deploy->readAllStandardOutput().toStdString();
    ::kill(pid_t(deploy->processId()), SIGKILL);
    deploy->waitForFinished();
    EXPECT_EQ(deploy->exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(CGlobal::isUpdateEngineProcess(enginePid)) << "the engine lives on";
    engine->releaseTheEnd();
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Installing");
    const Json::Value providersBefore = sim->providers()["providers"];

    // What the self-update leaves: the marker, here without settings files.
    leaveRecoveryMarker();
    sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
    sim->setTaskQueue(Json::Value(Json::arrayValue));
    sim->redfishJournal(true);
    const ProgramRun finish = runOrv({QStringLiteral("-deployfinish")}, QByteArray(), QStringList(), 120000);
    const Json::Value requests = sent();
    EXPECT_EQ(finish.status, 0) << finish.out.toStdString() << finish.err.toStdString();
    EXPECT_TRUE(finish.out.contains(QStringLiteral("Deployment successful\n"))) << finish.out.toStdString();
    EXPECT_TRUE(finish.out.contains(QStringLiteral("Reboot required\n"))) << finish.out.toStdString();
    EXPECT_TRUE(orvtest::FakeEngine::processEnded(enginePid));
    EXPECT_FALSE(QFileInfo::exists(kMarker));
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "InstalledPendingReboot");
    EXPECT_EQ(publishedPid(), 0);
    // One provider, the same, and the pages kept.
    EXPECT_EQ(sim->providers()["providers"], providersBefore);
    EXPECT_TRUE(of(requests, "POST", "/redfish/v1/Providers").empty()) << describe(requests);
    EXPECT_EQ(agentPage("")["PollingIntervalInMinutes"].asInt(), 45);
    EXPECT_EQ(agentPage("")["StagingDirectory"].asString(), kStage.toStdString());
    const QByteArray logs = orvtest::everyLog();
    EXPECT_TRUE(logs.contains(QStringLiteral("Check for DQM PID %1").arg(enginePid).toUtf8()));
    EXPECT_TRUE(logs.contains("Recovery file successfully deleted after initialisation"));
    std::cout << "requests of one DEPLOYFINISH recovery: " << counted(requests) << std::endl;
    RecordProperty("requests", counted(requests));
}

// A power cut ends a deploy outside a self-update: "Installing", no marker,
// no engine. The finish takes the outcome from the report the engine left,
// or fails the deployment without one.
TEST_F(DeployFinishProgramTest, APowerCutLeavesNoDeploymentInstalling)
{
    const struct {
        const char* label;
        bool report;
        int status;
        const char* state;
        const char* printed;
    } rows[] = {
        {"the engine's report is there", true, 0, "InstalledPendingReboot", "Reboot required"},
        {"no report", false, 1, "InstallFailed", "Deployment Failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        staged("Installing");
        QFile::remove(kInstallDetails);
        if (row.report) {
            ASSERT_TRUE(orvtest::writeTextFile(
                kInstallDetails, orvtest::readTextFile(QStringLiteral("/tmp/reports/installdetails.xml"))));
        }
        QFile::remove(kMarker);
        const ProgramRun finish = runOrv({QStringLiteral("-deployfinish")});
        EXPECT_EQ(finish.status, row.status) << finish.out.toStdString() << finish.err.toStdString();
        EXPECT_TRUE(finish.out.contains(QStringLiteral("Invalid DQM pid found\n"))) << finish.out.toStdString();
        EXPECT_TRUE((finish.out + finish.err).contains(QString::fromLatin1(row.printed)))
            << finish.out.toStdString() << finish.err.toStdString();
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), row.state);
    }
}

// Nothing to finish: without the marker any request but "Installing" is
// left alone (exit status 1, no write to the agent's pages); with it the
// marker goes and there is nothing more to do (0).
TEST_F(DeployFinishProgramTest, NothingToFinishChangesNoSetting)
{
    const struct {
        const char* status;
        bool marker;
        int exitStatus;
    } rows[] = {
        {"Idle", false, 1},
        {"Activated", false, 1},
        {"InstalledPendingReboot", false, 1},
        {"Idle", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.status) + (row.marker ? " with the marker" : ""));
        staged(row.status);
        QFile::remove(kMarker);
        if (row.marker)
            leaveRecoveryMarker();
        const Json::Value before = sim->agentPages()["pages"];
        sim->redfishJournal(true);
        const ProgramRun finish = runOrv({QStringLiteral("-deployfinish")});
        const Json::Value requests = sent();
        EXPECT_EQ(finish.status, row.exitStatus) << finish.out.toStdString() << finish.err.toStdString();
        EXPECT_TRUE(agentPageWrites(requests).empty()) << describe(requests);
        EXPECT_EQ(sim->agentPages()["pages"], before);
        EXPECT_FALSE(QFileInfo::exists(kMarker));
    }
}

}  // namespace
