// DEPLOY on the engine path against the simulator and the fake engine: the
// finish by the engine's node code, online and in the offline mode, the
// deployment's times on the inventory page, the results file, the engine's
// pid while it runs, and the results that a page without a member cannot
// take.
#include "installtest.h"

#include "deploy/installcommandexecutor.h"
#include "testclock.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using orvtest::parseJson;

class InstallCommandTest : public orvtest::InstallTest
{};

// The finish of one engine run by its node code: the request's state, the
// result, the message and what was printed; offline every success is
// "Activated" at once.
TEST_F(InstallCommandTest, TheFinishFollowsTheEnginesNodeCode)
{
    const struct {
        int nodeCode;
        bool offline;
        int result;
        const char* state;
        const char* messageId;  // the end of Settings' MessageID
        const char* printed;  // a line printed, or null
        const char* notPrinted;  // a line never printed, or null
    } rows[] = {
        {0, false, 33, "Activated", "Success", "Deployment successful\n", "Reboot required"},
        {1, false, 33, "InstalledPendingReboot", "Success", "Reboot required\n", nullptr},
        {3, false, 33, "Activated", "Success", "Deployment successful\n", "Reboot required"},
        {-1, false, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", "Deployment successful"},
        {-3, false, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", "Deployment successful"},
        {0, true, 0, "Activated", "Success", nullptr, "Deployment successful"},
        {1, true, 33, "Activated", "Success", "Reboot required\n", nullptr},
        {3, true, 0, "Activated", "Success", nullptr, "For more details"},
        {-1, true, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", nullptr},
        {-3, true, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "node code " << row.nodeCode << (row.offline ? " offline" : " online"));
        staged(false, row.offline ? "Offline" : "Online");
        QFile::remove(resultsFile());
        engineEnds(row.nodeCode);
        sent();
        EXPECT_EQ(deploy(row.offline), row.result) << printed << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), row.state);
        EXPECT_TRUE(QString::fromStdString(settingsMember("MessageID")).endsWith(QLatin1String(row.messageId)))
            << settingsMember("MessageID");
        if (row.printed) {
            EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        }
        if (row.notPrinted) {
            EXPECT_EQ(printed.find(row.notPrinted), std::string::npos) << printed;
        }
        EXPECT_NE(printed.find("Deploying using baseline"), std::string::npos) << printed;
        // The deploy is the one run (the older naming's engine has no
        // verification run).
        EXPECT_EQ(engine->runs().size(), 1);
        const Json::Value inventory = agentPage("systeminventory");
        EXPECT_FALSE(inventory.isMember("FailedComponents"));
        // The engine's pid was published while it ran and is 0 after.
        EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt(), 0);
        const Json::Value requests = sent();
        bool pidSent = false;
        for (const char* method : {"PATCH", "PUT"})
            for (const Json::Value& request : of(requests, method, kMain)) {
                const Json::Value body = parseJson(request["body"].asString());
                pidSent = pidSent || body["ZQDQMPID"].asInt64() == engine->runs().last()["pid"].toInt();
            }
        EXPECT_TRUE(pidSent) << describe(requests);
        // The deployment's times: its start before the engine run, its end
        // and length with the results.
        EXPECT_EQ(inventory["DeployStartTime"].asString().size(), 14u);
        EXPECT_EQ(inventory["DeployEndTime"].asString().size(), 14u);
        EXPECT_TRUE(inventory["TotalDeployTimeInSecs"].isIntegral());
        EXPECT_GE(inventory["TotalDeployTimeInSecs"].asInt64(), 0);
        const bool succeeded = row.nodeCode >= 0;
        // The results file, where a success names it.
        const bool located = succeeded && !(row.offline && row.nodeCode != 1);
        EXPECT_EQ(QFile::exists(resultsFile()), located);
        if (located) {
            EXPECT_NE(printed.find("For more details use orv -status command or review " + resultsFile().toStdString()),
                      std::string::npos)
                << printed;
            EXPECT_TRUE(orvtest::readTextFile(resultsFile()).contains("Success")) << resultsFile().toStdString();
        }
        if (row.nodeCode == -3) {
            // The component that failed is named by the additional message.
            const std::vector<std::string> ids = messageIds(agentPage("settings")["AdditionalMessageIDs"]);
            bool named = false;
            for (const std::string& id : ids)
                named = named || id.find("ComponentFailedToDeploy") != std::string::npos;
            EXPECT_TRUE(named);
        }
    }
}

// A page member the results need is missing: nothing of the half-filled
// record reaches the inventory page, and the deployment fails rather than
// staying "Installing".
TEST_F(InstallCommandTest, AMissingMemberFailsTheResultsWithoutAWrite)
{
    staged();
    engineEnds(1);
    engine->setRunSeconds(0.2);
    // The staged-files check and the engine's input have read DirectDeploy;
    // once the engine's deploy run has begun the member goes from the page.
    const auto clock = orvtest::useClock<orvtest::PacedClock>(1);
    bool removed = false;
    clock->setOnSleep([&](CClock::Purpose purpose) {
        if (purpose != CClock::Purpose::ChildProcess || removed || engine->runs().isEmpty())
            return;
        removed = true;
        Json::Value settings = agentPage("settings");
        settings.removeMember("DirectDeploy");
        sim->setAgentPage("redfish", "settings", settings);
        kox->invalidateNamespace(kNsSettings);
    });
    sent();
    EXPECT_EQ(deploy(), 47) << printed << log.toStdString();
    EXPECT_EQ(settingsMember("RequestStatus"), "InstallFailed");
    EXPECT_NE(printed.find("Failed to update deploy results\n"), std::string::npos) << printed;
    clock->setOnSleep(nullptr);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(log.contains("DirectDeploy")) << log.toStdString();
    const Json::Value requests = sent();
    // The one inventory write is the deployment's start.
    const std::vector<Json::Value> writes = of(requests, "PUT", kInventory);
    ASSERT_EQ(writes.size(), 1u) << describe(requests);
    const Json::Value body = parseJson(writes.front()["body"].asString());
    EXPECT_TRUE(body.isMember("DeployStartTime"));
    EXPECT_FALSE(body.isMember("DeployEndTime"));
    EXPECT_TRUE(of(requests, "PATCH", kInventory).empty());
}

}  // namespace
