// The walk over the controller's task queue, run by the factory's executor
// against the simulator: what it writes to each task, what it publishes at
// its end, and what it costs.
#include "app/zqtoolsapplication.h"
#include "deploy/walklock.h"
#include "media/securityutility.h"
#include "orv/fixedpaths.h"
#include "orv/globallogging.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "otheruser.h"
#include "queuetest.h"
#include "stdoutcapture.h"
#include "testclock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>

#include <map>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using orvtest::parseJson;

// Adds to the shared queue fixture a count of installs, so that a test can tell a task that was
// merely marked InProgress from one whose component was really handed to the install tool.
class WalkTest : public orvtest::QueueTest
{
protected:
    // Walks the recorded tool calls and compares the first four words of each. The count covers
    // the whole journal, so a test that wants the installs of its own walks clears the journal
    // before them.
    static int applies()
    {
        // A call shorter than four words is no danger: mid() then gives back what there is, which
        // compares unequal and adds 0. A match adds 1.
        int calls = 0;
        for (const QStringList& call : orvtest::toolJournal())
            calls += call.mid(0, 4) == QStringList{"esxcli", "software", "component", "apply"};
        return calls;
    }
};

// The demo's queue: the agent installs a component that asks for a reset,
// writes its configuration file into staging, then waits; the end publishes
// the reboot it needs and writes the boot time.
TEST_F(WalkTest, AnAgentUpdateAndAWaitRunToTheEnd)
{
    // The backslash-n sits in a raw string, so it reaches the JSON as an escape and becomes a real
    // newline when the agent parses the content. The check of the staged file further down relies
    // on that newline.
    const QByteArray config =
        QByteArray(R"({"Type": "File", "FileName": "nicfw.cfg", "Content": "speed=auto\n"})").toBase64();
    // The configuration travels inside the component's entry as base64 text, so the agent has to
    // decode it and parse the result before it can write the file it names.
    Json::Value extra;
    extra["Configuration"] = config.toStdString();
    const std::string uri = agentComponent("1", "nicfw.zip", "reboot", extra);
    // T1 names its updater as a plain string and T2 as a list; the walk has to accept both forms.
    // T2 also follows T1, so the reset that T1 asks for must outlast a later task that succeeds
    // without one.
    Json::Value members = parseJson(R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                         "Filename": "nicfw.zip", "UpdatableBy": "RuntimeAgent"},
                                        {"Id": "T2", "State": "Pending", "Command": "Wait",
                                         "WaitTimeSeconds": 2, "UpdatableBy": ["RuntimeAgent"]}])");
    // The URI is known only once the component has been made, so it is put into the parsed members
    // here, before the queue is handed to the simulator.
    members[0]["Component"] = uri;
    sim->setTaskQueue(members);
    EXPECT_EQ(run(), 0);

    // A task the agent carries out gets two writes: the mark before the work begins and the result
    // after it.
    const std::vector<Json::Value> t1 = writes("T1");
    ASSERT_EQ(t1.size(), 2u) << describe(journal);
    // The whole body is compared, so the mark may hold nothing beyond these two members. The text
    // in ResultLog is what a later walk looks for when it meets an InProgress update and has to
    // decide whether it is the agent's own.
    EXPECT_EQ(t1[0], parseJson(R"({"State": "InProgress", "ResultLog": "!ORV!"})"));
    EXPECT_EQ(t1[1]["State"], "Complete");
    EXPECT_EQ(t1[1]["Result"]["MessageId"], "SystemResetRequired");
    // The log of an install is checked by its bounds and not its wording. size() counts bytes, so
    // a text with multi-byte characters reaches 2048 with fewer characters.
    EXPECT_LE(t1[1]["ResultLog"].asString().size(), 2048u);
    EXPECT_FALSE(t1[1]["ResultLog"].asString().empty());
    const std::vector<Json::Value> t2 = writes("T2");
    ASSERT_EQ(t2.size(), 2u);
    // A wait has no tool output, so its final write repeats the mark as its ResultLog instead of
    // replacing it.
    EXPECT_EQ(t2[1], parseJson(R"({"State": "Complete", "ResultLog": "!ORV!", "Result": {"MessageId": "Success"}})"));

    EXPECT_EQ(orvtest::readTextFile(staged("nicfw.cfg")), "speed=auto\n");
    // The archive is cleared from staging after the install, while the configuration file taken
    // from the component's entry must stay there.
    EXPECT_FALSE(QFileInfo::exists(staged("nicfw.zip")));
    bool applied = false;
    for (const QStringList& call : orvtest::toolJournal())
        applied |= call.mid(0, 4) == QStringList{"esxcli", "software", "component", "apply"};
    EXPECT_TRUE(applied);
    EXPECT_FALSE(orvtest::readTextFile("/opt/orv/tmp/localhost/nicfw.log").isEmpty());
    // T2 ended with Success, yet the published code is the one that T1's SystemResetRequired calls
    // for: the need for a reboot is gathered over the walk and not taken from the last task.
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    EXPECT_EQ(agentPage("")["LastBootUptime"].asString().size(), 14u);
    EXPECT_EQ(agentPage("settings")["InstallOrStageOccurredViaMode"], "DeployedInAutoVmoQueuedMode");
    EXPECT_TRUE(logText().contains("Reset server request is not processed by ORV"));
    // No request of this walk had to be repeated after a pause, so the sequence of writes above is
    // not the product of a retry.
    EXPECT_EQ(testClock->count(CClock::Purpose::RestRetry), 0);
}

// One row per kind of task: what each task was written and what the end
// published. Tasks that the agent does not carry out are never written.
TEST_F(WalkTest, TheWalkByStateOwnerAndCommand)
{
    // The hour-long wait for the controller's task passes at once.
    orvtest::useClock<orvtest::ManualClock>();
    // Each row is a queue and its outcome. A task absent from "written" must get no PATCH at all.
    // Times at 11:00 count as past and those at 13:00 as still to come, so the rows need a clock
    // between the two. The published code and the result are separate: a failed task of the
    // agent's gives VmoQueuedUpdateCompleted with 93, while giving up on the controller's task
    // gives VmoQueuedUpdateInProgress with 1.
    const struct {
        const char* label;
        const char* members;
        // A write without a Result leaves nothing after the slash, as in "Expired/" and
        // "InProgress/".
        std::vector<std::pair<const char*, const char*>> written;  // task, "State/MessageId" of its last write
        const char* published;
        int result;
    } rows[] = {
        {"a finished task that asks for a reset",
         R"([{"Id": "1", "State": "Complete",
             "Result": {"MessageId": "SystemResetRequired"}, "Modified": "2026-06-01T11:00:00Z"}])",
         {},
         "VmoQueuedUpdateRebootRequired",
         0},
        {"a failure before it wins over the reset",
         R"([{"Id": "1", "State": "Complete",
             "Result": {"MessageId": "UpdateFailed"}}, {"Id": "2", "State": "Complete",
             "Result": {"MessageId": "SystemResetRequired"}}])",
         {},
         "VmoQueuedUpdateCompleted",
         0},
        {"an exception stops the walk",
         R"([{"Id": "1", "State": "Exception"},
             {"Id": "2", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])",
         {},
         "VmoQueuedUpdateCompleted",
         0},
        {"a canceled state is unknown", R"([{"Id": "1", "State": "Canceled"}])", {}, "VmoQueuedUpdateCompleted", 0},
        {"an empty state", R"([{"Id": "1", "State": ""}])", {}, "VmoQueuedUpdateCompleted", 0},
        {"a number for a state", R"([{"Id": "1", "State": 7}])", {}, "VmoQueuedUpdateCompleted", 0},
        {"the controller's expired task is passed",
         R"([{"Id": "1", "State": "Pending",
             "Expire": "2026-06-01T11:00:00Z"}, {"Id": "2", "State": "Pending", "Command": "Wait",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"2", "Complete/Success"}},
         "VmoQueuedUpdateCompleted",
         0},
        {"the controller's task not yet due stops the walk",
         R"([{"Id": "1", "State": "Pending",
             "StartAfter": "2026-06-01T13:00:00Z"}])",
         {},
         "VmoQueuedUpdateInProgress",
         0},
        {"a firmware task asks for the reboot",
         R"([{"Id": "1", "State": "Complete",
             "Result": {"MessageId": "UpdateFailed"}}, {"Id": "2", "State": "Pending", "Filename": "bios.bin",
             "Command": "ApplyUpdate", "UpdatableBy": ["Uefi"]}])",
         {},
         "VmoQueuedUpdateRebootRequired",
         0},
        {"the controller's reset keeps its code",
         R"([{"Id": "1", "State": "Pending", "Command": "ResetServer"}])",
         {},
         "VmoQueuedUpdateRebootRequired",
         0},
        {"the controller's task in progress that never ends is given up after an hour",
         R"([{"Id": "1", "State": "InProgress"}])",
         {},
         "VmoQueuedUpdateInProgress",
         1},
        {"a wait of abc seconds",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": "abc",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Complete/Success"}},
         "VmoQueuedUpdateCompleted",
         0},
        {"a wait of -5 seconds",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": -5,
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Complete/Success"}},
         "VmoQueuedUpdateCompleted",
         0},
        {"a Bmc reset is not the agent's to do",
         R"([{"Id": "1", "State": "Pending", "Command": "ResetBmc",
             "UpdatableBy": ["RuntimeAgent"]}, {"Id": "2", "State": "Pending", "Command": "Wait",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Exception/UpdateNotApplicable"}},
         "VmoQueuedUpdateCompleted",
         93},
        {"an unknown command",
         R"([{"Id": "1", "State": "Pending", "Command": "Reboot",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Exception/UpdateNotApplicable"}},
         "VmoQueuedUpdateCompleted",
         93},
        {"applyupdate in any case, without its component",
         R"([{"Id": "1", "State": "Pending",
             "Command": "applyupdate", "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Exception/UpdateBadParameter"}},
         "VmoQueuedUpdateCompleted",
         93},
        {"the agent's expired task",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait",
             "Expire": "2026-06-01T11:00:00Z", "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Expired/"}},
         "VmoQueuedUpdateCompleted",
         0},
        {"the agent's task not yet due",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait",
             "StartAfter": "2026-06-01T13:00:00Z", "UpdatableBy": ["RuntimeAgent"]}])",
         {},
         "VmoQueuedUpdateInProgress",
         0},
        {"a StartAfter that is no time counts as not due",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait",
             "StartAfter": "tomorrow", "UpdatableBy": ["RuntimeAgent"]}])",
         {},
         "VmoQueuedUpdateInProgress",
         0},
        {"an Expire that is no time counts as not due, never as expired",
         R"([{"Id": "1", "State": "Pending",
             "Command": "Wait", "Expire": "2026-13-01T00:00:00Z", "UpdatableBy": ["RuntimeAgent"]}])",
         {},
         "VmoQueuedUpdateInProgress",
         0},
        {"a reset after a failure is canceled",
         R"([{"Id": "1", "State": "Complete",
             "Result": {"MessageId": "UpdateFailed"}}, {"Id": "2", "State": "Pending", "Command": "ResetServer",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"2", "Canceled/UpdateCancelled"}},
         "VmoQueuedUpdateCompleted",
         93},
        {"the agent's reset stays in progress",
         R"([{"Id": "1", "State": "Pending", "Command": "ResetServer",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "InProgress/"}},
         "VmoQueuedUpdateRebootRequired",
         0},
        {"an interrupted update with the agent's mark",
         R"([{"Id": "1", "State": "InProgress",
             "Command": "ApplyUpdate", "ResultLog": "  !orv! started", "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Exception/UpdateFailed"}},
         "VmoQueuedUpdateCompleted",
         93},
        {"one without it is left alone",
         R"([{"Id": "1", "State": "InProgress", "Command": "ApplyUpdate",
             "ResultLog": "done !ORV!", "UpdatableBy": ["RuntimeAgent"]}])",
         {},
         "VmoQueuedUpdateCompleted",
         1},
        {"an InProgress Bmc reset is given up and the walk goes on",
         R"([{"Id": "1", "State": "InProgress",
             "Command": "HardPowerCycle", "UpdatableBy": ["RuntimeAgent"]}, {"Id": "2", "State": "Pending",
             "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Exception/UpdateNotApplicable"}, {"2", "Complete/Success"}},
         "VmoQueuedUpdateCompleted",
         0},
        {"a task listed twice is taken once",
         R"([{"Id": "1", "State": "Pending", "Command": "Wait",
             "UpdatableBy": ["RuntimeAgent"]}, {"Id": "1", "State": "Pending", "Command": "Wait",
             "UpdatableBy": ["RuntimeAgent"]}])",
         {{"1", "Complete/Success"}},
         "VmoQueuedUpdateCompleted",
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The page is put back before each row. Many rows in succession expect the same code, so a
        // MessageID left by the row before would let a walk that published nothing pass.
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        queue(row.members);
        const int result = run();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(messageId(), row.published);
        // Sets are compared because a task carried out is PATCHed twice, for the mark and for the
        // result, and both fall on one URI. Equality works in both directions: it catches a
        // missing write as well as a write to a task that the row does not name.
        std::set<std::string> expected;
        for (const auto& w : row.written)
            expected.insert(itemUri(w.first));
        std::set<std::string> written;
        // The filter keeps the PATCHes below the task queue and leaves out those to the agent's
        // own pages, whose effect is checked through messageId(). The URI is normalized for the
        // search, but stored as it was sent.
        for (const Json::Value& e : journal)
            if (e["method"].asString() == "PATCH" &&
                normalized(e["uri"].asString()).find("updatetaskqueue") != std::string::npos)
                written.insert(e["uri"].asString());
        EXPECT_EQ(written, expected) << describe(journal);
        for (const auto& w : row.written) {
            const std::vector<Json::Value> bodies = writes(w.first);
            // The lines below call back(), which is undefined on an empty vector, so the test has
            // to stop here when a task got no write.
            ASSERT_FALSE(bodies.empty()) << w.first;
            // Reading a missing member of a constant Json value gives null, and null reads as an
            // empty string. A body {"State": "Expired"} therefore becomes "Expired/", without a
            // case of its own.
            const std::string last =
                bodies.back()["State"].asString() + "/" + bodies.back()["Result"]["MessageId"].asString();
            EXPECT_EQ(last, w.second);
            // The mark is expected in the last write of every row that has one, whether the task
            // ended as Complete, Exception, Canceled or Expired or stays InProgress.
            EXPECT_EQ(bodies.back()["ResultLog"], "!ORV!");
        }
    }
}

// An empty queue costs its one read and writes nothing; twenty finished
// tasks cost one GET each, no component, no retry pause and no write but
// the message id.
TEST_F(WalkTest, WhatTheWalkCosts)
{
    queue("[]");
    // "Kept" is a value that the walk does not publish itself, so finding it again afterwards
    // shows that an empty queue leaves the page alone.
    setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": "Kept"})"));
    EXPECT_EQ(run(), 0);
    // The single entry is the read of the queue checked on the next line. There is thus no write
    // at all, not even of the message id.
    EXPECT_EQ(journal.size(), 1u) << describe(journal);
    EXPECT_EQ(gets(kQueue), 1u);
    EXPECT_EQ(messageId(), "Kept");

    Json::Value members(Json::arrayValue);
    for (int i = 1; i <= 20; ++i) {
        // The tasks belong to the agent and are updates, so it is their Complete state alone that
        // keeps the walk from looking up their components.
        Json::Value m = parseJson(R"({"State": "Complete", "Command": "ApplyUpdate", "UpdatableBy": ["RuntimeAgent"],
                                      "Result": {"MessageId": "Success"}, "Modified": "2026-06-01T11:00:00Z"})");
        m["Id"] = std::to_string(i);
        // Their entries are gone from the repository.
        m["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("gone" + std::to_string(i));
        members.append(m);
    }
    sim->setTaskQueue(members);
    // The sleeps of the first walk are dropped, so that the count of retry pauses below belongs to
    // the twenty tasks.
    testClock->clearSleeps();
    EXPECT_EQ(run(), 0);
    // One GET per task, for the ids 1 to 20: a second read of a finished task would double the
    // cost of a long queue.
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(gets(itemUri(std::to_string(i))), 1u) << i;
    // The components named above do not exist, so a lookup could only fail; the walk must not even
    // try one for a finished task.
    for (const Json::Value& e : journal)
        EXPECT_EQ(e["uri"].asString().find("ComponentRepository"), std::string::npos) << e["uri"].asString();
    EXPECT_EQ(testClock->count(CClock::Purpose::RestRetry), 0);
    // One write for the whole walk, the message id. The size is asserted before written[0] is
    // used, since indexing an empty vector is undefined.
    const std::vector<std::string> written = allWrites();
    ASSERT_EQ(written.size(), 1u) << describe(journal);
    EXPECT_NE(written[0].find("\"MessageID\""), std::string::npos) << written[0];
    EXPECT_EQ(messageId(), "VmoQueuedUpdateCompleted");
}

// A queue that cannot be used is logged and touches no task.
TEST_F(WalkTest, AQueueThatCannotBeReadTouchesNothing)
{
    // The first two bodies make the whole queue unusable and the walk must report failure. In the
    // third the list itself is sound and one member is not: this is logged, the member is passed
    // over and the walk still ends with 0.
    const struct {
        const char* label;
        const char* body;
        const char* logged;
        bool failed;  // a result other than 0
    } rows[] = {
        {"not JSON", "Members: none", "Reading the task queue failed", true},
        {"Members not a list", R"({"Members": "1", "Members@odata.count": 1})", "is not a list of tasks", true},
        {"a member without @odata.id", R"({"Members": [{"Id": "1"}], "Members@odata.count": 1})",
         "A member of the task queue has no @odata.id", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The simulator really holds a Pending task of the agent's. Should the walk get at it in
        // spite of the bad answer, the checks at the end of the loop would see its writes or its
        // changed state.
        queue(R"([{"Id": "1", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
        // The update mode is determined while the queue still answers properly. The bad answer is
        // set up after this, so that it meets the executor's own read; that is why the steps of a
        // run are written out here.
        kox->determineUpdateMode();
        Json::Value answer;
        // The status says success, so the transport has nothing to object to and the walk must
        // find the fault in the body.
        answer["status"] = 200;
        answer["body"] = row.body;
        answer["repeat"] = true;
        failRequests("GET", kQueue, answer, 3, 0);
        // The log grows over the whole test. Its length is kept here, and the search later begins
        // behind it, so a line from an earlier row cannot satisfy this one.
        const QByteArray before = logText();
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, false, true);
        HIntentList none;
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::kDeploy, none, executor, false));
        // What was sent so far is discarded, so that the journal taken after the run holds the
        // executor's requests alone.
        sent();
        // Declared outside the macro because the statement inside EXPECT_NO_THROW has a scope of
        // its own. If run() throws, the value stays 0 and the exception is reported by the macro.
        int result = 0;
        EXPECT_NO_THROW(result = executor->run());
        EXPECT_EQ(result != 0, row.failed) << result;
        journal = sent();
        // The bad answer was set to repeat, so it is lifted before the next row sets its own.
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        EXPECT_TRUE(logText().mid(before.size()).contains(row.logged)) << logText().mid(before.size()).toStdString();
        EXPECT_TRUE(writes("1").empty());
        EXPECT_EQ(queued("1")["State"], "Pending");
    }
}

// The preconditions: the offline environment and the page's operation
// mode must agree (with regard to case), no engine may run, and a request
// of another requestor must have come far enough.
TEST_F(WalkTest, WhoMayStartTheWalk)
{
    // Case matters for one column only: "offline" is refused in the offline environment where
    // "Offline" is allowed, but "os administrator", "installing" and "SCHEDULED" are taken in any
    // case. The administrator may start with a Pending request; another requestor may not, and
    // needs one that is staged, installing, scheduled or installed and waiting for its reboot.
    const struct {
        const char* operationMode;
        bool offline;
        const char* requestor;
        const char* status;
        bool allowed;
    } rows[] = {
        {"Online", false, "OS Administrator", "Pending", true},
        {"Online", false, "os administrator", "Idle", true},
        {"Offline", true, "OS Administrator", "Idle", true},
        {"offline", true, "OS Administrator", "Idle", false},
        {"Offline", false, "OS Administrator", "Idle", false},
        {"Online", true, "OS Administrator", "Idle", false},
        {"Online", false, "ZQTeramis", "Staged", true},
        {"Online", false, "ZQTeramis", "installing", true},
        {"Online", false, "Sondrel", "InstalledPendingReboot", true},
        {"Online", false, "ZQTeramis", "SCHEDULED", true},
        {"Online", false, "ZQTeramis", "Pending", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.operationMode) + " " + row.requestor + " " + row.status);
        Json::Value settings = parseJson(R"({"EnableVmoQueuedUpdates": true})");
        settings["OperationMode"] = row.operationMode;
        settings["RequestStatus"] = row.status;
        setSettings(settings);
        Json::Value main;
        main["OperationRequestor"] = row.requestor;
        setMain(main);
        // Both pages have to be written before this reload; without it the executor would judge
        // the row by the values of the row before.
        kox->reloadNamespaces(true, false, false, false);
        // The executor is built directly and not by the factory, so that the offline flag can be
        // set for each row. It is asked for permission but not run, so no queue is needed.
        CVMOQueuedUpdateExecutor executor(false, false, kox.get(), adapter.get(), CCommandExecutorSharedPtr(),
                                          CCommandExecutorSharedPtr(), QSharedPointer<CSecurityUtility>(), false,
                                          row.offline, QString());
        orvtest::StdoutCapture out;
        const bool allowed = executor.isCommandAllowed();
        const std::string printed = out.take();
        EXPECT_EQ(allowed, row.allowed);
        // Of the four refused rows this picks the one refused for its requestor. In the other
        // three the mode and the environment disagree, and there it is enough that something was
        // printed. The mode is compared through std::string, since two char pointers would be
        // compared by address.
        if (!row.allowed && row.operationMode == std::string("Online") && !row.offline) {
            EXPECT_EQ(printed, std::string("Operation Requestor is ") + row.requestor + " and Request state is " +
                                   row.status +
                                   ", not starting deployment until staged or installing or scheduled state is "
                                   "reached\n");
        }
        // A refusal must give its reason on standard output, and a permitted start must print
        // nothing.
        EXPECT_EQ(printed.empty(), row.allowed);
    }
}

// A Wait sleeps in slices of a second on the clock and looks at the stop
// flag between them: 10^12 s end only by it, a stopped wait writes nothing
// more and the task keeps its mark.
TEST_F(WalkTest, AStoppedWaitWritesNothingMore)
{
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    int slices = 0;
    // The hook runs at each sleep of the walk, so the test can raise the stop flag at an exact
    // point, in the fifth slice, without a second thread or real time passing.
    clock->onServiceSleep = [&] {
        if (++slices == 5)
            orvState().g_stopRequested = 1;
    };
    // The seconds come as text and do not fit into 32 bits. A value cut short or read as 0 would
    // let the wait complete before the fifth slice, and the count of slices below would show it.
    queue(R"([{"Id": "1", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": "1000000000000",
               "UpdatableBy": ["RuntimeAgent"]},
              {"Id": "2", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
    setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
    const int64_t before = clock->sinceOrigin();
    EXPECT_NE(run(), 0);
    EXPECT_EQ(slices, 5);
    // Five slices of 1000 ms make 5000. A larger figure would mean slices longer than a second or
    // a sleep after the stop.
    EXPECT_EQ(clock->sinceOrigin() - before, 5000);
    const std::vector<Json::Value> first = writes("1");
    // The single write is the mark made before the sleep began. A stopped wait is neither finished
    // nor failed, so no result may follow it.
    ASSERT_EQ(first.size(), 1u) << describe(journal);
    EXPECT_EQ(first[0], parseJson(R"({"State": "InProgress", "ResultLog": "!ORV!"})"));
    EXPECT_EQ(queued("1")["State"], "InProgress");
    EXPECT_TRUE(writes("2").empty());
    // The stop ends the whole walk and not just the wait: the second task is not even read.
    EXPECT_EQ(gets(itemUri("2")), 0u);
    // The end's reload and message id are not written either.
    EXPECT_EQ(messageId(), "VmoQueuedUpdateInProgress");
}

// One walk at a time: a second walker (the service beside an on-demand
// deploy) says so and touches nothing.
TEST_F(WalkTest, ASecondWalkerTouchesNothing)
{
    queue(R"([{"Id": "1", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
    // The test plays the other walker itself. A flock lock belongs to the open file description,
    // so a second open of the same file conflicts even within one process. O_CLOEXEC keeps the
    // descriptor out of started tools, where an inherited copy would hold the lock beyond the
    // close below.
    const int fd = ::open(CWalkLock::path().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once if the lock is already held, instead of hanging.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const QByteArray before = logText();
    EXPECT_EQ(run(), 1);
    ::close(fd);
    EXPECT_TRUE(logText().mid(before.size()).contains("A walk of the task queue is running already"));
    EXPECT_TRUE(allWrites().empty()) << describe(journal);
    // The lock is taken before the queue is read, so a refused walker costs the controller no
    // request for it.
    EXPECT_EQ(gets(kQueue), 0u);
    // The lock is free again: the next walk runs.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(writes("1").size(), 2u);
}

// Every path under the trees the walk writes, with its mode and owner.
struct PathFacts {
    // The full st_mode, type bits included, so that a folder standing where a file belongs counts
    // as a difference too.
    mode_t mode;
    uid_t owner;
};
// Lists the trees breadth first, from a queue that starts with each root. A path that is not there
// is skipped, so a root that the walk has yet to make can be passed in as well.
std::map<std::string, PathFacts> pathsUnder(const QStringList& roots)
{
    std::map<std::string, PathFacts> paths;
    for (const QString& root : roots) {
        QStringList pending{root};
        while (!pending.isEmpty()) {
            const QString path = pending.takeFirst();
            struct stat status {};
            // lstat describes a link itself and not its target. A link to a folder is therefore
            // recorded but not entered, which keeps the search inside the roots and free of loops.
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            paths[path.toStdString()] = {status.st_mode, status.st_uid};
            if (S_ISDIR(status.st_mode))
                for (const QString& name :
                     QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                    pending.append(path + QLatin1Char('/') + name);
        }
    }
    return paths;
}

// Under umask 000 the demo's queue, a firmware component and a .vmexe package
// leave nothing that others may write: each path made has its own mode, and
// the component logs sit in folders that another user cannot plant links
// in. A second walk writes through none of the links that user tries.
TEST_F(WalkTest, AWideUmaskOpensNothingToOtherUsers)
{
    // The test deletes /var/mrd, writes a file into /etc and acts as a second user, none of which
    // may happen on a developer's own system.
    ORV_REQUIRE_SANDBOX();
    const QStringList roots{"/opt/orv", "/var/mrd", QString::fromLatin1(kStaging), "/usr/local/orv"};
    // Paths present beforehand are left out of the comparison, so the log folder is removed to
    // make the walk create it anew and have its mode checked.
    QDir("/var/mrd").removeRecursively();
    const std::map<std::string, PathFacts> before = pathsUnder(roots);
    // With nothing masked, a file keeps exactly the mode its creator asked for. Under a common
    // mask of 022, a file asked for as 0666 would come out as 0644 and the careless request would
    // go unseen. The mask holds for the whole process, so the old one is kept and restored after
    // the walk.
    const mode_t savedUmask = ::umask(0);
    // The round is added to the task ids, so the second walk meets new tasks. The file names stay
    // the same, so it writes again to the log paths where the other user has tried to plant links
    // in the meantime.
    auto walk = [&](const std::string& round) {
        const std::string nic = agentComponent("nic" + round, "nicfw.zip", "reboot");
        repositoryFile("pkg1.zip", orvtest::ComponentArchive().addFirmware(QStringLiteral("pkg1_VMw.zip")).bytes());
        repositoryFile("tool.zip", orvtest::ComponentArchive().addVmexe(QStringLiteral("tool.vmexe64")).bytes());
        Json::Value members(Json::arrayValue);
        for (const auto& [id, file] : std::vector<std::pair<std::string, std::string>>{
                 {"nic", "nicfw.zip"}, {"pkg1", "pkg1.zip"}, {"tool", "tool.zip"}}) {
            Json::Value c = parseJson(R"({"Name": "A component", "Version": "1.0", "UpdatableBy": ["RuntimeAgent"]})");
            c["Filename"] = file;
            c["ComponentUri"] = file;
            Json::Value task = parseJson(R"({"State": "Pending", "Command": "ApplyUpdate",
                                             "UpdatableBy": "RuntimeAgent"})");
            task["Id"] = id + round;
            task["Filename"] = file;
            // The entry of "nic" was already made above by agentComponent, so its URI is used as
            // it is; the other two get their entries here.
            task["Component"] = id == "nic" ? nic : component(id + round, c);
            members.append(task);
        }
        members.append(parseJson(R"({"State": "Pending", "Command": "Wait", "WaitTimeSeconds": 1,
                                     "UpdatableBy": ["RuntimeAgent"]})"));
        members.append(parseJson(R"({"State": "Pending", "Command": "ResetServer", "UpdatableBy": ["RuntimeAgent"]})"));
        // The loop filled the places 0 to 2, so the wait is at 3 and the reset at 4. A change to
        // the list of files shifts both.
        members[3]["Id"] = "wait" + round;
        members[4]["Id"] = "reset" + round;
        sim->setTaskQueue(members);
        EXPECT_EQ(run(), 0) << round;
        // The reset is left out on purpose: the agent leaves such a task InProgress and it does
        // not reach Complete.
        for (const char* id : {"nic", "pkg1", "tool"}) {
            const std::vector<Json::Value> w = writes(id + round);
            ASSERT_FALSE(w.empty()) << id;
            EXPECT_EQ(w.back()["State"], "Complete") << id << round << " " << w.back();
        }
    };
    walk("a");
    ::umask(savedUmask);

    // What the agent made, against what it should have made: a mode for
    // each kind of path, root's or the process's user's.
    const struct {
        const char* pattern;  // a wildcard of the path
        mode_t mode;  // the whole st_mode
    } expected[] = {
        {"/var/mrd", S_IFDIR | 0755},
        {"/var/mrd/Component.log", S_IFREG | 0600},
        {"/opt/orv/tmp/localhost", S_IFDIR | 0700},
        {"/opt/orv/tmp/localhost/*.log", S_IFREG | 0600},
        {"/opt/orv/tmp/*.log", S_IFREG | 0600},
        {"/opt/orv/tmp/*.lock", S_IFREG | 0600},
        {"/opt/orv/tmp/uptime.txt", S_IFREG | 0600},
        {kStaging, S_IFDIR | 0700},
        {"/tmp/stagingdirectory/.orvstaging", S_IFREG | 0600},
    };
    std::set<std::string> made;
    // The trees are listed again, and what the first listing lacked counts as made by the walk.
    for (const auto& [path, facts] : pathsUnder(roots)) {
        if (before.count(path))
            continue;
        made.insert(path);
        EXPECT_EQ(facts.owner, ::geteuid()) << path;
        // 022 are the write bits of the group and of others: 0755 & 022 gives 0, while 0775 & 022
        // gives 020 and fails.
        EXPECT_EQ(facts.mode & 022, 0u) << path << " is open to others: " << std::oct << (facts.mode & 07777);
        bool matched = false;
        for (const auto& row : expected) {
            if (!QRegExp(QString::fromLatin1(row.pattern), Qt::CaseSensitive, QRegExp::Wildcard)
                     .exactMatch(QString::fromStdString(path)))
                continue;
            matched = true;
            EXPECT_EQ(facts.mode, row.mode) << path << ": " << std::oct << facts.mode;
            break;
        }
        // A path without a row is a failure in itself, so whoever makes the walk write a new file
        // must also settle its mode in the table.
        EXPECT_TRUE(matched) << path << " has no row: " << std::oct << facts.mode;
    }
    // Without this the link attempts below could pass over an empty list and prove nothing.
    for (const char* log : {"/var/mrd/Component.log", "/opt/orv/tmp/localhost/nicfw.log",
                            "/opt/orv/tmp/localhost/pkg1.log", "/opt/orv/tmp/localhost/tool.log"})
        EXPECT_TRUE(made.count(log)) << log;

    // Another user tries a link to root's file at each log path; the next
    // walk leaves that file as it was.
    const QString victim = QStringLiteral("/etc/victimfile");
    ASSERT_TRUE(orvtest::writeTextFile(victim, "root's own\n"));
    // The mode is set explicitly, so that the file belongs to root's eyes alone whatever umask the
    // test runs under.
    ASSERT_EQ(::chmod("/etc/victimfile", 0600), 0);
    for (const std::string& path : made) {
        if (!QString::fromStdString(path).endsWith(QLatin1String(".log")))
            continue;
        // Removing a file takes write permission on its folder and not on the file, so this tests
        // the folders' modes. The && passes on a failure of either step, and a result of 0 would
        // mean that the link was planted.
        EXPECT_NE(orvtest::runAsOtherUser(
                      QStringLiteral("rm -f '%1' && ln -s %2 '%1'").arg(QString::fromStdString(path), victim)),
                  0)
            << path;
        EXPECT_FALSE(QFileInfo(QString::fromStdString(path)).isSymLink()) << path;
    }
    walk("b");
    EXPECT_EQ(orvtest::readTextFile(victim), "root's own\n");
}

// In the modes 83 and 85 the staging directory is made or emptied through
// the staging-directory check; a refusal ends the run before the queue is
// read. In 84 and 86 it is left alone.
TEST_F(WalkTest, TheStagingDirectoryGoesThroughItsCheck)
{
    const QString leftover = staged(QStringLiteral("old.zip"));
    // 85: the queue holds a task in progress, the agent's own wait.
    queue(R"([{"Id": "1", "State": "InProgress", "Command": "Wait", "ResultLog": "!ORV!",
               "UpdatableBy": ["RuntimeAgent"]},
              {"Id": "2", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
    // The folder is prepared with its marker file and one old archive. Emptying it must take the
    // archive and leave the marker.
    ASSERT_TRUE(QDir().mkpath(kStaging));
    ASSERT_TRUE(orvtest::writeTextFile(staged(QStringLiteral(".orvstaging")), ""));
    ASSERT_TRUE(orvtest::writeTextFile(leftover, "x"));
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(staged(QStringLiteral(".orvstaging"))));

    // 84: a finished task asks for a reset; the folder keeps its files.
    queue(R"([{"Id": "1", "State": "Complete", "Result": {"MessageId": "SystemResetRequired"}}])");
    ASSERT_TRUE(orvtest::writeTextFile(leftover, "x"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(QFileInfo::exists(leftover));
}

// A staging directory that is refused stops the walk before the queue is
// read: no task is touched, and the Settings page tells the controller why
// (the request keeps its state).
TEST_F(WalkTest, ARefusedStagingDirectoryIsPublished)
{
    // "directory" serves twice: it is the folder that the walk must refuse, and the name that both
    // the log line and the published detail must carry.
    const struct {
        const char* label;
        const char* directory;
        std::function<void()> setUp;
    } rows[] = {
        {"a folder of the program's own", "/opt/orv/vital",
         [this] {
             Json::Value main;
             main["StagingDirectory"] = "/opt/orv/vital";
             setMain(main);
         }},
        {"the default folder made first by another user", kStaging,
         [this] {
             Json::Value main;
             main["StagingDirectory"] = kStaging;
             setMain(main);
             // An existing folder has to go first, or the other user's mkdir would fail. Mode 0755
             // lets nobody but the owner write, so the refusal cannot come from a folder open to
             // all.
             QDir(QString::fromLatin1(kStaging)).removeRecursively();
             ASSERT_EQ(orvtest::runAsOtherUser(QStringLiteral("mkdir -m 0755 /tmp/stagingdirectory")), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        row.setUp();
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        queue(R"([{"Id": "1", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
        const QByteArray before = logText();
        EXPECT_EQ(run(), 50);
        EXPECT_TRUE(logText()
                        .mid(before.size())
                        .contains(QStringLiteral("The staging directory %1 is refused")
                                      .arg(QString::fromLatin1(row.directory))
                                      .toUtf8()));
        EXPECT_EQ(gets(kQueue), 0u);
        // rfind with the start position 0 looks at the beginning alone, so this says that each
        // write goes to the Settings page. The space after the URI keeps a longer URI with the
        // same beginning from passing.
        for (const std::string& write : allWrites())
            EXPECT_EQ(write.rfind(normalized(kSettings) + " ", 0), 0u) << write;
        const Json::Value settings = agentPage("settings");
        EXPECT_EQ(settings["MessageID"].asString(), "StagingDirectoryValidationFailed");
        EXPECT_EQ(settings["RequestStatus"].asString(), "Idle");
        const Json::Value detail = settings["AdditionalMessageIDs"][0];
        QString id;
        // The expected id is composed from the message code by the program's own function, so the
        // test does not depend on how such an id is spelled.
        CGlobal::composeMessageId(MessageCode::kStagingDirectoryValidationFailedDetail, id);
        EXPECT_EQ(detail["MessageID"].asString(), id.toStdString());
        EXPECT_EQ(detail["MessageArgs"], parseJson(std::string("[\"") + row.directory + "\"]"));
        EXPECT_EQ(queued("1")["State"], "Pending");
    }
}

// A write that fails stops the walk with its code; a queue left Pending or
// InProgress without a failure is published as still in progress.
TEST_F(WalkTest, AFailedWriteStopsTheWalkAsInProgress)
{
    // A wait is PATCHed twice. With skip 0 the mark itself fails and the task stays Pending; with
    // skip 1 the mark goes through, the result fails and the task stays InProgress.
    const struct {
        const char* label;
        int skip;  // PATCHes of the task that go through first
        const char* left;
    } rows[] = {
        {"the mark", 0, "Pending"},
        {"the result", 1, "InProgress"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        queue(R"([{"Id": "1", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]},
                  {"Id": "2", "State": "Pending", "Command": "Wait", "UpdatableBy": ["RuntimeAgent"]}])");
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        // The fault is tied to the URI of the first task. The message id goes to another page, so
        // it can still be published after the failure.
        failRequests("PATCH", itemUri("1"), serverError(), 3, row.skip);
        EXPECT_NE(run(), 0);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        EXPECT_EQ(queued("1")["State"], row.left);
        EXPECT_EQ(gets(itemUri("2")), 0u);
        EXPECT_EQ(messageId(), "VmoQueuedUpdateInProgress");
    }
}

// The walk's record on a full disk: nothing is started that the record
// could not tell of after a kill. Full before the mark, the task stays
// Pending; with room for the record's first save but not for the copy that
// replaces it, the task is marked and not installed. Both say why, and the
// next cycle, the disk freed, installs once. The result write that fails
// stands for a kill before it: once installed unrecorded, the next start
// would install again.
TEST_F(WalkTest, AFullVitalFolderStartsNoInstall)
{
    const QString vital = QStringLiteral("/opt/orv/vital");
    const QString record = QString::fromLatin1(FixedPaths::kQueuedUpdateRecord);
    const struct {
        const char* label;
        qint64 roomBytes;  // left on the disk
        const char* left;
        const char* recorded;  // the record's phase on the disk
    } rows[] = {
        {"full before the mark", 0, "Pending", ""},
        {"room for one save", 4096, "InProgress", "started"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string uri = agentComponent("1", "nicfw.zip", "ok");
        Json::Value members = parseJson(R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                             "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]}])");
        members[0]["Component"] = uri;
        sim->setTaskQueue(members);
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        // The small disk is mounted over this one folder, so the staging directory and the logs
        // outside it still have room and nothing but the record meets the full disk.
        ASSERT_TRUE(orvtest::mountSmallDisk(vital));
        ASSERT_TRUE(orvtest::fillDisk(vital));
        QFile filler(vital + QStringLiteral("/filler"));
        // The filler takes all the space and is then cut by the row's figure, which leaves that
        // much free: nothing in the first row, 4096 bytes in the second.
        ASSERT_TRUE(filler.resize(filler.size() - row.roomBytes));
        failRequests("PATCH", itemUri("T1"), serverError(), 3, 1);
        // Cleared once per row and not between its two runs, so the 0 after the first and the 1
        // after the second together show a single install.
        orvtest::clearToolJournal();
        const QByteArray before = logText();

        EXPECT_NE(run(), 0);
        EXPECT_EQ(queued("T1")["State"], row.left);
        EXPECT_EQ(applies(), 0);
        EXPECT_EQ(messageId(), "InsufficientDiskSpace");
        EXPECT_TRUE(
            logText().mid(before.size()).contains("The walk's record cannot be saved (No space left on device)"));
        if (*row.recorded)
            EXPECT_EQ(parseJson(orvtest::readTextFile(record).toStdString())["Phase"].asString(), row.recorded);
        else
            EXPECT_FALSE(QFileInfo::exists(record));

        // The failing PATCH and the full disk are both removed, so that the second run can save
        // its record and write its result.
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        ASSERT_TRUE(filler.remove());
        EXPECT_EQ(run(), 0);
        // In the second row the task is taken up again from InProgress with the agent's mark. The
        // interrupted update in the table of the walk ends as UpdateFailed; here the record says
        // that the task had been started, and it is installed and completed.
        EXPECT_EQ(queued("T1")["State"], "Complete");
        EXPECT_EQ(applies(), 1);
        EXPECT_EQ(messageId(), "VmoQueuedUpdateCompleted");
        // The next row mounts a disk of its own, and the record goes away with this one, so that
        // row starts without a record. MNT_DETACH takes the mount out of the tree even if a file
        // on it is still open.
        ASSERT_EQ(::umount2(QFile::encodeName(vital).constData(), MNT_DETACH), 0);
    }
}

}  // namespace
