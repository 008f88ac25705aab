// The stop step in this process with the real service manager: its
// admission by the request's state and the update mode, the service states
// it meets, a real service stopped (at once, after the wait, or still busy
// at the bound), a pid file naming another process, a stop without the
// controller, and with the start step one table over the service states
// each meets. Its pauses run on the paced clock.
#include "servicesteptest.h"

#include "commands/commandexecutor.h"
#include "orv/controllerconstants.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvtest::ServiceStepTest;
using orvtest::StepRun;

const char* const kAccepted = "ORV Service accepted the stop request successfully\n";
const char* const kNotRunning = "ORV is not running as a service\n";
const char* const kOnDemand = "This operation is not allowed as the mode is onDemand\n";
const char* const kStopped = "ORV Service stopped successfully\n";
const char* const kNotRegistered = "Failed to get details of ORV Service; ORV may not be registered as a service\n";

}  // namespace

// One row per edge of the admission rule and the states without a running
// service: what is printed, the result, and "ServiceState" afterwards
// (unchanged: "Idle").
TEST_F(ServiceStepTest, StopAdmissionAndStatesWithoutARunningService)
{
    const struct {
        const char* label;
        const char* status;
        bool selfUpdate;
        int updateMode;  // 82: the legacy decision the cache starts with
        const char* requestor;
        const char* mode;
        bool script;  // the service script exists (else state 10)
        bool supported;  // the controller's firmware supports the agent
        int result;
        std::string out;
        const char* serviceState;
    } cases[] = {
        {"a queued update in progress", "Installing", false, 85, "OS Administrator", "AutoDeploy", true, true,
         CCommandExecutor::kNotAllowed, "Stop command is not allowed when Vmo queued update is in progress\n", "Idle"},
        {"the management product's install in progress", "Installing", false, 85, "ZQTeramis", "AutoDeploy", true, true,
         CCommandExecutor::kNotAllowed, "Current deploy status is Installing. stop command is not allowed\n", "Idle"},
        {"staging on the legacy path", "Staging", false, 82, "OS Administrator", "AutoDeploy", true, true,
         CCommandExecutor::kNotAllowed, "Current deploy status is Staging. stop command is not allowed\n", "Idle"},
        {"staging of a pending queued update", "Staging", false, 83, "OS Administrator", "AutoDeploy", true, true, 0,
         std::string(kAccepted) + kNotRunning, "Stopped"},
        {"the agent updating itself", "Installing", true, 82, "OS Administrator", "AutoDeploy", true, true, 0,
         std::string(kAccepted) + kNotRunning, "Stopped"},
        {"activating", "Activating", false, 85, "OS Administrator", "AutoDeploy", true, true, 0,
         std::string(kAccepted) + kNotRunning, "Stopped"},
        {"a scheduled deploy", "Scheduled", false, 82, "OS Administrator", "AutoDeploy", true, true, 0,
         std::string("A deploy request has been Scheduled at 2026-12-31T22:00:00Z. Scheduled deploy request will not "
                     "be processed when the service is stopped.\n") +
             kAccepted + kNotRunning,
         "Stopped"},
        {"not running, on demand", "Pending", false, 82, "OS Administrator", "OnDemand", true, true, 0,
         std::string(kAccepted) + kNotRunning, "Disabled"},
        {"not installed, on demand", "Pending", false, 82, "OS Administrator", "OnDemand", false, true, 1,
         std::string(kAccepted) + kOnDemand, "Idle"},
        {"not installed, automatic", "Pending", false, 82, "OS Administrator", "AutoDeploy", false, true, 1, kAccepted,
         "Idle"},
        // No status check and no mode without a supported controller.
        {"an unsupported controller", "Installing", false, 85, "OS Administrator", "OnDemand", true, false, 0,
         kNotRunning, "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value queue(Json::arrayValue);
        if (c.updateMode != 82) {
            Json::Value entry;
            entry["Id"] = "1";
            entry["State"] = c.updateMode == 83 ? "Pending" : "InProgress";
            queue.append(entry);
        }
        sim->setTaskQueue(queue);
        Json::Value main = dataFile("ORV.json");
        main["Mode"] = c.mode;
        main["OperationRequestor"] = c.requestor;
        main["IsSelfUpdate"] = c.selfUpdate;
        main["ServiceState"] = "Idle";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        settings["EnableVmoQueuedUpdates"] = c.updateMode != 82;
        settings["Schedule"]["DateTime"] = "2026-12-31T22:00:00Z";
        settings["Schedule"]["ScheduleStatus"] = "Scheduled";
        setSettings(settings);
        setFirmware(c.supported);
        useTree(true);
        if (c.updateMode != 82) {
            ASSERT_EQ(kox->determineUpdateMode(), c.updateMode);
        }
        if (c.script)
            ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(orvtest::kServiceScript), "#!/bin/sh\n"));
        else
            QFile::remove(QString::fromLatin1(orvtest::kServiceScript));
        testClock->clearSleeps();
        const StepRun step = runStep(CommandIndex::kStop);
        EXPECT_EQ(step.result, c.result);
        EXPECT_EQ(step.out, c.out);
        EXPECT_EQ(agentPage("")["ServiceState"].asString(), c.serviceState);
        EXPECT_TRUE(generalWaits().empty()) << "nothing was signalled, so nothing is waited for";
        EXPECT_EQ(step.log.contains("ORV may not be registered as a service"), !c.script);
    }
}

// A running service: the signal under the REST lock, the pause, and while
// the service still runs ("stop pending") the polls until it has ended.
// The service is held stopped at the signal and let go at the first poll,
// so the wait is seen whatever the machine's load.
TEST_F(ServiceStepTest, StopWaitsForARunningServiceToEnd)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage"})"));
    ASSERT_TRUE(startServiceProcess());
    const pid_t pid = pid_t(service.processId());
    ASSERT_TRUE(freezeService());
    atWaits([&](int64_t ms) {
        if (ms == 10000 && generalWaits().size() == 2) {
            ::kill(pid, SIGCONT);
            EXPECT_TRUE(service.waitForFinished(30000));
        }
    });
    const StepRun step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, std::string(kAccepted) +
                            "ORV Service is running; stopping it\nWaiting for ORV Service to stop\n" + kStopped);
    EXPECT_EQ(generalWaits(), (std::vector<int64_t>{20000, 10000}));
    EXPECT_TRUE(step.log.contains("ORV Stop service request pending"));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(orvtest::kServicePidFile)));
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Stopped");
}

// An agent in on-demand mode: its service writes "Stopped" as it ends and
// the step then records "Disabled". The step's cache still held the
// "Disabled" the service's cycle had written, so its write looked done and
// the page kept "Stopped" (seen once in a while under load, depending on
// when the step first read the page).
TEST_F(ServiceStepTest, AStopOnDemandRecordsDisabledOverTheServicesOwnStopped)
{
    setMain(orvtest::parseJson(R"({"Mode": "OnDemand"})"));
    ASSERT_TRUE(startServiceProcess());
    ASSERT_TRUE(waitFor([&] { return agentPage("")["ServiceState"].asString() == "Disabled"; }));
    ASSERT_EQ(kox->getString(kNsZqOrv, ZqOrvMembers::kServiceState), "Disabled");
    atWaits([&](int64_t ms) {
        if (ms == 20000) {
            EXPECT_TRUE(service.waitForFinished(30000));
            EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Stopped");
        }
    });
    const StepRun step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, std::string(kAccepted) + "ORV Service is running; stopping it\n" + kStopped);
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Disabled");
}

// A service that ends during the pause is stopped at the first look; one
// still running after five minutes of polls is reported busy, and the state
// is written all the same.
TEST_F(ServiceStepTest, StopOfAServiceThatEndsAtOnceOrStaysBusy)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage"})"));
    ASSERT_TRUE(startServiceProcess());
    atWaits([&](int64_t ms) {
        if (ms == 20000) {
            EXPECT_TRUE(service.waitForFinished(30000));
        }
    });
    StepRun step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, std::string(kAccepted) + "ORV Service is running; stopping it\n" + kStopped);
    EXPECT_EQ(generalWaits(), std::vector<int64_t>{20000});
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Stopped");

    // A service that takes the signal and goes on: a process named as the
    // service is, which ignores SIGUSR1.
    testClock->setOnSleep(nullptr);
    testClock->clearSleeps();
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage", "ServiceState": "Running"})"));
    useTree(true);
    QProcess busy;
    busy.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("trap '' USR1; exec -a orv cat")});
    ASSERT_TRUE(busy.waitForStarted());
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(orvtest::kServicePidFile),
                                       QByteArray::number(busy.processId()) + "\n"));
    ASSERT_TRUE(waitFor([&] {
        return orvtest::readTextFile(QStringLiteral("/proc/%1/cmdline").arg(busy.processId())) ==
               QByteArray("orv\0", 4);
    }));
    step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, std::string(kAccepted) +
                            "ORV Service is running; stopping it\nWaiting for ORV Service to stop\nORV Service is "
                            "performing an operation, Check the service status after the operation is completed\n");
    // The pause, then 10 s polls until more than 299,999 ms have passed.
    std::vector<int64_t> waits{20000};
    waits.insert(waits.end(), 30, 10000);
    EXPECT_EQ(generalWaits(), waits);
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Stopped");
    EXPECT_EQ(busy.state(), QProcess::Running);
    QFile::remove(QString::fromLatin1(orvtest::kServicePidFile));
    busy.closeWriteChannel();
    EXPECT_TRUE(busy.waitForFinished());
}

// A pid file naming a live process that is no service of ours: nothing is
// signalled, the process lives on, and the step says so at once instead of
// waiting out its pause.
TEST_F(ServiceStepTest, StopLeavesAnUnrelatedProcessAlone)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage", "ServiceState": "Running"})"));
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(sleeper.waitForStarted());
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(orvtest::kServicePidFile),
                                       QByteArray::number(sleeper.processId()) + "\n"));
    const StepRun step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 1);
    EXPECT_EQ(step.out,
              std::string(kAccepted) + "ORV Service is running; stopping it\nORV Service could not be stopped\n");
    EXPECT_TRUE(generalWaits().empty());
    EXPECT_EQ(sleeper.state(), QProcess::Running);
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Running");
    QFile::remove(QString::fromLatin1(orvtest::kServicePidFile));
    sleeper.kill();
    sleeper.waitForFinished();
}

// Before the fix the step read "Mode" before it knew whether the
// controller could be reached, and that read threw. Without the controller
// the stop goes on: the mode counts as empty, and the state write that
// fails is logged.
TEST_F(ServiceStepTest, StopWithoutTheController)
{
    sim.reset();
    const StepRun step = runStep(CommandIndex::kStop);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, kNotRunning);
    EXPECT_TRUE(step.log.contains("Unable to write ServiceState Stopped")) << step.log.toStdString();
    EXPECT_TRUE(step.log.contains(":: ORV Service stopped successfully"));
}

namespace {

// What the service manager reports when a step first asks: 8 by a running
// service (the shipped one, or a pid file alone where nothing is
// signalled), 9, 10, and this manager's own 12 (a start it asked for that
// never came up) and 13 (a stop it sent to a process that goes on).
enum class Before { kService, kPidFile, kDown, kNoScript, kStartAsked, kStopAsked };
// What the test waits for at the step's 20 s pause.
enum class AtPause { kNothing, kServiceUp, kServiceEnded };

}  // namespace

// START and STOP over the state each meets first, with the request's
// state, the self-update flag, the mode and the task-queue flag where the
// admission rules need them: the result, the whole console output, the
// pauses, "ServiceState" and what the same manager reports afterwards.
TEST_F(ServiceStepTest, StartAndStopOverTheServiceStates)
{
    const std::string accepted = kAccepted;
    const char* const kRunningStopping = "ORV Service is running; stopping it\n";
    const struct {
        const char* label;
        int command;
        Before before;
        const char* mode;
        const char* status;
        bool selfUpdate;
        bool taskQueue;
        bool platformFails;  // a service started now ends at its platform check
        AtPause atPause;
        int result;
        std::string out;
        std::vector<int64_t> waits;
        const char* serviceState;
        int after;
    } cases[] = {
        {"start, running",
         CommandIndex::kStart,
         Before::kPidFile,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         0,
         "ORV Service is already running\n",
         {},
         "Idle",
         8},
        // The service it started writes "Stopped" at its own end.
        {"start, stopped, the agent installing itself",
         CommandIndex::kStart,
         Before::kDown,
         "AutoStage",
         "Installing",
         true,
         false,
         false,
         AtPause::kServiceUp,
         0,
         "ORV Service started successfully\n",
         {20000},
         "Stopped",
         8},
        {"start, stopped, staging on the task-queue path, the service not up after the pause",
         CommandIndex::kStart,
         Before::kDown,
         "AutoStage",
         "Staging",
         false,
         true,
         true,
         AtPause::kNothing,
         0,
         "ORV Service accepted the start request successfully Check the service status after some time\n",
         {20000},
         "Idle",
         12},
        {"start, stopped, on demand",
         CommandIndex::kStart,
         Before::kDown,
         "OnDemand",
         "Pending",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         "This operation is not allowed as the mode is onDemand\n",
         {},
         "Idle",
         9},
        {"start, not installed",
         CommandIndex::kStart,
         Before::kNoScript,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         kNotRegistered,
         {},
         "Idle",
         10},
        {"start, start pending",
         CommandIndex::kStart,
         Before::kStartAsked,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         "",
         {},
         "Idle",
         12},
        {"start, stop pending",
         CommandIndex::kStart,
         Before::kStopAsked,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         "",
         {},
         "Idle",
         13},
        {"stop, running",
         CommandIndex::kStop,
         Before::kService,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kServiceEnded,
         0,
         accepted + kRunningStopping + kStopped,
         {20000},
         "Stopped",
         9},
        {"stop, running, on demand",
         CommandIndex::kStop,
         Before::kService,
         "OnDemand",
         "Pending",
         false,
         false,
         false,
         AtPause::kServiceEnded,
         0,
         accepted + kRunningStopping + kStopped,
         {20000},
         "Disabled",
         9},
        {"stop, stopped, the agent installing itself",
         CommandIndex::kStop,
         Before::kDown,
         "AutoDeploy",
         "Installing",
         true,
         false,
         false,
         AtPause::kNothing,
         0,
         accepted + kNotRunning,
         {},
         "Stopped",
         9},
        {"stop, stopped, on demand",
         CommandIndex::kStop,
         Before::kDown,
         "OnDemand",
         "Pending",
         false,
         false,
         false,
         AtPause::kNothing,
         0,
         accepted + kNotRunning,
         {},
         "Disabled",
         9},
        {"stop, not installed",
         CommandIndex::kStop,
         Before::kNoScript,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         accepted,
         {},
         "Idle",
         10},
        {"stop, start pending",
         CommandIndex::kStop,
         Before::kStartAsked,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         accepted,
         {},
         "Idle",
         12},
        {"stop, start pending, on demand",
         CommandIndex::kStop,
         Before::kStartAsked,
         "OnDemand",
         "Pending",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         accepted + kOnDemand,
         {},
         "Idle",
         12},
        {"stop, stop pending",
         CommandIndex::kStop,
         Before::kStopAsked,
         "AutoStage",
         "Staged",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         accepted,
         {},
         "Idle",
         13},
        {"stop, stop pending, on demand",
         CommandIndex::kStop,
         Before::kStopAsked,
         "OnDemand",
         "Pending",
         false,
         false,
         false,
         AtPause::kNothing,
         1,
         accepted + kOnDemand,
         {},
         "Idle",
         13},
    };
    const QString pidFile = QString::fromLatin1(orvtest::kServicePidFile);
    const QString script = QString::fromLatin1(orvtest::kServiceScript);
    // A service started detached that ends at its platform check; the
    // answer stays until that service has gone (one of this sandbox's
    // processes: its root is this one's).
    const auto platformFailsOnce = [] { orvtest::setFakeAnswer(QStringLiteral("lspci"), QString(), 1); };
    const auto platformAsked = [] {
        struct stat ownRoot {};
        ASSERT_EQ(::stat("/", &ownRoot), 0);
        EXPECT_TRUE(waitFor([&ownRoot] {
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[1-9]*")}, QDir::Dirs)) {
                struct stat root {};
                if (orvtest::readTextFile(QStringLiteral("/proc/%1/cmdline").arg(pid)) ==
                        QByteArray("/opt/orv/bin/orv\0/svc\0", 22) &&
                    ::stat(QStringLiteral("/proc/%1/root/").arg(pid).toLocal8Bit().constData(), &root) == 0 &&
                    root.st_dev == ownRoot.st_dev && root.st_ino == ownRoot.st_ino)
                    return false;
            }
            return true;
        }));
        orvtest::clearFakeAnswer(QStringLiteral("lspci"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(orvtest::writeTextFile(script, "#!/bin/sh\n"));
        if (c.before == Before::kService) {
            ASSERT_TRUE(startServiceProcess());
        }
        Json::Value main;
        main["Mode"] = c.mode;
        main["IsSelfUpdate"] = c.selfUpdate;
        main["ServiceState"] = "Idle";
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        setSettings(settings);
        setFirmware(true);
        useTree(true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, c.taskQueue);
        const CZQToolsServiceManagerSharedPtr manager = factory.createServiceManager();
        QProcess busy;
        switch (c.before) {
        case Before::kPidFile:
            ASSERT_TRUE(orvtest::writeTextFile(pidFile, "1\n"));
            break;
        case Before::kNoScript:
            ASSERT_TRUE(QFile::remove(script));
            break;
        case Before::kStartAsked:
            platformFailsOnce();
            ASSERT_EQ(manager->startService(), 0);
            platformAsked();
            break;
        case Before::kStopAsked:
            busy.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("trap '' USR1; exec -a orv cat")});
            ASSERT_TRUE(busy.waitForStarted());
            ASSERT_TRUE(orvtest::writeTextFile(pidFile, QByteArray::number(busy.processId()) + "\n"));
            ASSERT_TRUE(waitFor([&] {
                return orvtest::readTextFile(QStringLiteral("/proc/%1/cmdline").arg(busy.processId())) ==
                       QByteArray("orv\0", 4);
            }));
            ASSERT_EQ(manager->stopService(), 0);
            break;
        default:
            break;
        }
        if (c.platformFails)
            platformFailsOnce();
        atWaits([&](int64_t ms) {
            if (ms != 20000)
                return;
            if (c.atPause == AtPause::kServiceUp) {
                EXPECT_TRUE(waitFor([] { return servicePid() > 0; }));
            }
            if (c.atPause == AtPause::kServiceEnded) {
                EXPECT_TRUE(service.waitForFinished(30000));
            }
        });
        testClock->clearSleeps();
        const CCommandExecutorSharedPtr step = c.command == CommandIndex::kStart
                                                   ? factory.createStartExecutor(manager, false)
                                                   : factory.createStopExecutor(manager, false);
        const StepRun run = this->run(step);
        testClock->setOnSleep(nullptr);
        if (c.platformFails)
            platformAsked();
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(generalWaits(), c.waits);
        EXPECT_EQ(manager->getServiceState(), c.after);
        if (c.before == Before::kStopAsked) {
            EXPECT_EQ(busy.state(), QProcess::Running) << "the process that goes on is signalled once only";
            QFile::remove(pidFile);
            busy.closeWriteChannel();
            EXPECT_TRUE(busy.waitForFinished());
        }
        if (c.before == Before::kPidFile)
            QFile::remove(pidFile);
        stopServiceProcess();
        ASSERT_FALSE(QFileInfo::exists(pidFile));
        EXPECT_EQ(agentPage("")["ServiceState"].asString(), c.serviceState);
    }
}
