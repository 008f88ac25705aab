// The program's DEPLOY and DEPLOYREBOOT on the engine path (update mode 1)
// against the simulator, the host's media, the fake engine and the fake
// esxcli: a pending request staged, installed and left for its reboot, with
// what it printed, the inventory's times, the results file and the engine's
// pid on the agent's page; the finish by the engine's node code; and the
// reboot that DEPLOYREBOOT asks for, after which VERIFY activates. The
// requests of one deploy and one verification are counted. The program runs
// on a test clock (orvclocked), so that its waits take no real time; one
// deploy runs the shipped program itself, with its real waits.
#include "../app/ondemandtest.h"
#include "../app/programrun.h"
#include "baselineimage.h"
#include "fakeengine.h"
#include "hostmedia.h"
#include "installtest.h"
#include "orv/globalsafepath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using orvtest::kPassword;
using orvtest::parseJson;
using orvtest::ProgramRun;

const QString kShipped = QStringLiteral("/opt/orv/bin/orv");
// Beside the shipped one: the data files are found from there.
const QString kClocked = QStringLiteral("/opt/orv/bin/orvclocked");
// Its waits take a twentieth of their time: the controller's receive
// time-outs (6 s and more) stay long enough in real time for a loaded
// machine's simulator to answer.
const QString kClockedPace = QStringLiteral("ORV_TEST_PACE=20");
const QString kStage = QStringLiteral("/tmp/stagingdirectory");
const QString kResults = QStringLiteral("/opt/orv/tmp/logs/orv_deploy_results.txt");
const char* const kImageUrl = "http://host/baseline.iso";
constexpr qint64 kRecordedBoot = 1780000000;
// The staged-deploy sample's components that succeed and that fail.
const QByteArray kSucceeding = "zq-nic-x710-4.1.zip";
const QByteArray kFailing = "zq-raid-p408-7.2.fwpkg";

// One deploy from a staged request by the engine's node code.
struct NodeCase {
    int nodeCode;
    bool offline;  // ZEPHRAN=1 and the operation mode "Offline"
    const QByteArray& component;  // the sample's component that stands for nicfw.zip
    int status;
    const char* state;
    const char* printed;
    const char* notPrinted;
};

class DeployProgramTest : public orvtest::ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        QFile::remove(kClocked);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_CLOCKED_PROGRAM), kClocked));
        orvtest::clearToolJournal();
        host = std::make_unique<orvtest::HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        const ProgramRun set = orvtest::runOrv(
            {QStringLiteral("-set vmousername=operator vmopassword=") + QString::fromLatin1(kPassword)});
        ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    }
    void TearDown() override
    {
        host.reset();
        ProgramTest::TearDown();
    }

    // A request on the engine path in this state, for a staging directory
    // whose verification waits for the reboot.
    void request(const char* status, const char* operationMode = "Online")
    {
        setUpdateMode(1);
        Json::Value main = agentPage("");
        main["StagingDirectory"] = kStage.toStdString();
        main["LastBootUptime"] = "";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings = agentPage("settings");
        settings["RequestStatus"] = status;
        settings["OperationMode"] = operationMode;
        settings["SaveLogs"] = false;
        settings["WaitTimeInSeconds"] = 0;
        sim->setAgentPage("redfish", "settings", settings);
    }
    // The tree a stage leaves: the fake engine, and nicfw.zip, which the
    // inventory lists.
    void stagedTree(bool debranded)
    {
        QDir(kStage).removeRecursively();
        ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
        engine = std::make_unique<orvtest::FakeEngine>(kStage, debranded);
        ASSERT_TRUE(engine->layOut());
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/nicfw.zip"), "package\n"));
        Json::Value inventory = agentPage("systeminventory");
        inventory["ComponentInventory"] = parseJson(R"([{"ComponentFileName": "nicfw.zip",
            "DeploymentResult": "Staged", "InstalledVersion": "0.9", "VersionInBaseline": "1.0"}])");
        sim->setAgentPage("redfish", "systeminventory", inventory);
    }
    // The program (the clocked one unless the shipped one is asked for),
    // with the queue's expanded read failing as mode 1 has it and the host
    // showing what the virtual DVD holds. The queue's count is read at the
    // reload of the pages and again for the decision; offline the
    // initialisation's reload reads none.
    ProgramRun run(const QStringList& arguments, const QStringList& env = QStringList(),
                   const QString& program = kClocked)
    {
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        failRequests("GET", kQueue, serverError(), 3, env.contains(QStringLiteral("ZEPHRAN=1")) ? 1 : 2);
        std::atomic<bool> running{true};
        std::thread looking([&] {
            while (running) {
                host->look();
                QThread::msleep(50);
            }
        });
        const ProgramRun done = orvtest::runProgram(
            program, arguments, QByteArray(), program == kClocked ? env + QStringList{kClockedPace} : env, 240000);
        running = false;
        looking.join();
        return done;
    }
    std::string settingsMember(const char* name) { return agentPage("settings")[name].asString(); }
    // A deploy from a staged request in the case's mode, and how it ended.
    void finishes(const NodeCase& c, const QString& program = kClocked)
    {
        stagedTree(false);
        request("Staged", c.offline ? "Offline" : "Online");
        orvtest::InstallTest::leaveInstallDetails(*engine, c.nodeCode, c.component, "nicfw.zip");
        sent();
        const ProgramRun deploy = run({QStringLiteral("-deploy")},
                                      c.offline ? QStringList{QStringLiteral("ZEPHRAN=1")} : QStringList(), program);
        EXPECT_EQ(deploy.status, c.status) << deploy.out.toStdString() << deploy.err.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), c.state);
        EXPECT_TRUE(deploy.out.contains(QString::fromUtf8(c.printed))) << deploy.out.toStdString();
        EXPECT_FALSE(deploy.out.contains(QString::fromUtf8(c.notPrinted))) << deploy.out.toStdString();
        const Json::Value inventory = agentPage("systeminventory");
        EXPECT_EQ(inventory["DeployStartTime"].asString().size(), 14u) << inventory.toStyledString();
        EXPECT_FALSE(inventory.isMember("FailedComponents"));
        const Json::Value requests = sent();
        for (const Json::Value& put : of(requests, "PUT", kInventory))
            EXPECT_FALSE(bodyOf(put).isMember("FailedComponents"));
        if (c.nodeCode >= 0) {
            EXPECT_EQ(inventory["DeployEndTime"].asString().size(), 14u);
            EXPECT_TRUE(inventory["TotalDeployTimeInSecs"].isIntegral());
        }
        if (c.nodeCode == -3) {
            // The failed component is named by the additional message.
            const Json::Value ids = agentPage("settings")["AdditionalMessageIDs"];
            bool named = false;
            for (const Json::Value& id : ids)
                named = named || (id["MessageID"].asString().find("ComponentFailedToDeploy") != std::string::npos &&
                                  id["MessageArgs"][0].asString() == "nicfw.zip");
            EXPECT_TRUE(named) << ids.toStyledString();
        }
    }

    std::unique_ptr<orvtest::HostMedia> host;
    std::unique_ptr<orvtest::FakeEngine> engine;
};

// The index of the first request from `from` on that matches, or -1.
int indexOf(const Json::Value& requests, int from, const std::function<bool(const Json::Value&)>& match)
{
    for (int i = std::max(from, 0); i < int(requests.size()); ++i)
        if (match(requests[i]))
            return i;
    return -1;
}

bool writes(const Json::Value& request)
{
    const std::string method = request["method"].asString();
    return method == "PATCH" || method == "PUT" || method == "POST" || method == "DELETE";
}

// Requests by their method, and the writes by page.
std::string counted(const Json::Value& requests)
{
    std::map<std::string, int> counts;
    for (const Json::Value& request : requests) {
        ++counts[request["method"].asString()];
        if (writes(request))
            ++counts["  " + request["method"].asString() + " " + request["uri"].asString()];
    }
    std::string text = std::to_string(requests.size()) + " requests";
    for (const auto& entry : counts)
        text += "; " + entry.first + " " + std::to_string(entry.second);
    return text;
}

}  // namespace

// A pending request on demand: the stage from the virtual DVD, "Installing",
// the engine's install with its pid on the agent's page, the results on the
// inventory page and in the results file (its folder made anew), and the
// request left for its reboot.
TEST_F(DeployProgramTest, APendingRequestIsStagedInstalledAndLeftForItsReboot)
{
    orvtest::BaselineImage image(QStringLiteral("/tmp/images/sp"), orvtest::BaselineImage::Options());
    ASSERT_TRUE(image.build());
    ASSERT_TRUE(image.trustAnchors());
    host->addImage(kImageUrl, image.root());
    QDir(kStage).removeRecursively();
    ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
    orvtest::FakeEngine fake(kStage, false);
    // The dry run finds sd.rpm to install; the install run ends so.
    ASSERT_TRUE(orvtest::writeTextFile(
        "/tmp/reports/combined.xml",
        "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><name>localhost</name>"
        "<needs_install><component><filename>sd.rpm</filename><name>sd</name><version>1.0</version>"
        "</component></needs_install></system></updatetobeappliedreport></combinedreport>\n"));
    fake.setCombinedReport("/tmp/reports/combined.xml", "ZQDQM_Combined_Report_1.xml");
    orvtest::InstallTest::leaveInstallDetails(fake, 1, kSucceeding, "sd.rpm");
    fake.setRunSeconds(0.3);
    request("Pending");
    QDir(QStringLiteral("/opt/orv/tmp/logs")).removeRecursively();
    sent();

    const ProgramRun deploy = run({QStringLiteral("-deploy")});
    const Json::Value requests = sent();
    EXPECT_EQ(deploy.status, 0) << deploy.out.toStdString() << deploy.err.toStdString();
    RecordProperty("DeployRequests", counted(requests));
    std::cout << "one DEPLOY from Pending: " << counted(requests) << "\n";

    // What it printed, in order.
    int at = 0;
    for (const char* line : {"Staged 1 components to [/tmp/stagingdirectory]", "Deploying using baseline",
                             "Deployment successful\n", "Reboot required\n",
                             ("For more details use orv -status command or review /opt/orv/tmp/logs/"
                              "orv_deploy_results.txt\n"),
                             "Registering ORV service for autoVerification\n"}) {
        const int found = deploy.out.indexOf(QString::fromUtf8(line), at);
        EXPECT_GE(found, 0) << line << "\n" << deploy.out.toStdString();
        at = std::max(found, at);
    }
    EXPECT_EQ(settingsMember("RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(agentPage("")["Verify"].asString(), "autoVerify");

    // The states in their order, the engine's pid published while it ran
    // and 0 once it ended, and the results after that.
    const auto stateWrite = [](const char* state) {
        return [state](const Json::Value& r) {
            return r["method"].asString() != "GET" && normalized(r["uri"].asString()) == normalized(kSettings) &&
                   bodyOf(r)["RequestStatus"].asString() == state;
        };
    };
    const QList<QJsonObject> runs = fake.runs();
    ASSERT_FALSE(runs.isEmpty());
    const qint64 pid = qint64(runs.last()[QStringLiteral("pid")].toDouble());
    const auto pidWrite = [](qint64 value) {
        return [value](const Json::Value& r) {
            return writes(r) && normalized(r["uri"].asString()) == normalized(kMain) &&
                   bodyOf(r).isMember("ZQDQMPID") && bodyOf(r)["ZQDQMPID"].asInt64() == value;
        };
    };
    const int staging = indexOf(requests, 0, stateWrite("Staging"));
    const int staged = indexOf(requests, staging, stateWrite("Staged"));
    const int installing = indexOf(requests, staged, stateWrite("Installing"));
    const int pidSet = indexOf(requests, installing, pidWrite(pid));
    const int pidCleared = indexOf(requests, pidSet, pidWrite(0));
    const int results = indexOf(requests, pidCleared, [](const Json::Value& r) {
        return r["method"].asString() == "PUT" && normalized(r["uri"].asString()) == normalized(kInventory) &&
               bodyOf(r).isMember("DeployEndTime");
    });
    const int pending = indexOf(requests, results, stateWrite("InstalledPendingReboot"));
    for (const int index : {staging, staged, installing, pidSet, pidCleared, results, pending})
        EXPECT_GE(index, 0) << describe(requests);
    EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt64(), 0);

    // The inventory: the deployment's times, the component's result, and
    // never the failed components' list.
    const Json::Value inventory = agentPage("systeminventory");
    const QDateTime start =
        QDateTime::fromString(QString::fromStdString(inventory["DeployStartTime"].asString()), "yyyyMMddhhmmss");
    const QDateTime end =
        QDateTime::fromString(QString::fromStdString(inventory["DeployEndTime"].asString()), "yyyyMMddhhmmss");
    ASSERT_TRUE(start.isValid()) << inventory.toStyledString();
    ASSERT_TRUE(end.isValid()) << inventory.toStyledString();
    EXPECT_LE(start, end);
    EXPECT_EQ(inventory["TotalDeployTimeInSecs"].asInt64(), start.secsTo(end));
    EXPECT_EQ(inventory["NodeStatus"].asString(), "SuccessRebootRequired");
    EXPECT_EQ(inventory["ComponentInventory"][0]["ComponentFileName"].asString(), "sd.rpm");
    EXPECT_EQ(inventory["ComponentInventory"][0]["InstalledVersion"].asString(), "4.1.0");
    EXPECT_FALSE(inventory.isMember("FailedComponents"));
    for (const std::vector<Json::Value>& puts : {of(requests, "PUT", kInventory), of(requests, "PATCH", kInventory)})
        for (const Json::Value& put : puts)
            EXPECT_FALSE(bodyOf(put).isMember("FailedComponents"));

    // The results file is the status report, as STATUS prints it.
    const ProgramRun status = run({QStringLiteral("-status")});
    EXPECT_EQ(status.status, 0) << status.out.toStdString();
    const QString file = QString::fromUtf8(orvtest::readTextFile(kResults));
    EXPECT_TRUE(file.contains(QStringLiteral("InstalledPendingReboot"))) << file.toStdString();
    EXPECT_TRUE(file.contains(QStringLiteral("SuccessRebootRequired"))) << file.toStdString();
    EXPECT_TRUE(status.out.contains(file)) << "file:\n"
                                           << file.toStdString() << "\nstatus:\n"
                                           << status.out.toStdString();
}

// The finish by the engine's node code, online and in the offline mode.
TEST_F(DeployProgramTest, TheFinishFollowsTheEnginesNodeCode)
{
    const NodeCase cases[] = {
        {0, false, kSucceeding, 0, "Activated", "Deployment successful\n", "Reboot required"},
        {-1, false, kSucceeding, 1, "InstallFailed", "Deployment Failed\n", "Deployment successful"},
        {-3, false, kFailing, 1, "InstallFailed", "Deployment Failed\n", "Deployment successful"},
        {3, true, kSucceeding, 0, "Activated", "Deploying using baseline", "Deployment successful"},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "node code " << c.nodeCode << (c.offline ? " offline" : " online"));
        finishes(c);
    }
}

// The same deploy by the shipped program, with its real waits.
TEST_F(DeployProgramTest, TheShippedProgramFinishesAStagedRequest)
{
    finishes({0, false, kSucceeding, 0, "Activated", "Deployment successful\n", "Reboot required"}, kShipped);
}

namespace {

// DEPLOYREBOOT, the host's reboot, then VERIFY: what the verification's dry
// run lists and a step of the test's own before it.
struct RebootCase {
    const char* label;
    QStringList pending;
    std::function<void(orvtest::FakeEngine&)> beforeVerify;
    int status;
    const char* state;
    const char* messageId;
    const char* printed;
};

}  // namespace

// DEPLOYREBOOT installs and reboots the host through the reboot step; once
// the host booted again VERIFY detects the reboot and runs the engine's
// check. A second VERIFY is refused and writes nothing.
TEST_F(DeployProgramTest, DeployRebootRebootsAndVerifyActivatesAfterTheBoot)
{
    const RebootCase cases[] = {
        {"nothing left to install", {}, nullptr, 0, "Activated", "Success", "Verification successful\n"},
        {"versions not in effect",
         {"nicfw.zip"},
         nullptr,
         1,
         "ActivateFailed",
         "ActivationFailed",
         "Verification failed\n"},
        {"an engine file missing",
         {},
         [](orvtest::FakeEngine& fake) { ASSERT_TRUE(QFile::remove(fake.programPath())); },
         1,
         "ActivateFailed",
         "ActivationFailedDueToMissingFiles",
         ""},
    };
    for (const RebootCase& c : cases) {
        SCOPED_TRACE(c.label);
        stagedTree(true);
        request("Staged");
        orvtest::InstallTest::leaveInstallDetails(*engine, 1, kSucceeding, "nicfw.zip");
        orvtest::setBootTime(kRecordedBoot);
        orvtest::clearToolJournal();
        const ProgramRun deploy = run({QStringLiteral("-deployreboot")});
        EXPECT_EQ(deploy.status, 0) << deploy.out.toStdString() << deploy.err.toStdString();
        EXPECT_TRUE(deploy.out.contains(QStringLiteral("System is going to be rebooted in 10 seconds")))
            << deploy.out.toStdString();
        int reboots = 0;
        for (const QStringList& call : orvtest::toolJournal())
            reboots += call.mid(0, 4).join(' ') == QLatin1String("esxcli system shutdown reboot") ? 1 : 0;
        EXPECT_EQ(reboots, 1) << orvtest::toolJournalText().toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), "Activating");
        EXPECT_LE(orvtest::VerifyTest::bootSkew(agentPage("")["LastBootUptime"].asString(), kRecordedBoot), 1)
            << agentPage("")["LastBootUptime"].asString();

        // The host booted an hour later.
        orvtest::setBootTime(kRecordedBoot + 3600);
        orvtest::VerifyTest::leaveVerificationReport(*engine, c.pending);
        if (c.beforeVerify)
            c.beforeVerify(*engine);
        sent();
        const ProgramRun verify = run({QStringLiteral("-verify")});
        const Json::Value requests = sent();
        EXPECT_EQ(verify.status, c.status) << verify.out.toStdString() << verify.err.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), c.state);
        EXPECT_TRUE(QString::fromStdString(settingsMember("MessageID")).endsWith(QLatin1String(c.messageId)))
            << settingsMember("MessageID");
        EXPECT_TRUE(verify.out.contains(QString::fromUtf8(c.printed))) << verify.out.toStdString();
        EXPECT_EQ(agentPage("")["Verify"].asString(), "noVerify");
        if (!c.pending.isEmpty()) {
            const Json::Value ids = agentPage("settings")["AdditionalMessageIDs"];
            bool named = false;
            for (const Json::Value& id : ids)
                named = named || (id["MessageID"].asString().find("ActivationFailedDetail") != std::string::npos &&
                                  id["MessageArgs"][0].asString() == "nicfw.zip");
            EXPECT_TRUE(named) << ids.toStyledString();
        }
        if (c.status == 0) {
            RecordProperty("VerifyRequests", counted(requests));
            std::cout << "one VERIFY: " << counted(requests) << "\n";
        }

        // Done once: the next one is refused before it writes anything. The
        // one write is the driver's, before any command: the time of this
        // operation.
        const ProgramRun again = run({QStringLiteral("-verify")});
        const Json::Value refused = sent();
        EXPECT_EQ(again.status, 1);
        EXPECT_TRUE(
            again.out.contains(QStringLiteral("Verify command is not allowed as verification is already performed")))
            << again.out.toStdString();
        for (const Json::Value& request : refused) {
            if (!writes(request))
                continue;
            EXPECT_EQ(request["method"].asString(), "PATCH") << describe(refused);
            EXPECT_EQ(normalized(request["uri"].asString()), normalized(kMain)) << describe(refused);
            EXPECT_EQ(bodyOf(request).getMemberNames(), std::vector<std::string>{"LastOperationTime"})
                << describe(refused);
        }
        if (c.status == 0) {
            std::cout << "a refused VERIFY: " << counted(refused) << "\n";
        }
    }
}
