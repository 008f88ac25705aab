// The waits and resets of the task-queue walk against the simulator and the
// fake esxcli, on the test clock: the controller's own items looked at every
// 30 s, when the server has booted for the reboot a run needs, the one
// reboot request of a run, and what a start after a kill finds; the
// schedule window and the look for the reboot also asked of their parts
// alone.
#include "app/zqtoolsapplication.h"
#include "deploy/boottime.h"
#include "deploy/queuedrunstate.h"
#include "deploy/queuedserverreset.h"
#include "deploy/taskitemchecks.h"
#include "orv/fixedpaths.h"
#include "queuetest.h"
#include "testclock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvtest::parseJson;

const QString kRebootSub = QStringLiteral("system-shutdown-reboot");

class ResetTest : public orvtest::QueueTest
{
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        if (IsSkipped())
            return;
        clock = orvtest::useClock<orvtest::ManualClock>();
        bootAt(QDateTime::currentSecsSinceEpoch() - 3600);
    }
    void bootAt(qint64 seconds)
    {
        boot = seconds;
        orvtest::setBootTime(seconds);
    }
    static int rebootCalls()
    {
        int calls = 0;
        for (const QStringList& call : orvtest::toolJournal())
            calls += call.mid(0, 4) == QStringList{"esxcli", "system", "shutdown", "reboot"};
        return calls;
    }
    // The run's waits on the clock: how many and how long in all.
    struct Waited {
        int sleeps;
        int64_t ms;
    };
    Waited runWaiting(int command, int& result)
    {
        const int sleeps = clock->serviceSleeps();
        const int64_t at = clock->sinceOrigin();
        result = run(command);
        return {clock->serviceSleeps() - sleeps, clock->sinceOrigin() - at};
    }
    std::string lastBootUptime() { return agentPage("")["LastBootUptime"].asString(); }
    QByteArray added(const QByteArray& before) { return logText().mid(before.size()); }

    std::shared_ptr<orvtest::ManualClock> clock;
    qint64 boot = 0;
};

// A task the controller carries out: the walk's read is the first look,
// then one every 30 s. It costs a GET per look and no component read; the
// wait gives up an hour after its start, or 300 s after the task is first
// found missing, and a look that finds it again gives back the hour.
TEST_F(ResetTest, TheControllersTasksAreLookedAtEvery30Seconds)
{
    const struct {
        const char* label;
        int completeAt;  // the read that finds it final; 0: never
        Json::Value missing;  // looks that answer 404 first (null: every one)
        const char* result;  // of the final task
        int gets;
        int sleeps;
        int walkResult;
        const char* published;
        const char* logged;
    } rows[] = {
        {"Complete at the third look", 3, 0, R"({"MessageId": "Success"})", 3, 2, 0, "VmoQueuedUpdateCompleted",
         "Component [bios.bin] deployment completed"},
        {"Complete at the seventh look", 7, 0, R"({"MessageId": "Success"})", 7, 6, 0, "VmoQueuedUpdateCompleted",
         "Component [bios.bin] deployment completed"},
        {"a failure", 2, 0, R"({"MessageId": "UpdateFailed"})", 2, 1, 0, "VmoQueuedUpdateCompleted",
         "Component [bios.bin] deployment completed"},
        {"a reset it needs", 2, 0, R"({"MessageId": "SystemResetRequired"})", 2, 1, 0, "VmoQueuedUpdateRebootRequired",
         "Reset server request is not processed by ORV"},
        // Each read of a missing task is tried three times; the task that
        // could not be read counts as a failure, as the walk counts it.
        {"missing from the first look", 0, Json::Value(), "null", 30, 10, 1, "VmoQueuedUpdateCompleted",
         "failed with return code 404, Task queue"},
        {"missing, then back", 3, 3, R"({"MessageId": "Success"})", 6, 3, 0, "VmoQueuedUpdateCompleted",
         "Component [bios.bin] deployment completed"},
        {"never finished", 0, 0, "null", 120, 120, 1, "VmoQueuedUpdateInProgress",
         "Component bios.bin not completed within one hour"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        queue(R"([{"Id": "1", "State": "InProgress", "Command": "ApplyUpdate", "Filename": "bios.bin",
                   "UpdatableBy": ["Bmc"], "Component": "/redfish/v1/UpdateService/ComponentRepository/9/"}])");
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        if (row.completeAt > 0)
            sim->completeTaskAfter("1", row.completeAt, parseJson(row.result));
        sim->hideTask("1", row.missing);
        const QByteArray before = logText();
        int result = -1;
        const Waited waited = runWaiting(CommandIndex::kDeploy, result);
        EXPECT_EQ(result, row.walkResult);
        EXPECT_EQ(gets(itemUri("1")), size_t(row.gets));
        EXPECT_EQ(waited.sleeps, row.sleeps);
        EXPECT_EQ(waited.ms, int64_t(row.sleeps) * 30000);
        for (const Json::Value& e : journal)
            EXPECT_EQ(e["uri"].asString().find("ComponentRepository"), std::string::npos) << e["uri"].asString();
        EXPECT_TRUE(writes("1").empty());
        EXPECT_EQ(messageId(), row.published);
        const QByteArray log = added(before);
        EXPECT_TRUE(log.contains(row.logged)) << log.right(3000).toStdString();
        // Every ten minutes of waiting say so.
        EXPECT_EQ(log.count("Waited for the Vmo task queue for"), row.sleeps / 20);
        if (row.sleeps >= 19) {
            EXPECT_TRUE(log.contains("Waited for the Vmo task queue for 10 minutes"));
        }
        sim->hideTask("1", 0);
    }
}

// When the server has booted for the reboot that the run needs. A need of
// this run's own update is never met in it, whatever older tasks say; one
// found on finished tasks without a time is met once the server booted
// after the boot recorded with the last request.
TEST_F(ResetTest, TheRebootANeedWaitsFor)
{
    agentComponent("1", "nicfw.zip", "reboot");
    Json::Value members = parseJson(R"([{"Id": "1", "State": "Complete", "Result": {"MessageId": "Success"},
                                         "Modified": "2026-06-01T10:00:00Z"},
                                        {"Id": "2", "State": "Pending", "Command": "ApplyUpdate",
                                         "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]}])");
    members[1]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    sim->setTaskQueue(members);
    // The older task finished long before this boot: once that made the
    // new need count as met, and 86 was published.
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(lastBootUptime(), QDateTime::fromSecsSinceEpoch(boot).toString("yyyyMMddhhmmss").toStdString());

    // The simulator keeps no "Modified": such a need once asked for a
    // reboot at every cycle. Asked once in this boot, then met by the boot.
    queue(R"([{"Id": "1", "State": "Complete", "Result": {"MessageId": "SystemResetRequired"}}])");
    orvtest::clearToolJournal();
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    EXPECT_EQ(rebootCalls(), 0);
    bootAt(boot + 5);
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 0);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    bootAt(QDateTime::currentSecsSinceEpoch() - 60);
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateCompleted");
    EXPECT_EQ(rebootCalls(), 0);

    // A finished task whose time can be read and lies after the boot.
    queue(R"([{"Id": "1", "State": "Complete", "Result": {"MessageId": "SystemResetRequired"},
               "Modified": "2099-01-01T00:00:00Z"}])");
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    EXPECT_EQ(rebootCalls(), 1);
}

// One run asks at most once: the agent's pending reset and the need of the
// update before it make one reboot request. A reboot that failed because
// the host is not in maintenance mode keeps that reason as the message id,
// and the next cycle asks again.
TEST_F(ResetTest, OneRequestPerRunAndTheReasonOfAFailedReboot)
{
    agentComponent("1", "nicfw.zip", "reboot");
    Json::Value members = parseJson(R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                         "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]},
                                        {"Id": "T3", "State": "Pending", "Command": "ResetServer",
                                         "UpdatableBy": ["RuntimeAgent"]}])");
    members[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    sim->setTaskQueue(members);
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(queued("T3")["State"], "InProgress");
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");

    orvtest::FakeCall failed;
    failed.err = "Host is not in maintenance mode\n";
    failed.rc = 1;
    orvtest::setEsxcliAnswers(kRebootSub, QStringLiteral("10"), {failed});
    orvtest::FakeCall mode;
    mode.out = "Disabled\n";
    orvtest::setEsxcliAnswers(QStringLiteral("system-maintenanceMode-get"), QStringLiteral("-"), {mode});
    // Booted since: the next cycles may ask.
    bootAt(QDateTime::currentSecsSinceEpoch() - 60);
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        queue(R"([{"Id": "1", "State": "Pending", "Command": "ResetServer", "UpdatableBy": ["RuntimeAgent"]}])");
        orvtest::clearToolJournal();
        EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
        EXPECT_EQ(rebootCalls(), 1);
        EXPECT_EQ(messageId(), "SystemNotInMaintenanceMode");
    }
}

// Who the reset is for: DEPLOY never reboots; the management product's
// request waits 30 s on the clock for its state, with one reload of the
// pages, and is not honoured while it stays "Installing"; a boot time that
// cannot be read reboots nothing.
TEST_F(ResetTest, WhatTheResetHandlingDoes)
{
    const struct {
        const char* label;
        int command;
        const char* requestor;
        const char* status;  // of the management product's request
        bool uptimeFails;
        int reboots;
        int sleeps;
        const char* published;
        std::vector<const char*> logged;
    } rows[] = {
        {"DEPLOY",
         CommandIndex::kDeploy,
         "OS Administrator",
         nullptr,
         false,
         0,
         0,
         "VmoQueuedUpdateRebootRequired",
         {"Reset server request is not processed by ORV", "Set the orv service mode to autodeployreboot"}},
        {"the administrator",
         CommandIndex::kDeployReboot,
         "OS Administrator",
         nullptr,
         false,
         1,
         0,
         "VmoQueuedUpdateRebootRequired",
         {"Processing reset server request"}},
        {"the product, waiting for its reboot",
         CommandIndex::kDeployReboot,
         "ZQTeramis",
         "InstalledPendingReboot",
         false,
         1,
         0,
         "VmoQueuedUpdateRebootRequired",
         {"Operation requestor is ZQTeramis and state is InstalledPendingReboot continue"}},
        {"the product, still installing",
         CommandIndex::kDeployReboot,
         "ZQTeramis",
         "Installing",
         false,
         0,
         1,
         "RebootCouldNotBeHonored",
         {"Current state is Installing, ORV will Wait for 30 seconds",
          "Operation requestor is ZQTeramis and state is Installing, could not honor"}},
        {"an unreadable boot time",
         CommandIndex::kDeployReboot,
         "OS Administrator",
         nullptr,
         true,
         0,
         0,
         "VmoQueuedUpdateRebootRequired",
         {"Reset server request is not processed by ORV as server uptime is empty or cannot be read"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.status) {
            teramisRequest(row.status);
            setSettings(
                parseJson(std::string(R"({"EnableVmoQueuedUpdates": true, "MessageID": "", "RequestStatus": ")") +
                          row.status + "\"}"));
        } else {
            setMain(Json::Value(Json::objectValue));
            setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        }
        if (row.uptimeFails) {
            orvtest::clearBootTime();
            orvtest::FakeCall failing;
            failing.rc = 1;
            orvtest::setEsxcliAnswers(QStringLiteral("system-stats-uptime-get"), QStringLiteral("-"), {failing});
        }
        queue(R"([{"Id": "1", "State": "Pending", "Command": "ResetServer", "UpdatableBy": ["RuntimeAgent"]}])");
        orvtest::clearToolJournal();
        // A request of this boot is forgotten: each row asks afresh.
        QFile::remove(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord));
        const QByteArray before = logText();
        int result = -1;
        const Waited waited = runWaiting(row.command, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rebootCalls(), row.reboots);
        EXPECT_EQ(waited.sleeps, row.sleeps);
        EXPECT_EQ(waited.ms, int64_t(row.sleeps) * 30000);
        EXPECT_EQ(messageId(), row.published);
        EXPECT_EQ(queued("1")["State"], "InProgress");
        for (const char* line : row.logged)
            EXPECT_TRUE(added(before).contains(line)) << line;
        if (row.status) {
            // The wait reloads the pages once: one more read of the
            // management product's page than without it.
            EXPECT_EQ(of(journal, "GET", kProduct).size(), row.sleeps == 1 ? 4u : 3u) << describe(journal);
        }
        orvtest::clearCallAnswers();
        bootAt(boot);
    }
}

// What a start finds that a stopped or killed run left: the agent's own
// wait is waited again and written Complete, not left to the controller; a
// reset that never came is asked again, once in a boot; the record of an
// item already written back goes.
TEST_F(ResetTest, AStartFinishesWhatAnEarlierRunLeft)
{
    queue(R"([{"Id": "1", "State": "InProgress", "Command": "Wait", "WaitTimeSeconds": 30, "ResultLog": "!ORV!",
               "UpdatableBy": ["RuntimeAgent"]}])");
    const QByteArray before = logText();
    int result = -1;
    const Waited waited = runWaiting(CommandIndex::kDeploy, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(waited.ms, 30000);
    EXPECT_EQ(queued("1")["State"], "Complete");
    EXPECT_EQ(queued("1")["Result"]["MessageId"], "Success");
    EXPECT_FALSE(added(before).contains("Wait for the Wait task to be completed"));

    const std::string asked = QDateTime::fromSecsSinceEpoch(boot).toString("yyyyMMddhhmmss").toStdString();
    Json::Value main;
    main["LastBootUptime"] = asked;
    setMain(main);
    queue(R"([{"Id": "1", "State": "InProgress", "Command": "ResetServer", "ResultLog": "!ORV!",
               "UpdatableBy": ["RuntimeAgent"]}])");
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(queued("1")["State"], "InProgress");
    const QFileInfo record(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord));
    ASSERT_TRUE(record.isFile());
    EXPECT_EQ(record.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    // Started again in the same boot: no second request.
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(messageId(), "VmoQueuedUpdateRebootRequired");
    // Booted: the reset is done, nothing more is asked, and the request of
    // the earlier boot is forgotten.
    bootAt(QDateTime::currentSecsSinceEpoch() - 60);
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(queued("1")["State"], "Complete");
    EXPECT_EQ(messageId(), "VmoQueuedUpdateCompleted");
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord)));

    // A record of an item the controller holds finished already.
    ASSERT_TRUE(
        orvtest::writeTextFile(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord),
                               QByteArray(R"({"Item": ")") + itemUri("1").c_str() + R"(", "Phase": "installing"})"));
    EXPECT_EQ(run(CommandIndex::kDeploy), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord)));
    // A start after a finished walk writes nothing but the message id.
    EXPECT_EQ(run(CommandIndex::kDeploy), 0);
    for (const std::string& written : allWrites())
        EXPECT_EQ(written.rfind("/redfish/v1/systems/1/zqorv/settings {\"MessageID\"", 0), 0u) << written;
}

// A failure found while resuming counts as a fresh one: the walk goes on
// past the resumed item, a later reset (Pending, or asked before and not
// yet come) is canceled and no reboot is asked; while an item of the
// agent's stays InProgress the end does not say Completed.
TEST_F(ResetTest, AFailureFoundAtAStartCancelsTheReset)
{
    const struct {
        const char* label;
        const char* t1Command;
        const char* record;  // T1's record, nullptr: none
        const char* t3State;
        int t2ResultFaults;  // attempts of the Wait's result write answered 500
        const char* t1;  // "State/MessageId"
        const char* t2;
        const char* t3;
        const char* published;
    } rows[] = {
        {"killed while installing", "ApplyUpdate", R"("Phase": "installing")", "Pending", 0, "Exception/UpdateFailed",
         "Complete/Success", "Canceled/UpdateCancelled", "VmoQueuedUpdateCompleted"},
        {"marked, with no record", "ApplyUpdate", nullptr, "Pending", 0, "Exception/UpdateFailed", "Complete/Success",
         "Canceled/UpdateCancelled", "VmoQueuedUpdateCompleted"},
        {"a failed outcome not yet written", "ApplyUpdate",
         R"("Phase": "outcome", "Body": {"State": "Exception", "ResultLog": "failed", "Result": {"MessageId": "UpdateFailed"}})",
         "Pending", 0, "Exception/UpdateFailed", "Complete/Success", "Canceled/UpdateCancelled",
         "VmoQueuedUpdateCompleted"},
        {"a command the agent does not carry out", "ResetBmc", nullptr, "Pending", 0, "Exception/UpdateNotApplicable",
         "Complete/Success", "Canceled/UpdateCancelled", "VmoQueuedUpdateCompleted"},
        {"a reset asked before, not yet come", "ApplyUpdate", R"("Phase": "installing")", "InProgress", 0,
         "Exception/UpdateFailed", "Complete/Success", "Canceled/UpdateCancelled", "VmoQueuedUpdateCompleted"},
        {"the wait's result not written", "ApplyUpdate", R"("Phase": "installing")", "Pending", 3,
         "Exception/UpdateFailed", "InProgress/", "Pending/", "VmoQueuedUpdateInProgress"},
    };
    const QString recordPath = QString::fromLatin1(FixedPaths::kQueuedUpdateRecord);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value main;
        main["LastBootUptime"] = QDateTime::fromSecsSinceEpoch(boot).toString("yyyyMMddhhmmss").toStdString();
        setMain(main);
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        Json::Value members = parseJson(R"([{"Id": "T1", "State": "InProgress", "Filename": "nicfw.zip",
                                             "ResultLog": "!ORV!", "UpdatableBy": ["RuntimeAgent"]},
                                            {"Id": "T2", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": 1,
                                             "UpdatableBy": ["RuntimeAgent"]},
                                            {"Id": "T3", "Command": "ResetServer", "ResultLog": "!ORV!",
                                             "UpdatableBy": ["RuntimeAgent"]}])");
        members[0]["Command"] = row.t1Command;
        members[0]["Component"] = agentComponent("1", "nicfw.zip", "reboot");
        members[2]["State"] = row.t3State;
        sim->setTaskQueue(members);
        QFile::remove(recordPath);
        if (row.record) {
            ASSERT_TRUE(orvtest::writeTextFile(recordPath, QByteArray(R"({"Item": ")") + itemUri("T1").c_str() +
                                                               "\", " + row.record + "}"));
        }
        if (row.t2ResultFaults > 0)
            failRequests("PATCH", itemUri("T2"), serverError(), row.t2ResultFaults, 1);
        orvtest::clearToolJournal();
        run(CommandIndex::kDeployReboot);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        for (const auto& [id, expected] : {std::pair{"T1", row.t1}, {"T2", row.t2}, {"T3", row.t3}}) {
            const Json::Value t = queued(id);
            EXPECT_EQ(t["State"].asString() + "/" + t["Result"]["MessageId"].asString(), expected) << id;
        }
        EXPECT_EQ(rebootCalls(), 0);
        EXPECT_EQ(messageId(), row.published);
    }
}

// The boot a reboot is asked in is kept before the reboot command runs, so
// that a kill after the command does not ask again in that boot, and given
// back when the command fails. A boot time the controller does not take
// starts no reset: a later run would take any boot since an older time as
// the reset.
TEST_F(ResetTest, TheRebootMarkIsKeptBeforeTheCommand)
{
    const QString recordPath = QString::fromLatin1(FixedPaths::kQueuedUpdateRecord);
    const QString atCommand = QStringLiteral("/tmp/record-at-reboot.json");
    const auto bootText = [](qint64 seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyyMMddhhmmss").toStdString();
    };
    const auto resetQueue = [this] {
        queue(R"([{"Id": "1", "State": "Pending", "Command": "ResetServer", "UpdatableBy": ["RuntimeAgent"]}])");
    };
    orvtest::FakeCall copying;
    copying.script = "cp " + QFile::encodeName(recordPath) + " " + QFile::encodeName(atCommand) + "\n";
    orvtest::setEsxcliAnswers(kRebootSub, QStringLiteral("10"), {copying});
    resetQueue();
    orvtest::clearToolJournal();
    EXPECT_EQ(run(CommandIndex::kDeployReboot), 0);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(parseJson(orvtest::readTextFile(atCommand).toStdString())["RebootAskedBoot"].asString(), bootText(boot));

    // A failed command: the mark it had is taken back.
    bootAt(boot + 1800);
    QFile::remove(atCommand);
    orvtest::FakeCall failing = copying;
    failing.rc = 1;
    failing.err = "Host is not in maintenance mode\n";
    orvtest::setEsxcliAnswers(kRebootSub, QStringLiteral("10"), {failing});
    resetQueue();
    orvtest::clearToolJournal();
    run(CommandIndex::kDeployReboot);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(parseJson(orvtest::readTextFile(atCommand).toStdString())["RebootAskedBoot"].asString(), bootText(boot));
    EXPECT_FALSE(orvtest::readTextFile(recordPath).contains("RebootAskedBoot"));

    // The boot time not written: no reboot, and the next cycle asks.
    orvtest::clearCallAnswers();
    bootAt(boot + 600);
    resetQueue();
    failRequests("PATCH", kMain, serverError(), 3);
    orvtest::clearToolJournal();
    const QByteArray before = logText();
    run(CommandIndex::kDeployReboot);
    sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
    EXPECT_EQ(rebootCalls(), 0);
    EXPECT_TRUE(added(before).contains("UpdateTaskQueue/1/ is not started")) << added(before).toStdString();
    // Marked on the older boot time, the next boot would count as its reset.
    EXPECT_EQ(queued("1")["State"], "Pending");
    EXPECT_EQ(messageId(), "VmoQueuedUpdateInProgress");
    run(CommandIndex::kDeployReboot);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_EQ(lastBootUptime(), bootText(boot));
}

// The schedule window of one item against the controller's time, without a
// walk: the time is asked for only when the item has a bound; a bound or a
// time that cannot be read counts as not reached, never as expired; a time
// without an offset is taken at the other's.
TEST_F(ResetTest, TheScheduleWindowOfOneItem)
{
    namespace C = TaskItemChecks;
    const struct {
        const char* label;
        const char* controllerTime;
        const char* startAfter;  // null: none
        const char* expire;  // null: none
        int window;
    } rows[] = {
        {"no bound, whatever the time", "no time", nullptr, nullptr, C::kWindowOpen},
        {"expired", "2026-06-01T12:00:00Z", nullptr, "2026-06-01T11:59:59Z", C::kWindowExpired},
        {"expired at another offset", "2026-06-01T12:00:00Z", nullptr, "2026-06-01T13:30:00+02:00", C::kWindowExpired},
        {"not yet expired", "2026-06-01T12:00:00Z", nullptr, "2026-06-01T12:00:01Z", C::kWindowOpen},
        {"started and not expired", "2026-06-01T12:00:00Z", "2026-06-01T11:00:00Z", "2026-06-01T13:00:00Z",
         C::kWindowOpen},
        {"not yet started", "2026-06-01T12:00:00Z", "2026-06-01T12:00:01Z", nullptr, C::kWindowNotReached},
        {"started at another offset", "2026-06-01T12:00:00Z", "2026-06-01T13:00:00+02:00", nullptr, C::kWindowOpen},
        {"a start without an offset, at the controller's", "2026-06-01T12:00:00+02:00", "2026-06-01T11:00:00", nullptr,
         C::kWindowOpen},
        {"an unreadable start", "2026-06-01T12:00:00Z", "tomorrow", nullptr, C::kWindowNotReached},
        {"an unreadable expiry", "2026-06-01T12:00:00Z", nullptr, "2026-13-01T00:00:00Z", C::kWindowNotReached},
        {"expired before an unreadable start", "2026-06-01T12:00:00Z", "tomorrow", "2026-06-01T11:00:00Z",
         C::kWindowExpired},
        {"an unreadable controller time", "no time", "2026-06-01T11:00:00Z", nullptr, C::kWindowNotReached},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value facts;
        facts["datetime"]["DateTime"] = row.controllerTime;
        sim->setManagerFacts(facts);
        Json::Value item = parseJson(R"({"Id": "1", "State": "Pending", "Command": "Wait"})");
        if (row.startAfter)
            item["StartAfter"] = row.startAfter;
        if (row.expire)
            item["Expire"] = row.expire;
        const HSharedPtr record = CHIntent::fromJson(QString::fromStdString(item.toStyledString()));
        ASSERT_TRUE(record);
        sent();
        EXPECT_EQ(C::scheduleWindow(record, kox.get()), row.window);
        EXPECT_EQ(sent().size() != 0, row.startAfter || row.expire);
    }
}

// Whether the server has booted for the reboot the run needs, asked of the
// reset alone: never for a need of this run's own; else once the boot is
// more than 5 s after the one recorded with the last request and at least
// a second after the latest finished item.
TEST_F(ResetTest, TheRebootANeedWaitsForWithoutAWalk)
{
    const qint64 none = std::numeric_limits<qint64>::min();
    const struct {
        const char* label;
        bool thisRun;
        bool bootUnreadable;
        qint64 asked;  // s from the boot to "LastBootUptime"; none: no member
        qint64 finished;  // s from the boot to the latest finished item; none: no time
        bool performed;
    } rows[] = {
        {"asked in an earlier boot", false, false, -60, none, true},
        {"a need of this run's own", true, false, -60, none, false},
        {"an unreadable boot time", false, true, -60, none, false},
        {"neither asked nor finished", false, false, none, none, false},
        {"asked in this boot", false, false, 0, none, false},
        {"asked within the slack", false, false, -5, none, false},
        {"asked just past the slack", false, false, -6, none, true},
        {"finished a second before the boot", false, false, none, -1, true},
        {"finished at the boot", false, false, none, 0, false},
        {"asked before, finished after the boot", false, false, -60, 10, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value main(Json::objectValue);
        if (row.asked != none)
            main["LastBootUptime"] = BootTime::text(QDateTime::fromSecsSinceEpoch(boot + row.asked)).toStdString();
        setMain(main);
        kox->reloadNamespaces(true, false, false, false);
        if (row.bootUnreadable) {
            orvtest::clearBootTime();
            orvtest::FakeCall failing;
            failing.rc = 1;
            orvtest::setEsxcliAnswers(QStringLiteral("system-stats-uptime-get"), QStringLiteral("-"), {failing});
        }
        CQueuedRunState state;
        state.rebootNeedThisRun = row.thisRun;
        orvtest::ProbeExecutor command(true, true, kox.get());
        CQueuedServerReset reset(command, kox.get(), state, CCommandExecutorSharedPtr(), false);
        const QDateTime finished =
            row.finished == none ? QDateTime() : QDateTime::fromSecsSinceEpoch(boot + row.finished);
        EXPECT_EQ(reset.isRequestedRebootPerformed(finished), row.performed);
        orvtest::clearCallAnswers();
        bootAt(boot);
    }
}

}  // namespace
