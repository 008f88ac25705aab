// The simulator's agent pages as a plain client meets them, for what the
// agent itself never does: writes without the provider's header, reads with
// it, and the controller's answers the agent relies on (empty and missing
// pages, merging PATCH, the expanded task queue, the settable resources).
#include "controllersimulator.h"
#include "orvctl/errors.h"
#include "orvctl/httpheaders.h"
#include "orvctl/redfishclient.h"
#include "testclock.h"
#include "testsupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <string>

using orvtest::ControllerSimulator;

namespace {

// Each test runs against a simulator and client of its own, so registrations, pages, queues and
// flags never carry over from one test to the next. A test sets the controller's state through
// calls on sim, sends HTTP requests through request(), and then checks the returned status, the
// body left in response, or what sim reports about its own side. The body checks have to come
// before the next request(), which overwrites response.
class SimulatorAgentPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sandbox check comes first. ASSERT_TRUE ends SetUp when the simulator did not start,
        // and GoogleTest then skips the test body, so no request goes to a dead channel.
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
        ASSERT_TRUE(sim.running()) << sim.startError();
    }

    // The status of one request; provider: the header's value, or nullptr for none.
    int request(const char* method, const char* uri, const std::string& body = std::string(),
                const char* provider = nullptr)
    {
        // The client's return code is dropped on purpose: refusals such as 403 and 404 are
        // expected results here, and the status in response tells them apart.
        zqsrv::HttpHeaders headers;
        if (provider)
            headers.Set("X-MXLD-KOX-PROVIDER-ID", provider, true);
        // Without the clearing, a transaction that fails before any answer would leave the
        // previous status and body to be checked again.
        response.Clear();
        client.Transaction(method, uri, &headers, body.empty() ? nullptr : body.data(), body.size(), &response);
        return int(response.StatusCode);
    }
    Json::Value responseJson() const
    {
        // The parse result is not checked, so a body that is not JSON shows up as a mismatch in
        // the caller's comparison. Tests that expect such a body compare the raw text.
        Json::Value value;
        Json::Reader().parse(std::string(response.Body.Data(), response.Body.Length()), value);
        return value;
    }
    static Json::Value parse(const std::string& text)
    {
        // For expected values written in the tests: a typo in a literal fails here with its text.
        // EXPECT is needed because ASSERT cannot be used in a function that returns a value.
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
        return value;
    }

    // Declared before the client, so it is started first and destroyed last; the client never
    // outlives the controller it talks to.
    ControllerSimulator sim;
    redfish::Client client{"local:"};
    zqsrv::HttpResponse response;
};

}  // namespace

TEST_F(SimulatorAgentPagesTest, OnlyTheProviderWritesAndReadsGoWithoutItsHeader)
{
    sim.setAgentRegistered("redfish", true);
    sim.setAgentRegistered("rest", true);
    const std::string page = R"({"Mode": "OnDemand"})";
    // Each tree accepts one provider id: ORV-PROVIDER under /redfish, ZQORV-PROVIDER under /rest.
    // A missing id and the other tree's id are refused alike.
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/", page), 403);
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/", page, "ZQORV-PROVIDER"), 403) << "the other tree's";
    EXPECT_EQ(request("PATCH", "/rest/v1/systems/1/zqorv/settings", page, "ORV-PROVIDER"), 403);
    // The empty key is the agent's root page; the refused writes must not have stored anything
    // there.
    EXPECT_TRUE(sim.agentPages("redfish")["pages"][""].isNull()) << "still empty";
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/", page, "ORV-PROVIDER"), 200);
    EXPECT_EQ(request("PUT", "/rest/v1/systems/1/zqorv/settings", page, "ZQORV-PROVIDER"), 200);
    // The header does not stop a read, but the simulator notes it as a flag, checked below.
    EXPECT_EQ(request("GET", "/redfish/v1/systems/1/zqorv/", std::string(), "ORV-PROVIDER"), 200);
    EXPECT_EQ(responseJson(), parse(page));

    // Four flags in order of arrival: the three refused writes at 0 to 2, then the read at 3. One
    // list serves both trees, as the /rest entry at 2 shows although "redfish" was asked for. The
    // true argument empties the list, so the next call finds none.
    const Json::Value flags = sim.agentPages("redfish", true)["flags"];
    ASSERT_EQ(flags.size(), 4u);
    EXPECT_EQ(flags[0]["flag"], "write without the provider id");
    EXPECT_EQ(flags[2]["uri"], "/rest/v1/systems/1/zqorv/settings");
    EXPECT_EQ(flags[3]["flag"], "provider header on a read");
    EXPECT_EQ(sim.agentPages("redfish")["flags"].size(), 0u);
}

TEST_F(SimulatorAgentPagesTest, EmptyMissingAndMergedPages)
{
    // Before registration the resource itself is missing, so even a write with the right id gets
    // 404. Once registered, a page without content answers 204 with an empty body.
    EXPECT_EQ(request("GET", "/redfish/v1/systems/1/zqorv/settings/"), 404);
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/settings/", "{}", "ORV-PROVIDER"), 404)
        << "no agent resource to write under";
    sim.setAgentRegistered("redfish", true);
    EXPECT_EQ(request("GET", "/redfish/v1/systems/1/zqorv/settings/"), 204);
    EXPECT_EQ(response.Body.Length(), 0u);
    // PATCH merges objects member by member; a body that is no object changes nothing.
    EXPECT_EQ(request("PATCH", "/redfish/v1/systems/1/zqorv/settings/", R"({"RebootOptions": {"Action": "Yes"}})",
                      "ORV-PROVIDER"),
              200);
    // The second PATCH adds DelaySeconds beside the Action already stored. A null value is kept as
    // a member with the value null; it does not delete the member.
    EXPECT_EQ(request("PATCH", "/redfish/v1/systems/1/zqorv/settings/",
                      R"({"RebootOptions": {"DelaySeconds": 60}, "Mode": null})", "ORV-PROVIDER"),
              200);
    // Valid JSON that is no object, and JSON that is cut off, both get 400. The comparison that
    // follows proves the stored page survived both.
    EXPECT_EQ(request("PATCH", "/redfish/v1/systems/1/zqorv/settings/", "[1]", "ORV-PROVIDER"), 400);
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/settings/", "{cut", "ORV-PROVIDER"), 400);
    EXPECT_EQ(sim.agentPages("redfish")["pages"]["settings"],
              parse(R"({"RebootOptions": {"Action": "Yes", "DelaySeconds": 60}, "Mode": null})"));
    // A vanished page is written again while the resource exists.
    sim.removeAgentPage("redfish", "settings");
    EXPECT_EQ(request("PUT", "/redfish/v1/systems/1/zqorv/settings/", R"({"A": 1})", "ORV-PROVIDER"), 200);

    // The management product's pages: 404 while unset, no header needed.
    EXPECT_EQ(request("GET", "/redfish/v1/systems/1/zqserversettings/tasksettings/"), 404);
    sim.setProductPage("redfish", "tasksettings", parse(R"({"TaskSettings": []})"));
    // The product's page merges like the agent's: B joins the TaskSettings set through the
    // simulator.
    EXPECT_EQ(request("PATCH", "/redfish/v1/systems/1/zqserversettings/tasksettings/", R"({"B": true})"), 200);
    EXPECT_EQ(request("GET", "/redfish/v1/systems/1/zqserversettings/tasksettings/"), 200);
    EXPECT_EQ(responseJson(), parse(R"({"TaskSettings": [], "B": true})"));
}

TEST_F(SimulatorAgentPagesTest, TaskQueueAndManagerResources)
{
    // The second task has no Id and gets its position, counted from 1, so its link ends in /2/.
    // The first keeps its own Id, 4.
    sim.setTaskQueue(parse(R"([{"Id": "4", "State": "Pending"}, {"State": "Complete"}])"));
    ASSERT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/"), 200);
    Json::Value queue = responseJson();
    EXPECT_EQ(queue["Members@odata.count"], 2);
    EXPECT_EQ(queue["Members"][0], parse(R"({"@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/4/"})"));
    // The different letter case must reach the same queue. With $expand the members carry the
    // tasks' own fields; without it, just the link.
    ASSERT_EQ(request("GET", "/redfish/v1/updateService/updatetaskqueue/?$expand=."), 200);
    queue = responseJson();
    EXPECT_EQ(queue["Members"][1]["State"], "Complete");
    EXPECT_EQ(queue["Members"][1]["@odata.id"], "/redfish/v1/UpdateService/UpdateTaskQueue/2/");
    EXPECT_EQ(request("PATCH", "/redfish/v1/UpdateService/UpdateTaskQueue/4/", R"({"State": "InProgress"})"), 200);
    EXPECT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/4/"), 200);
    EXPECT_EQ(responseJson()["State"], "InProgress");
    EXPECT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/9/"), 404);
    // A null value takes the queue resource away, which gives 404 and not an empty collection.
    sim.setTaskQueue(Json::Value());
    EXPECT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/"), 404);

    EXPECT_EQ(request("GET", "/rest/v1/Managers/1/DateTime"), 200);
    EXPECT_TRUE(responseJson()["DateTime"].isString());
    EXPECT_EQ(request("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"), 200);
    EXPECT_EQ(responseJson()["CertificateLoginEnabled"], false);
    // A null fact makes its resource missing, while a string is sent as the body unchanged, which
    // lets a test serve text that is not JSON.
    sim.setManagerFacts(parse(R"({"datetime": null, "certificate_authentication": "not json"})"));
    EXPECT_EQ(request("GET", "/redfish/v1/Managers/1/DateTime/"), 404);
    EXPECT_EQ(request("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"), 200);
    EXPECT_EQ(std::string(response.Body.Data(), response.Body.Length()), "not json");
}

// A task the controller carries out: final from a chosen look on, with its
// result and no "Modified"; missing for some looks, or for every one, while
// the queue still lists it.
TEST_F(SimulatorAgentPagesTest, ATaskTurnsFinalAtAChosenLookOrGoesMissing)
{
    const char* uri = "/redfish/v1/UpdateService/UpdateTaskQueue/7/";
    sim.setTaskQueue(parse(R"([{"Id": "7", "State": "InProgress"}, {"Id": "8", "State": "Pending"}])"));
    // A look is a GET of the task's own URI. With 3, the first two looks still show InProgress,
    // and the third and later ones show Complete.
    sim.completeTaskAfter("7", 3, parse(R"({"MessageId": "SystemResetRequired"})"));
    const struct {
        int status;
        const char* state;
    } looks[] = {{200, "InProgress"}, {200, "InProgress"}, {200, "Complete"}, {200, "Complete"}};
    for (const auto& look : looks) {
        ASSERT_EQ(request("GET", uri), look.status);
        EXPECT_EQ(responseJson()["State"], look.state);
    }
    EXPECT_EQ(responseJson()["Result"]["MessageId"], "SystemResetRequired");
    EXPECT_FALSE(responseJson().isMember("Modified"));
    // The queue's own listing counts no look.
    sim.completeTaskAfter("8", 1, Json::Value(), "Exception");
    // Task 8 is due to turn final at its first look. If the listing counted as one, it would no
    // longer be Pending here.
    ASSERT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."), 200);
    EXPECT_EQ(responseJson()["Members"][1]["State"], "Pending");

    // A number hides the task for that many looks: two answers of 404, then 200 again. A null
    // count hides it without end, and 0 lifts that.
    sim.hideTask("7", 2);
    EXPECT_EQ(request("GET", uri), 404);
    EXPECT_EQ(request("GET", uri), 404);
    EXPECT_EQ(request("GET", uri), 200);
    sim.hideTask("7", Json::Value());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(request("GET", uri), 404);
    // Hiding affects only the task's own URI; the queue still counts both tasks.
    ASSERT_EQ(request("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/"), 200);
    EXPECT_EQ(responseJson()["Members@odata.count"], 2);
    sim.hideTask("7", 0);
    EXPECT_EQ(request("GET", uri), 200);
}
