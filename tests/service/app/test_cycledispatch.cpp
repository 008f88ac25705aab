// One update cycle with the application object against the simulator: the
// recovery first (DEPLOYFINISH while the recovery marker exists), the
// service state, the dispatch by update mode, the queued-update start gate
// and the reboot-options reset: which command the cycle builds, with which
// flags (the factory's "Verify" write and its log line), and what it refuses.
#include "cycletest.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <QFile>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using orvtest::CycleTest;

namespace {

class DispatchTest : public CycleTest
{
protected:
    // The pages and queue that make the update mode code, the agent the
    // requestor (no management product page); Settings gets changes too.
    void mode(int code, Json::Value settings = Json::Value(Json::objectValue))
    {
        settings["EnableVmoQueuedUpdates"] = code != 82;
        if (code == 86)
            settings["MessageID"] = "VmoQueuedUpdateCompleted";
        setSettings(settings);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", Json::Value());
        switch (code) {
        case 83:
            sim->setTaskQueue(entries({"Pending"}));
            sim->completeTaskAfter("1", 2, orvtest::parseJson(R"({"MessageId": "Success"})"));
            break;
        case 84:
            sim->setTaskQueue(entries({"Complete"}));
            break;
        case 85:
            sim->setTaskQueue(entries({"InProgress", "Pending"}));
            // The controller finishes its tasks at the walk's second look.
            sim->completeTaskAfter("1", 2, orvtest::parseJson(R"({"MessageId": "Success"})"));
            sim->completeTaskAfter("2", 2, orvtest::parseJson(R"({"MessageId": "Success"})"));
            break;
        case 86:
            sim->setTaskQueue(entries({"Complete", "Complete"}));
            break;
        case 1:
            sim->setTaskQueue(entries({"Pending"}));
            // The count read goes through; the expanded read fails.
            failRequests("GET", kQueue, serverError(), 3, 1);
            break;
        default:
            sim->setTaskQueue(entries({}));
            break;
        }
    }
    // The management product made a request in this state, queued.
    void productRequest(const char* state)
    {
        Json::Value product = orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None"})");
        product["InstallState"]["State"] = state;
        product["InstallState"]["MessageID"] = "";
        product["InstallState"]["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    }
    static std::vector<Json::Value> writesTo(const Json::Value& requests, const std::string& uri)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : requests)
            if (e["method"].asString() != "GET" && normalized(e["uri"].asString()) == normalized(uri))
                out.push_back(e);
        return out;
    }
};

}  // namespace

TEST_F(DispatchTest, ALegacyRequestIsOnlyLoggedButTheServiceStateIsWritten)
{
    const struct {
        const char* mode;
        const char* before;
        const char* after;
    } cases[] = {
        {"OnDemand", "Running", "Disabled"},
        {"ONDEMAND", "Disabled", "Disabled"},
        {"AutoDeploy", "Disabled", "Running"},
        {"autostage", "Stopped", "Running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Json::Value main;
        main["Mode"] = c.mode;
        main["ServiceState"] = c.before;
        setMain(main);
        mode(82);
        makeApp(false, true);
        const Json::Value settingsBefore = agentPage("settings");
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            // A controller message of an earlier cycle is not this one's.
            orvState().g_vmoErrorMessageId = QStringLiteral("Base.1.0.InternalError");
            orvtest::StdoutCapture out;
            const QByteArray logged = runCycle();
            EXPECT_TRUE(orvState().g_vmoErrorMessageId.isEmpty());
            EXPECT_EQ(out.take(), "");
            EXPECT_TRUE(logged.contains("Mode of update is detected as 82.")) << logged.toStdString();
            EXPECT_TRUE(logged.contains("A legacy update is initiated on a VMWare system. Skipping the request"));
            EXPECT_FALSE(logged.contains("No action needed")) << logged.toStdString();
            EXPECT_FALSE(logged.contains("Performing deployment")) << logged.toStdString();
            EXPECT_EQ(agentPage("")["ServiceState"], c.after);
            const Json::Value requests = sent();
            EXPECT_TRUE(writesTo(requests, kSettings).empty()) << describe(requests);
            // Written once, and only when it differed.
            size_t stateWrites = 0;
            for (const Json::Value& e : writesTo(requests, kMain))
                stateWrites += bodyOf(e).isMember("ServiceState");
            EXPECT_EQ(stateWrites, cycle == 0 && std::string(c.before) != c.after ? 1u : 0u) << describe(requests);
        }
        EXPECT_EQ(agentPage("settings"), settingsBefore);
    }
}

TEST_F(DispatchTest, CodesThatOnlyLog)
{
    const struct {
        int code;
        const char* line;
    } cases[] = {
        {81, "No action needed, firmware deployment request is empty and Vmo queue is empty."},
        {1, "Not able to determine the update mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        setMain(orvtest::parseJson(R"({"Mode": "AutoDeploy"})"));
        mode(c.code);
        makeApp(false, true);
        const QByteArray logged = runCycle();
        EXPECT_TRUE(logged.contains(QStringLiteral("Mode of update is detected as %1.").arg(c.code).toUtf8()))
            << logged.toStdString();
        EXPECT_TRUE(logged.contains(c.line)) << logged.toStdString();
        EXPECT_FALSE(logged.contains("Performing deployment")) << logged.toStdString();
        EXPECT_EQ(agentPage("")["ServiceState"], "Running");
        EXPECT_EQ(agentPage("")["Verify"], "noVerify");
    }
}

TEST_F(DispatchTest, OnDemandModeTakesTheRequestButDoesNotDeploy)
{
    const struct {
        const char* label;
        int code;
        bool product;  // the management product requested (else the agent's own administrator)
        bool reset;
    } cases[] = {
        {"the administrator's pending request is reset", 83, false, true},
        {"the management product's is not", 83, true, false},
        {"nor one in progress", 85, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setMain(orvtest::parseJson(R"({"Mode": "OnDemand", "ServiceState": "Running"})"));
        mode(c.code,
             orvtest::parseJson(
                 R"({"RequestStatus": "Staged", "MessageID": "VmoQueuedUpdatePending", "UriBaselineVersion": "1.0"})"));
        if (c.product)
            productRequest("Staged");
        makeApp(false, true);
        sim->blackbox(true);
        orvtest::StdoutCapture out;
        const QByteArray logged = runCycle();
        EXPECT_EQ(out.take(), "");
        EXPECT_TRUE(logged.contains(QStringLiteral("Mode of update is detected as %1.").arg(c.code).toUtf8()))
            << logged.toStdString();
        EXPECT_TRUE(logged.contains("Mode is not auto mode, exiting")) << logged.toStdString();
        EXPECT_FALSE(logged.contains("Performing deployment")) << logged.toStdString();
        EXPECT_EQ(agentPage("")["ServiceState"], "Disabled");
        EXPECT_EQ(agentPage("")["OperationRequestor"], c.product ? "ZQTeramis" : "OS Administrator");
        const Json::Value settings = agentPage("settings");
        EXPECT_EQ(settings["RequestStatus"], c.reset ? "Idle" : "Staged");
        EXPECT_EQ(settings["MessageID"], c.reset ? "" : "VmoQueuedUpdatePending");
        EXPECT_EQ(settings["UriBaselineVersion"], c.reset ? "" : "1.0");
        EXPECT_EQ(agentPage("")["Verify"], "noVerify");
        // The refusal is an error of the service log: the cycle's end sends it
        // to the controller's blackbox.
        EXPECT_TRUE(blackboxText().contains("Mode is not auto mode, exiting"));
    }
}

TEST_F(DispatchTest, TheProductsQueuedRequestGoesThroughTheStartGate)
{
    const struct {
        int code;
        const char* mode;
        const char* state;  // of the management product's request, copied to Settings
        const char* ran;  // the command that walked the queue; null: the gate refused
    } cases[] = {
        {83, "AutoDeploy", "Staged", "DEPLOY"},
        {84, "AutoDeployReboot", "InstalledPendingReboot", "DEPLOYREBOOT"},
        {84, "AutoDeploy", "InstalledPendingReboot", nullptr},
        {85, "autodeploy", "Installing", "DEPLOY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.mode);
        Json::Value main;
        main["Mode"] = c.mode;
        setMain(main);
        mode(c.code);
        productRequest(c.state);
        makeApp(false, true);
        orvtest::StdoutCapture out;
        const QByteArray logged = runCycle();
        // In service mode: logged, never printed.
        EXPECT_EQ(out.take(), "");
        EXPECT_TRUE(logged.contains(QStringLiteral("Mode of update is detected as %1.").arg(c.code).toUtf8()))
            << logged.toStdString();
        EXPECT_EQ(agentPage("")["OperationRequestor"], "ZQTeramis");
        EXPECT_EQ(agentPage("settings")["RequestStatus"], c.state);
        EXPECT_EQ(agentPage("")["ServiceState"], "Running");
        if (c.ran) {
            EXPECT_TRUE(logged.contains("Performing deployment\n")) << logged.toStdString();
            // The walk took the queue; its end published the run's code.
            EXPECT_TRUE(logged.contains("Number of entries in the task queue is ")) << logged.toStdString();
            EXPECT_FALSE(logged.contains("is not available in this build")) << logged.toStdString();
            EXPECT_NE(agentPage("settings")["MessageID"].asString().find("VmoQueuedUpdate"), std::string::npos);
            EXPECT_EQ(agentPage("")["Verify"], "autoVerify");
        } else {
            EXPECT_TRUE(QByteArray(logged).replace('\n', "").contains("not starting deployment"))
                << logged.toStdString();
            EXPECT_EQ(agentPage("")["Verify"], "noVerify");
        }
    }
}

TEST_F(DispatchTest, TheStartGate)
{
    const char* const teramis = "ZQTeramis";
    const char* const admin = "OS Administrator";
    const struct {
        const char* mode;
        const char* requestor;
        const char* status;
        int result;
        const char* ran;  // the command that walked the queue; null: refused
        const char* line;  // the refusal, or the factory's Verify line
    } cases[] = {
        {"OnDemand", admin, "Staged", 1, nullptr, "Mode is not auto mode, exiting"},
        {"AutoStage", teramis, "Staged", 0, nullptr, "auto mode is AutoStage : nothing to be done"},
        {"AUTOSTAGE", admin, "Idle", 0, nullptr, "auto mode is AUTOSTAGE : nothing to be done"},
        {"AutoDeploy", teramis, "Staged", 0, "DEPLOY", "successfully set verify field to autoVerify\n"},
        {"autodeploy", teramis, "installing", 0, "DEPLOY", "successfully set verify field to autoVerify\n"},
        {"AutoDeploy", teramis, "Scheduled", 0, "DEPLOY", "successfully set verify field to autoVerify\n"},
        {"AutoDeploy", teramis, "InstalledPendingReboot", 1, nullptr,
         "Operation Requestor is ZQTeramis and Request state is InstalledPendingReboot, not starting deployment"},
        {"AutoDeploy", teramis, "Idle", 1, nullptr,
         "Operation Requestor is ZQTeramis and Request state is Idle, not starting deployment"},
        {"AutoDeployReboot", teramis, "InstalledPendingReboot", 0, "DEPLOYREBOOT",
         "successfully set verify field to autoverify\n"},
        {"autodeployreboot", teramis, "Staged", 0, "DEPLOYREBOOT", "successfully set verify field to autoverify\n"},
        {"AutoDeployReboot", teramis, "StageFailed", 1, nullptr,
         "Operation Requestor is ZQTeramis and Request state is StageFailed, not starting deployment"},
        {"AutoDeployReboot", "Sondrel", "Staging", 1, nullptr,
         "Operation Requestor is Sondrel and Request state is Staging, not starting deployment"},
        // The administrator's request starts in any state.
        {"AutoDeploy", "os administrator", "Idle", 0, "DEPLOY", "successfully set verify field to autoVerify\n"},
        {"AutoDeployReboot", admin, "InstallFailed", 0, "DEPLOYREBOOT",
         "successfully set verify field to autoverify\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.requestor + " / " + c.status);
        Json::Value main;
        main["Mode"] = c.mode;
        main["OperationRequestor"] = c.requestor;
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        setSettings(settings);
        forgetPages();
        sent();
        orvtest::StdoutCapture out;
        const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->runVmoQueuedAutoMode(), c.result); });
        EXPECT_EQ(out.take(), "");
        // Long records are wrapped in the log file.
        EXPECT_TRUE(logged.contains(c.line) || QByteArray(logged).replace('\n', "").contains(c.line))
            << logged.toStdString();
        if (c.ran) {
            EXPECT_TRUE(logged.contains("Performing deployment\n")) << logged.toStdString();
            // The walk read the queue (empty here: nothing more).
            EXPECT_EQ(of(sent(), "GET", kQueue).size(), 1u);
            EXPECT_FALSE(logged.contains("is not available in this build")) << logged.toStdString();
            EXPECT_EQ(agentPage("")["Verify"], "autoVerify");
        } else {
            EXPECT_FALSE(logged.contains("Performing deployment")) << logged.toStdString();
            EXPECT_FALSE(logged.contains("is not available in this build")) << logged.toStdString();
            const Json::Value requests = sent();
            for (const Json::Value& e : requests)
                EXPECT_EQ(e["method"], "GET") << describe(requests);
        }
    }
}

TEST_F(DispatchTest, ACompletedQueueResetsTheRebootOptions)
{
    const Json::Value reset =
        orvtest::parseJson(R"({"Action": "IfNeeded", "DelaySeconds": 60, "RebootMessage": "Rebooting this server"})");
    const struct {
        const char* action;
        bool kept;
    } cases[] = {
        {"Always", false}, {"Never", false},   {"Yes", false}, {"ifneeded", false},
        {"no", false},     {"IfNeeded", true}, {"No", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        setMain(orvtest::parseJson(R"({"Mode": "AutoDeployReboot"})"));
        Json::Value options;
        options["Action"] = c.action;
        options["DelaySeconds"] = 300;
        options["RebootMessage"] = "Back in five minutes";
        Json::Value settings;
        settings["RebootOptions"] = options;
        mode(86, settings);
        makeApp(false, true);
        const QByteArray logged = runCycle();
        EXPECT_TRUE(logged.contains("Mode of update is detected as 86.")) << logged.toStdString();
        EXPECT_TRUE(logged.contains("No action needed, Vmo queued firmware/software update is completed."))
            << logged.toStdString();
        EXPECT_FALSE(logged.contains("Performing deployment")) << logged.toStdString();
        EXPECT_EQ(agentPage("settings")["RebootOptions"], c.kept ? options : reset);
        size_t optionWrites = 0;
        for (const Json::Value& e : writesTo(sent(), kSettings))
            optionWrites += bodyOf(e).isMember("RebootOptions");
        EXPECT_EQ(optionWrites, c.kept ? 0u : 1u);
    }
}

// While the recovery marker exists the cycle first finishes the interrupted
// work: DEPLOYFINISH in service mode. One that fails (a settings file the
// self-update left does not import) ends the cycle and keeps the marker for
// the next; one that returns 0 has removed the marker, and the same cycle
// goes on.
TEST_F(DispatchTest, TheRecoveryRunsFirstWhileTheMarkerExists)
{
    // A registered agent: the finish's registration keeps its pages.
    ASSERT_EQ(app->adapter()->registerProvider(false), 0);
    setMain(orvtest::parseJson(R"({"Mode": "AutoDeploy", "ServiceState": "Disabled"})"));
    mode(81);
    const QString settingsFile = QStringLiteral("/usr/local/orv/orv_cfg.dat");
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(kMarker), ""));
    ASSERT_TRUE(orvtest::writeTextFile(settingsFile, QByteArray("MODE=\xff\n", 7)));
    makeApp(false, true);
    orvtest::StdoutCapture out;
    QByteArray logged = runCycle();
    // The deploy-finish command in service mode: logged, not printed.
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(logged.contains("In CZQTOOLSApplication::recoverInitialisation()")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Performing recovery of initialisation")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Importing user config")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("update mode is detected as")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("Mode of update is detected")) << logged.toStdString();
    EXPECT_EQ(agentPage("")["ServiceState"], "Disabled");
    // The marker and the file stay for the next cycle to try again.
    EXPECT_TRUE(QFile::exists(kMarker));
    EXPECT_TRUE(QFile::exists(settingsFile));

    // The next one succeeds: no request to finish, so 0, and the cycle goes
    // on in the same call.
    QFile::remove(settingsFile);
    logged = runCycle();
    EXPECT_TRUE(logged.contains("Recovery file successfully deleted after initialisation")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("update mode is detected as : 81")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Mode of update is detected as 81.")) << logged.toStdString();
    EXPECT_LT(logged.indexOf("Performing recovery of initialisation"), logged.indexOf("Mode of update is detected"));
    EXPECT_FALSE(QFile::exists(kMarker));
    EXPECT_EQ(agentPage("")["ServiceState"], "Running");
    EXPECT_EQ(agentPage("")["Mode"], "AutoDeploy");

    // Without the marker no recovery runs.
    logged = runCycle();
    EXPECT_FALSE(logged.contains("recoverInitialisation")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Mode of update is detected as 81.")) << logged.toStdString();
}

TEST_F(DispatchTest, ZephranModeCopiesTheProductsTaskSettings)
{
    const Json::Value tasks = orvtest::parseJson(R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "bios", "ProgramName": "p", "Order": 1},
                        "TaskResults": {"TaskState": "Pending"}}}]})");
    for (bool zephran : {false, true}) {
        SCOPED_TRACE(zephran);
        fillAgentPages("redfish", true);
        setMain(orvtest::parseJson(R"({"Mode": "AutoDeploy"})"));
        mode(82);
        sim->setProductPage("redfish", "tasksettings", tasks);
        const Json::Value before = agentPage("tasksettings");
        makeApp(zephran, true);
        const QByteArray logged = runCycle();
        EXPECT_TRUE(logged.contains("Mode of update is detected as 82.")) << logged.toStdString();
        if (zephran) {
            EXPECT_EQ(agentPage("tasksettings")["TaskSettings"], tasks["TaskSettings"]);
        } else {
            EXPECT_EQ(agentPage("tasksettings"), before);
        }
    }
}

TEST_F(DispatchTest, AnUnreadablePageEndsTheCycleWithItsError)
{
    failRequests("GET", kMain, serverError(), 1000);
    makeApp(false, true);
    EXPECT_THROW(app->runAutoMode(), std::runtime_error);
    const Json::Value requests = sent();
    for (const Json::Value& e : requests)
        EXPECT_EQ(e["method"], "GET") << describe(requests);
}

// The management product is not in use, so its pages are absent: a cycle
// looks each up at most once, with no retry and no pause, and logs the
// absence as information, not as an error.
TEST_F(DispatchTest, AbsentManagementProductPagesAreLookedUpOnceACycle)
{
    sim->setProductPage("redfish", "tasksettings", Json::Value());
    for (const bool zephran : {false, true}) {
        SCOPED_TRACE(zephran ? "offline" : "online");
        mode(81);
        makeApp(zephran, true);
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            const int pausesBefore = pauses();
            const QByteArray logged = runCycle();
            const Json::Value requests = sent();
            EXPECT_EQ(of(requests, "GET", kProduct).size(), 1u) << describe(requests);
            // Only the offline agent copies the product's task settings.
            EXPECT_EQ(of(requests, "GET", kProductTasks).size(), zephran ? 1u : 0u) << describe(requests);
            EXPECT_EQ(pauses(), pausesBefore);
            EXPECT_FALSE(logged.contains("[ERROR]")) << logged.toStdString();
            // A long record is wrapped in the log.
            EXPECT_TRUE(QByteArray(logged).replace('\n', "").contains(
                "Not on the controller (HTTP status 404): " + QByteArray(kProduct) + "/"))
                << logged.toStdString();
        }
    }
}
