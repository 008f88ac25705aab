// The management product's request and schedule taken into the agent's pages,
// through the real adapter against the simulator: the reloads, the requestor,
// the copy in and out of the offline mode, and the schedule's writes, as the
// simulator's journal recorded them.
#include "koxinterfacetest.h"
#include "orv/controllerconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"
#include "resources/lastoperationtime.h"
#include "scopedtimezone.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class KoxSyncTest : public orvtest::KoxInterfaceTest
{
protected:
    // A new interface over the same adapter, in or out of the offline mode.
    void useMode(bool offline) { kox = std::make_unique<CKOXInterface>(adapter.get(), offline); }
    void setProduct(const char* json)
    {
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", orvtest::parseJson(json));
    }
    void setProduct(const Json::Value& page) { sim->setProductPage("redfish", "firmwaredriverbaselinesettings", page); }
    // Reloads what the copy reads, then forgets those requests.
    void reload()
    {
        kox->reloadNamespaces(true, true, false, false);
        sent();
    }
    // The members of these PATCHes of uri, merged in order.
    static Json::Value patched(const Json::Value& requests, const char* uri)
    {
        Json::Value merged(Json::objectValue);
        for (const Json::Value& e : of(requests, "PATCH", uri)) {
            const Json::Value body = bodyOf(e);
            for (const std::string& name : body.getMemberNames())
                merged[name] = body[name];
        }
        return merged;
    }
    // The bodies of the PATCHes of uri that carry member.
    static std::vector<Json::Value> writesOf(const Json::Value& requests, const char* uri, const char* member)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : of(requests, "PATCH", uri))
            if (bodyOf(e).isMember(member))
                out.push_back(bodyOf(e)[member]);
        return out;
    }
};

constexpr int64_t kFixedWallMs = 1714552200000;  // 2024-05-01T08:30:00Z

}  // namespace

TEST_F(KoxSyncTest, CopyOfTheRequest)
{
    const char* const kStaged = R"({"InstallType": "FirmwareOnly", "EnableVmoQueuedUpdates": true,
        "BaselineUri": "http://depot/b1.iso", "WaitTimeInSeconds": 300,
        "InstallState": {"State": "Staged", "MessageID": "ZQ.1.0.Staged",
                         "AdditionalMessageIDs": [{"MessageID": "ZQ.1.0.A"}]}})";
    const struct {
        const char* label;
        bool offline;
        bool queued;
        const char* product;
        const char* settings;  // members changed on the agent's fresh Settings page
        int result;
        const char* written;  // members the PATCHes must carry, with their values
        std::vector<const char*> unwritten;
        const char* logLine;
    } cases[] = {
        {"queued request of a new state",
         false,
         true,
         kStaged,
         "{}",
         0,
         R"({"RequestStatus": "Staged", "IgnoreWarnings": true, "EnableVmoQueuedUpdates": true,
             "MessageID": "ZQ.1.0.Staged", "AdditionalMessageIDs": [{"MessageID": "ZQ.1.0.A"}],
             "InstallationOptions": {"FirmwareOnly": true}})",
         {"UriBaseline", "OperationMode", "WaitTimeInSeconds", "InstallOrStageOccurredViaMode"},
         "Vmo Interface : Set the Operation mode to Online"},
        {"queued request in the agent's state already",
         false,
         true,
         kStaged,
         R"({"RequestStatus": "Staged"})",
         0,
         "{}",
         {"RequestStatus", "IgnoreWarnings", "MessageID", "InstallationOptions", "EnableVmoQueuedUpdates"},
         "Not syncing the values from TR, as the State in ORV Settings and TR namespace are same."},
        {"baseline request in the agent's state is copied again",
         false,
         false,
         kStaged,
         R"({"RequestStatus": "Staged", "MessageID": "old", "UriBaselineVersion": "1.2"})",
         0,
         R"({"IgnoreWarnings": true, "UriBaseline": "http://depot/b1.iso", "UriBaselineVersion": "",
             "MessageID": "", "AdditionalMessageIDs": [{"MessageID": "ZQ.1.0.A"}],
             "InstallOrStageOccurredViaMode": ""})",
         {"RequestStatus", "WaitTimeInSeconds"},
         "Vmo Interface : Set the Operation mode to Online"},
        {"baseline \"NULL\"",
         false,
         false,
         R"({"InstallType": "FirmwareOnly", "EnableVmoQueuedUpdates": false, "BaselineUri": "NULL", "InstallState": {"State": "Pending"}})",
         R"({"UriBaseline": "https://h/old.iso"})",
         0,
         R"({"RequestStatus": "Pending", "UriBaseline": "None"})",
         {},
         "Successfully set the requestStatus in ORV settings to Pending"},
        {"baseline empty",
         false,
         false,
         R"({"InstallType": "FirmwareOnly", "EnableVmoQueuedUpdates": false, "BaselineUri": "", "InstallState": {"State": "Pending"}})",
         R"({"UriBaseline": "https://h/old.iso"})",
         0,
         R"({"UriBaseline": "None"})",
         {},
         ""},
        {"baseline missing",
         false,
         false,
         R"({"InstallType": "FirmwareOnly", "EnableVmoQueuedUpdates": false, "InstallState": {"State": "Pending"}})",
         R"({"UriBaseline": "https://h/old.iso"})",
         0,
         R"({"UriBaseline": "None"})",
         {},
         ""},
        {"offline request outside the offline mode",
         false,
         false,
         R"({"InstallType": "FirmwareOnlyOffline", "WaitTimeInSeconds": 90, "InstallState": {"State": "Pending"}})",
         "{}",
         0,
         "{}",
         {"RequestStatus", "OperationMode", "WaitTimeInSeconds", "UriBaseline"},
         "Not syncing the values from TR, as Environment is Online but the request is Offline"},
        {"offline request in the offline mode",
         true,
         false,
         R"({"InstallType": "FirmwareOnlyOffline", "EnableVmoQueuedUpdates": false, "WaitTimeInSeconds": 90, "InstallState": {"State": "Pending"}})",
         "{}",
         0,
         R"({"RequestStatus": "Pending", "OperationMode": "Offline", "WaitTimeInSeconds": 90})",
         {},
         "Vmo Interface : Set the Operation mode to Offline"},
        {"offline request without a wait time",
         true,
         true,
         R"({"InstallType": "FirmwareOnlyOffline", "EnableVmoQueuedUpdates": false,
             "InstallState": {"State": "Pending"}})",
         R"({"WaitTimeInSeconds": 45, "OperationMode": "Online"})",
         0,
         R"({"OperationMode": "Offline", "WaitTimeInSeconds": 0})",
         {},
         ""},
        {"online request in the offline mode",
         true,
         true,
         kStaged,
         R"({"OperationMode": "Offline"})",
         0,
         R"({"OperationMode": "Online", "WaitTimeInSeconds": 300})",
         {},
         ""},
        {"state \"Idle\"",
         false,
         true,
         R"({"EnableVmoQueuedUpdates": true, "InstallState": {"State": "Idle"}})",
         R"({"RequestStatus": "Staged"})",
         0,
         "{}",
         {"RequestStatus", "MessageID", "UriBaseline"},
         "Could not sync the values as OS Settings State is: Idle"},
        {"state \"NotFound\"",
         false,
         false,
         R"({"InstallType": "FirmwareOnly", "EnableVmoQueuedUpdates": false, "InstallState": {"State": "NotFound"}})",
         "{}",
         0,
         "{}",
         {"RequestStatus", "UriBaseline"},
         "Could not sync the values as OS Settings State is: NotFound"},
        {"state \"ActivationFailed\"",
         false,
         true,
         R"({"EnableVmoQueuedUpdates": true, "InstallState": {"State": "ActivationFailed"}})",
         "{}",
         0,
         "{}",
         {"RequestStatus"},
         "Could not sync the values as OS Settings State is: ActivationFailed"},
        {"another text as the state",
         false,
         true,
         R"({"EnableVmoQueuedUpdates": true, "InstallState": {"State": 7}})",
         "{}",
         0,
         "{}",
         {"RequestStatus"},
         "Could not sync the values as OS Settings State is: "},
        {"withdrawn",
         false,
         true,
         R"({"EnableVmoQueuedUpdates": true, "InstallState": {"State": "Uninitialized"}})",
         "{}",
         0,
         "{}",
         {"RequestStatus", "EnableVmoQueuedUpdates"},
         ""},
        {"queued flag missing",
         false,
         true,
         R"({"InstallState": {"State": "Staged"}})",
         "{}",
         0,
         "{}",
         {"RequestStatus"},
         ""},
        {"no install state",
         false,
         true,
         R"({"EnableVmoQueuedUpdates": true})",
         "{}",
         1,
         "{}",
         {"RequestStatus", "Schedule"},
         "Could not get Install state from TR namespace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setProduct(c.product);
        setSettings(orvtest::parseJson(c.settings));
        useMode(c.offline);
        reload();
        EXPECT_EQ(kox->syncValuesFromTR(c.queued), c.result);
        const Json::Value requests = sent();
        const Json::Value written = patched(requests, kSettings);
        const Json::Value expected = orvtest::parseJson(c.written);
        for (const std::string& name : expected.getMemberNames()) {
            if (expected[name].isObject()) {
                for (const std::string& inner : expected[name].getMemberNames())
                    EXPECT_EQ(written[name][inner], expected[name][inner]) << name << "." << inner;
            } else {
                EXPECT_EQ(written[name], expected[name]) << name << "\n" << describe(requests);
            }
        }
        for (const char* name : c.unwritten)
            EXPECT_FALSE(written.isMember(name)) << name << "\n" << describe(requests);
        // Wherever there is an install state, the schedule is written.
        EXPECT_EQ(written.isMember("Schedule"), c.result == 0) << describe(requests);
        EXPECT_TRUE(of(requests, "PATCH", kProduct).empty()) << describe(requests);
        if (*c.logLine) {
            EXPECT_TRUE(logText().contains(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(KoxSyncTest, NoProductPageCopiesNothing)
{
    kox->reloadNamespaces(true, false, false, false);
    sent();
    EXPECT_EQ(kox->syncValuesFromTR(true), 1);
    EXPECT_EQ(kox->syncValuesFromTR(false), 1);
    EXPECT_EQ(sent().size(), 0u);
}

TEST_F(KoxSyncTest, WhatEachReloadReads)
{
    setProduct(R"({"EnableVmoQueuedUpdates": false, "InstallState": {"State": "Idle"}})");
    const struct {
        const char* label;
        bool offline;
        bool own, server, queue, requestor;
        std::vector<const char*> read;
        std::vector<const char*> unread;
        bool stamps;  // LastOperationTime written
    } cases[] = {
        {"poll step", false, true, false, false, false, {kMain, kSettings}, {kProduct, kQueue, kTasks}, false},
        {"update-mode dispatch", false, true, true, true, true, {kMain, kSettings, kProduct, kQueue}, {kTasks}, true},
        {"on-demand driver", false, false, true, true, false, {kProduct, kQueue}, {kMain, kSettings}, false},
        {"reboot command", false, true, false, false, true, {kMain, kSettings}, {kQueue}, true},
        {"dispatch in the offline mode",
         true,
         true,
         true,
         true,
         true,
         {kMain, kSettings, kTasks, kProduct, kProductTasks, kQueue},
         {},
         true},
    };
    sim->setProductPage("redfish", "tasksettings", dataFile("ORVTasksettings.json"));
    int64_t now = kFixedWallMs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useMode(c.offline);
        // A new time each pass, so that every stamp is a change.
        now += 60000;
        testClock->setWallMs(now);
        kox->getString(kNsZqOrv, ZqOrvMembers::kMode);
        sent();
        EXPECT_EQ(kox->reloadNamespaces(c.own, c.server, c.queue, c.requestor), 0);
        const Json::Value requests = sent();
        for (const char* uri : c.read)
            EXPECT_EQ(of(requests, "GET", uri).size(), 1u) << uri << "\n" << describe(requests);
        for (const char* uri : c.unread)
            EXPECT_TRUE(of(requests, "GET", uri).empty()) << uri << "\n" << describe(requests);
        EXPECT_EQ(writesOf(requests, kMain, "LastOperationTime").size(), c.stamps ? 1u : 0u) << describe(requests);
    }
}

TEST_F(KoxSyncTest, ReloadEndsAtAFailedRead)
{
    // No product page: the reload ends before the queue and the requestor.
    EXPECT_NE(kox->reloadNamespaces(true, true, true, true), 0);
    Json::Value requests = sent();
    EXPECT_FALSE(of(requests, "GET", kProduct).empty()) << describe(requests);
    EXPECT_TRUE(of(requests, "GET", kQueue).empty()) << describe(requests);
    EXPECT_TRUE(of(requests, "PATCH", kMain).empty()) << describe(requests);

    // In the offline mode an empty task settings page does not end it.
    setProduct(R"({"InstallState": {"State": "Idle"}})");
    sim->setAgentPage("redfish", "tasksettings", Json::Value());
    sim->setProductPage("redfish", "tasksettings", dataFile("ORVTasksettings.json"));
    useMode(true);
    kox->reloadNamespaces(true, true, true, false);
    requests = sent();
    EXPECT_EQ(of(requests, "GET", kProduct).size(), 1u) << describe(requests);
    EXPECT_EQ(of(requests, "GET", kQueue).size(), 1u) << describe(requests);
}

TEST_F(KoxSyncTest, LastOperationTimeIsUtcWhateverTheZone)
{
    testClock->setWallMs(kFixedWallMs);
    for (const char* zone : orvtest::kTestZones) {
        SCOPED_TRACE(zone);
        const orvtest::ScopedTimeZone tz(zone);
        sim->setAgentPage("redfish", "", dataFile("ORV.json"));
        useMode(false);
        kox->setLastOperationTime();
        const std::vector<Json::Value> writes = writesOf(sent(), kMain, "LastOperationTime");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].asString(), "2024-05-01T08:30:00Z");
        EXPECT_EQ(agentPage("")["LastOperationTime"].asString(), "2024-05-01T08:30:00Z");
        EXPECT_TRUE(logText().contains("Last Operation Time is set to 2024-05-01T08:30:00Z"));
    }
    failRequests("PATCH", kMain, serverError(), 10);
    testClock->setWallMs(1714552260000);
    kox->setLastOperationTime();
    EXPECT_TRUE(logText().contains("Setting Last Operation Time is failed"));
}

TEST_F(KoxSyncTest, RequestorChangesHands)
{
    Json::Value main = dataFile("ORV.json");
    const struct {
        const char* label;
        const char* requestor;
        const char* product;  // null: no page
        bool server;  // the reload reads the product page
        const char* newRequestor;  // null: not written
        bool reset;
    } cases[] = {
        {"a new request", "OS Administrator", R"({"InstallState": {"State": "Pending"}})", true, "ZQTeramis", false},
        {"withdrawn", "ZQTeramis", R"({"InstallState": {"State": "Uninitialized"}})", true, "OS Administrator", true},
        {"queued", "Sondrel", R"({"EnableVmoQueuedUpdates": true, "InstallState": {"State": "Staged"}})", true,
         "ZQTeramis", false},
        {"not queued", "Sondrel", R"({"InstallState": {"State": "Staged"}})", true, nullptr, false},
        {"page gone, at the reboot", "ZQTeramis", nullptr, false, "OS Administrator", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        main["OperationRequestor"] = c.requestor;
        sim->setAgentPage("redfish", "", main);
        setSettings(
            orvtest::parseJson(R"({"RequestStatus": "Staged", "MessageID": "m", "UriBaseline": "https://h/b.iso",
                                  "UriBaselineVersion": "1", "AdditionalMessageIDs": [{"MessageID": "x"}]})"));
        if (c.product)
            setProduct(c.product);
        else
            sim->setProductPage("redfish", "firmwaredriverbaselinesettings", Json::Value());
        useMode(false);
        EXPECT_EQ(kox->reloadNamespaces(true, c.server, false, true), 0);
        const Json::Value requests = sent();
        const std::vector<Json::Value> writes = writesOf(requests, kMain, "OperationRequestor");
        if (c.newRequestor) {
            ASSERT_EQ(writes.size(), 1u) << describe(requests);
            EXPECT_EQ(writes[0].asString(), c.newRequestor);
            EXPECT_TRUE(
                logText().contains(QByteArray("Successfully set the Operation Requestor to ") + c.newRequestor));
        } else {
            EXPECT_TRUE(writes.empty()) << describe(requests);
        }
        const Json::Value settings = agentPage("settings");
        if (c.reset) {
            EXPECT_EQ(settings["RequestStatus"].asString(), "Idle");
            EXPECT_EQ(settings["MessageID"].asString(), "");
            EXPECT_EQ(settings["UriBaseline"].asString(), "None");
            EXPECT_EQ(settings["UriBaselineVersion"].asString(), "");
            EXPECT_EQ(settings["AdditionalMessageIDs"], Json::Value(Json::arrayValue));
        } else {
            EXPECT_EQ(settings["RequestStatus"].asString(), "Staged");
        }
    }
    // A failed requestor write is reported and the time still stamped.
    main["OperationRequestor"] = "OS Administrator";
    sim->setAgentPage("redfish", "", main);
    setProduct(R"({"InstallState": {"State": "Pending"}})");
    useMode(false);
    kox->reloadNamespaces(true, true, false, false);
    failRequests("PATCH", kMain, serverError(), 10);
    EXPECT_NE(kox->updateOperationRequestor(), 0);
}

TEST_F(KoxSyncTest, ScheduleWrites)
{
    // The simulator's controller time is 2026-12-21T12:00:00+00:00.
    const char* const kAuto = "StagedInAutoMode";
    const char* const kRetry = "StageImmediatelyAndRetryAtDeployTime";
    const struct {
        const char* label;
        const char* state;
        const char* via;
        const char* dateTime;  // null: no InstallSchedule
        const char* options;
        const char* controllerTime;  // null: unreadable
        const char* status;  // "ScheduleStatus" of the written record
        int scheduleState;
        size_t writes;  // of "Schedule"
        bool readsTime;
    } cases[] = {
        {"60 s past", "staged", kAuto, "2026-12-21T11:59:00Z", kRetry, "2026-12-21T12:00:00+00:00", "In Progress", 7, 2,
         true},
        {"59 s past, other offset", "Staged", kAuto, "2026-12-21T20:59:01+09:00", kRetry, "2026-12-21T12:00:00Z",
         "Waiting", 6, 2, true},
        {"no offset takes the controller's", "Staging", kAuto, "2026-12-21T20:59:00", kRetry,
         "2026-12-21T21:00:00.5+09:00", "In Progress", 7, 2, true},
        {"year 9999 waits", "Staged", kAuto, "9999-12-31T23:59:00Z", kRetry, "2026-12-21T12:00:00Z", "Waiting", 6, 2,
         true},
        {"unparsable date waits", "Staged", kAuto, "tomorrow", kRetry, "2026-12-21T12:00:00Z", "Waiting", 6, 2, true},
        {"unreadable controller time waits", "Staged", kAuto, "2020-01-01T00:00:00Z", kRetry, nullptr, "Waiting", 6, 2,
         true},
        {"unknown options", "Staged", "", "2026-12-21T11:00:00Z", "Sometime", "2026-12-21T12:00:00Z", "Waiting", 6, 2,
         false},
        {"pending along with deploy", "Pending", "", "2026-12-22T00:00:00Z", "StageAlongWithDeploy",
         "2026-12-21T12:00:00Z", "Waiting", 4, 2, false},
        {"failed stage not automatic: unchanged", "StageFailed", "", "2026-12-22T00:00:00Z", "StageImmediately",
         "2026-12-21T12:00:00Z", "Idle", 1, 1, false},
        {"not found: idle", "NotFound", "", "2026-12-22T00:00:00Z", "StageImmediately", "2026-12-21T12:00:00Z", "Idle",
         1, 2, false},
        {"no schedule: reset to idle", "Staged", kAuto, nullptr, kRetry, "2026-12-21T12:00:00Z", "Idle", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value product = orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true})");
        product["InstallState"]["State"] = c.state;
        product["InstallState"]["InstallOrStageOccurredViaMode"] = c.via;
        if (c.dateTime) {
            product["InstallSchedule"]["DateTime"] = c.dateTime;
            product["InstallSchedule"]["ScheduleOptions"] = c.options;
        }
        setProduct(product);
        setSettings(orvtest::parseJson(R"({"RequestStatus": "Idle"})"));
        Json::Value facts;
        facts["datetime"] = Json::Value();
        if (c.controllerTime) {
            facts["datetime"]["@odata.id"] = "/redfish/v1/Managers/1/DateTime/";
            facts["datetime"]["DateTime"] = c.controllerTime;
        }
        sim->setManagerFacts(facts);
        useMode(false);
        reload();
        testClock->clearSleeps();
        EXPECT_EQ(kox->syncValuesFromTR(true), 0);
        EXPECT_EQ(kox->getScheduleState(), c.scheduleState);
        const Json::Value requests = sent();
        const std::vector<Json::Value> writes = writesOf(requests, kSettings, "Schedule");
        ASSERT_EQ(writes.size(), c.writes) << describe(requests);
        if (c.writes == 2) {
            // First the page's record with the new status, then the built one.
            EXPECT_EQ(writes[0]["DateTime"].asString(), "");
            EXPECT_EQ(writes[0]["ScheduleStatus"].asString(), c.status);
        }
        const Json::Value& built = writes.back();
        EXPECT_EQ(built["DateTime"].asString(), c.dateTime ? c.dateTime : "");
        EXPECT_EQ(built["ScheduleOptions"].asString(), c.dateTime ? c.options : "");
        EXPECT_EQ(built["ScheduleType"].asString(), "");
        EXPECT_EQ(built["Recurrence"].asInt(), 1);
        EXPECT_EQ(built["ScheduledDelayedDateTime"].asString(), "");
        EXPECT_EQ(built["ScheduleStatus"].asString(), c.status);
        EXPECT_EQ(agentPage("settings")["Schedule"], built);
        EXPECT_EQ(!of(requests, "GET", kDateTime).empty(), c.readsTime) << describe(requests);
        EXPECT_EQ(waits().size(), c.controllerTime || !c.readsTime ? 0u : 2u);
    }
}

TEST_F(KoxSyncTest, ScheduleStateWithoutAScheduleOnThePage)
{
    Json::Value settings = dataFile("ORVSettings_Vor10.json");
    settings.removeMember("Schedule");
    sim->setAgentPage("redfish", "settings", settings);
    useMode(false);
    kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    sent();
    kox->setScheduleState(7);
    EXPECT_EQ(kox->getScheduleState(), 7);
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_TRUE(logText().contains("Setting Schedule state = ScheduleDeployInProgress."));
    EXPECT_TRUE(logText().contains("Schedule is null in ORV settings unable to set status = In Progress."));

    // A failed write is only logged.
    sim->setAgentPage("redfish", "settings", dataFile("ORVSettings_Vor10.json"));
    useMode(false);
    kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    failRequests("PATCH", kSettings, serverError(), 10);
    kox->setScheduleState(8);
    EXPECT_EQ(kox->getScheduleState(), 8);
    EXPECT_TRUE(logText().contains("Schedule status set = Completed. retCode="));
    EXPECT_FALSE(logText().contains("Schedule status set = Completed. retCode=0"));
}

TEST_F(KoxSyncTest, SelfUpdateComesFromTheMainPage)
{
    setProduct(R"({"EnableVmoQueuedUpdates": true, "InstallSchedule": {"DateTime": "2026-12-22T00:00:00Z",
                   "ScheduleOptions": "StageImmediately"}, "InstallState": {"State": "Installing"}})");
    Json::Value main = dataFile("ORV.json");
    main["IsSelfUpdate"] = true;
    sim->setAgentPage("redfish", "", main);
    useMode(false);
    reload();
    EXPECT_EQ(kox->syncValuesFromTR(true), 0);
    EXPECT_EQ(kox->getScheduleState(), 7);
    EXPECT_EQ(agentPage("settings")["Schedule"]["ScheduleStatus"].asString(), "In Progress");

    // Without the member the reader's error reaches the caller.
    main.removeMember("IsSelfUpdate");
    sim->setAgentPage("redfish", "", main);
    useMode(false);
    reload();
    EXPECT_THROW(kox->syncValuesFromTR(true), std::runtime_error);
    EXPECT_EQ(kox->getScheduleState(), 1);
}
