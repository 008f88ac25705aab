// A 404 on one of the agent's pages or on the task queue: the provider is
// looked up first; a registered agent gets only the vanished page again,
// from its defaults, and keeps everything else; only an agent without a
// resource on the controller registers.
#include "orv/controllerconstants.h"
#include "pages/tasksettingsns.h"
#include "pages/vmotaskqueuens.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "pagetest.h"
#include "resources/koxinterface.h"

#include <QFileInfo>

#include <functional>
#include <stdexcept>
#include <utility>

using orvtest::jsonOf;
using orvtest::PageUris;

namespace {

// The recovery test writes this file before a read and expects it gone afterwards. The path is
// absolute, so the process running the tests must be able to write there.
constexpr const char* kRecoveryFile = "/opt/orv/data/ORVRegisterSequence.json";

// The parameter picks the tree: true for Redfish, false for Legacy. SetUp derives the URIs and the
// adapter from it, and a test starts with a controller that knows no agent until it calls
// registerInAutoDeploy.
class PageRepairTest : public orvtest::PageTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here. Without this check the set-up would go on to build an adapter for a test that will
        // not run.
        if (IsSkipped())
            return;
        uris = urisOf(GetParam());
        adapter = makeAdapter(GetParam());
    }
    // Registered from an empty controller by the agent itself, in
    // "AutoDeploy" with its own polling interval and a request going on.
    void registerInAutoDeploy()
    {
        // A second adapter does the registering, so the adapter under test has sent nothing when
        // the test's own part begins.
        auto other = makeAdapter(GetParam());
        ASSERT_EQ(other->registerProvider(false), 0);
        CZQToolsNS main;
        main.setString(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
        main.setInteger(QStringLiteral("PollingIntervalInMinutes"), 30);
        // A patch sends just the member it names, though the record holds two. The last argument
        // is the type code and must match the member's type: 3 for the string Mode, 1 for the
        // integer interval.
        ASSERT_EQ(other->patchZQToolsProperty(main, QStringLiteral("Mode"), 3), 0);
        ASSERT_EQ(other->patchZQToolsProperty(main, QStringLiteral("PollingIntervalInMinutes"), 1), 0);
        CZQToolsSettingsNS settings;
        settings.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
        // "Staged" differs from the "Idle" of the defaults, which lets a test tell a settings page
        // that was kept from one written anew.
        ASSERT_EQ(other->patchZQToolsSettingsProperty(settings, QStringLiteral("RequestStatus"), 3), 0);
        // Drops the registration's own POST, PUT and PATCH lines; the counts in the tests start
        // from here.
        clearJournal();
    }
    // Journal lines begin with the method and a space. Searching at position 0 alone makes rfind a
    // "starts with" test, so the writes remain in the order they were sent.
    std::vector<std::string> writes()
    {
        std::vector<std::string> lines;
        for (const std::string& line : journalLines())
            if (line.rfind("GET ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    PageUris uris;
    std::unique_ptr<CKOXAdapter> adapter;
};

// Becomes the suffix of the test's name; googletest wants these distinct and free of blanks and
// punctuation.
std::string treeName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Redfish" : "Legacy";
}

// One agent page and how to lose and read it. The page is the simulator's key, empty for the
// agent's main page, and the pointer to member lets one table serve the URIs of both trees.
struct Vanished {
    const char* page;
    std::string PageUris::*uri;
    std::function<int(CKOXAdapter&, CHIntent&)> read;
    const char* defaults;  // the data file it comes back from, or nullptr for the class defaults
};

}  // namespace

TEST_P(PageRepairTest, AVanishedPageComesBackAloneAndTheRestIsKept)
{
    const Vanished cases[] = {
        {"settings", &PageUris::settings, [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsSettingsNS(r); },
         GetParam() ? "ORVSettings_Vor10.json" : "ORVSettings.json"},
        {"tasksettings", &PageUris::taskSettings, [](CKOXAdapter& a, CHIntent& r) { return a.getTaskSettingsNS(r); },
         "ORVTasksettings.json"},
        {"systeminventory", &PageUris::systemInventory,
         [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsSystemInventoryNS(r); }, nullptr},
        {"", &PageUris::agent, [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsNS(r); }, "ORV.json"},
    };
    // One registration serves the whole table, so a round starts with what the earlier rounds
    // left.
    registerInAutoDeploy();
    for (const Vanished& c : cases) {
        SCOPED_TRACE(c.page);
        // Taken anew for each round: when "tasksettings" vanishes, the settings page is already
        // back at its defaults, and that state is the one to be kept.
        const Json::Value before = sim->agentPages(uris.tree)["pages"];
        sim->removeAgentPage(uris.tree, c.page);
        clearJournal();
        CHIntent out;
        ASSERT_EQ(c.read(*adapter, out), 0);
        // The lookup, the read once more, then just that page, then the
        // read again: no second provider, no other page written.
        EXPECT_EQ(writes(), std::vector<std::string>{"PUT " + uris.*c.uri});
        EXPECT_EQ(count("POST"), 0);
        // The operator .* binds tighter than + but looser than the dot in c.uri, so uris.*c.uri
        // needs no brackets, here or behind "PUT ".
        EXPECT_EQ(count("GET", uris.*c.uri), 5)
            << "three 404 attempts, one after the lookup and a pause, and the read after the repair";
        Json::Value after = sim->agentPages(uris.tree)["pages"];
        for (const std::string& name : before.getMemberNames()) {
            // The vanished page is left out because it may come back different: the settings page
            // held "Staged" before and returns with the defaults.
            if (name != c.page) {
                EXPECT_EQ(after[name], before[name]) << name;
            }
        }
        if (c.defaults) {
            Json::Value expected = orvtest::dataFile(c.defaults);
            if (std::string(c.page).empty()) {
                // The agent sets these two members itself, over whatever ORV.json says, so the
                // bare data file would not match the page.
                expected["StagingDirectory"] = "/tmp/stagingdirectory";
                expected["ServiceVersion"] = "2.5.5.0";
            }
            EXPECT_EQ(after[c.page], expected);
        } else {
            // Without a data file the expected page is a newly built record of the class, turned
            // into JSON.
            EXPECT_EQ(after[c.page], jsonOf(CZQToolsSystemInventoryNS()));
        }
        // The caller must receive the repaired page from the same call, not an empty record and
        // not a 404.
        EXPECT_EQ(jsonOf(out), after[c.page]);
        EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    }
}

TEST_P(PageRepairTest, RegisteredInAutoDeployTheSettingsPageVanishesTheModeStays)
{
    registerInAutoDeploy();
    sim->removeAgentPage(uris.tree, "settings");
    CZQToolsSettingsNS settings;
    ASSERT_EQ(adapter->getZQToolsSettingsNS(settings), 0);
    EXPECT_EQ(count("POST"), 0);
    const Json::Value main = simPage(uris.tree, "");
    EXPECT_EQ(main["Mode"], "AutoDeploy");
    EXPECT_EQ(main["PollingIntervalInMinutes"], 30);
    bool ok = false;
    // "Idle" shows that the settings page really was rebuilt, since registration had patched it to
    // "Staged". The main page's 30 minutes and mode above survive next to it.
    EXPECT_EQ(settings.getString(QStringLiteral("RequestStatus"), ok), QStringLiteral("Idle"));
}

// registerInAutoDeploy is not called here, so the lookup after the 404 finds no provider. That
// leads to a single POST, and the read still succeeds, with the default mode.
TEST_P(PageRepairTest, WithoutAnAgentResourceTheAgentRegisters)
{
    CZQToolsNS main;
    ASSERT_EQ(adapter->getZQToolsNS(main), 0);
    EXPECT_EQ(count("POST"), 1);
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    bool ok = false;
    EXPECT_EQ(main.getString(QStringLiteral("Mode"), ok), QStringLiteral("OnDemand"));
}

TEST_P(PageRepairTest, ALookupThatFailsReturnsItsFailure)
{
    registerInAutoDeploy();
    sim->removeAgentPage(uris.tree, "settings");
    const std::string providers = GetParam() ? "/redfish/v1/Providers/" : "/rest/v1/Providers";
    // The fault has to hold for every attempt; a single 500 could be got over by a retry and the
    // lookup would then succeed.
    answerEveryAttempt("GET", providers, answer(500, "{}"));
    CHIntent out;
    // 17 is the code of the failed lookup. As long as it is unknown whether the agent is
    // registered, neither a repair nor a registration may start, so the page stays missing.
    EXPECT_EQ(adapter->readNamespace(QStringLiteral("settings"), &out, QString()), 17);
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(simHasPage(uris.tree, "settings"));
}

TEST_P(PageRepairTest, RegisteredTheRecoveryRunsAndNothingElseIsSent)
{
    registerInAutoDeploy();
    sim->removeAgentPage(uris.tree, "tasksettings");
    // The file must be in place before the read, as the repair is what picks it up.
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(kRecoveryFile), "{\"RegisterSequence\":1}"));
    CTaskSettingsNS tasks;
    ASSERT_EQ(adapter->getTaskSettingsNS(tasks), 0);
    // Sequence 1: the eight schema uploads, then the vanished page.
    const std::vector<std::string> lines = writes();
    // 8 uploads and 1 page make 9 writes; a POST or any second page would raise the number.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines.back(), "PUT " + uris.taskSettings);
    // The file goes once the recovery has run, so a later repair does not start the same sequence
    // again.
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(kRecoveryFile)));
}

TEST_P(PageRepairTest, TheTaskQueuesOwn404Stands)
{
    registerInAutoDeploy();
    sim->setTaskQueue(Json::Value());
    CVMOTaskQueueNS queue;
    if (!GetParam()) {
        // The legacy tree has none, and none is asked for.
        EXPECT_EQ(adapter->getVMOTaskQueueNS(queue), 0);
        EXPECT_TRUE(requests().empty());
        return;
    }
    EXPECT_EQ(adapter->getVMOTaskQueueNS(queue), 71);
    EXPECT_TRUE(writes().empty());
    // Three attempts and no further read, where a vanished agent page is asked for five times.
    EXPECT_EQ(count("GET", "/redfish/v1/updateService/updatetaskqueue/"), 3);
    EXPECT_NE(logText().indexOf("Failed to get data from vmo task queue name space"), -1);
}

// A 404 that passes is no vanished page: the cache's next load finds the
// page again after the lookup and a pause, and nothing is written. A page
// that stays missing is written again as the cache last read it, never from
// the defaults: Mode, polling interval and retry count stay.
TEST_P(PageRepairTest, APassing404WritesNothingAndALastingOneWritesTheCachedPage)
{
    registerInAutoDeploy();
    {
        CZQToolsSettingsNS settings;
        settings.setInteger(QStringLiteral("StageRetryCount"), 7);
        auto other = makeAdapter(GetParam());
        ASSERT_EQ(other->patchZQToolsSettingsProperty(settings, QStringLiteral("StageRetryCount"), 1), 0);
    }
    CKOXInterface kox(adapter.get(), false);
    // The load must come before the faults: the copy cached here is what a lasting 404 gets
    // written back from.
    ASSERT_EQ(kox.reloadNamespaces(true, false, false, false), 0);
    const struct {
        QString key;
        const char* page;
        std::string PageUris::*uri;
        // Values set by the patches above. A page rebuilt from the defaults would lose them.
        std::vector<std::pair<std::string, Json::Value>> kept;
    } pages[] = {
        {kNsZqOrv, "", &PageUris::agent, {{"Mode", "AutoDeploy"}, {"PollingIntervalInMinutes", 30}}},
        {kNsSettings, "settings", &PageUris::settings, {{"StageRetryCount", 7}, {"RequestStatus", "Staged"}}},
    };
    const struct {
        const char* label;
        // With 1 the second attempt finds the page, with 3 the read after the lookup does, and
        // null outlasts the repair as well.
        Json::Value count;  // null: every GET after
    } faults[] = {{"once", 1}, {"three times", 3}, {"for ever", Json::Value()}};
    for (const auto& p : pages) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(p.page) + " " + f.label);
            const Json::Value before = simPage(uris.tree, p.page);
            // A fault without a count does not run out, so the one from the round before has to be
            // cleared first.
            ASSERT_TRUE(sim->command(std::string(R"({"cmd": "clear_request_faults"})"))["ok"].asBool());
            Json::Value fault;
            fault["cmd"] = "request_fault";
            fault["method"] = "GET";
            fault["uri"] = uris.*p.uri;
            fault["count"] = f.count;
            fault["answer"] = answer(404, R"({"error": {"code": "Base.1.0.ResourceMissingAtURI"}})");
            ASSERT_TRUE(sim->command(fault)["ok"].asBool());
            clearJournal();
            // Without this the cache could answer from its loaded copy and the fault would not be
            // met.
            kox.invalidateNamespace(p.key);
            if (f.count.isNull()) {
                // Still missing after its repair: the load fails.
                EXPECT_THROW(kox.ensureLoaded(p.key), std::runtime_error);
            } else {
                EXPECT_EQ(kox.ensureLoaded(p.key), 0);
            }
            const std::vector<std::string> expected =
                f.count.isNull() ? std::vector<std::string>{"PUT " + uris.*p.uri} : std::vector<std::string>{};
            EXPECT_EQ(writes(), expected);
            EXPECT_EQ(count("POST"), 0);
            const Json::Value after = simPage(uris.tree, p.page);
            for (const auto& member : p.kept)
                EXPECT_EQ(after[member.first], member.second) << member.first;
            EXPECT_EQ(after, before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, PageRepairTest, ::testing::Bool(), treeName);
