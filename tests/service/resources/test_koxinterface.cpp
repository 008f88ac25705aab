// The namespace cache with the real adapter against the simulator: what each
// read and write sends, as the simulator's journal recorded it; bad pages
// from the controller; failed writes.
#include "koxinterfacetest.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/taskqueuemembers.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using orvtest::KoxInterfaceTest;

namespace {

// The text of the runtime error fn throws, or "<none>".
template <class Fn> std::string thrown(Fn fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST_F(KoxInterfaceTest, TwoReadsMakeOneGetAndInvalidationOneMore)
{
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None"})"));
    const struct {
        QString page;
        QString member;
        const char* uri;
    } cases[] = {
        {kNsZqOrv, ZqOrvMembers::kMode, kMain},
        {kNsSettings, SettingsMembers::kRequestStatus, kSettings},
        {kNsSystemInventory, SystemInventoryMembers::kNodeStatus, kInventory},
        {kNsZqServerSettings, ServerSettingsMembers::kBaselineUri, kProduct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_FALSE(kox->getString(c.page, c.member).isEmpty());
        EXPECT_FALSE(kox->getString(c.page, c.member).isEmpty());
        EXPECT_TRUE(kox->hasField(c.page, c.member));
        Json::Value requests = sent();
        EXPECT_EQ(requests.size(), 1u) << describe(requests);
        EXPECT_EQ(of(requests, "GET", c.uri).size(), 1u) << describe(requests);
        kox->invalidateNamespace(c.page);
        kox->getString(c.page, c.member);
        kox->getString(c.page, c.member);
        requests = sent();
        EXPECT_EQ(of(requests, "GET", c.uri).size(), 1u) << describe(requests);
        EXPECT_EQ(requests.size(), 1u) << describe(requests);
    }
}

TEST_F(KoxInterfaceTest, UnchangedValuesSendNothing)
{
    const struct {
        const char* label;
        std::function<int(CKOXInterface&)> set;
    } cases[] = {
        {"same text",
         [](CKOXInterface& k) { return k.setString(kNsSettings, SettingsMembers::kRequestStatus, "Idle"); }},
        {"same bool", [](CKOXInterface& k) { return k.setBool(kNsSettings, SettingsMembers::kRebootAllowed, false); }},
        {"same integer",
         [](CKOXInterface& k) { return k.setInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes, 15); }},
        {"empty text onto a missing member", [](CKOXInterface& k) { return k.setString(kNsSettings, "Absent", ""); }},
        {"false onto a missing bool", [](CKOXInterface& k) { return k.setBool(kNsZqOrv, "AbsentFlag", false); }},
        {"same inventory text",
         [](CKOXInterface& k) { return k.setString(kNsSystemInventory, SystemInventoryMembers::kNodeStatus, "Idle"); }},
    };
    // Loaded first: only the setters' own requests count.
    kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    kox->getString(kNsZqOrv, ZqOrvMembers::kMode);
    kox->getString(kNsSystemInventory, SystemInventoryMembers::kNodeStatus);
    sent();
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(*kox), 0) << c.label;
        const Json::Value requests = sent();
        EXPECT_EQ(requests.size(), 0u) << c.label << "\n" << describe(requests);
    }
    EXPECT_FALSE(kox->hasField(kNsSettings, "Absent"));
}

TEST_F(KoxInterfaceTest, ANewValueSendsOnePatchOfThatMemberOrThePageWhereItHasNone)
{
    const struct {
        QString page;
        const char* member;
        const char* uri;
        const char* method;
        bool wholePage;
    } cases[] = {
        {kNsSettings, "RequestStatus", kSettings, "PATCH", false},
        {kNsZqOrv, "ServiceState", kMain, "PATCH", false},
        {kNsTaskSettings, "Type", kTasks, "PATCH", false},
        {kNsSystemInventory, "NodeStatus", kInventory, "PUT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string before = kox->getString(c.page, c.member).toStdString();
        sent();
        EXPECT_EQ(kox->setString(c.page, c.member, "Staged"), 0);
        const Json::Value requests = sent();
        ASSERT_EQ(requests.size(), 1u) << describe(requests);
        ASSERT_EQ(of(requests, c.method, c.uri).size(), 1u) << describe(requests);
        const Json::Value body = bodyOf(requests[0]);
        EXPECT_EQ(body[c.member].asString(), "Staged");
        if (c.wholePage) {
            // The page as cached, with its other members.
            EXPECT_EQ(body["ComponentCount"].asInt(), 0) << describe(requests);
        } else {
            EXPECT_EQ(body.getMemberNames().size(), 1u) << describe(requests);
        }
        EXPECT_EQ(kox->getString(c.page, c.member).toStdString(), "Staged");
        EXPECT_EQ(sent().size(), 0u);
        const std::string page = c.page == kNsZqOrv ? "" : QString(c.page).toLower().toStdString();
        EXPECT_EQ(agentPage(page)[c.member].asString(), "Staged") << "was " << before;
    }
    // The management product's task page is a page of its own.
    EXPECT_FALSE(kox->getNamespace(kNsTrTaskSettings).hasMember("Type"));
}

TEST_F(KoxInterfaceTest, AnEmptyMainPageIsCreatedFromItsDefaults)
{
    sim->setAgentPage("redfish", "", Json::Value());
    EXPECT_EQ(kox->getString(kNsZqOrv, ZqOrvMembers::kMode), "OnDemand");
    const Json::Value requests = sent();
    const auto puts = of(requests, "PUT", kMain);
    ASSERT_EQ(puts.size(), 1u) << describe(requests);
    Json::Value expected = dataFile("ORV.json");
    expected["StagingDirectory"] = "/tmp/stagingdirectory";
    expected["ServiceVersion"] = "2.5.5.0";
    EXPECT_EQ(bodyOf(puts[0]), expected);
    EXPECT_EQ(agentPage(""), expected);
    // Loaded: the next read is served from the cache.
    EXPECT_EQ(kox->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory), "/tmp/stagingdirectory");
    EXPECT_EQ(sent().size(), 0u);
}

TEST_F(KoxInterfaceTest, AKeyInAnotherCaseNamesNoPage)
{
    const QString key = QStringLiteral("settings");
    EXPECT_EQ(kox->ensureLoaded(key), 0);
    EXPECT_TRUE(kox->getNamespace(key).memberNames().isEmpty());
    EXPECT_EQ(thrown([&] { kox->getString(key, "RequestStatus"); }),
              "Type mismatch when reading field RequestStatus from Vmo");
    EXPECT_EQ(thrown([&] { kox->getBool(key, "RebootAllowed"); }),
              "Type mismatch when reading field RebootAllowed from Vmo");
    EXPECT_FALSE(kox->getHIntent(key, "RebootOptions"));
    EXPECT_TRUE(kox->getHIntentList(key, "InstallSet").isEmpty());
    EXPECT_FALSE(kox->hasField(key, "RequestStatus"));
    EXPECT_EQ(kox->setString(key, "RequestStatus", "Staged"), 0);
    EXPECT_EQ(kox->setHIntent(key, "RebootOptions", recordOf("{}")), 0);
    EXPECT_EQ(thrown([&] { kox->getString(kNsSettings, ""); }), "Field  is missing while reading from Vmo");
    EXPECT_EQ(sent().size(), 1u) << "only the last read of Settings";
}

TEST_F(KoxInterfaceTest, AnAbsentManagementPageIsReadOnceWithoutAnAccessError)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(kox->getBool(kNsZqServerSettings, ServerSettingsMembers::kEnableVmoQueuedUpdates));
        EXPECT_TRUE(kox->getString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri).isEmpty());
        EXPECT_FALSE(kox->hasField(kNsZqServerSettings, ServerSettingsMembers::kInstallState));
        EXPECT_NE(kox->setString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri, "http://h/b.iso"), 0);
    }
    // One read, and its 404 is taken at once.
    Json::Value requests = sent();
    EXPECT_EQ(requests.size(), 1u) << describe(requests);
    EXPECT_EQ(of(requests, "GET", kProduct).size(), 1u);
    EXPECT_EQ(pauses(), 0);
    EXPECT_EQ(kox->validateBaselineSettings(), 0);
    // Once it exists, an invalidation finds it.
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", orvtest::parseJson(R"({"BaselineUri": "None"})"));
    kox->invalidateNamespace(kNsZqServerSettings);
    EXPECT_EQ(kox->getString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri), "None");
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(KoxInterfaceTest, TheQueueIsReadOnEveryUseAndNeverOnTheLegacyTree)
{
    sim->setTaskQueue(orvtest::parseJson(R"([{"Id": "1", "State": "Pending"}])"));
    EXPECT_EQ(kox->getInt(kNsUpdateTaskQueue, TaskQueueMembers::kMembersCount), 1);
    EXPECT_EQ(kox->getInt(kNsUpdateTaskQueue, TaskQueueMembers::kMembersCount), 1);
    EXPECT_EQ(of(sent(), "GET", kQueue).size(), 2u);
    // A queue that cannot be read counts no entries.
    sim->setTaskQueue(Json::Value());
    EXPECT_EQ(kox->getInt(kNsUpdateTaskQueue, TaskQueueMembers::kMembersCount), 0);

    useTree(false);
    EXPECT_EQ(kox->ensureLoaded(kNsUpdateTaskQueue), 0);
    EXPECT_TRUE(kox->getNamespace(kNsUpdateTaskQueue).memberNames().isEmpty());
    EXPECT_EQ(sent().size(), 0u);
}

TEST_F(KoxInterfaceTest, AValueOfAnotherTypeIsNotWritten)
{
    EXPECT_EQ(kox->setString(kNsSettings, SettingsMembers::kRebootAllowed, "yes"), 1);
    EXPECT_EQ(kox->setInt(kNsSettings, SettingsMembers::kRequestStatus, 4), 1);
    EXPECT_EQ(kox->setHIntentList(kNsSettings, SettingsMembers::kRequestStatus, HIntentList()), 1);
    const Json::Value requests = sent();
    EXPECT_EQ(requests.size(), 1u) << describe(requests);
    EXPECT_EQ(of(requests, "GET", kSettings).size(), 1u);
    EXPECT_FALSE(kox->getBool(kNsSettings, SettingsMembers::kRebootAllowed));
    EXPECT_EQ(kox->getString(kNsSettings, SettingsMembers::kRequestStatus), "Idle");
    EXPECT_TRUE(logText().contains(
        "Unable to set RebootAllowed in Settings name space: the member holds a value of another type"));
}

// A write the controller refused three times left the refused value in the
// cache, so the same call again sent nothing and reported success.
TEST_F(KoxInterfaceTest, AFailedWriteKeepsTheCachedValueSoTheSameCallSendsItAgain)
{
    const struct {
        const char* label;
        QString page;
        const char* member;
        const char* method;
        const char* uri;
        bool present;  // the member is on the page before
    } cases[] = {
        {"settings text", kNsSettings, "RequestStatus", "PATCH", kSettings, true},
        {"missing settings member", kNsSettings, "NewMember", "PATCH", kSettings, false},
        {"inventory text", kNsSystemInventory, "NodeStatus", "PUT", kInventory, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString before = c.present ? kox->getString(c.page, c.member) : QString();
        sent();
        failRequests(c.method, c.uri, serverError(), 3);
        EXPECT_EQ(kox->setString(c.page, c.member, "Staged"), 17);
        EXPECT_EQ(of(sent(), c.method, c.uri).size(), 3u);
        EXPECT_EQ(kox->hasField(c.page, c.member), c.present);
        if (c.present) {
            EXPECT_EQ(kox->getString(c.page, c.member), before);
        }
        EXPECT_EQ(kox->setString(c.page, c.member, "Staged"), 0);
        const Json::Value requests = sent();
        ASSERT_EQ(of(requests, c.method, c.uri).size(), 1u) << describe(requests);
        EXPECT_EQ(bodyOf(of(requests, c.method, c.uri)[0])[c.member].asString(), "Staged");
    }
}

TEST_F(KoxInterfaceTest, AFailedWholePageWritePutsTheReplacedRecordBack)
{
    CZQToolsSettingsNS page = kox->getZQToolsSettingsNS();
    page.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    sent();
    failRequests("PUT", kSettings, serverError(), 3);
    EXPECT_EQ(kox->setZQToolsSettingsNS(page), 17);
    EXPECT_EQ(kox->getString(kNsSettings, SettingsMembers::kRequestStatus), "Idle");
    EXPECT_EQ(kox->setString(kNsSettings, SettingsMembers::kRequestStatus, "Staged"), 0);
    EXPECT_EQ(of(sent(), "PATCH", kSettings).size(), 1u);

    // A page that fails its check is refused before any request.
    page.setString(QStringLiteral("RequestStatus"), QStringLiteral("Done"));
    EXPECT_EQ(kox->setZQToolsSettingsNS(page), 1);
    EXPECT_EQ(kox->getString(kNsSettings, SettingsMembers::kRequestStatus), "Staged");
    EXPECT_EQ(sent().size(), 0u);
}

// A write answered 204 left the cache at the old page while the controller
// held the new one; the same call then sent the value again.
TEST_F(KoxInterfaceTest, WritesAnsweredWithoutContentKeepTheNewValuesInTheCache)
{
    Json::Value state;
    state["write_no_content"] = true;
    sim->setState(state);
    CZQToolsSettingsNS page = kox->getZQToolsSettingsNS();
    page.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    EXPECT_EQ(kox->setZQToolsSettingsNS(page), 0);
    EXPECT_EQ(kox->getString(kNsSettings, "RequestStatus"), "Staged");
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Staged");

    sent();
    EXPECT_EQ(kox->setString(kNsSettings, "RequestStatus", "Staging"), 0);
    EXPECT_EQ(kox->getString(kNsSettings, "RequestStatus"), "Staging");
    EXPECT_EQ(of(sent(), "PATCH", kSettings).size(), 1u);
    EXPECT_EQ(kox->setString(kNsSettings, "RequestStatus", "Staging"), 0);
    EXPECT_TRUE(of(sent(), "PATCH", kSettings).empty());

    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "A"}]})"));
    kox->invalidateNamespace(kNsSettings);
    kox->ensureLoaded(kNsSettings);
    ASSERT_TRUE(kox->hasField(kNsSettings, "AdditionalMessageIDs"));
    EXPECT_EQ(kox->clearAdditionalMessageIDs(false), 0);
    EXPECT_FALSE(kox->hasField(kNsSettings, "AdditionalMessageIDs"));
    EXPECT_FALSE(agentPage("settings").isMember("AdditionalMessageIDs"));
}

TEST_F(KoxInterfaceTest, ABadAgentPageStaysUnloadedAndTheControllersPageAsItIs)
{
    const struct {
        const char* label;
        std::function<void()> arrange;
        size_t gets;  // of the two loads
    } cases[] = {
        // Each load is a REST call of three attempts.
        {"a body that is not JSON", [this] { failRequests("GET", kSettings, answer(200, "RequestStatus: Idle"), 6); },
         6},
        {"a page that fails its check", [this] { setSettings(orvtest::parseJson(R"({"RequestStatus": 5})")); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useTree(true);
        c.arrange();
        const Json::Value page = agentPage("settings");
        // The adapter's access check turns the failed load into the user's
        // message; nothing is cached and nothing written.
        EXPECT_NE(thrown([&] { kox->getString(kNsSettings, SettingsMembers::kRequestStatus); }), "<none>");
        EXPECT_NE(thrown([&] { bestEffort(kox->setString(kNsSettings, SettingsMembers::kRequestStatus, "Staged")); }),
                  "<none>");
        EXPECT_TRUE(kox->getNamespace(kNsSettings).memberNames().isEmpty());
        const Json::Value requests = sent();
        EXPECT_EQ(of(requests, "GET", kSettings).size(), c.gets) << describe(requests);
        EXPECT_TRUE(of(requests, "PUT", kSettings).empty()) << describe(requests);
        EXPECT_TRUE(of(requests, "PATCH", kSettings).empty()) << describe(requests);
        EXPECT_EQ(agentPage("settings"), page);
    }
}

TEST_F(KoxInterfaceTest, ABadManagementPageGivesNeutralValuesAndSettersItsCode)
{
    // Every attempt of the one read.
    failRequests("GET", kProduct, answer(200, "not json"), 3);
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", orvtest::parseJson(R"({"BaselineUri": "None"})"));
    EXPECT_FALSE(kox->getBool(kNsZqServerSettings, ServerSettingsMembers::kEnableVmoQueuedUpdates));
    EXPECT_TRUE(kox->getString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri).isEmpty());
    EXPECT_EQ(kox->getInt(kNsZqServerSettings, "Count"), 0);
    EXPECT_NE(kox->setString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri, "http://h/b.iso"), 0);
    const Json::Value requests = sent();
    EXPECT_EQ(requests.size(), 3u) << describe(requests);
    EXPECT_EQ(productPage()["BaselineUri"].asString(), "None");
}

TEST_F(KoxInterfaceTest, AMistypedMemberIsATypeMismatch)
{
    setSettings(orvtest::parseJson(R"({"EnableVmoQueuedUpdates": "true"})"));
    EXPECT_EQ(thrown([&] { kox->getBool(kNsSettings, SettingsMembers::kEnableVmoQueuedUpdates); }),
              "Type mismatch when reading field EnableVmoQueuedUpdates from Vmo");
    EXPECT_EQ(thrown([&] { kox->getString(kNsSettings, "Missing"); }),
              "Type mismatch when reading field Missing from Vmo");
    EXPECT_EQ(thrown([&] { kox->getInt(kNsSettings, SettingsMembers::kRequestStatus); }),
              "Type mismatch when reading field RequestStatus from Vmo");
    EXPECT_EQ(thrown([&] { kox->getDouble(kNsSettings, SettingsMembers::kStageRetryCount); }),
              "Type mismatch when reading field StageRetryCount from Vmo");
    EXPECT_EQ(thrown([&] { kox->determineUpdateMode(); }),
              "Type mismatch when reading field EnableVmoQueuedUpdates from Vmo");
    EXPECT_EQ(kox->getInt(kNsSettings, SettingsMembers::kStageRetryCount), 3);
}

// The page checks and the integer reads follow one rule for reals: a whole
// one is its integer, one with a fraction is refused.
TEST_F(KoxInterfaceTest, AWholeRealReadsAsItsInteger)
{
    setSettings(orvtest::parseJson(R"({"StageRetryCount": 4.0, "WaitTimeInSeconds": 2.5})"));
    EXPECT_EQ(kox->getInt(kNsSettings, "StageRetryCount"), 4);
    EXPECT_EQ(thrown([&] { kox->getInt(kNsSettings, "WaitTimeInSeconds"); }),
              "Type mismatch when reading field WaitTimeInSeconds from Vmo");
    EXPECT_EQ(kox->getDouble(kNsSettings, "StageRetryCount"), 4.0);
}

TEST_F(KoxInterfaceTest, TypeOfTheMainPageByTree)
{
    EXPECT_EQ(kox->getZQToolsNSType(), "#ORV.v2_5_5.ORV");
    fillAgentPages("rest", false);
    useTree(false);
    EXPECT_EQ(kox->getZQToolsNSType(), "ORV.2.5.5");
}

TEST_F(KoxInterfaceTest, TheInventoryCopyNeedsALoadedPage)
{
    CZQToolsSystemInventoryNS inventory;
    EXPECT_EQ(kox->getZQToolsSystemInventoryNS(inventory), 0);
    bool ok = false;
    EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus"), ok), "Idle");
    EXPECT_TRUE(logText().contains("Reading from the System Inventory KOX"));

    // An empty page on the controller gets the cached defaults.
    useTree(true);
    sim->setAgentPage("redfish", "systeminventory", Json::Value());
    EXPECT_EQ(kox->getZQToolsSystemInventoryNS(inventory), 0);
    EXPECT_EQ(agentPage("systeminventory")["@odata.id"].asString(), "/redfish/v1/Systems/1/zqorv/systeminventory/");
}

TEST_F(KoxInterfaceTest, ABadBaselineUriIsLoggedOnlyMasked)
{
    setSettings(orvtest::parseJson(R"({"UriBaseline": "ftp://admin:s3cr3tpw@host/spp.iso"})"));
    EXPECT_NE(thrown([&] { kox->getString(kNsSettings, SettingsMembers::kUriBaseline); }), "<none>");
    const QByteArray logs = allLogs();
    EXPECT_TRUE(logs.contains("Baseline uri value ftp://<********>host/spp.iso is invalid"));
    EXPECT_FALSE(logs.contains("s3cr3tpw"));
}

// A copy takes the cached pages and their loaded flags: it answers from them
// without a request, writes through the same adapter, and the two caches go
// their own ways from then on.
TEST_F(KoxInterfaceTest, ACopyKeepsTheCacheAndWritesThroughTheSameAdapter)
{
    const QString status = kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    ASSERT_FALSE(status.isEmpty());
    sent();
    CKOXInterface copy(*kox);
    EXPECT_TRUE(copy.isLoaded(kNsSettings));
    EXPECT_FALSE(copy.isLoaded(kNsZqOrv));
    EXPECT_EQ(copy.getString(kNsSettings, SettingsMembers::kRequestStatus), status);
    EXPECT_TRUE(sent().empty());

    ASSERT_EQ(copy.setString(kNsSettings, SettingsMembers::kRequestStatus, "Staged"), 0);
    const Json::Value requests = sent();
    ASSERT_EQ(of(requests, "PATCH", kSettings).size(), 1u) << describe(requests);
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(kox->getString(kNsSettings, SettingsMembers::kRequestStatus), status);
    ASSERT_EQ(kox->setString(kNsSettings, SettingsMembers::kRequestStatus, "Installing"), 0);
    EXPECT_EQ(copy.getString(kNsSettings, SettingsMembers::kRequestStatus), "Staged");

    // A page the source had not loaded is read by the copy on first use.
    EXPECT_FALSE(copy.getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory).isEmpty());
    EXPECT_EQ(of(sent(), "GET", kMain).size(), 1u);
    EXPECT_FALSE(kox->isLoaded(kNsZqOrv));
}

// The inventory page goes out as the JSON text of the record, byte for byte:
// unicode, escapes and numbers; a list's empty entry is left out of the body
// and of the cache alike. A refused write leaves the cache at the old page.
TEST_F(KoxInterfaceTest, TheInventoryBodyIsTheRecordsJsonTextAndTheCacheWhatWasTaken)
{
    const std::string uri = "/redfish/v1/Systems/1/zqorv/systeminventory/";
    CZQToolsSystemInventoryNS page;
    ASSERT_EQ(kox->getZQToolsSystemInventoryNS(page), 0);
    CHIntent entry;
    entry.setString(QStringLiteral("ComponentName"), QString::fromUtf8("Netzwerkkarte \"X\" é € \xf0\x9f\x98\x80\\\t"));
    entry.setString(QStringLiteral("Version"), QStringLiteral("4.1.2"));
    entry.setLongLong(QStringLiteral("Size"), 5000000000LL);
    entry.setDouble(QStringLiteral("Ratio"), 1234567.25);
    page.setValue(QStringLiteral("ComponentInventory"),
                  QVariant::fromValue(
                      HIntentList{HSharedPtr(new CHIntent(entry)), HSharedPtr(), HSharedPtr(new CHIntent(entry))}));
    page.setLongLong(QStringLiteral("ComponentCount"), 2);
    const QByteArray text = page.toJson().toUtf8();
    sent();
    ASSERT_EQ(kox->setZQToolsSystemInventoryNS(page), 0);
    const std::vector<Json::Value> puts = of(sent(), "PUT", uri);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"].asString(), text.toStdString());
    EXPECT_EQ(agentPage("systeminventory")["ComponentInventory"].size(), 2u);
    CZQToolsSystemInventoryNS cached;
    ASSERT_EQ(kox->getZQToolsSystemInventoryNS(cached), 0);
    EXPECT_EQ(cached.toJsonUtf8(), text);

    CZQToolsSystemInventoryNS refused(page);
    refused.setLongLong(QStringLiteral("ComponentCount"), 7);
    failRequests("PUT", uri, serverError(), 3);
    EXPECT_NE(kox->setZQToolsSystemInventoryNS(refused), 0);
    ASSERT_EQ(kox->getZQToolsSystemInventoryNS(cached), 0);
    EXPECT_EQ(cached.toJsonUtf8(), text);
}
