// The agent's request state published on the management product's page, the
// inventory reset and the task list copied back, with the real adapter
// against the simulator: what each operation sends and what the pages hold
// afterwards.
#include "koxinterfacetest.h"
#include "orv/controllerconstants.h"
#include "pages/settingsmembers.h"
#include "pages/tasksettingsmembers.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using orvtest::KoxInterfaceTest;

namespace {

// The simulator's time, compared below with InstalledStateTimestamp: a publication stamps the
// product's page with the time it reads from the controller, not with the clock of the machine the
// test runs on.
const char* const kControllerTime = "2026-12-21T12:00:00+00:00";  // the simulator's DateTime

// Fixture for the publishing tests. request() puts both pages on the simulator and lets kox cache
// them, productChangesTo() then changes the product's page behind that cache, and the test runs
// one operation. sent() takes the journal, so calling it just before the operation leaves the
// operation's own requests for the next sent().
class KoxPublishTest : public KoxInterfaceTest
{
protected:
    // The management product drives a request in cachedState; the agent's
    // request is in agentState with message "Success". The pages are loaded
    // and the journal is empty afterwards.
    void request(const char* cachedState, const char* agentState, const char* installState = nullptr,
                 bool queued = false)
    {
        // The requestor has to be the management product, or a publication does nothing at all;
        // OnlyTheManagementProductsRequestIsPublished changes this member afterwards to show that.
        Json::Value main = dataFile("ORV.json");
        main["OperationRequestor"] = "ZQTeramis";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["RequestStatus"] = agentState;
        settings["MessageID"] = "Success";
        settings["InstallOrStageOccurredViaMode"] = "StagedInAutoMode";
        setSettings(settings);
        Json::Value product;
        product["EnableVmoQueuedUpdates"] = queued;
        product["BaselineUri"] = "None";
        // The default page has both optional members, AdditionalMessageIDs and
        // InstallOrStageOccurredViaMode, because the full update leaves out what the page lacks. A
        // test that passes its own installState chooses which of them exist.
        product["InstallState"] = installState ? orvtest::parseJson(installState)
                                               : orvtest::parseJson(R"({"MessageID": "", "AdditionalMessageIDs": [],
                                                 "InstallOrStageOccurredViaMode": "None"})");
        // Set after the members above, so a State inside installState would be overwritten by
        // cachedState.
        product["InstallState"]["State"] = cachedState;
        setProduct(product);
        sim->setTaskQueue(queued ? orvtest::parseJson(R"([{"Id": "1", "State": "Pending"}])")
                                 : Json::Value(Json::arrayValue));
        useTree(true);
        // Loads the pages just written, so that cachedState becomes the state later publications
        // compare with. It has to come after all the page setup above.
        ASSERT_EQ(kox->reloadNamespaces(true, true, true, false), 0);
        // The mode is worked out from the loaded pages and the task queue: 83 with queued updates
        // enabled and a pending task, 82 with neither. It decides whether a publication carries
        // the state or just the message.
        ASSERT_EQ(kox->determineUpdateMode(), queued ? 83 : 82);
        sent();
    }
    // Writes straight to the simulator and not through kox, so the cache keeps the earlier page.
    // The mismatch tests depend on that difference.
    void setProduct(const Json::Value& page) { sim->setProductPage("redfish", "firmwaredriverbaselinesettings", page); }
    // The management product changes its state on its page.
    void productChangesTo(const char* state)
    {
        // Starts from the page as it stands, so the other members, such as MessageID and the
        // message list, survive the change of state.
        Json::Value product = productPage();
        product["InstallState"]["State"] = state;
        setProduct(product);
    }
    // Reduces a journal to strings of method and normalized path, in the order sent. Comparing
    // such vectors checks the number, the kind and the order of requests at once.
    static std::vector<std::string> calls(const Json::Value& requests)
    {
        std::vector<std::string> out;
        for (const Json::Value& e : requests)
            out.push_back(e["method"].asString() + " " + normalized(e["uri"].asString()));
        return out;
    }
    // Builds an expected entry in the same form as calls(), with the path normalized in the same
    // way, so that the two compare as plain strings.
    static std::string call(const char* method, const char* uri) { return std::string(method) + " " + normalized(uri); }
    // Goes through the record's JSON text, so a cached record can be compared with a simulator
    // page as a Json::Value.
    static Json::Value json(const CHIntent& record) { return orvtest::parseJson(record.toJson().toStdString()); }
};

}  // namespace

// A publication compares the cached product state with the one on the page. On a difference it
// returns 16 and turns the agent's state into the matching failure, which then goes to the product
// too unless its page says Pending or Uninitialized. Example: cached "Staged", page "Installing",
// agent "Staging" gives "StageFailed" on both pages with one product write.
TEST_F(KoxPublishTest, StateChangesOfTheManagementProduct)
{
    const struct {
        const char* label;
        const char* cached;  // the product's state when the agent read its page
        const char* now;  // its state at the publication
        const char* agent;
        // 0 when the states agree and the agent's state was published, 16 when a mismatch was
        // found, whether or not the product's page was then written.
        int result;
        const char* agentAfter;
        const char* productAfter;
        size_t productWrites;
    } cases[] = {
        {"unchanged: the agent's state is published", "Staged", "Staged", "Installing", 0, "Installing", "Installing",
         1},
        {"a new pending request is left alone", "Staged", "Pending", "Installing", 16, "InstallFailed", "Pending", 0},
        {"staging under another state", "Staged", "Installing", "Staging", 16, "StageFailed", "StageFailed", 1},
        {"activation under another state", "Activating", "Staged", "Activated", 16, "ActivateFailed", "ActivateFailed",
         1},
        {"a state without repair", "Staged", "Activated", "StageFailed", 16, "StageFailed", "StageFailed", 1},
        {"withdrawn: never written over", "Staged", "Uninitialized", "staged", 16, "StageFailed", "Uninitialized", 0},
        {"states compare without case", "staged", "STAGED", "Installing", 0, "Installing", "Installing", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        request(c.cached, c.agent);
        // Has to follow request(), which loads the cache; done earlier, the cache would already
        // hold the new state and no row would show a mismatch.
        productChangesTo(c.now);
        EXPECT_EQ(kox->syncStateWithTR(false, false), c.result);
        const Json::Value requests = sent();
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), c.agentAfter);
        // A repair costs one PATCH of the agent's settings. Where the state stays the same, as for
        // "StageFailed", which has no repair, none may be sent.
        EXPECT_EQ(of(requests, "PATCH", kSettings).size(), std::string(c.agent) == c.agentAfter ? 0u : 1u);
        const Json::Value installState = productPage()["InstallState"];
        EXPECT_EQ(installState["State"].asString(), c.productAfter);
        // PATCH and PUT are added together, so the row fixes how often the product's page is
        // written and not which of the two methods does it.
        EXPECT_EQ(of(requests, "PATCH", kProduct).size() + of(requests, "PUT", kProduct).size(), c.productWrites)
            << describe(requests);
        // Without a write the page keeps the empty MessageID from request() and gets no timestamp,
        // so these checks apply to the written rows alone.
        if (c.productWrites) {
            EXPECT_EQ(installState["MessageID"].asString(), "Success");
            EXPECT_EQ(installState["InstalledStateTimestamp"].asString(), kControllerTime);
        }
        EXPECT_TRUE(logText().contains(c.result == 16 ? "State mismatch in TR detected" : "No state mismatch in TR"));
    }
}

TEST_F(KoxPublishTest, OnlyTheManagementProductsRequestIsPublished)
{
    // "ZQTeramisX" begins with the product's name, so a comparison of prefixes would wrongly let
    // it through; the whole name has to match.
    for (const char* requestor : {"OS Administrator", "Sondrel", "ZQTeramisX"}) {
        SCOPED_TRACE(requestor);
        request("Staged", "Installing");
        // request() has just set the product as requestor, so the other name goes in afterwards.
        // Setting it also talks to the controller, hence the sent() that follows.
        EXPECT_EQ(kox->setString(kNsZqOrv, ZqOrvMembers::kOperationRequestor, requestor), 0);
        sent();
        EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
        // Adding a message publishes as well, so the same rule has to hold on this path; the call
        // still succeeds for the agent's own page.
        EXPECT_EQ(kox->addAdditionalMessage("DQM.1.0.Started", "", true), 0);
        const Json::Value requests = sent();
        // Neither the product's page nor the time is read: the requestor is checked before any
        // call is spent on the publication.
        EXPECT_TRUE(of(requests, "GET", kProduct).empty()) << describe(requests);
        EXPECT_TRUE(of(requests, "GET", kDateTime).empty()) << describe(requests);
        EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Staged");
    }
    // A lower-case name is the management product's still.
    request("Staged", "Installing");
    EXPECT_EQ(kox->setString(kNsZqOrv, ZqOrvMembers::kOperationRequestor, "zqteramis"), 0);
    EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
    EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Installing");
}

TEST_F(KoxPublishTest, TheFullUpdateAddsOnlyMembersThePageAlreadyHas)
{
    const struct {
        const char* installState;
        bool messages;
        bool via;
    } cases[] = {
        {R"({"MessageID": ""})", false, false},
        {R"({"MessageID": "", "AdditionalMessageIDs": []})", true, false},
        {R"({"MessageID": "", "InstallOrStageOccurredViaMode": "None"})", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installState);
        request("Staged", "Installing", c.installState);
        // Gives the agent a message to publish, so that a missing AdditionalMessageIDs in the body
        // comes from the product's page lacking the member and not from an empty list.
        EXPECT_EQ(kox->setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds,
                                      HIntentList{recordOf(R"({"MessageID": "DQM.1.0.Busy"})")}),
                  0);
        sent();
        EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
        const std::vector<Json::Value> writes = of(sent(), "PATCH", kProduct);
        ASSERT_EQ(writes.size(), 1u);
        const Json::Value body = bodyOf(writes[0])["InstallState"];
        // These three go out in each row; the two optional members are added according to what the
        // row's page has.
        std::vector<std::string> members = {"InstalledStateTimestamp", "MessageID", "State"};
        if (c.messages)
            members.insert(members.begin(), "AdditionalMessageIDs");
        if (c.via)
            members.push_back("InstallOrStageOccurredViaMode");
        // JsonCpp returns member names in sorted order, so the expected list is sorted too. Upper
        // case sorts before lower case: "InstallOrStageOccurredViaMode" comes before
        // "InstalledStateTimestamp" although it was appended last.
        std::sort(members.begin(), members.end());
        EXPECT_EQ(body.getMemberNames(), members);
        if (c.messages) {
            EXPECT_EQ(body["AdditionalMessageIDs"][0]["MessageID"].asString(), "DQM.1.0.Busy");
        }
        // The value is the agent's own from request(), replacing the "None" that stood on the
        // product's page.
        if (c.via) {
            EXPECT_EQ(body["InstallOrStageOccurredViaMode"].asString(), "StagedInAutoMode");
        }
    }
}

// In a controller-queue mode only the message and the time go out, and the
// management product's own state stays on its page. The cache kept only
// those two members, so a second publication of a "Pending" request in the
// same cycle was refused for want of the state to compare with (and outside
// that mode the next publication saw a changed state: below).
TEST_F(KoxPublishTest, QueueModePublishesTheMessageOnlyAndKeepsTheState)
{
    request("Pending", "Pending", R"({"MessageID": "", "AdditionalMessageIDs": [{"MessageID": "TR.1"}]})", true);
    // Never a mismatch in this mode.
    productChangesTo("Staged");
    productChangesTo("Pending");
    // Two rounds on purpose: the first rewrites the cached InstallState, and the second succeeds
    // only if State is still there to compare with.
    for (const char* message : {"Success", "ComponentFailedToDeploy"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(kox->setString(kNsSettings, SettingsMembers::kMessageId, message), 0);
        sent();
        EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
        const Json::Value requests = sent();
        const std::vector<Json::Value> writes = of(requests, "PATCH", kProduct);
        ASSERT_EQ(writes.size(), 1u) << describe(requests);
        // No State and no message list in the body, although the page has both; the checks below
        // show that the PATCH leaves them as they were.
        EXPECT_EQ(bodyOf(writes[0])["InstallState"].getMemberNames(),
                  (std::vector<std::string>{"InstalledStateTimestamp", "MessageID"}));
        const Json::Value installState = productPage()["InstallState"];
        EXPECT_EQ(installState["State"].asString(), "Pending");
        EXPECT_EQ(installState["MessageID"].asString(), message);
        EXPECT_EQ(installState["AdditionalMessageIDs"][0]["MessageID"].asString(), "TR.1");
        // The cache holds what the controller now holds.
        EXPECT_EQ(json(kox->getNamespace(kNsZqServerSettings))["InstallState"], installState);
    }
    EXPECT_FALSE(logText().contains("State mismatch in TR detected"));
    EXPECT_FALSE(logText().contains("skipping update to TR"));
}

TEST_F(KoxPublishTest, MessageOnlyOutsideTheQueueMode)
{
    // Not queued, so the mode alone would let the state go out; it is the first argument of
    // syncStateWithTR that holds it back here.
    request("Staged", "Installing");
    EXPECT_EQ(kox->syncStateWithTR(true, false), 0);
    const std::vector<Json::Value> writes = of(sent(), "PATCH", kProduct);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(bodyOf(writes[0])["InstallState"].getMemberNames(),
              (std::vector<std::string>{"InstalledStateTimestamp", "MessageID"}));
    EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Staged");
    // The state stays in the cache as on the page: the next publication
    // sees no change of the management product (it saw one, as the cached
    // state was gone, and failed the agent's request).
    EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
    // Still "Installing" and not "InstallFailed": the second publication found no mismatch and so
    // made no repair.
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Installing");
    EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Installing");
}

TEST_F(KoxPublishTest, FailuresWriteNothing)
{
    // On a mismatch the agent's repair comes before the product's write. A failed read of the
    // product's page gives 1 before anything is compared; a failed repair gives 17 and stops the
    // publication there, so neither page changes.
    const struct {
        const char* label;
        const char* method;
        const char* uri;
        int skip;
        int result;
    } cases[] = {
        {"the product's page unreadable", "GET", kProduct, 0, 1},
        {"the repair not written", "PATCH", kSettings, 0, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous row's fault before request() loads the pages again, so that the
        // setup cannot run into it.
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        request("Staged", "Installing");
        // "Activated" differs from the cached "Staged", so the second row does reach the repair it
        // wants to see fail.
        productChangesTo("Activated");
        failRequests(c.method, c.uri, serverError(), 3, c.skip);
        EXPECT_EQ(kox->syncStateWithTR(false, false), c.result);
        const Json::Value requests = sent();
        EXPECT_TRUE(of(requests, "PATCH", kProduct).empty()) << describe(requests);
        EXPECT_TRUE(of(requests, "PUT", kProduct).empty()) << describe(requests);
        EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Activated");
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Installing");
    }
    EXPECT_TRUE(logText().contains("Failed to read OS Settings name space"));
}

TEST_F(KoxPublishTest, WithoutAMessageIdTheUpdatesWriteNothing)
{
    request("Staged", "Installing");
    Json::Value settings = agentPage("settings");
    settings.removeMember("MessageID");
    sim->setAgentPage("redfish", "settings", settings);
    // The page was changed behind the cache, so the cached copy, which still has a MessageID, has
    // to go before ensureLoaded() can pick up the new one.
    kox->invalidateNamespace(kNsSettings);
    ASSERT_EQ(kox->ensureLoaded(kNsSettings), 0);
    const COperatingSystemSettingsNS fresh = kox->getOperatingSystemSettingsNS();
    sent();
    // The three forms of the update, message only, full by PATCH and full by whole page, each
    // return 1 without a MessageID. The publication further down still returns 0 and writes
    // nothing.
    EXPECT_EQ(kox->updateTeramisInstallState(fresh), 1);
    EXPECT_EQ(kox->updateTeramisInstallStateFull(fresh, false), 1);
    EXPECT_EQ(kox->updateTeramisInstallStateFull(fresh, true), 1);
    EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
    const Json::Value requests = sent();
    EXPECT_TRUE(of(requests, "PATCH", kProduct).empty()) << describe(requests);
    EXPECT_TRUE(of(requests, "PUT", kProduct).empty()) << describe(requests);
}

TEST_F(KoxPublishTest, TheUpdatableRuleRefusesTheWrite)
{
    // A product page that has become "Uninitialized" is not written, nor one that is "Pending"
    // when the cache says otherwise, since that is a new request. "Pending" on both sides is the
    // same request and may be written, and so may a move from "Pending" to "Staged".
    const struct {
        const char* cached;
        const char* fresh;
        int result;
    } cases[] = {
        {"Staged", "Pending", 1},
        {"Pending", "Pending", 0},
        {"Staged", "Uninitialized", 1},
        {"Pending", "Staged", 0},
    };
    for (const auto& c : cases) {
        // Kind 0 writes the message only, 1 the full update, 2 the full update by replacing the
        // whole page. The rule has to hold in all three.
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(c.cached) + " -> " + c.fresh + " by " + std::to_string(kind));
            request(c.cached, "Staging");
            productChangesTo(c.fresh);
            COperatingSystemSettingsNS fresh;
            // Read through the adapter, so fresh has the page's new state while kox's cache still
            // has the old one; the rule needs both.
            ASSERT_EQ(adapter->getBaselineSettings(fresh), 0);
            sent();
            EXPECT_EQ(kind == 0 ? kox->updateTeramisInstallState(fresh)
                                : kox->updateTeramisInstallStateFull(fresh, kind == 2),
                      c.result);
            const Json::Value requests = sent();
            const size_t writes = of(requests, "PATCH", kProduct).size() + of(requests, "PUT", kProduct).size();
            EXPECT_EQ(writes, c.result == 0 ? 1u : 0u) << describe(requests);
            // The page keeps its own state when the write was refused, and also for kind 0, which
            // sends no state. Otherwise it takes the agent's "Staging".
            EXPECT_EQ(productPage()["InstallState"]["State"].asString(),
                      c.result != 0 || kind == 0 ? c.fresh : "Staging");
        }
    }
}

TEST_F(KoxPublishTest, WholePageReplacementWithoutItsReadWritesNothing)
{
    // The replacement puts back the whole page, so it first needs the page's present content.
    // Whatever goes wrong with that read has its own result, and a PUT without it would lose the
    // product's other members.
    const struct {
        const char* label;
        Json::Value answer;
        int result;
    } cases[] = {
        {"server error", serverError(), 17},
        {"gone", answer(404, R"({"error": {"code": "Base.1.0.ResourceMissingAtURI"}})"), 71},
        {"no object in the answer", answer(200, "[1, 2]"), 22},
        {"an object that does not parse", answer(200, R"({"InstallState": )"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        request("Staged", "Installing");
        const COperatingSystemSettingsNS fresh = kox->getOperatingSystemSettingsNS();
        // Set after request() and after fresh is taken, so the fault hits the read inside the
        // update and not the setup.
        failRequests("GET", kProduct, c.answer, 3);
        EXPECT_EQ(kox->updateTeramisInstallStateFull(fresh, true), c.result);
        const Json::Value requests = sent();
        // Shows that the update got as far as its read; otherwise the missing writes could come
        // from an earlier refusal.
        EXPECT_FALSE(of(requests, "GET", kProduct).empty());
        EXPECT_TRUE(of(requests, "PUT", kProduct).empty()) << describe(requests);
        EXPECT_TRUE(of(requests, "PATCH", kProduct).empty()) << describe(requests);
        EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Staged");
    }
}

TEST_F(KoxPublishTest, AdditionalMessageArguments)
{
    // Splitting at commas keeps empty parts, so "a.zip,,b.zip" gives three arguments and "," gives
    // two empty ones. An empty text gives no MessageArgs at all, split or not.
    const struct {
        const char* arguments;
        bool split;
        std::vector<std::string> args;  // empty: no "MessageArgs"
    } cases[] = {
        {"a.zip,,b.zip", true, {"a.zip", "", "b.zip"}},
        {"a.zip,,b.zip", false, {"a.zip,,b.zip"}},
        {",", true, {"", ""}},
        {"one", true, {"one"}},
        {"", true, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + (c.split ? " split" : " whole"));
        request("Staging", "Staging");
        EXPECT_EQ(kox->addAdditionalMessage("DQM.1.0.Progress", c.arguments, c.split), 0);
        const Json::Value list = agentPage("settings")["AdditionalMessageIDs"];
        // The list is written with ten entries: the new message first and, here, nine with an
        // empty MessageID behind it.
        ASSERT_EQ(list.size(), 10u);
        EXPECT_EQ(list[0]["MessageID"].asString(), "DQM.1.0.Progress");
        // Checked apart from the values, since a missing MessageArgs and an empty array would both
        // leave args empty in the loop below.
        EXPECT_EQ(list[0].isMember("MessageArgs"), !c.args.empty());
        std::vector<std::string> args;
        for (const Json::Value& a : list[0]["MessageArgs"])
            args.push_back(a.asString());
        EXPECT_EQ(args, c.args);
        for (Json::ArrayIndex i = 1; i < 10; ++i)
            EXPECT_EQ(list[i], orvtest::parseJson(R"({"MessageID": ""})")) << i;
        // Published through the whole page: the same list on the product's.
        EXPECT_EQ(productPage()["InstallState"]["AdditionalMessageIDs"], list);
        EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Staging");
        EXPECT_TRUE(logText().contains("Additional Messsage id is = DQM.1.0.Progress"));
    }
}

// Counted, not timed: each publication costs the controller's slow calls,
// and nothing beyond them.
TEST_F(KoxPublishTest, APublicationMakesOnlyItsCalls)
{
    const std::string settingsGet = call("GET", kSettings), settingsPut = call("PUT", kSettings),
                      settingsPatch = call("PATCH", kSettings), productGet = call("GET", kProduct),
                      productPut = call("PUT", kProduct), productPatch = call("PATCH", kProduct),
                      time = call("GET", kDateTime);
    // A plain publication reads the product's page to compare, reads the time and sends one PATCH.
    // A message first updates the agent's settings in three calls; outside queue mode it then
    // replaces the product's page, which costs a second GET before the PUT. In queue mode a single
    // PATCH of the message takes their place.
    const struct {
        const char* label;
        bool queued;
        bool message;  // addAdditionalMessage rather than syncStateWithTR(false, false)
        std::vector<std::string> calls;
    } cases[] = {
        {"publication", false, false, {productGet, time, productPatch}},
        {"publication, queue mode", true, false, {productGet, time, productPatch}},
        {"message", false, true, {settingsGet, settingsPut, settingsPatch, productGet, time, productGet, productPut}},
        {"message, queue mode", true, true, {settingsGet, settingsPut, settingsPatch, productGet, time, productPatch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The nullptr keeps the default install state; it is there just to reach the queued
        // argument.
        request("Staging", "Staging", nullptr, c.queued);
        if (c.message)
            EXPECT_EQ(kox->addAdditionalMessage("DQM.1.0.Progress", "x", true), 0);
        else
            EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
        const Json::Value requests = sent();
        EXPECT_EQ(calls(requests), c.calls) << describe(requests);
    }
}

// The engine's watcher publishes while the main thread writes settings:
// each operation's requests stay together, and the page ends as cached.
// The written texts are made before the threads and outlive them: the
// watcher's whole-page copy frees the cached ones inside Qt, whose atomic
// reference counts the thread sanitizer cannot see (see
// TwoThreadsShareTheCache).
TEST_F(KoxPublishTest, AWatcherAndAWriterKeepTheirRequestsTogether)
{
    request("Staging", "Staging");
    // Rounds count from 0, so the last one is 14; the final checks expect "v14", 100 + 14 = 114
    // and "DQM.1.0.P14".
    constexpr int kRounds = 15;
    std::vector<QString> versions;
    for (int i = 0; i < kRounds; ++i)
        versions.push_back(QStringLiteral("v%1").arg(i));
    std::thread watcher([this] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(
                kox->addAdditionalMessage(QStringLiteral("DQM.1.0.P%1").arg(i), QStringLiteral("f%1").arg(i), true), 0);
    });
    // Each setter sends one PATCH of the settings, so the writer adds two requests a round. It
    // only reads versions, which is filled before the threads start.
    std::thread writer([this, &versions] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(kox->setString(kNsSettings, SettingsMembers::kUriBaselineVersion, versions[size_t(i)]), 0);
            EXPECT_EQ(kox->setInt(kNsSettings, SettingsMembers::kWaitTimeInSeconds, 100 + i), 0);
        }
    });
    // Both threads have to be done before the journal and the pages are read, or the counts below
    // would depend on timing.
    watcher.join();
    writer.join();

    // The seven calls of one message outside queue mode, as counted in
    // APublicationMakesOnlyItsCalls. They have to appear without a request of the writer in
    // between.
    const std::vector<std::string> message = {call("GET", kSettings), call("PUT", kSettings), call("PATCH", kSettings),
                                              call("GET", kProduct),  call("GET", kDateTime), call("GET", kProduct),
                                              call("PUT", kProduct)};
    const std::vector<std::string> all = calls(sent());
    int messages = 0;
    int writes = 0;
    for (size_t i = 0; i < all.size();) {
        // A GET of the settings can only start a message, because the writer sends nothing but
        // PATCHes.
        if (all[i] == message[0]) {
            // Keeps the range below inside the vector; a message cut off at the end of the journal
            // fails here instead of being read past the end.
            ASSERT_LE(i + message.size(), all.size());
            EXPECT_EQ(std::vector<std::string>(all.begin() + long(i), all.begin() + long(i + message.size())), message)
                << "at " << i;
            // Steps over the whole block, so the PATCH of the settings inside a message is not
            // counted as one of the writer's.
            i += message.size();
            ++messages;
        } else {
            EXPECT_EQ(all[i], call("PATCH", kSettings)) << "at " << i;
            ++i;
            ++writes;
        }
    }
    // With 15 rounds that is 15 blocks of 7 requests and 30 single writes, 135 requests in all.
    EXPECT_EQ(messages, kRounds);
    EXPECT_EQ(writes, 2 * kRounds);

    const Json::Value page = agentPage("settings");
    // The two threads changed different members of one page; a write made from an outdated copy
    // would show up as a difference between cache and page.
    EXPECT_EQ(json(kox->getNamespace(kNsSettings)), page);
    EXPECT_EQ(page["UriBaselineVersion"].asString(), "v14");
    EXPECT_EQ(page["WaitTimeInSeconds"].asInt(), 114);
    // The newest message stands at the head of the list, on the agent's page and on the product's.
    EXPECT_EQ(page["AdditionalMessageIDs"][0]["MessageID"].asString(), "DQM.1.0.P14");
    EXPECT_EQ(productPage()["InstallState"]["AdditionalMessageIDs"][0]["MessageID"].asString(), "DQM.1.0.P14");
}

TEST_F(KoxPublishTest, TheInventoryBackToItsDefaults)
{
    // What the reset writes: the two link members and nothing else, so NodeStatus, ComponentCount
    // and Components are gone afterwards.
    const Json::Value defaults = orvtest::parseJson(R"({"@odata.id": "/redfish/v1/Systems/1/zqorv/systeminventory/",
                              "@odata.context": "/redfish/v1/$metadata#orv.orv/"})");
    const Json::Value filled = orvtest::parseJson(R"({"NodeStatus": "Staged", "ComponentCount": 2,
        "Components": [{"ComponentFileName": "a.zip"}]})");

    // Never read before: the PUT alone, and the next read still goes out.
    sim->setAgentPage("redfish", "systeminventory", filled);
    EXPECT_EQ(kox->putSystemInventory(), 0);
    Json::Value requests = sent();
    EXPECT_EQ(calls(requests), (std::vector<std::string>{call("PUT", kInventory)})) << describe(requests);
    EXPECT_EQ(agentPage("systeminventory"), defaults);
    CZQToolsSystemInventoryNS read;
    EXPECT_EQ(kox->getZQToolsSystemInventoryNS(read), 0);
    // One GET: a reset of a page that was never loaded must not leave a cache entry that passes
    // for a read page.
    EXPECT_EQ(of(sent(), "GET", kInventory).size(), 1u);
    EXPECT_EQ(json(read), defaults);

    // A refused PUT: its result, and the cache as the controller holds it.
    sim->setAgentPage("redfish", "systeminventory", filled);
    // Drops the defaults read above, so that the next call caches the filled page and a wrongly
    // reset cache can be told from an untouched one.
    kox->invalidateNamespace(kNsSystemInventory);
    ASSERT_EQ(kox->getZQToolsSystemInventoryNS(read), 0);
    failRequests("PUT", kInventory, serverError(), 3);
    EXPECT_EQ(kox->putSystemInventory(), 17);
    EXPECT_EQ(agentPage("systeminventory"), filled);
    // The cache may take the defaults only after the controller has accepted the PUT; otherwise it
    // would show an empty inventory that the page does not have.
    EXPECT_EQ(json(kox->getNamespace(kNsSystemInventory)), filled);

    // The faults are not cleared in between, so the failed operation must have used them up before
    // this PUT.
    EXPECT_EQ(kox->putSystemInventory(), 0);
    EXPECT_EQ(json(kox->getNamespace(kNsSystemInventory)), defaults);
    EXPECT_EQ(agentPage("systeminventory"), defaults);
}

TEST_F(KoxPublishTest, TheTaskListGoesBackWhenTheIndexNamesATask)
{
    const Json::Value product = orvtest::parseJson(R"({"Type": "TR", "TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "bios", "ProgramName": "p", "Order": 1},
                        "TaskResults": {"TaskState": "Pending"}}},
        {"Properties": {"BaselineSettings": {"Type": "other"}, "TaskResults": {"TaskState": "Pending"}}}]})");
    const struct {
        int index;
        int result;
    } cases[] = {{-1, 1}, {0, 0}, {1, 0}, {2, 1}};
    // With two tasks the indexes 0 and 1 are valid, -1 and 2 are not. The index only decides
    // whether to copy: both valid rows send the whole list, so index 1 also carries the result
    // recorded in task 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        sim->setProductPage("redfish", "tasksettings", product);
        useTree(true);
        // The configuration executor records a result in the agent's list.
        HIntentList tasks = kox->getHIntentList(kNsTaskSettings, TaskSettingsMembers::kTaskSettings);
        ASSERT_EQ(tasks.size(), 2);
        const HSharedPtr result = recordOf(R"({"TaskState": "Failed", "Message": "bios update failed"})");
        bool ok = false;
        tasks[0]->getHIntentValue("Properties", ok)->setHIntent("TaskResults", result, false);
        // Changes the agent's list so that the copy has something new to carry; its own requests
        // are dropped by the sent() below.
        ASSERT_EQ(kox->setHIntentList(kNsTaskSettings, TaskSettingsMembers::kTaskSettings, tasks), 0);
        const Json::Value agentTasks = agentPage("tasksettings")["TaskSettings"];
        sent();

        EXPECT_EQ(kox->syncTaskSettingsToTR(c.index), c.result);
        const Json::Value requests = sent();
        const Json::Value now = sim->agentPages()["product"]["tasksettings"];
        if (c.result == 0) {
            ASSERT_EQ(of(requests, "PATCH", kProductTasks).size(), 1u) << describe(requests);
            EXPECT_EQ(now["TaskSettings"], agentTasks);
            // Type is not part of the copied list and has to survive, so the write must not
            // replace the whole page.
            EXPECT_EQ(now["Type"].asString(), "TR");
        } else {
            // A bad index is refused before anything is sent, not even a read.
            EXPECT_TRUE(requests.empty()) << describe(requests);
            EXPECT_EQ(now, product);
            EXPECT_TRUE(logText().contains("[ERROR]"));
            EXPECT_TRUE(logText().contains("Nothing to sync"));
        }
    }
}

TEST_F(KoxPublishTest, TheTaskListCopyWithoutAListOrWithAFailedWrite)
{
    // The agent's page as a fresh install has it: no list.
    EXPECT_EQ(kox->syncTaskSettingsToTR(0), 1);
    // Looks for writes alone, because the agent's page was not loaded beforehand and a read of it
    // is allowed here.
    EXPECT_TRUE(of(sent(), "PATCH", kProductTasks).empty());

    const Json::Value product = orvtest::parseJson(R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "other"}, "TaskResults": {"TaskState": "Running"}}}]})");
    sim->setProductPage("redfish", "tasksettings", product);
    useTree(true);
    // Makes sure index 0 names a task, so that the 17 below comes from the failed PATCH and not
    // from a refused index.
    ASSERT_EQ(kox->getHIntentList(kNsTaskSettings, TaskSettingsMembers::kTaskSettings).size(), 1);
    failRequests("PATCH", kProductTasks, serverError(), 3);
    EXPECT_EQ(kox->syncTaskSettingsToTR(0), 17);
    EXPECT_EQ(sim->agentPages()["product"]["tasksettings"], product);
}
