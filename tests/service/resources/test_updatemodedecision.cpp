// The update mode of a cycle from the values read for it: where the request
// comes from, the queue flag, the task queue's count, its expanded read and
// its entries, and what tells whether the reboot is still to come.
#include "paramname.h"
#include "qtprint.h"
#include "resources/updatemodedecision.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Decision = CUpdateModeDecision;
using Source = CUpdateModeDecision::Source;

// The management product's page as the cache holds it.
struct ServerPage {
    bool present;
    bool hasInstallState;
    const char* state;  // "" also for an InstallState record without one
    bool flag;
};
const ServerPage kNoPage = {false, false, "", false};
ServerPage inUse(const char* state, bool flag = true)
{
    return {true, true, state, flag};
}

struct Case {
    const char* what;
    bool redfish;
    ServerPage server;
    bool settingsFlag;
    qint64 count;
    int readResult;
    QStringList states;
    const char* messageId;  // of "Settings"
    int code;
};

const char* const kDone = "VmoQueuedUpdateCompleted";

const Case kCases[] = {
    // The queue flag and the count.
    {"flag off with three queued entries", true, kNoPage, false, 3, 0, {"Pending", "Pending", "Pending"}, "", 82},
    {"flag on with no entry", true, kNoPage, true, 0, 0, {}, "", 81},
    {"a negative count is no entry", true, kNoPage, true, -2, 0, {}, "", 81},
    {"queue page unreadable: the count reads 0", true, kNoPage, true, 0, 0, {}, kDone, 81},
    {"a count beyond int", true, kNoPage, true, qint64(std::numeric_limits<int>::max()) + 1, 0, {"Pending"}, "", 83},
    // The walk stops at the first pending or running entry.
    {"InProgress before Pending", true, kNoPage, true, 2, 0, {"InProgress", "Pending"}, kDone, 85},
    {"Pending before InProgress", true, kNoPage, true, 2, 0, {"Pending", "InProgress"}, kDone, 83},
    {"states in any letter case", true, kNoPage, true, 2, 0, {"complete", "inprogress"}, kDone, 85},
    {"unknown states count as finished", true, kNoPage, true, 3, 0, {"Cancelled", "", "Exception"}, kDone, 86},
    {"an unknown state is walked past", true, kNoPage, true, 2, 0, {"Cancelled", "Pending"}, kDone, 83},
    {"counted entries, an empty list", true, kNoPage, true, 2, 0, {}, kDone, 86},
    // A finished queue with the management product in use.
    {"all complete, product state Activated", true, inUse("Activated"), false, 2, 0, {"Complete", "Complete"}, "", 86},
    {"all complete, product state InstalledPendingReboot",
     true,
     inUse("InstalledPendingReboot"),
     false,
     2,
     0,
     {"Complete", "Complete"},
     kDone,
     84},
    {"product state in lower case", true, inUse("installedpendingreboot"), false, 1, 0, {"Complete"}, kDone, 84},
    // A finished queue without it: the Settings MessageID tells.
    {"all complete, empty MessageID", true, kNoPage, true, 1, 0, {"Complete"}, "", 84},
    {"all complete, another MessageID", true, kNoPage, true, 1, 0, {"Complete"}, "VmoQueuedUpdateInProgress", 84},
    {"all complete, MessageID completed", true, kNoPage, true, 1, 0, {"Complete"}, kDone, 86},
    {"all complete, MessageID completed in lower case",
     true,
     kNoPage,
     true,
     1,
     0,
     {"Complete"},
     "vmoqueuedupdatecompleted",
     86},
    // Which page carries the request.
    {"product page Uninitialized: the Settings flag decides",
     true,
     inUse("Uninitialized", true),
     false,
     1,
     0,
     {"Pending"},
     "",
     82},
    {"product page UNINITIALIZED, Settings flag on",
     true,
     inUse("UNINITIALIZED", false),
     true,
     1,
     0,
     {"Complete"},
     "",
     84},
    {"product page in use: its flag decides", true, inUse("Staged", false), true, 1, 0, {"Pending"}, "", 82},
    {"product page without InstallState", true, {true, false, "", true}, false, 1, 0, {"Pending"}, "", 82},
    {"product page read failed", true, {false, true, "Staged", true}, false, 1, 0, {"Pending"}, "", 82},
    {"an InstallState without State is in use", true, inUse(""), false, 1, 0, {"Complete"}, "", 86},
    // No Redfish: nothing else counts.
    {"no Redfish", false, inUse("Staged"), true, 2, 0, {"Pending"}, "", 82},
    {"no Redfish, unreadable queue", false, kNoPage, true, 2, 17, {}, "", 82},
    // Counted entries whose expanded read fails: never a completed queue.
    {"expanded read result 1", true, kNoPage, true, 2, 1, {}, kDone, 1},
    {"expanded read answered 500", true, inUse("Activated"), false, 2, 17, {}, "", 1},
    {"expanded read answered 404", true, kNoPage, true, 1, 71, {}, kDone, 1},
    {"expanded read without JSON", true, kNoPage, true, 1, 22, {}, kDone, 1},
    {"expanded read, access denied", true, kNoPage, true, 1, 122, {}, kDone, 1},
    {"unreadable queue comes before the flag", true, kNoPage, false, 1, 17, {}, "", 1},
    {"no entry counted: the read result is not looked at", true, kNoPage, true, 0, 17, {}, "", 81},
};

class UpdateModeDecision : public testing::TestWithParam<Case>
{};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

}  // namespace

TEST_P(UpdateModeDecision, GivesTheCode)
{
    const Case& c = GetParam();
    Decision::Values values;
    values.redfish = c.redfish;
    values.source = Decision::requestSource(c.server.present, c.server.hasInstallState, c.server.state);
    // The caller reads the flag from the source page only.
    values.queuedUpdatesEnabled = values.source == Source::ServerSettings ? c.server.flag : c.settingsFlag;
    values.taskCount = c.count;
    values.queueReadResult = c.readResult;
    values.entryStates = c.states;
    values.installState = c.server.state;
    values.settingsMessageId = c.messageId;
    EXPECT_EQ(Decision::decide(values), c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateModeDecision, testing::ValuesIn(kCases),
                         orvtest::caseNames<Case>([](const Case& c) { return std::string(c.what); }));

TEST(UpdateModeDecisionCodes, QueuePartAndQueuedUpdateMode)
{
    EXPECT_EQ(Decision::queueState(0, 0, {"Pending"}), 0);
    EXPECT_EQ(Decision::queueState(-1, 17, {}), 0);
    EXPECT_EQ(Decision::queueState(1, 17, {"Pending"}), 1);
    EXPECT_EQ(Decision::queueState(1, 0, {"Complete"}), 86);
    for (int code : {0, 1, 81, 82, 87})
        EXPECT_FALSE(Decision::isQueuedUpdateMode(code)) << code;
    for (int code : {83, 84, 85, 86})
        EXPECT_TRUE(Decision::isQueuedUpdateMode(code)) << code;
}
