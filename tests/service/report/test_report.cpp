// The status report's settings block made in this process against the
// simulator: the advice of every row of its table, the failure advice, the
// current operation status, the schedule's forms on the test clock, the
// offline mode's task status, the engine registry that only a folder of ours
// may give, control characters made visible, and the file output.
#include "orv/processstate.h"
#include "otheruser.h"
#include "reporttest.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using orvtest::ReportTest;

// The label valueOf looks up in the printed report. Two of the tests compare the text beside it,
// one for the ordinary states and one for the failure states.
const char* const kAdvice = "User Action Needed";
// Expected in row 9 alone. The other rows whose advice is None spell the text out in the table.
const char* const kEngineAdvice = "None";
// Rows 7 and 12 expect this text, and they are also the two rows that set dqmRunning. There the
// warning takes the place of the advice an auto mode would otherwise get.
const char* const kDqmRunning =
    "An instance of DQM is found to be running. Stage/Deploy operation cannot be performed when DQM is running.";

// Each row writes its own main page and settings page, prints one report and compares a single
// line of it. The numbers in the labels skip 4 and 20, and 1 appears twice, so a label is not an
// index into the array.
TEST_F(ReportTest, TheAdviceFollowsItsTableRowByRow)
{
    // The spelling of some values is part of the test. "ondemand", "AUTODEPLOY", "autostage",
    // "waiting" and "AUTOVERIFY" must be recognised whatever their case, while the request status
    // is compared exactly: "Staged" on demand gives the deploy advice, "staged" in row 21 gives an
    // empty one.
    const struct {
        const char* label;
        const char* status;
        const char* mode;
        const char* requestor;
        const char* operationMode;
        const char* scheduleStatus;  // with a schedule at that status; null: none
        // Decides which single message the row's settings carry: the DQM warning when true, the
        // success otherwise.
        bool dqmRunning;
        const char* verify;
        // Handed to report() and weighed against operationMode. "Offline" with false is the
        // contradiction the first row reports; "Offline" with true is consistent, so the second
        // row falls through to the same advice as row 11.
        bool zephran;
        const char* advice;
    } rows[] = {
        {"1 offline in an online agent", "Staged", "OnDemand", "OS Administrator", "Offline", nullptr, false,
         "noVerify", false,
         "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
         "\"deployreboot\" commands are not allowed."},
        {"1 does not hold offline", "Staged", "OnDemand", "OS Administrator", "Offline", nullptr, false, "noVerify",
         true, "Execute \"deploy\" or \"deployreboot\" command to deploy the components"},
        {"2 idle, the appliance", "Idle", "OnDemand", "Sondrel", "Online", nullptr, false, "noVerify", false,
         "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is "
         "onDemand, execute any command to update the status"},
        {"3 idle, the administrator", "Idle", "OnDemand", "OS Administrator", "Online", nullptr, false, "noVerify",
         false,
         "To perform the firmware updates import the server to Teramis or use Sondrel. If imported into Teramis "
         "create a server profile with a firmware baseline and apply the profile to the server."},
        {"5 waiting, the management product", "Scheduled", "AutoStage", "ZQTeramis", "Online", "Waiting", false,
         "noVerify", false,
         "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
         "before schedule time."},
        {"6 waiting, another requestor", "Pending", "ondemand", "OS Administrator", "Online", "waiting", false,
         "noVerify", false,
         "Current mode is not supported for schedule, please make sure that mode is changed to "
         "AutoDeploy/AutoDeployReboot before schedule time."},
        {"7 waiting in an auto mode", "Pending", "AUTODEPLOY", "OS Administrator", "Online", "Waiting", true,
         "noVerify", false, kDqmRunning},
        {"8 not waiting, on demand", "Scheduled", "OnDemand", "OS Administrator", "Online", "Idle", false, "noVerify",
         false,
         "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the "
         "components"},
        {"9 not waiting, another mode", "Pending", "AutoDeployReboot", "OS Administrator", "Online", nullptr, false,
         "noVerify", false, kEngineAdvice},
        {"10 staging", "Staging", "OnDemand", "OS Administrator", "Online", nullptr, false, "noVerify", false,
         "Staging is in progress and will take several minutes to complete"},
        {"11 staged on demand", "Staged", "autostage", "OS Administrator", "Online", nullptr, false, "noVerify", false,
         "Execute \"deploy\" or \"deployreboot\" command to deploy the components"},
        {"12 staged, an auto deploy", "Staged", "AutoDeploy", "OS Administrator", "Online", nullptr, true, "noVerify",
         false, kDqmRunning},
        {"13 installing", "Installing", "AutoDeploy", "OS Administrator", "Online", nullptr, false, "noVerify", false,
         "Deploy is in progress, user needs to wait for the operation to complete"},
        {"14 pending reboot", "InstalledPendingReboot", "AutoDeploy", "OS Administrator", "Online", nullptr, false,
         "noVerify", false,
         "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components"},
        {"15 pending reboot, rebooting mode", "InstalledPendingReboot", "AutoDeployReboot", "OS Administrator",
         "Online", nullptr, false, "noVerify", false, "None"},
        {"16 activating, verified by itself", "Activating", "OnDemand", "OS Administrator", "Online", nullptr, false,
         "AUTOVERIFY", false, "Verification is automatic, user needs to wait until the state moves to Activated"},
        {"17 activating, verify by hand", "Activating", "OnDemand", "OS Administrator", "Online", nullptr, false,
         "noAutoVerify", false, "Execute verify command after the system gets rebooted"},
        {"18 activating, another mode", "Activating", "AutoStage", "OS Administrator", "Online", nullptr, false,
         "autoVerify", false, "None"},
        {"19 activated", "Activated", "OnDemand", "OS Administrator", "Online", nullptr, false, "noVerify", false,
         "None. Activation is complete and node is updated with the current baseline"},
        {"21 a state in another case", "staged", "OnDemand", "OS Administrator", "Online", nullptr, false, "noVerify",
         false, ""},
    };
    // Set once before the loop because no row varies the product page; the rows differ in the main
    // page, the settings and the flag given to report().
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                        orvtest::parseJson(R"({"ApplianceUri": "https://appliance", "InstallType": "FirmwareOnly"})"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        Json::Value main;
        main["Mode"] = r.mode;
        main["OperationRequestor"] = r.requestor;
        main["Verify"] = r.verify;
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = r.status;
        settings["OperationMode"] = r.operationMode;
        // The list is never empty here. A row without DQM still carries the success message, so
        // the advice must come from the message's identifier and not from the mere presence of a
        // message.
        settings["AdditionalMessageIDs"] =
            list({entry(r.dqmRunning ? "ORV.2.5.5.DqmRunningInstanceFound" : "ORV.2.5.5.Success", {})});
        // Rows without a schedule status pass no Schedule at all. Row 9 is the one that needs this
        // among the scheduled states: "Pending" without a schedule has to count as not waiting,
        // just as the status "Idle" does in row 8.
        if (r.scheduleStatus) {
            settings["Schedule"]["DateTime"] = "2026-12-21T12:30:00Z";
            settings["Schedule"]["ScheduleStatus"] = r.scheduleStatus;
        }
        setSettings(settings);
        EXPECT_EQ(valueOf(report(r.zephran), kAdvice), r.advice);
    }
}

// The failure states take the last message that is neither the success nor
// the failed dependencies, from the registry of its origin, with its
// arguments; without one the page's MessageID.
TEST_F(ReportTest, TheFailureAdviceTakesTheLastMessageThatSaysWhy)
{
    // The message ends in a space because the resolution is appended directly to it. With the
    // arguments b.zip and 7 the two parts become "Component b.zip failed with 7. " and "Check
    // b.zip.", so the resolution gets its placeholders filled as well.
    writeEngineRegistry(orvtest::parseJson(R"({
        "DqmComponentFailed": {"Message": "Component %1 failed with %2. ", "Resolution": "Check %1."}})"));
    // The order within each list matters. In the second case the search passes over
    // FailedDependencyComponent at the end, stops at DqmComponentFailed and never reaches
    // StageComponent. The third case shows that the origin "orv" in lower case still leads to the
    // program's own registry, and that a resolution of "None" is left off instead of printed.
    const struct {
        const char* label;
        const char* status;
        Json::Value messages;
        // Used when the list offers no candidate. This form has no origin in front and brings no
        // arguments, and just the resolution is shown: the expected text starts at "Free at least"
        // and leaves out the sentence about the directory and its bytes.
        const char* messageId;
        const char* advice;
    } cases[] = {
        {"an own message before the success", "InstallFailed",
         list({entry("ORV.2.5.5.InsufficientDiskSpaceDetail", {"/tmp/stagingdirectory", "4096"}),
               entry("ORV.2.5.5.Success", {})}),
         "",
         "The staging directory /tmp/stagingdirectory needs 4096 bytes of free disk space. Free at least that "
         "much disk space in the staging directory or set another staging directory."},
        {"the engine's message, then the failed dependencies", "StageFailed",
         list({entry("ZQORV.2.5.5.StageComponent", {"a.zip"}), entry("DQM.1.0.DqmComponentFailed", {"b.zip", "7"}),
               entry("ORV.2.5.5.FailedDependencyComponent", {"c.zip"})}),
         "", "Component b.zip failed with 7. Check b.zip."},
        {"a resolution of None: the message alone", "ActivateFailed",
         list({entry("orv.2.5.5.StageComponent", {"a.zip"})}), "", "The following components were staged: a.zip."},
        {"nothing chosen: the page's message", "ScheduleFailed", list({entry("ORV.2.5.5.Success", {}), entry("", {})}),
         "InsufficientDiskSpaceDetail",
         "Free at least that much disk space in the staging directory or set another staging directory."},
        {"a message no registry has", "InstallFailed", list({entry("ORV.2.5.5.NoSuchMessage", {"x"})}), "", ""},
        {"an argument that holds a placeholder", "InstallFailed",
         list({entry("ORV.2.5.5.InsufficientDiskSpaceDetail", {"/tmp/%2", "10"})}), "",
         "The staging directory /tmp/%2 needs 10 bytes of free disk space. Free at least that much disk space in "
         "the staging directory or set another staging directory."},
        {"more placeholders than arguments", "InstallFailed",
         list({entry("ORV.2.5.5.InsufficientDiskSpaceDetail", {"/stage"})}), "",
         "The staging directory /stage needs %2 bytes of free disk space. Free at least that much disk space in the "
         "staging directory or set another staging directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        settings["AdditionalMessageIDs"] = c.messages;
        settings["MessageID"] = c.messageId;
        setSettings(settings);
        // Two cases pin down how placeholders are filled. The argument "/tmp/%2" keeps its %2
        // although a second argument "10" exists, so inserted text is not scanned again. With
        // "/stage" as the sole argument the message's own %2 stays visible.
        EXPECT_EQ(valueOf(report(), kAdvice), c.advice);
    }
    // An identifier that no registry knows yields an empty advice, which alone would not tell why.
    // The log must name the code, and it is checked once after the loop because the log of all the
    // cases is still there.
    EXPECT_TRUE(logText().contains("does not contain NoSuchMessage code")) << logText().toStdString();
}

// While staging, installing or activating, the first message says what is
// going on, its arguments filled in one pass.
TEST_F(ReportTest, TheCurrentOperationStatusShowsTheFirstMessage)
{
    // ComponentDeploymentInProgress is filled from the end of its argument list: x, y, c.zip, 2, 5
    // gives %1 = c.zip, %2 = 2 and %3 = 5. With c.zip alone it becomes %1 and the other two
    // placeholders stay. DqmStep has an ordinary resolution, so its text is "Step 9. Wait." for
    // the argument 9.
    writeEngineRegistry(orvtest::parseJson(R"({
        "ComponentDeploymentInProgress": {"Message": "Deploying %1 (%2 of %3). ", "Resolution": "None"},
        "DqmStep": {"Message": "Step %1. ", "Resolution": "Wait."}})"));
    // Unlike the failure advice, which searches from the end, this line takes the first message.
    // The third case proves it: a DqmStep follows the staging directory's message and must not
    // show up. If the first one is the success or has an empty identifier, the line is left out.
    const struct {
        const char* label;
        const char* status;
        Json::Value messages;
        // Written to EnableVmoQueuedUpdates. When true the line disappears even though the state
        // and the message would otherwise give "Step 1. Wait.".
        bool queuedUpdates;
        const char* shown;  // null: no such line
    } cases[] = {
        {"the last three arguments of a deployment in progress", "Installing",
         list({entry("DQM.1.0.ComponentDeploymentInProgress", {"x", "y", "c.zip", "2", "5"})}), false,
         "Deploying c.zip (2 of 5)."},
        {"fewer than three", "Installing", list({entry("DQM.1.0.ComponentDeploymentInProgress", {"c.zip"})}), false,
         "Deploying c.zip (%2 of %3)."},
        {"an own message with its resolution", "Staging",
         list({entry("ORV.2.5.5.StagingDirectoryValidationFailedDetail", {"/x"}), entry("DQM.1.0.DqmStep", {"9"})}),
         false,
         "The staging directory /x does not exist. Set an existing staging directory with the set command, then "
         "retry the operation."},
        {"an argument with a placeholder stays text", "Activating", list({entry("DQM.1.0.DqmStep", {"%2 %1"})}), false,
         "Step %2 %1. Wait."},
        {"arguments that are no list", "Staging",
         list({orvtest::parseJson(R"({"MessageID": "DQM.1.0.DqmStep", "MessageArgs": "9"})")}), false,
         "Step %1. Wait."},
        {"an identifier without a dot", "Staging", list({entry("DqmStep", {"4"})}), false, "Step 4. Wait."},
        {"an unknown message: the line, empty", "Staging", list({entry("DQM.1.0.Unknown", {})}), false, ""},
        {"the success", "Installing", list({entry("ORV.2.5.5.Success", {})}), false, nullptr},
        {"an empty identifier", "Installing", list({entry("", {"1"})}), false, nullptr},
        {"another state", "Staged", list({entry("DQM.1.0.DqmStep", {"1"})}), false, nullptr},
        {"a state in another case", "installing", list({entry("DQM.1.0.DqmStep", {"1"})}), false, nullptr},
        {"the task queue's updates", "Installing", list({entry("DQM.1.0.DqmStep", {"1"})}), true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        settings["AdditionalMessageIDs"] = c.messages;
        settings["EnableVmoQueuedUpdates"] = c.queuedUpdates;
        setSettings(settings);
        EXPECT_EQ(valueOf(report(), "Current Operation Status"), c.shown ? c.shown : "<none>");
    }
}

// A schedule at 10:20 seen from the controller's time: remaining, passed
// and missed; an offset on one side is taken for the other; a time that
// does not parse counts as now. The controller's time is asked three
// times, 10 s apart on the test clock, before it counts as unknown.
TEST_F(ReportTest, TheScheduleSaysHowFarAwayItIs)
{
    // The tail shared by the cases inside the window. Each one puts its status and minute count in
    // front, so "waiting (15" plus this text is the full line, closing bracket included. The
    // status is echoed in the page's own spelling.
    const std::string passed = " minutes have passed since the scheduled time, schedule will be executed in next "
                               "polling interval)";
    // The cases sit on the edges of the window. At 10:35 exactly 15 minutes have passed and the
    // schedule still counts as due; at 10:36 it is missed. At 10:19:30 the 30 seconds left make
    // zero whole minutes, which already gets the wording for a time that has passed. With +09:00
    // on one side alone the clock times are compared directly, so 10:20 against 10:05 leaves 15
    // minutes.
    const struct {
        const char* label;
        const char* scheduled;
        const char* status;
        Json::Value now;  // the controller's DateTime resource; null: 404
        std::string shown;
        // Whether the controller's time could be read. It decides both whether the line with the
        // current time appears and how many waits the report may make.
        bool withNow;
    } cases[] = {
        {"15 minutes ahead", "2026-12-21T10:20:00Z", "Waiting", "2026-12-21T10:05:00Z",
         "Waiting (15 minutes remaining until deployment)", true},
        {"half a minute ahead", "2026-12-21T10:20:00Z", "Waiting", "2026-12-21T10:19:30Z", "Waiting (0" + passed, true},
        {"15 minutes past", "2026-12-21T10:20:00Z", "waiting", "2026-12-21T10:35:00Z", "waiting (15" + passed, true},
        {"16 minutes past", "2026-12-21T10:20:00Z", "Waiting", "2026-12-21T10:36:00Z",
         "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)", true},
        {"an offset on the schedule alone", "2026-12-21T10:20:00+09:00", "Waiting", "2026-12-21T10:05:00",
         "Waiting (15 minutes remaining until deployment)", true},
        {"an offset on the controller alone", "2026-12-21T10:20:00", "Waiting", "2026-12-21T10:05:00+09:00",
         "Waiting (15 minutes remaining until deployment)", true},
        {"no ISO 8601 time", "tomorrow at ten", "Waiting", "2026-12-21T10:05:00Z", "Waiting (0" + passed, true},
        {"another status", "2026-12-21T10:20:00Z", "Complete", "2026-12-21T10:05:00Z", "Complete", true},
        {"no controller time", "2026-12-21T10:20:00Z", "Waiting", Json::Value(), "Waiting (0" + passed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value facts;
        if (c.now.isNull())
            facts["datetime"] = Json::Value();
        else
            facts["datetime"]["DateTime"] = c.now;
        sim->setManagerFacts(facts);
        Json::Value settings;
        settings["RequestStatus"] = "Scheduled";
        settings["Schedule"]["DateTime"] = c.scheduled;
        settings["Schedule"]["ScheduleStatus"] = c.status;
        setSettings(settings);
        // Taken before the report so that the waits of earlier cases do not count towards this
        // one.
        const size_t waitsBefore = waits().size();
        const std::string out = report();
        EXPECT_EQ(valueOf(out, "Scheduled Status"), c.shown);
        // The scheduled time is printed as the page gives it, without conversion or check. An
        // offset stays in the text, and even "tomorrow at ten" gets the note about the window
        // appended.
        EXPECT_EQ(valueOf(out, "Scheduled Time in UTC"),
                  std::string(c.scheduled) + "(+15 minutes window to execute the schedule)");
        EXPECT_EQ(valueOf(out, "Current Vmo Time in UTC"), c.withNow ? c.now.asString() : "<none>");
        // Three attempts have two pauses between them, hence 2 and not 3: there is no wait after
        // the last failure. A time that is answered at once costs no wait.
        EXPECT_EQ(waits().size() - waitsBefore, c.withNow ? 0U : 2U);
    }
    // An empty DateTime is no schedule: none of its lines, no time asked.
    setSettings(orvtest::parseJson(R"({"Schedule": {"DateTime": "", "ScheduleStatus": "Waiting"}})"));
    // The result is dropped on purpose. The call clears the requests recorded during the loop, so
    // that the check at the end sees those of the next report alone.
    sent();
    const std::string out = report();
    for (const char* label : {"Scheduled Status", "Scheduled Time in UTC", "Current Vmo Time in UTC"})
        EXPECT_EQ(valueOf(out, label), "<none>") << label;
    // Leaving out the lines is not enough: without a schedule the controller must not be asked for
    // its time either, since an unanswered request would hold up the report with the retries.
    EXPECT_TRUE(of(sent(), "GET", kDateTime).empty());
}

// Offline the task status names the BIOS and storage tasks of the agent's
// task page; online it names neither.
TEST_F(ReportTest, TheOfflineTaskStatusNamesTheConfigurationTasks)
{
    // Builds one entry of the task page. A null state leaves out TaskResults altogether, whereas
    // an empty state writes a TaskState without text. Both have to end up as N/A, so the cases
    // need to be able to say either.
    const auto task = [](const char* type, const char* state) {
        Json::Value t;
        t["Properties"]["BaselineSettings"]["Type"] = type;
        if (state)
            t["Properties"]["TaskResults"]["TaskState"] = state;
        return t;
    };
    // The order of the output is fixed, Bios before LocalStorage, even when the storage task comes
    // first in the list. For two tasks of one type the later one wins even if it has no state:
    // "Failed" followed by an empty state gives N/A, not "Failed".
    const struct {
        const char* label;
        Json::Value tasks;
        // Stands for the offline mode. The online case uses the same activated BIOS task as the
        // first one, so the flag alone turns "Bios:Activated" into "Bios:N/A".
        bool zephran;
        const char* shown;
    } cases[] = {
        {"one BIOS task", list({task("BIOS", "Activated")}), true, "Bios:Activated; LocalStorage:N/A; Deploy:Staged"},
        {"both, in any case", list({task("storage", "Pending"), task("bios", "Failed")}), true,
         "Bios:Failed; LocalStorage:Pending; Deploy:Staged"},
        {"the later task of a type", list({task("BIOS", "Failed"), task("Bios", "")}), true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Staged"},
        {"a task without results", list({task("STORAGE", nullptr)}), true, "Bios:N/A; LocalStorage:N/A; Deploy:Staged"},
        {"another type and a task without settings",
         list({task("NIC", "Pending"), orvtest::parseJson(R"({"Properties": {}})")}), true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Staged"},
        {"online", list({task("BIOS", "Activated")}), false, "Bios:N/A; LocalStorage:N/A; Deploy:Staged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value page;
        page["TaskSettings"] = c.tasks;
        sim->setAgentPage("redfish", "tasksettings", page);
        // The same in every case: this request status is where "Deploy:Staged" in the expected
        // texts comes from, independent of the tasks.
        setSettings(orvtest::parseJson(R"({"RequestStatus": "Staged"})"));
        EXPECT_EQ(valueOf(report(c.zephran), "Task Status"), c.shown);
    }
}

// The engine's registry lies in the staging directory, a page value in a
// folder others can write: it is read only as a regular file of a folder
// of ours, no larger than the bound; anything else gives no text, and why
// is logged.
TEST_F(ReportTest, TheEngineRegistryIsReadOnlyFromAFolderOfOurs)
{
    const QString registry = QString::fromLatin1(kStaging) + QStringLiteral("/DQMRegistryEN.json");
    // Together with the argument 3 sent below this gives "Step 3. Wait.". Cases that are refused
    // for the kind, size or place of the file use this same content, so a wrong content cannot be
    // the reason for the refusal.
    const QByteArray good = R"({"Messages": {"DqmStep": {"Message": "Step %1. ", "Resolution": "Wait."}}})";
    // Each case plants something at the registry's path and names the log text that must explain
    // the refusal. The oversized file is the good one followed by as many spaces as the bound
    // allows bytes. Trailing spaces leave the JSON valid, so nothing but the size can rule it out.
    // For the pipe, a plain blocking open would wait for a writer that never comes and hang the
    // test.
    const struct {
        const char* label;
        std::function<void()> plant;
        const char* logged;  // null: read
    } cases[] = {
        {"a regular file", [&] { orvtest::writeTextFile(registry, good); }, nullptr},
        {"a pipe", [&] { ::mkfifo(QFile::encodeName(registry).constData(), 0666); }, "it is not a regular file"},
        {"a link",
         [&] {
             // The target is a good registry, so following the link would show "Step 3. Wait." and
             // fail the case.
             orvtest::writeTextFile(QStringLiteral("/opt/orv/tmp/elsewhere.json"), good);
             QFile::link(QStringLiteral("/opt/orv/tmp/elsewhere.json"), registry);
         },
         "it is a link"},
        {"above the bound",
         [&] { orvtest::writeTextFile(registry, good + QByteArray(int(CReport::kMaxEngineRegistryBytes), ' ')); },
         "more than the 4194304 that are read"},
        {"not JSON", [&] { orvtest::writeTextFile(registry, "Messages: none"); },
         "Could not convert JSON content from /tmp/stagingdirectory/DQMRegistryEN.json to HIntent"},
        {"no Messages", [&] { orvtest::writeTextFile(registry, R"({"Entries": {}})"); },
         "does not contain 'Messages' section"},
        {"an entry without its resolution",
         [&] { orvtest::writeTextFile(registry, R"({"Messages": {"DqmStep": {"Message": "Step %1. "}}})"); },
         "The entry DqmStep of /tmp/stagingdirectory/DQMRegistryEN.json has no Resolution"},
        {"a folder another user may write",
         [&] {
             // The file itself is good and is written before the folder changes hands. Giving a
             // folder to another user needs root; without it the owner stays the same and the
             // expected log text does not appear.
             orvtest::writeTextFile(registry, good);
             ::chmod(kStaging, 0777);
             ::chown(kStaging, orvtest::kOtherUid, orvtest::kOtherUid);
         },
         "belongs to user 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases leave pipes, links and files behind at the same path. The folder is removed
        // and set up anew each time, so that a case starts from an empty one of ours and not from
        // what the case before it planted.
        QDir(QString::fromLatin1(kStaging)).removeRecursively();
        ASSERT_TRUE(CGlobal::checkStagingDirectory(QString::fromLatin1(kStaging), true));
        c.plant();
        setSettings(orvtest::parseJson(R"({"RequestStatus": "Staging",
            "AdditionalMessageIDs": [{"MessageID": "DQM.1.0.DqmStep", "MessageArgs": ["3"]}]})"));
        // The log keeps growing over the cases. Remembering its length lets the check look at what
        // this report added, so a line from an earlier case cannot satisfy it.
        const int from = int(logText().size());
        const std::string shown = valueOf(report(), "Current Operation Status");
        const QByteArray log = logText().mid(from);
        if (!c.logged) {
            EXPECT_EQ(shown, "Step 3. Wait.");
        } else if (std::string(c.label) == "an entry without its resolution") {
            // The one defect that does not cost the whole text: the entry's message is still
            // shown, without a resolution, and the gap is logged. The space that ends the message
            // is gone from the value read back.
            EXPECT_EQ(shown, "Step 3.");
            EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        } else {
            // The label is still printed, with nothing beside it. A refused registry thus looks
            // like an unknown message in the report, and the log is what tells them apart.
            EXPECT_EQ(shown, "");
            EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        }
    }
}

// A value from the controller is printed with its control characters
// visible, whole however long, and outside ASCII as it is; the labels and
// the report's own texts stay as they are.
TEST_F(ReportTest, ValuesShowTheirControlCharacters)
{
    // Long enough to show a cut or a wrapped line, as the value is later compared whole.
    const std::string longValue(10000, 'v');
    Json::Value settings;
    settings["RequestStatus"] = "Idle";
    // Mixes the two kinds of escapes expected below: newline and tab have short names, while the
    // escape character and 0x7f are written as hexadecimal codes.
    settings["UriBaselineVersion"] = "2026\x1b[2J\n\tx\x7f";
    setSettings(settings);
    setMain(orvtest::parseJson(R"({"OperationRequestor": "ZQTeramis"})"));
    Json::Value product;
    product["ApplianceUri"] = longValue;
    // The bytes c3 a4 and e2 82 ac are printable characters in UTF-8 and must survive. The bytes
    // c2 9b are the control character U+009B, which has to become visible although it lies outside
    // ASCII. The literal is split before "1m" because a hexadecimal escape takes every hex digit
    // that follows and would swallow the 1.
    product["InstallType"] = "Firmware \xc3\xa4\xe2\x82\xac\r/\xc2\x9b"
                             "1m";
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    const std::string out = report();
    EXPECT_EQ(valueOf(out, "Baseline Version"), "2026\\x1b[2J\\n\\tx\\x7f");
    EXPECT_EQ(valueOf(out, "Deploy Type"), "Firmware \xc3\xa4\xe2\x82\xac\\r/\\u009b1m");
    EXPECT_EQ(valueOf(out, "Update Manager URL"), longValue);
    // The requestor's value from the page is not printed here: "ZQTeramis" selects a name that the
    // report itself holds.
    EXPECT_EQ(valueOf(out, "System Update Manager"), "ZYN Teramis");
    // These searches cover the whole output and not just the three values, so a raw control
    // character in another line fails as well. The newline cannot be searched for this way because
    // it also ends the report's own lines.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(out.find('\t'), std::string::npos);
}

// A member of another type ends the report before its first line with the
// interface's error; a missing object leaves its lines at their presets.
TEST_F(ReportTest, AMistypedMemberEndsTheReportBeforeItsFirstLine)
{
    // An empty page name sends the change to the main page, any other to the settings page. A null
    // error means that the exact text is left open and that some error must be given.
    const struct {
        const char* label;
        const char* page;
        const char* changes;
        const char* error;
    } cases[] = {
        {"polling interval as text", "", R"({"PollingIntervalInMinutes": "15"})",
         "Type mismatch when reading field PollingIntervalInMinutes from Vmo"},
        {"request status as a number", "settings", R"({"RequestStatus": 7})", nullptr},
        {"schedule as a list", "settings", R"({"Schedule": ["2026-12-21T10:20:00Z"]})",
         "Type mismatch when reading field Schedule from Vmo"},
        {"messages as an object", "settings", R"({"AdditionalMessageIDs": {"MessageID": "x"}})",
         "Type mismatch when reading field AdditionalMessageIDs from Vmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the pages back before each change, so that a case has its own mistyped member and
        // not also the one of the case before.
        fillAgentPages("redfish", true);
        if (*c.page)
            setSettings(orvtest::parseJson(c.changes));
        else
            setMain(orvtest::parseJson(c.changes));
        useTree(true);
        std::string printed;
        const std::string error = reportError(printed);
        // A page that its own checks refuse does not load: the adapter's
        // access error then says so.
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error, "");
        // Nothing may be printed before the error. A report that read its members while printing
        // would already have put out some lines by the time it reached the bad one.
        EXPECT_EQ(printed, "");
    }
    // Without the objects: "No", an empty list of optional components, no
    // schedule.
    Json::Value page = dataFile("ORVSettings_Vor10.json");
    // The members have to be gone from the page, not merely set to another value, so they are
    // removed from a full copy and the whole page is handed to the simulator.
    for (const char* member : {"InstallationOptions", "OptionalComponents", "Schedule", "AdditionalMessageIDs"})
        page.removeMember(member);
    sim->setAgentPage("redfish", "settings", page);
    setMain(dataFile("ORV.json"));
    const std::string out = report();
    EXPECT_EQ(valueOf(out, "Force Deploy"), "No");
    // The label is printed with an empty value, unlike the schedule's lines, which are left out
    // entirely.
    EXPECT_EQ(valueOf(out, "Optional Components"), "");
    EXPECT_EQ(valueOf(out, "Scheduled Time in UTC"), "<none>");
}

// The deploy executor's form: the same lines into a file, which is emptied
// first; a file that cannot be opened is logged and gets nothing.
TEST_F(ReportTest, TheFileGetsTheSameLines)
{
    setSettings(
        orvtest::parseJson(R"({"RequestStatus": "Staged", "OptionalComponents": {"SNMP": true, "WBEM": true}})"));
    // Taken from the console form first, as the reference the file is compared with below.
    const std::string console = report();
    // The members of OptionalComponents that are set to true are listed by name, joined with
    // commas and no space.
    EXPECT_EQ(valueOf(console, "Optional Components"), "SNMP,WBEM");
    const QString path = QStringLiteral("/opt/orv/tmp/logs/orv_deploy_results.txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // Far more filler than the report has text. If the file were merely overwritten from its
    // start, the remaining x characters would follow the report and the comparison would fail.
    ASSERT_TRUE(orvtest::writeTextFile(path, QByteArray(100000, 'x')));
    {
        orvtest::StdoutCapture out;
        // The report object is a temporary and is destroyed at the end of this statement, before
        // the file is read back. The capture around it shows that the file form prints nothing to
        // the console.
        CReport(kox.get(), adapter.get(), path, true).generate(false);
        EXPECT_EQ(out.take(), "");
    }
    EXPECT_EQ(orvtest::readTextFile(path).toStdString(), console);

    // Two ways for the opening to fail: a folder that does not exist, and a path that is a link.
    // After either one the report must stay silent on the console and must not fall back to
    // printing there.
    for (const QString& refused :
         {QStringLiteral("/opt/orv/tmp/no/such/folder/r.txt"), QStringLiteral("/opt/orv/tmp/link.txt")}) {
        SCOPED_TRACE(refused.toStdString());
        // Runs in both rounds although the second path alone needs it. The second call finds the
        // name taken and changes nothing, which is why its result is not checked.
        QFile::link(QStringLiteral("/opt/orv/tmp/target.txt"), QStringLiteral("/opt/orv/tmp/link.txt"));
        const int from = int(logText().size());
        orvtest::StdoutCapture out;
        CReport(kox.get(), adapter.get(), refused, true).generate(false);
        EXPECT_EQ(out.take(), "");
        EXPECT_TRUE(logText().mid(from).contains(("Failed to open " + refused + " for writing").toUtf8()));
        // The link points to a file that does not exist. Opening it for writing through the link
        // would create that file, so its absence shows that the link was not followed.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/orv/tmp/target.txt")));
    }
}

}  // namespace
