// The task item and component records as CVMOUpdateTask reads them from
// the simulator, the repository record's own reader, and the one-item
// checks of the walk.
#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "queuetest.h"
#include "resources/vmoinstallsetcomponent.h"

#include <algorithm>

namespace {

using orvtest::parseJson;
namespace M = TaskItemMembers;

// Checks how a queued task and the component it refers to become records, and how single records
// are then judged for owner, failure, reset and version. The fixture's read() puts a task list in
// the simulator's queue and lets a fresh CVMOUpdateTask fetch item 1 through the adapter, so those
// tests cover both the requests and the field conversions. The repository reader is run on its own
// against the same simulator. The plain TEST cases at the end need no simulator: they call static
// functions on literal values or on records built from JSON.
class UpdateTaskTest : public orvtest::QueueTest
{
protected:
    HSharedPtr read(const std::string& members, int& result)
    {
        // The list has to be in the queue before the parse, which fetches the item by its address.
        // The parse status comes back through result, apart from the item, so a caller can look at
        // what was filled in even when the parse failed.
        queue(members);
        CVMOUpdateTask task(adapter.get());
        HSharedPtr item;
        result = task.parseTaskItem(QString::fromStdString(itemUri("1")), item);
        return item;
    }
};

TEST_F(UpdateTaskTest, TheItemRecord)
{
    const std::string componentUri = orvtest::ControllerSimulator::repositoryComponentUri("7");
    Json::Value entry = parseJson(R"({"Name": "NIC", "Filename": "nic.zip",
        "Version": "2.0", "Locked": true, "ComponentType": "Firmware", "ComponentUri": "nic.zip",
        "Activates": "afterreboot", "UpdatableBy": "RuntimeAgent", "Criticality": "Critical",
        "SizeBytes": 5000000000, "DeviceClass": "d1", "Targets": "t1", "Configuration": "e30="})");
    entry["@odata.id"] = componentUri;
    component("7", entry);
    Json::Value m = parseJson(R"([{"Id": "1", "Name": "T", "Filename": "nic.zip", "ExecutionTimeoutMinutes": 90,
        "State": "pending", "UpdatableBy": "RuntimeAgent", "Command": "ApplyUpdate", "Created": "c",
        "Modified": "m", "StartAfter": "s", "ResultLog": "", "Result": {"MessageId": "Success"},
        "CurrentTime": "n", "Expire": "e", "WaitTimeSeconds": 30}])");
    // The task holds only the address of its component; the parse has to follow it to fill the
    // nested record checked below.
    m[0]["Component"] = componentUri;
    int result = -1;
    const HSharedPtr item = read(Json::writeString(Json::StreamWriterBuilder(), m), result);
    ASSERT_EQ(result, 0);
    bool ok = false;
    const QString uri = QString::fromStdString(itemUri("1"));
    // The id is the letter T followed by the item's whole address, not the short Id "1" or the
    // Name "T" of the JSON.
    EXPECT_EQ(item->getStringValue(M::kId, ok), "T" + uri);
    EXPECT_EQ(item->getStringValue(M::kUri, ok), uri);
    EXPECT_EQ(item->getLongLongValue(M::kExecutionTimeoutMinutes, ok), 90);
    // "pending" in lower case still gives 1, so the spelling's case does not matter.
    EXPECT_EQ(item->getLongLongValue(M::kState, ok), 1);
    EXPECT_EQ(item->getStringListValue(M::kUpdatableBy, ok), QStringList{"RuntimeAgent"});
    // The one StartAfter value fills two members, the schedule time and the start time.
    EXPECT_EQ(item->getStringValue(M::kScheduleDateTime, ok), "s");
    EXPECT_EQ(item->getStringValue(M::kStartAfter, ok), "s");
    // The JSON number 30 is stored as text, unlike the timeout of 90, which is read as a number.
    EXPECT_EQ(item->getStringValue(M::kWaitTimeSeconds, ok), "30");
    EXPECT_FALSE(item->hasMember(M::kResultLog));
    EXPECT_EQ(item->getHIntentValue(M::kResult, ok)->getStringValue("MessageId", ok), "Success");
    const HSharedPtr c = item->getHIntentValue(M::kComponent, ok);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getStringValue(M::kId, ok), QString::fromStdString("C" + componentUri));
    // The component's owner is translated from RuntimeAgent to DQM/ORV, while the task above keeps
    // the name RuntimeAgent. Code that compares owners must accept both.
    EXPECT_EQ(c->getStringListValue(M::kUpdatableBy, ok), QStringList{"DQM/ORV"});
    EXPECT_EQ(c->getLongLongValue(M::kActivates, ok), 2);
    EXPECT_EQ(c->getLongLongValue(M::kCriticality, ok), 3);
    // 5000000000 is above the 32-bit limit of 4294967295, so a narrower integer anywhere on the
    // way would show up here.
    EXPECT_EQ(c->getLongLongValue(M::kSizeBytes, ok), 5000000000LL);
    // A single Targets string becomes a list of one entry.
    EXPECT_EQ(c->getStringListValue(M::kTargetGuids, ok), QStringList{"t1"});
    EXPECT_TRUE(c->hasMember(M::kExecutionParameters));
    EXPECT_EQ(c->getStringValue(M::kExecutionParameters, ok), "");
    EXPECT_TRUE(c->getBoolValue(M::kLocked, ok));
}

// The component is read only for a task the agent carries out; a finished
// one, or the controller's, costs its one GET. Five failed reads leave the
// task without it.
TEST_F(UpdateTaskTest, TheComponentIsReadOnlyForTheAgentsOpenTasks)
{
    const struct {
        const char* state;
        const char* owner;
        bool read;
    } rows[] = {
        {"Pending", "RuntimeAgent", true}, {"InProgress", "DQM/ORV", true},      {"Complete", "RuntimeAgent", false},
        {"Pending", "Bmc", false},         {"Exception", "RuntimeAgent", false},
    };
    const std::string missing = orvtest::ControllerSimulator::repositoryComponentUri("none");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.owner);
        Json::Value m(Json::arrayValue);
        m[0]["Id"] = "1";
        m[0]["State"] = row.state;
        m[0]["UpdatableBy"] = row.owner;
        m[0]["Component"] = missing;
        // The clock's pauses and the request journal carry over from row to row; both are emptied
        // here so that the counts below belong to this row alone.
        testClock->clearSleeps();
        sent();
        int result = -1;
        const HSharedPtr item = read(Json::writeString(Json::StreamWriterBuilder(), m), result);
        journal = sent();
        // Fifteen is five reads of the component with three GETs each, as the adapter repeats a
        // failed request itself. Changing either retry count changes this product.
        EXPECT_EQ(gets(missing), row.read ? 15u : 0u);
        EXPECT_EQ(result == 0, !row.read);
        // Five pauses of 5 s between the component's reads, besides the
        // adapter's own.
        const std::vector<int64_t> pauses = testClock->sleeps(CClock::Purpose::RestRetry);
        // Only pauses of exactly 5000 ms are counted, which keeps the adapter's own retry pauses
        // out of the sum.
        EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5000), row.read ? 5 : 0);
        bool ok = false;
        // The item is used without a null check: it must be set even in the rows where the parse
        // reports an error.
        EXPECT_FALSE(item->getHIntentValue(M::kComponent, ok));
    }
}

TEST_F(UpdateTaskTest, TheRepositoryRecordReadsThroughItsAdapter)
{
    // The record's @odata.id differs on purpose from the address it is served at, so the test can
    // tell which of the two ends up in the uri member.
    const std::string uri = component("3", parseJson(R"({"Id": "3", "@odata.id": "/x/3", "Name": "NIC",
        "UpdatableBy": ["Bmc", "Uefi", "RuntimeAgent"], "SizeBytes": 12, "Activates": "Immediately"})"));
    const CVMOInstallSetComponent reader(adapter.get());
    const HSharedPtr target(new CVMOInstallSetComponent);
    reader.fromRedfishJson(QString::fromStdString(uri), target);
    bool ok = false;
    EXPECT_EQ(target->getStringValue("id", ok), "C3");
    EXPECT_EQ(target->getStringValue("uri", ok), "/x/3");
    // Each owner is translated in place and the order is kept: Bmc becomes VMO, Uefi stays,
    // RuntimeAgent becomes DQM/ORV.
    EXPECT_EQ(target->getStringListValue("updatableby", ok), (QStringList{"VMO", "Uefi", "DQM/ORV"}));
    EXPECT_EQ(target->getLongLongValue("size", ok), 12);
    EXPECT_EQ(target->getLongLongValue("activates", ok), 1);
    EXPECT_EQ(target->getStringListValue("targetGUIDs", ok), QStringList());
    // A failed read leaves the target as it was.
    const HSharedPtr untouched(new CVMOInstallSetComponent);
    reader.fromRedfishJson(QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/none/"), untouched);
    EXPECT_EQ(untouched->getStringValue("id", ok), "");
    // A reader built without an adapter has nothing to read through, so even a valid address
    // leaves the target unchanged.
    CVMOInstallSetComponent().fromRedfishJson(QString::fromStdString(uri), untouched);
    EXPECT_EQ(untouched->getStringValue("name", ok), "");
}

TEST(TaskConversions, StatesAndCommands)
{
    EXPECT_EQ(CVMOUpdateTask::taskStateFromString("complete"), 3);
    // A name outside the known states gives 0, which keeps it apart from pending (1) and complete
    // (3).
    EXPECT_EQ(CVMOUpdateTask::taskStateFromString("Canceled"), 0);
    EXPECT_EQ(CVMOUpdateTask::taskStateToString(6), "Unknown");
    EXPECT_EQ(CVMOUpdateTask::activatesToString(0), "unknown");
    EXPECT_EQ(CVMOQueuedUpdateExecutor::taskCommandFromString("applyupdate"), 0);
    EXPECT_EQ(CVMOQueuedUpdateExecutor::taskCommandFromString("RESETSERVER"), 1);
    // For commands 0 already means ApplyUpdate, so an unknown name gives 5 instead. Turning 5 back
    // into text gives "unknown".
    EXPECT_EQ(CVMOQueuedUpdateExecutor::taskCommandFromString("Reboot"), 5);
    EXPECT_EQ(CVMOQueuedUpdateExecutor::taskCommandToString(5), "unknown");
    EXPECT_EQ(CVMOQueuedUpdateExecutor::taskCommandToString(7), "");
}

TEST(TaskChecks, OwnersFailuresAndResets)
{
    const auto record = [](const char* json) { return CHIntent::fromJson(QString::fromUtf8(json)); };
    EXPECT_TRUE(CVMOQueuedUpdateExecutor::isUpdatableByUefi(record(R"({"updatableby": ["Uefi"]})")));
    EXPECT_TRUE(CVMOQueuedUpdateExecutor::isUpdatableByAgent(record(R"({"updatableby": ["Uefi", "RuntimeAgent"]})")));
    // The agent takes precedence: the same pair of owners that satisfies the agent's check fails
    // the Uefi one, so an item is not claimed twice.
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::isUpdatableByUefi(record(R"({"updatableby": ["Uefi", "RuntimeAgent"]})")));
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::isUpdatableByUefi(record(R"({"updatableby": ["uefi", "Bmc"]})")));
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::isUpdatableByBmc(record(R"({"updatableby": ["uefi", "Bmc"]})")));
    // A null record is a plain no, not a crash.
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::isUpdatableByAgent(HSharedPtr()));
    const struct {
        const char* messageId;
        bool failed;
        bool reset;
    } rows[] = {
        {"UpdateFailed", true, false},      {"SuccessFeedback", false, false},    {"AlreadyUpToDate", false, false},
        {"Base.1.0.Success", false, false}, {"systemresetrequired", false, true}, {"DeviceResetRequired", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.messageId);
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for record() to parse it.
        const HSharedPtr item =
            record(("{\"result\": {\"MessageId\": \"" + std::string(row.messageId) + "\"}}").c_str());
        EXPECT_EQ(CVMOQueuedUpdateExecutor::isTaskItemFailed(item), row.failed);
        EXPECT_EQ(CVMOQueuedUpdateExecutor::isSystemResetRequired(item), row.reset);
    }
    // Failure is read from the result's message; an item in state 3 that has no result does not
    // count as failed.
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::isTaskItemFailed(record(R"({"state": 3})")));
}

TEST(TaskChecks, VersionLines)
{
    QString version;
    int build = -1;
    // The line is found after other text and despite its indent. It is split at the dash:
    // 2020.04.01 is the version and 17 the build.
    EXPECT_TRUE(CVMOQueuedUpdateExecutor::parseVersionLine("x\n   Version: 2020.04.01-17\n", version, build));
    EXPECT_EQ(version, "2020.04.01");
    EXPECT_EQ(build, 17);
    EXPECT_TRUE(CVMOQueuedUpdateExecutor::parseVersionLine("Version: 2020.04.01-0.0.15", version, build));
    // With several dotted numbers after the dash the build is 0, not the trailing 15.
    EXPECT_EQ(build, 0);
    EXPECT_TRUE(CVMOQueuedUpdateExecutor::parseVersionLine("Version: 7.0", version, build));
    EXPECT_EQ(version, "7.0");
    EXPECT_EQ(build, 0);
    // The label is matched with its case, unlike the state and command names.
    EXPECT_FALSE(CVMOQueuedUpdateExecutor::parseVersionLine("version: 1.0-2", version, build));
}

}  // namespace
