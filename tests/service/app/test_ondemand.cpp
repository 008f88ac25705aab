// The on-demand driver in this process against the simulator: the driver's
// own argument words, the parse refusals, the recovery marker and the
// initialisation by command, what the update mode lets a deploy do, the
// task-queue flag, the request reset and the log-gathering flag. The
// executors other than EXPORTCONFIG and CLEARSTAGING are stand-ins that
// print "<WORD> is not available in this build of ORV." and fail with 1:
// which one printed shows which command was built.
#include "commands/commandindex.h"
#include "ondemandtest.h"
#include "orv/messagecodes.h"
#include "qtprint.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>

using orvtest::CommandRun;
using orvtest::OnDemandTest;

namespace {

const char* const kInvalid =
    "Command or parameter(s) is invalid or out-of-range. Use orv /help to get available commands and syntax.\n";
const char* const kNotAllowed = "Command not allowed.\n";
const char* const kInProgress = "ORV initialization is in progress, please retry the command later.\n";
const char* const kNoAction = "No action needed, firmware deployment request and Vmo task queue both are empty.\n";
const char* const kNotSupported = "Firmware update request is not supported\n";
// The fixture's agent has no provider on the simulator.
const char* const kDeregistered = "No ORV KOX Provider is registered; there is nothing to remove\n";
const char* const kNoKeys = "The Import of public keys has failed. Check Logs for more details.\n";
const char* const kTooOld =
    "Adding certificates is supported only for Vmo 5 with version greater than or equal to 2.10\n";

// What a walk prints when it comes to a task the controller carries out.
// The walk waits for the controller's own task, which it finishes at the
// second look.
const char* const kWalkWaits = "Wait for the component to be updated\nComponent [] deployment completed\n";

// The controller's own task, which it finishes at the walk's second look.
void controllerTaskFinishing(orvtest::ControllerSimulator& sim, const char* state)
{
    Json::Value entry;
    entry["Id"] = "1";
    entry["State"] = state;
    Json::Value queue(Json::arrayValue);
    queue.append(entry);
    sim.setTaskQueue(queue);
    sim.completeTaskAfter("1", 2, orvtest::parseJson(R"({"MessageId": "Success"})"));
}

std::string unavailable(const char* word)
{
    return std::string(word) + " is not available in this build of ORV.\n";
}

std::string flagsLine(int index, bool taskQueue, bool installer)
{
    return "Executor of command " + std::to_string(index) + " with task queue " + (taskQueue ? "1" : "0") +
           ", installer " + (installer ? "1" : "0");
}

}  // namespace

TEST_F(OnDemandTest, TheDriversOwnWordsAndTheParseRefusals)
{
    const struct {
        QStringList arguments;
        const char* out;  // the whole console output
        const char* logged;  // also in the log, or null
        const char* flags;  // the executor's flags line, or null when none was built
    } cases[] = {
        {{"-deregister", "--silent"}, kDeregistered, nullptr, "Executor of command 10 with task queue 0, installer 0"},
        // Only the first exact "--silent" goes.
        {{"--silent", "-deregister", "--silent"}, kInvalid, nullptr, nullptr},
        {{"-deregister", "--SILENT"}, kInvalid, nullptr, nullptr},
        {{"-deregister", "-installer"},
         kDeregistered,
         "Detected Installer parameter, truncating it to -deregister\n",
         "Executor of command 10 with task queue 0, installer 1"},
        {{"-installer", "-deregister", "-installer"},
         kDeregistered,
         "Detected Installer parameter, truncating it to -deregister\n",
         "Executor of command 10 with task queue 0, installer 1"},
        // Any case sets the flag; only the exact word leaves the line.
        {{"-deregister", "-Installer"},
         kInvalid,
         "Detected Installer parameter, truncating it to -deregister -Installer",
         nullptr},
        {{"-installer"}, kInvalid, "Detected Installer parameter, truncating it to", nullptr},
        {{"-start"}, kNotAllowed, "Command not allowed.", nullptr},
        {{"/STOP"}, kNotAllowed, nullptr, nullptr},
        {{"-Register"}, kNotAllowed, nullptr, nullptr},
        {{"/register", "--silent"}, kNotAllowed, nullptr, nullptr},
        // A whole argument, not a word inside one.
        {{"-start now"}, kInvalid, nullptr, nullptr},
        {{"-nosuchword"}, kInvalid, "Command or parameter(s) is invalid or out-of-range.", nullptr},
        {{"status"}, kInvalid, nullptr, nullptr},
        {{}, kInvalid, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        const CommandRun run = runCommand(c.arguments);
        // DEREGISTER, the one executor built here, succeeds also when the
        // provider has gone already.
        EXPECT_EQ(run.result, c.flags ? 0 : 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.logged("Executing OnDemand mode command"));
        if (c.logged) {
            EXPECT_TRUE(run.logged(c.logged)) << run.log.toStdString();
        }
        if (!c.arguments.contains(QStringLiteral("-installer"), Qt::CaseInsensitive)) {
            EXPECT_FALSE(run.logged("Detected Installer parameter"));
        }
        if (c.flags) {
            EXPECT_TRUE(run.logged(c.flags)) << run.log.toStdString();
        } else {
            EXPECT_FALSE(run.logged("Recover Successful"));
        }
    }
}

// The installer line carries the rest of the command line: a password in it
// is masked, and no log or output of the command holds it.
TEST_F(OnDemandTest, TheInstallerLineMasksAPassword)
{
    Json::Value state;
    state["users"]["Administrator"] = orvtest::kSimPassword;
    state["users"]["operator"] = "Op-S3cret!";
    sim->setState(state);
    const CommandRun run =
        runCommand({"-set", "vmousername=operator", "VMOPASSWORD=Op-S3cret!", "mode=autodeploy", "-installer"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.logged("Detected Installer parameter, truncating it to -set vmousername="))
        << run.log.toStdString();
    EXPECT_TRUE(run.printed("Successfully saved Vmo credentials.")) << run.out;
    EXPECT_TRUE(run.printed("Set Mode: autodeploy\n\n")) << run.out;
    EXPECT_FALSE(run.log.contains("Op-S3cret!")) << run.log.toStdString();
    EXPECT_FALSE(allLogs().contains("Op-S3cret!"));
    EXPECT_EQ(run.out.find("Op-S3cret!"), std::string::npos) << run.out;
}

// One row per command: whether the recovery marker refuses it and whether
// it runs the initialisation and the update-mode decision. The words
// "serversettings" and "offlinehighsecurity" skip both.
TEST_F(OnDemandTest, RecoveryMarkerAndInitialisationByCommand)
{
    ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/opt/orv/tmp/import.cfg"), "[<MODE>]\nAutoDeploy\n"));
    ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/opt/orv/tmp/ca.pem"), "certificate\n"));
    const struct {
        QStringList arguments;
        int index;
        const char* word;  // the stand-in that runs; null: a real executor
        bool refusedByMarker;
        bool initialises;
        int result = 0;  // of a real executor other than EXPORTCONFIG and CLEARSTAGING
        const char* out = nullptr;  // what it prints
    } cases[] = {
        // The help file is not beside this test program.
        {{"-help"},
         1,
         nullptr,
         false,
         false,
         1,
         "(C) Copyright ZYN Development Company. All rights reserved.\n"
         "Failed to read the ../data/OnDemandHelp.txt content\n"},
        {{"/?"},
         1,
         nullptr,
         false,
         false,
         1,
         "(C) Copyright ZYN Development Company. All rights reserved.\n"
         "Failed to read the ../data/OnDemandHelp.txt content\n"},
        {{"-status"}, 2, nullptr, true, true},
        {{"-status", "serversettings"}, 2, nullptr, false, false},
        {{"/Status", "SERVERSETTINGS"}, 2, nullptr, false, false},
        {{"-stage"}, 3, nullptr, true, true},
        {{"-deploy"}, 4, "DEPLOY", true, true},
        {{"-deploy", "offlinehighsecurity"}, 4, nullptr, false, false},
        {{"-deploy", "OfflineHighSecurity", "noautoverify"}, 4, nullptr, false, false},
        {{"-deployreboot"}, 5, "DEPLOYREBOOT", true, true},
        {{"-set", "mode=autodeploy"}, 6, nullptr, true, true, 0, "Set Mode: autodeploy\n\n"},
        {{"-importconfig", "/opt/orv/tmp/import.cfg"},
         7,
         nullptr,
         true,
         true,
         0,
         "Importing configuration settings\nMode already set to AutoDeploy\nConfiguration settings imported "
         "successfully and will take effect during stage/deploy operation\n"},
        {{"-exportconfig", "/opt/orv/tmp/export.cfg"}, 8, nullptr, true, true},
        {{"-deregister"}, 10, nullptr, true, false, 0, kDeregistered},
        {{"-clearstaging"}, 11, nullptr, true, true},
        // No answer on standard input: no reboot.
        {{"-activate"},
         12,
         nullptr,
         true,
         true,
         1,
         "Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:\nActivate aborted\n"},
        {{"-version"},
         15,
         nullptr,
         false,
         false,
         0,
         "(C) Copyright ZYN Development Company. All rights reserved.\n"
         "Integrated Orvane version 2.5.5.0\n"},
        {{"-verify"},
         17,
         nullptr,
         true,
         true,
         CCommandExecutor::kNotAllowed,
         "Current deploy status is Idle. Verify command is not allowed\n"},
        {{"-isselfupdate"}, 19, nullptr, true, true, 1, "no\n"},
        {{"-configure", "options=BIOS"}, 20, nullptr, true, true},
        {{"-configure", "serversettings"}, 20, nullptr, false, false},
        {{"-importkeys", "dir=/opt/orv/tmp"}, 22, nullptr, true, true, 1, kNoKeys},
        // Silent, and refused outside a self-update.
        {{"-importconfigfromkpf"}, 23, nullptr, true, true, 1, ""},
        {{"-clearvmocreds"}, 26, nullptr, false, false, 1, "Unable to remove Vmo credentials from database.\n"},
        {{"-addcertificate", "/opt/orv/tmp/ca.pem"}, 27, nullptr, false, false, 14, kTooOld},
        {{"-clearcertificate"},
         28,
         nullptr,
         false,
         false,
         1,
         "Unable to remove Vmo certificate details from database.\n"},
    };
    // A pending queued update: every deploy may run. The repository is
    // there for the queue status, and empty.
    setUpdateMode(83);
    sim->scriptRedfish("GET", "/redfish/v1/UpdateService/ComponentRepository",
                       orvtest::parseJson(R"([{"status": 200, "repeat": true,
                           "body": "{\"Members@odata.count\": 0, \"Members\": []}"}])"));
    for (const bool marker : {false, true}) {
        if (marker)
            leaveRecoveryMarker();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString() + (marker ? " with the marker" : ""));
            QFile::remove(QStringLiteral("/opt/orv/tmp/export.cfg"));
            // A walk of the queue makes the staging directory.
            QDir(QStringLiteral("/tmp/stagingdirectory")).removeRecursively();
            controllerTaskFinishing(*sim, "Pending");
            const CommandRun run = runCommand(c.arguments);
            EXPECT_TRUE(run.logged(("Executing command " + std::to_string(c.index)).c_str()));
            if (marker && c.refusedByMarker) {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, kInProgress);
                EXPECT_TRUE(run.logged("ORV initialization is in progress, please retry the command later."));
                EXPECT_FALSE(run.logged("Mode of update is detected as"));
                EXPECT_FALSE(run.logged("Recover Successful"));
                continue;
            }
            EXPECT_EQ(run.logged("Mode of update is detected as 83."), c.initialises) << run.log.toStdString();
            // Without the initialisation the task queue is never chosen.
            EXPECT_TRUE(run.logged(flagsLine(c.index, c.initialises, false).c_str())) << run.log.toStdString();
            EXPECT_TRUE(
                run.logged(("Object creation successfull, executing the command " + std::to_string(c.index)).c_str()));
            if (c.initialises && (c.index == CommandIndex::kDeploy || c.index == CommandIndex::kDeployReboot)) {
                // The walk waits for the controller's own pending task.
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.out, kWalkWaits);
            } else if (c.word) {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, unavailable(c.word));
            } else if (c.out) {
                EXPECT_EQ(run.result, c.result);
                EXPECT_EQ(run.out, c.out);
            } else if (c.index == CommandIndex::kDeploy) {
                // Outside the offline mode the offline deploy says so.
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, "This command is not supported; it is supported only in offline mode (ZEPHRAN=1)\n");
                EXPECT_TRUE(run.logged("This command is not supported; it is supported only in offline mode"));
            } else if (c.index == CommandIndex::kConfigure) {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, "Configure Command, Mode is recognised as Online. Will not continue\n");
            } else if (c.index == CommandIndex::kClearStaging) {
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.out, "Clear staging: Staging directory /tmp/stagingdirectory does not exist\n");
            } else if (c.index == CommandIndex::kStatus && c.initialises) {
                // The queue status, without the management product's page.
                EXPECT_EQ(run.result, 0);
                EXPECT_TRUE(run.printed("[ INVENTORY REPORT ]")) << run.out;
            } else if (c.index == CommandIndex::kStatus) {
                // The task view, without a request on the management
                // product's page.
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, "");
            } else if (c.index == CommandIndex::kStage) {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, "Clear staging: Staging directory /tmp/stagingdirectory does not exist\n"
                                   "Vmo queued updates mode is enabled, staging operation is not required\n");
            } else {
                EXPECT_EQ(run.result, 0);
                EXPECT_TRUE(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/export.cfg")).contains("[<"));
            }
        }
    }
}

// STAGE, DEPLOY and DEPLOYREBOOT end with 27 and no executor when there is
// nothing for the task queue to do (81) or only a legacy request (82); the
// task-queue flag follows the mode for every command that is built.
TEST_F(OnDemandTest, TheUpdateModeDecidesTheDeploysAndTheTaskQueueFlag)
{
    const struct {
        int mode;
        const char* refusal;  // what STAGE, DEPLOY and DEPLOYREBOOT print; null: they run
        bool taskQueue;
    } modes[] = {
        {81, kNoAction, true}, {82, kNotSupported, false}, {83, nullptr, true}, {84, nullptr, true},
        {85, nullptr, true},   {86, nullptr, true},        {1, nullptr, false},
    };
    const struct {
        const char* argument;
        int index;
        const char* word;
        bool deploy;
    } commands[] = {
        {"-stage", 3, nullptr, true},
        {"-deploy", 4, "DEPLOY", true},
        {"-deployreboot", 5, "DEPLOYREBOOT", true},
        {"-verify", 17, nullptr, false},
        {"-clearstaging", 11, nullptr, false},
    };
    for (const auto& m : modes) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::to_string(m.mode) + " " + c.argument);
            sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
            QDir(QStringLiteral("/tmp/stagingdirectory")).removeRecursively();
            setUpdateMode(m.mode);
            if (m.mode == 83 || m.mode == 85)
                controllerTaskFinishing(*sim, m.mode == 83 ? "Pending" : "InProgress");
            const CommandRun run = runCommand({QString::fromLatin1(c.argument)});
            EXPECT_TRUE(run.logged(("Mode of update is detected as " + std::to_string(m.mode) + ".").c_str()))
                << run.log.toStdString();
            if (c.deploy && m.refusal) {
                EXPECT_EQ(run.result, MessageCode::kNoUpdateNeeded);
                EXPECT_EQ(run.out, m.refusal);
                EXPECT_FALSE(run.logged("Recover Successful"));
                EXPECT_EQ(run.logged("A legacy update is initiated on a VMWare system. Skipping the request"),
                          m.mode == 82);
                if (m.mode == 81) {
                    EXPECT_TRUE(run.logged(kNoAction));
                }
                continue;
            }
            if (m.taskQueue && (c.index == CommandIndex::kDeploy || c.index == CommandIndex::kDeployReboot)) {
                // The walk: the controller's own task pending or in
                // progress is waited for; finished ones leave nothing to do.
                const bool waits = m.mode == 83 || m.mode == 85;
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.out, waits ? kWalkWaits : "");
            } else if (c.index == CommandIndex::kDeploy || c.index == CommandIndex::kDeployReboot) {
                // Both deploys' engine path: the install executor, with the
                // staged request's directory gone.
                EXPECT_EQ(run.result, MessageCode::kStagingDirectoryValidationFailed);
                EXPECT_EQ(run.out, "Deploying using baseline\nStaging directory does not exists; deploy failed\n");
            } else if (c.word) {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out, unavailable(c.word));
            } else if (c.index == CommandIndex::kVerify) {
                // VERIFY runs in every mode; nothing here waits for it.
                EXPECT_EQ(run.result, CCommandExecutor::kNotAllowed);
                EXPECT_NE(run.out.find("Verify command is not allowed"), std::string::npos) << run.out;
            } else if (c.index == CommandIndex::kStage && m.taskQueue) {
                // The task queue does the work: STAGE only clears, and fails.
                EXPECT_EQ(run.result, 1);
                EXPECT_TRUE(QString::fromStdString(run.out).endsWith(
                    "Vmo queued updates mode is enabled, staging operation is not required\n"))
                    << run.out;
            } else if (c.index == CommandIndex::kStage) {
                // The engine path: the request's image cannot be mounted.
                EXPECT_EQ(run.result, MessageCode::kVirtualMediaMountingFailed);
                EXPECT_NE(run.out.find("ISO Mounting failed; Staging Failed\n"), std::string::npos) << run.out;
            } else if (m.mode == 83) {
                // The agent's own pending request was reset to Idle first.
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.out, "Clear staging: Staging directory /tmp/stagingdirectory does not exist\n");
            } else {
                EXPECT_EQ(run.result, 1);
                EXPECT_EQ(run.out,
                          "Current deploy status is Staged. Staging directory cannot be cleared in this state\n");
            }
            EXPECT_TRUE(run.logged(flagsLine(c.index, m.taskQueue, false).c_str())) << run.log.toStdString();
        }
    }
}

// In a pending queued update the agent's own request is reset when the
// agent made it, in any letter case, and kept when the management product did.
TEST_F(OnDemandTest, APendingQueuedUpdateResetsOnlyTheAgentsOwnRequest)
{
    const struct {
        const char* requestor;
        int mode;
        bool reset;
    } cases[] = {
        {"OS Administrator", 83, true},  {"os administrator", 83, true},  {"OS ADMINISTRATOR", 83, true},
        {"OS Administrator", 85, false}, {"OS Administrator", 84, false}, {"Sondrel", 83, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requestor) + " " + std::to_string(c.mode));
        setUpdateMode(c.mode, c.requestor);
        const CommandRun run = runCommand({"-isselfupdate"});
        EXPECT_EQ(run.result, 1);
        const Json::Value settings = agentPage("settings");
        EXPECT_EQ(settings["RequestStatus"].asString() == "Idle", c.reset) << settings.toStyledString();
        EXPECT_EQ(settings["UriBaseline"].asString() == "None", c.reset) << settings.toStyledString();
    }

    // The management product's own request: its page names the requestor.
    setUpdateMode(83, "ZQTeramis");
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None",
                                               "InstallState": {"State": "Pending", "MessageID": "",
                                                                "AdditionalMessageIDs": []}})"));
    const CommandRun run = runCommand({"-isselfupdate"});
    EXPECT_TRUE(run.logged("Mode of update is detected as 83.")) << run.log.toStdString();
    EXPECT_EQ(agentPage("")["OperationRequestor"].asString(), "ZQTeramis");
    EXPECT_NE(agentPage("settings")["RequestStatus"].asString(), "Idle");
}

TEST_F(OnDemandTest, DeployAndConfigureAskForTheEngineLogsAtExit)
{
    const struct {
        const char* label;
        QStringList arguments;
        int mode;
        bool marker;
        int result;
        bool gatherLogs;
    } cases[] = {
        {"deploy refused for the marker", {"-deploy"}, 83, true, 1, true},
        {"deploy with nothing to do", {"-deploy"}, 81, false, 27, true},
        {"deploy of a legacy request", {"-deploy"}, 82, false, 27, true},
        {"deploy that failed", {"-deploy"}, 83, false, 1, true},
        {"offline deploy", {"-deploy", "offlinehighsecurity"}, 83, true, 1, true},
        {"configure that failed", {"-configure", "options=BIOS"}, 83, false, 1, true},
        {"configure refused for the marker", {"-configure", "options=LOCALSTORAGE"}, 83, true, 1, true},
        {"stage", {"-stage"}, 83, false, 1, false},
        {"deploy reboot", {"-deployreboot"}, 83, false, 1, false},
        {"status", {"-status"}, 83, false, 0, false},
        {"a deploy that does not parse", {"-deploy", "now"}, 83, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setUpdateMode(c.mode);
        // The controller's task is gone for good: the walk gives up on it.
        sim->hideTask("1", Json::Value());
        QFile::remove(QString::fromLatin1(orvtest::kRecoveryMarker));
        if (c.marker)
            leaveRecoveryMarker();
        const CommandRun run = runCommand(c.arguments);
        EXPECT_EQ(run.result, c.result) << run.out;
        EXPECT_EQ(run.gatherLogs, c.gatherLogs);
    }
}

// A CONFIGURE that returns 0 asks for no engine logs at exit; one that
// fails keeps the request (offline mode, where the command runs).
TEST_F(OnDemandTest, ASucceededConfigureWithdrawsTheLogRequest)
{
    const Json::Value storageOnly = orvtest::parseJson(R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "STORAGE", "ProgramName": "/tmp/localStorageActuatorZIP",
                                             "Order": 1},
                        "TaskResults": {"TaskState": "Pending", "MessageID": ""}}}]})");
    const Json::Value none = orvtest::parseJson(R"({"TaskSettings": []})");
    const struct {
        const char* label;
        const Json::Value& tasks;
        int result;
        bool gatherLogs;
    } cases[] = {
        {"nothing of the requested type", storageOnly, 0, false},
        {"an empty task list", none, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setUpdateMode(83);
        sim->setProductPage("redfish", "tasksettings", c.tasks);
        sim->setAgentPage("redfish", "tasksettings", c.tasks);
        const CommandRun run = runCommand({"-configure", "options=BIOS"}, true);
        EXPECT_EQ(run.result, c.result) << run.out << run.log.toStdString();
        EXPECT_EQ(run.gatherLogs, c.gatherLogs);
    }
}

// In the offline mode the management product's task list is copied to the
// agent's task page, also when a deploy ends with nothing to do.
TEST_F(OnDemandTest, TheOfflineModeCopiesTheTaskList)
{
    const Json::Value tasks = orvtest::parseJson(R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "bios", "ProgramName": "p", "Order": 1},
                        "TaskResults": {"TaskState": "Pending"}}}]})");
    for (const int mode : {81, 82, 83}) {
        for (const bool zephran : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (zephran ? " offline" : ""));
            sim->setAgentPage("redfish", "tasksettings", dataFile("ORVTasksettings.json"));
            sim->setProductPage("redfish", "tasksettings", tasks);
            setUpdateMode(mode);
            sim->hideTask("1", Json::Value());
            const Json::Value before = agentPage("tasksettings");
            const CommandRun run = runCommand({"-deploy"}, zephran);
            // Offline, the walk refuses an online agent (14); online it gives
            // up on the controller's task that went missing (1).
            EXPECT_EQ(run.result, mode == 83 ? (zephran ? 14 : 1) : MessageCode::kNoUpdateNeeded);
            if (zephran) {
                EXPECT_EQ(agentPage("tasksettings")["TaskSettings"], tasks["TaskSettings"]);
            } else {
                EXPECT_EQ(agentPage("tasksettings"), before);
            }
        }
    }
}

// A page that cannot be read stops the driver with the interface's error,
// for start-up to report.
TEST_F(OnDemandTest, AnUnreadablePageLeavesTheDriverWithItsError)
{
    failRequests("GET", kSettings, serverError(), 1000);
    EXPECT_THROW(runCommand({"-status"}), std::runtime_error);
    // Commands without the initialisation do not read it.
    const CommandRun run = runCommand({"-version", "short"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "2.5.5.0\n");
}
