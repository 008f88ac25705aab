// The update mode, the states, the controller's time, the message list
// clean-up and the task list copy of the namespace cache, with the real
// adapter against the simulator.
#include "koxinterfacetest.h"
#include "orv/controllerconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/tasksettingsmembers.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"

#include <QSharedPointer>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using orvtest::KoxInterfaceTest;

TEST_F(KoxInterfaceTest, UpdateModeFromThePagesAndTheQueue)
{
    const struct {
        const char* label;
        const char* settings;  // members over the Settings defaults
        const char* product;  // the management product's page; null: none
        Json::Value queue;
        int count;  // "Members@odata.count" when it differs from the entries; -1: as they are
        int mode;
    } cases[] = {
        {"flag off with three entries", "{}", nullptr, entries({"Pending", "Pending", "Pending"}), -1, 82},
        {"no entries", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({}), -1, 81},
        {"no queue at all", R"({"EnableVmoQueuedUpdates": true})", nullptr, Json::Value(), -1, 81},
        {"in progress first", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({"InProgress", "Pending"}), -1,
         85},
        {"pending first", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({"pending", "InProgress"}), -1, 83},
        {"finished, message not yet completed", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({"Complete"}),
         -1, 84},
        {"finished and completed", R"({"EnableVmoQueuedUpdates": true, "MessageID": "vmoqueuedupdatecompleted"})",
         nullptr, entries({"Complete", "Complete"}), -1, 86},
        {"an unknown state counts as finished",
         R"({"EnableVmoQueuedUpdates": true, "MessageID": "VmoQueuedUpdateCompleted"})", nullptr,
         entries({"Sleeping", ""}), -1, 86},
        {"counted apart from the entries", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({}), 2, 84},
        {"entries but a count of 0", R"({"EnableVmoQueuedUpdates": true})", nullptr, entries({"Pending"}), 0, 81},
        {"product activated", "{}",
         R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None", "InstallState": {"State": "Activated"}})",
         entries({"Complete"}), -1, 86},
        {"product pending reboot", "{}",
         R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None",
             "InstallState": {"State": "InstalledPendingReboot"}})",
         entries({"Complete"}), -1, 84},
        {"product uninitialized: the agent's flag decides", "{}",
         R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None", "InstallState": {"State": "Uninitialized"}})",
         entries({"Pending"}), -1, 82},
        {"product without an install state", R"({"EnableVmoQueuedUpdates": true})",
         R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})", entries({"Pending"}), -1, 83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        setSettings(orvtest::parseJson(c.settings));
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            c.product ? orvtest::parseJson(c.product) : Json::Value());
        sim->setTaskQueue(c.queue);
        if (c.count >= 0) {
            Json::Value members;
            members["Members@odata.count"] = c.count;
            answerMembers(kQueue, members);
        }
        useTree(true);
        EXPECT_EQ(kox->determineUpdateMode(), c.mode);
        EXPECT_EQ(kox->getUpdateMode(), c.mode);
        EXPECT_EQ(kox->isVmoQueuedUpdateMode(), c.mode >= 83);
        const int counted = c.count >= 0 ? c.count : int(c.queue.size());
        EXPECT_EQ(kox->hasVmoTaskQueueEntries(), counted > 0);
    }
}

TEST_F(KoxInterfaceTest, UpdateModeLogsItsValues)
{
    setSettings(orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "UriBaseline": "NONE"})"));
    sim->setTaskQueue(entries({"Complete", "Complete"}));
    EXPECT_EQ(kox->determineUpdateMode(), 84);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("This system generation is Vor10 or Higher."));
    EXPECT_TRUE(log.contains("Vmo Task Queue contains 2 number of entries."));
    EXPECT_TRUE(log.contains("Vmo queued update flag is : 1."));
    EXPECT_TRUE(log.contains("Baseline URI empty is : true."));
}

TEST_F(KoxInterfaceTest, ALegacyTreeGivesALegacyRequestWithoutAnyRequest)
{
    fillAgentPages("rest", false);
    useTree(false);
    EXPECT_EQ(kox->determineUpdateMode(), 82);
    EXPECT_FALSE(kox->isVmoQueuedUpdateMode());
    const Json::Value requests = sent();
    EXPECT_EQ(requests.size(), 0u) << describe(requests);
}

// With entries counted, a failed GET of the expanded queue walked an empty
// record and read as a completed queue (86), on which the cycle resets the
// reboot options. Any failure of that GET is an unreadable queue.
TEST_F(KoxInterfaceTest, AnyFailureOfTheExpandedQueueReadGivesAnUnreadableQueue)
{
    const struct {
        const char* label;
        Json::Value answer;
        int attempts;  // REST attempts of the failing GET
    } cases[] = {
        {"500", serverError(), 3},
        {"404", answer(404, "{}"), 3},
        {"400", answer(400, "{}"), 3},
        {"not JSON", answer(200, "queue"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setSettings(orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "MessageID": "VmoQueuedUpdateCompleted"})"));
        sim->setTaskQueue(entries({"Complete"}));
        useTree(true);
        // The count read goes through; the expanded read after it fails.
        failRequests("GET", kQueue, c.answer, c.attempts, 1);
        EXPECT_EQ(kox->determineUpdateMode(), 1);
        EXPECT_EQ(kox->getUpdateMode(), 1);
        EXPECT_FALSE(kox->isVmoQueuedUpdateMode());
        EXPECT_EQ(of(sent(), "GET", kQueue).size(), size_t(1 + c.attempts));
        EXPECT_FALSE(logText().contains("Vmo Task Queue contains"));
    }
    // The queue part alone says the same.
    failRequests("GET", kQueue, serverError(), 3, 1);
    EXPECT_EQ(kox->determineVmoTaskQueueState(), 1);
    EXPECT_EQ(kox->determineVmoTaskQueueState(), 86);
}

TEST_F(KoxInterfaceTest, TheBaselineSettingsCheckNamesAMemberOutsideItsList)
{
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"BaselineUri": "None", "installtype": "FirmwareOnly", "Extra": 1})"));
    kox->ensureLoaded(kNsZqServerSettings);
    EXPECT_EQ(kox->validateBaselineSettings(), 1);
    EXPECT_TRUE(logText().contains("ORV cannot understand member Extra on zqserversettings"));
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"BaselineUri": "None", "InstallType": "FirmwareOnly"})"));
    // The check looks at the cached page only.
    EXPECT_EQ(kox->validateBaselineSettings(), 1);
    kox->invalidateNamespace(kNsZqServerSettings);
    kox->ensureLoaded(kNsZqServerSettings);
    EXPECT_EQ(kox->validateBaselineSettings(), 0);
}

TEST_F(KoxInterfaceTest, InstallTypeOfTheManagementPageToOptions)
{
    const struct {
        const char* page;
        bool rewrite, downgrade, firmwareOnly, softwareOnly;
    } cases[] = {
        {R"({"InstallType": "firmwareonlyoffline"})", false, false, true, false},
        {R"({"InstallType": "FirmwareAndOSDrivers"})", false, false, false, false},
        {R"({"InstallType": "FirmwareAndOSDrivers", "ForceInstall": true})", true, true, true, true},
        {R"({"InstallType": "FirmwareOnly", "ForceInstall": true})", true, true, true, false},
        {R"({"InstallType": "Everything", "ForceInstall": true})", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", orvtest::parseJson(c.page));
        kox->invalidateNamespace(kNsZqServerSettings);
        const HSharedPtr options = kox->getHIntent(kNsSettings, SettingsMembers::kInstallationOptions);
        ASSERT_TRUE(options);
        EXPECT_EQ(kox->mapInstallTypeToOptions(kox->getOperatingSystemSettingsNS(), options), 0);
        bool ok = false;
        EXPECT_EQ(options->getBool(QStringLiteral("Rewrite"), ok), c.rewrite);
        EXPECT_EQ(options->getBool(QStringLiteral("Downgrade"), ok), c.downgrade);
        EXPECT_EQ(options->getBool(QStringLiteral("FirmwareOnly"), ok), c.firmwareOnly);
        EXPECT_EQ(options->getBool(QStringLiteral("SoftwareOnly"), ok), c.softwareOnly);
    }
}

TEST_F(KoxInterfaceTest, StatesThroughTheCache)
{
    EXPECT_EQ(kox->getScheduleState(), 1);
    EXPECT_FALSE(kox->isScheduledDeployPending());
    EXPECT_EQ(kox->getScheduleStatusText(), "Idle");
    EXPECT_EQ(kox->scheduleStateToString(3), "CouldNotHonor");
    EXPECT_EQ(kox->scheduleStateToString(9), "Idle");
    // The cached Settings record: nothing before a load.
    EXPECT_EQ(kox->getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_TRUE(kox->getScheduleDateTime().isEmpty());
    Json::Value schedule = orvtest::parseJson(R"({"Schedule": {"ScheduleOptions": "StageAndDeployAtScheduleTime",
                                                       "DateTime": "2026-12-24T20:00:00Z"}})");
    setSettings(schedule);
    kox->ensureLoaded(kNsSettings);
    EXPECT_EQ(kox->getScheduleOption(), "StageAndDeployAtScheduleTime");
    EXPECT_EQ(kox->getScheduleDateTime(), "2026-12-24T20:00:00Z");

    HIntentList messages;
    for (const char* json : {R"({"MessageID": "A"})", R"({"MessageID": ""})", R"({"MessageID": "C"})"})
        messages.append(recordOf(json));
    EXPECT_EQ(kox->getMessageIDs(messages), QStringList({"A", "C"}));

    const HSharedPtr pending = recordOf(R"({"InstallState": {"State": "Pending"}})");
    const HSharedPtr staged = recordOf(R"({"InstallState": {"State": "Staged"}})");
    EXPECT_FALSE(kox->isTeramisInstallStateUpdatable(*pending, *staged));
    EXPECT_TRUE(kox->isTeramisInstallStateUpdatable(*staged, *pending));
    EXPECT_NE(kox->compareInstallStates(*pending, *staged), 0);
    // In the controller-queue mode states always compare equal.
    setSettings(orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true})"));
    sim->setTaskQueue(entries({"Pending"}));
    useTree(true);
    EXPECT_EQ(kox->determineUpdateMode(), 83);
    EXPECT_EQ(kox->compareInstallStates(*pending, *staged), 0);
}

TEST_F(KoxInterfaceTest, ControllerTimeWithCountedWaits)
{
    const struct {
        const char* label;
        int failedAttempts;  // getVmoDateTime calls that fail (each three 500s)
        const char* result;
        size_t waits;
    } cases[] = {
        {"first attempt", 0, "2026-12-21T12:00:00+00:00", 0},
        {"second attempt", 1, "2026-12-21T12:00:00+00:00", 1},
        {"third attempt", 2, "2026-12-21T12:00:00+00:00", 2},
        {"never", 3, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testClock->clearSleeps();
        if (c.failedAttempts > 0)
            failRequests("GET", kDateTime, serverError(), 3 * c.failedAttempts);
        EXPECT_EQ(kox->getVmoDateTime().toStdString(), c.result);
        EXPECT_EQ(waits(), std::vector<int64_t>(c.waits, 10000));
        EXPECT_EQ(of(sent(), "GET", kDateTime).size(), size_t(3 * c.failedAttempts + (c.failedAttempts < 3)));
    }
    // A resource without the member is a failed attempt too.
    Json::Value facts;
    facts["datetime"] = orvtest::parseJson(R"({"@odata.id": "/redfish/v1/Managers/1/DateTime/"})");
    sim->setManagerFacts(facts);
    testClock->clearSleeps();
    EXPECT_TRUE(kox->getVmoDateTime().isEmpty());
    EXPECT_EQ(waits().size(), 2u);
    EXPECT_EQ(of(sent(), "GET", kDateTime).size(), 3u);
}

TEST_F(KoxInterfaceTest, TheLockIsHeldThroughAWait)
{
    std::atomic<bool> otherDone{false};
    std::thread other;
    testClock->setOnSleep([&](CClock::Purpose purpose) {
        if (purpose != CClock::Purpose::ControllerTimeRetry || other.joinable())
            return;
        other = std::thread([&] {
            kox->getUpdateMode();
            otherDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(otherDone) << "another thread got in during the wait";
    });
    failRequests("GET", kDateTime, serverError(), 3);
    EXPECT_FALSE(kox->getVmoDateTime().isEmpty());
    other.join();
    testClock->setOnSleep(nullptr);
    EXPECT_TRUE(otherDone);
}

// Two threads write members of one cached page. Each keeps to a member of
// its own: a text shared between threads is freed inside Qt, whose atomic
// reference counts the thread sanitizer cannot see.
TEST_F(KoxInterfaceTest, TwoThreadsShareTheCache)
{
    kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    sent();
    auto writer = [this](const char* member) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(kox->setString(kNsSettings, member, QString::number(i)), 0);
            kox->getString(kNsSettings, member);
        }
    };
    std::thread a(writer, "UriBaselineVersion");
    std::thread b(writer, "InstallOrStageOccurredViaMode");
    a.join();
    b.join();
    // Each write a PATCH of its own, the cache and the page left alike.
    const Json::Value requests = sent();
    EXPECT_EQ(of(requests, "PATCH", kSettings).size(), 40u) << describe(requests);
    EXPECT_EQ(requests.size(), 40u);
    const Json::Value page = agentPage("settings");
    for (const char* member : {"UriBaselineVersion", "InstallOrStageOccurredViaMode"}) {
        EXPECT_EQ(page[member].asString(), "19");
        EXPECT_EQ(kox->getString(kNsSettings, member), "19");
    }
}

TEST_F(KoxInterfaceTest, ClearingAdditionalMessagesWritesAFreshCopy)
{
    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "A"}]})"));
    kox->ensureLoaded(kNsSettings);
    // Another process changes the page meanwhile.
    setSettings(
        orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "A"}], "Mode": "x", "StageRetryCount": 7})"));
    sent();
    EXPECT_EQ(kox->clearAdditionalMessageIDs(false), 0);
    const Json::Value page = agentPage("settings");
    EXPECT_FALSE(page.isMember("AdditionalMessageIDs"));
    EXPECT_EQ(page["StageRetryCount"].asInt(), 7);
    EXPECT_EQ(kox->getInt(kNsSettings, SettingsMembers::kStageRetryCount), 7);
    const Json::Value requests = sent();
    EXPECT_EQ(of(requests, "GET", kSettings).size(), 1u) << describe(requests);
    EXPECT_EQ(of(requests, "PUT", kSettings).size(), 1u) << describe(requests);
}

// After a failed re-read the whole page went back from the old cache, over
// changes made since by another process.
TEST_F(KoxInterfaceTest, ClearingAdditionalMessagesAfterAFailedReadWritesNothing)
{
    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "A"}]})"));
    kox->ensureLoaded(kNsSettings);
    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "A"}], "StageRetryCount": 7})"));
    const Json::Value before = agentPage("settings");
    sent();
    failRequests("GET", kSettings, serverError(), 3);
    // The page reader's failure.
    EXPECT_EQ(kox->clearAdditionalMessageIDs(true), 1);
    const Json::Value requests = sent();
    EXPECT_EQ(of(requests, "GET", kSettings).size(), 3u) << describe(requests);
    EXPECT_TRUE(of(requests, "PUT", kSettings).empty()) << describe(requests);
    EXPECT_TRUE(of(requests, "GET", kProduct).empty()) << describe(requests);
    EXPECT_EQ(agentPage("settings"), before);
}

TEST_F(KoxInterfaceTest, ClearingAdditionalMessagesOfTheManagementProduct)
{
    Json::Value main = dataFile("ORV.json");
    main["OperationRequestor"] = "zqteramis";
    sim->setAgentPage("redfish", "", main);
    const Json::Value product = orvtest::parseJson(R"({"BaselineUri": "None", "InstallState": {"State": "Staged",
        "AdditionalMessageIDs": [{"MessageID": "B"}], "MessageID": "M"}})");
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    kox->ensureLoaded(kNsZqOrv);

    // The management product's page cannot be read: it is not written.
    failRequests("GET", kProduct, serverError(), 3);
    sent();
    EXPECT_EQ(kox->clearAdditionalMessageIDs(true), 17);
    Json::Value requests = sent();
    EXPECT_EQ(of(requests, "PUT", kSettings).size(), 1u) << describe(requests);
    EXPECT_TRUE(of(requests, "PUT", kProduct).empty()) << describe(requests);
    EXPECT_EQ(productPage(), product);

    EXPECT_EQ(kox->clearAdditionalMessageIDs(true), 0);
    requests = sent();
    ASSERT_EQ(of(requests, "PUT", kProduct).size(), 1u) << describe(requests);
    Json::Value expected = product;
    expected["InstallState"].removeMember("AdditionalMessageIDs");
    EXPECT_EQ(productPage(), expected);

    // Without the flag the page is left alone.
    EXPECT_EQ(kox->clearAdditionalMessageIDs(false), 0);
    EXPECT_TRUE(of(sent(), "GET", kProduct).empty());
}

// A list whose failing entry came before a passing one passed, and a "bios"
// task without a program reached the agent's task page.
TEST_F(KoxInterfaceTest, OnlyAListThatPassesReachesTheAgentsTaskPage)
{
    const char* bad = R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "bios", "Order": 1}, "TaskResults": {"TaskState": "Pending"}}},
        {"Properties": {"BaselineSettings": {"Type": "bios", "ProgramName": "p", "Order": 2},
                        "TaskResults": {"TaskState": "Pending"}}}]})";
    sim->setProductPage("redfish", "tasksettings", orvtest::parseJson(bad));
    const Json::Value before = agentPage("tasksettings");
    EXPECT_EQ(kox->syncTaskSettingsFromTR(), 1);
    EXPECT_TRUE(of(sent(), "PUT", kTasks).empty());
    EXPECT_EQ(agentPage("tasksettings"), before);
    EXPECT_TRUE(logText().contains("Invalid data found in zqserversetting/tasksettings"));

    // The management product's page stays cached: a good list needs a new
    // object to be read.
    Json::Value good = orvtest::parseJson(bad);
    good["TaskSettings"].removeIndex(0, nullptr);
    sim->setProductPage("redfish", "tasksettings", good);
    useTree(true);
    EXPECT_EQ(kox->getHIntentList(kNsTaskSettings, TaskSettingsMembers::kTaskSettings).size(), 1);
    const Json::Value requests = sent();
    ASSERT_EQ(of(requests, "PUT", kTasks).size(), 1u) << describe(requests);
    EXPECT_EQ(agentPage("tasksettings")["TaskSettings"], good["TaskSettings"]);
}

// Requests to the slow controller: after invalidation every page is read
// once for all the getters and the mode decision; the queue twice (its count,
// then its entries); more getters and unchanged setters add nothing.
TEST_F(KoxInterfaceTest, OneGetPerPageForACycle)
{
    setSettings(orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true})"));
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None",
                                      "InstallState": {"State": "Staged"}})"));
    sim->setTaskQueue(entries({"Complete", "Pending"}));
    auto cycle = [this] {
        for (const QString& page : {kNsZqOrv, kNsSettings, kNsSystemInventory, kNsTaskSettings}) {
            kox->invalidateNamespace(page);
            kox->getNamespace(page);
        }
        kox->invalidateNamespace(kNsZqServerSettings);
        kox->getString(kNsZqOrv, ZqOrvMembers::kMode);
        kox->getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes);
        kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
        kox->getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
        kox->getString(kNsSystemInventory, SystemInventoryMembers::kNodeStatus);
        kox->getString(kNsTaskSettings, kJsonType);
        kox->getBool(kNsZqServerSettings, ServerSettingsMembers::kEnableVmoQueuedUpdates);
        return kox->determineUpdateMode();
    };
    EXPECT_EQ(cycle(), 83);
    sent();
    EXPECT_EQ(cycle(), 83);
    Json::Value requests = sent();
    const struct {
        const char* method;
        const char* uri;
        size_t count;
    } expected[] = {
        {"GET", kMain, 1}, {"GET", kSettings, 1}, {"GET", kInventory, 1}, {"GET", kProduct, 1}, {"GET", kQueue, 2},
    };
    size_t total = 0;
    for (const auto& e : expected) {
        EXPECT_EQ(of(requests, e.method, e.uri).size(), e.count) << e.uri << "\n" << describe(requests);
        total += e.count;
    }
    // The agent's task page is never invalidated.
    EXPECT_EQ(requests.size(), total) << describe(requests);

    kox->getString(kNsZqOrv, ZqOrvMembers::kMode);
    kox->getBool(kNsSettings, SettingsMembers::kRebootAllowed);
    kox->getString(kNsZqServerSettings, ServerSettingsMembers::kBaselineUri);
    EXPECT_EQ(kox->setString(kNsSettings, SettingsMembers::kRequestStatus, "Idle"), 0);
    EXPECT_EQ(kox->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false), 0);
    EXPECT_EQ(kox->setString(kNsSystemInventory, SystemInventoryMembers::kNodeStatus, "Idle"), 0);
    EXPECT_EQ(kox->setBool(kNsZqServerSettings, ServerSettingsMembers::kEnableVmoQueuedUpdates, true), 0);
    requests = sent();
    EXPECT_EQ(requests.size(), 0u) << describe(requests);
}

// Every on-demand stage and deploy in queue mode logged that the member held
// a value of another type: the page's empty array had been read as an empty
// string list, which no record list could replace (the request's reset among
// them).
TEST_F(KoxInterfaceTest, AdditionalMessagesAreWrittenOverEveryShapeThePageHolds)
{
    const struct {
        const char* ids;  // the page's member; null: absent
        bool written;
    } shapes[] = {
        {nullptr, true},
        {"[]", true},
        {"null", true},
        {R"([{"MessageID": "A", "MessageArgs": ["x"]}])", true},
        {R"([{"MessageID": ""}, {"MessageID": ""}])", true},
        // Content of another kind is not the writer's to drop.
        {R"(["A"])", false},
        {R"("A")", false},
    };
    HIntentList messages;
    const HSharedPtr message(new CHIntent(SettingsMembers::kAdditionalMessageIds));
    message->setString(SettingsMembers::kMessageId, QStringLiteral("DQM.1.0.Started"));
    messages.append(message);
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.ids ? s.ids : "absent");
        Json::Value changes(Json::objectValue);
        if (s.ids)
            changes["AdditionalMessageIDs"] = orvtest::parseJson(s.ids);
        setSettings(changes);
        kox->reloadNamespaces(true, true, true, true);
        const Json::Value before = agentPage("settings");
        EXPECT_EQ(kox->setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, messages) == 0, s.written);
        if (!s.written) {
            EXPECT_EQ(agentPage("settings"), before);
            continue;
        }
        EXPECT_EQ(agentPage("settings")["AdditionalMessageIDs"][0]["MessageID"].asString(), "DQM.1.0.Started");
        // The request's reset empties it, and the empty array read again
        // takes the next list.
        EXPECT_EQ(kox->resetRequest(), 0);
        EXPECT_EQ(agentPage("settings")["AdditionalMessageIDs"], Json::Value(Json::arrayValue));
        kox->reloadNamespaces(true, true, true, true);
        EXPECT_EQ(kox->setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, messages), 0);
        EXPECT_EQ(agentPage("settings")["AdditionalMessageIDs"].size(), 1u);
    }
}
