// SET, HELP, VERSION and IMPORTCONFIG of the shipped program against the
// simulator: one table per command of the command line, the pages before,
// the exact console output, the exit status and the pages after; the
// requests each makes besides the driver's own; what a failed write leaves;
// the staging directory's move; the secrets of a baseline URI.
#include "ondemandtest.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "programrun.h"
#include "qtprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using orvtest::ProgramRun;
using orvtest::runOrv;

// Where a successful SET leaves its backup. The tests remove it before a run, so that finding it
// afterwards shows that this run wrote it.
const char* const kBackup = "/opt/orv/vital/backup_cfg.dat";
// These two texts must match the program's audit lines word for word. TheModeTable counts them in
// the logs, so a changed wording there would show up as a count of 0 where 1 is expected.
const char* const kToAutomatic = "ORV's mode of operation is changing from OnDemand to Automatic";
const char* const kToOnDemand = "ORV's mode of operation is changing from Automatic to OnDemand";

// The tests with a table take the same path for each row: startFrom or setState prepares the
// controller, runOrv runs the program once, and the console text, the exit status and the pages
// are then compared. Rows share one simulator and one installation, so whatever a row changes must
// be reset before the next.
class SettingsProgramTest : public orvtest::ProgramTest
{
protected:
    // Stores the credentials through the program itself, so that the runs of the tests can log in
    // without naming a user. A failed ASSERT here keeps gtest from running the test body.
    void SetUp() override
    {
        ProgramTest::SetUp();
        // A skip in the base's SetUp only returns from that function, so it has to be asked for
        // here. Without this the program would be run in an environment the base has already
        // turned down.
        if (IsSkipped())
            return;
        // The controller takes only the stored pair from now on.
        const ProgramRun stored =
            runOrv({"-set vmousername=operator vmopassword=" + QString::fromLatin1(orvtest::kPassword)});
        ASSERT_EQ(stored.status, 0) << stored.out.toStdString();
        // Even a SET that holds nothing but the credentials writes a backup, so the one from the
        // run above must go before a test looks for its own.
        QFile::remove(QString::fromLatin1(kBackup));
    }
    // The pages of a fresh install with these changes, and the queue; the
    // journal starts empty.
    void startFrom(const char* settings, const char* main, const Json::Value& queue = Json::Value(Json::arrayValue))
    {
        // The order matters: the fresh pages go in first, and the two changes are then laid on
        // them. Filling the pages last would wipe out what the row asked for.
        fillAgentPages("redfish", true);
        setSettings(orvtest::parseJson(settings));
        setMain(orvtest::parseJson(main));
        sim->setTaskQueue(queue);
        QFile::remove(QString::fromLatin1(kBackup));
        // Taking the journal empties it. Called last, this drops the requests of earlier runs, so
        // that pageWrites() later reports the next run alone.
        sent();
    }
    // The writes of agent pages since the last look, as "METHOD page" (and
    // the members of a PATCH), the driver's own left out.
    std::vector<std::string> pageWrites()
    {
        // The journal is consumed by sent(), so a second call returns only what was written after
        // the first. The list keeps the order of the requests, and the tests compare that order as
        // well.
        std::vector<std::string> out;
        for (const Json::Value& e : sent()) {
            const std::string method = e["method"].asString();
            const std::string uri = normalized(e["uri"].asString());
            // Reads change nothing, and writes outside the agent's pages, such as those of a login
            // session, are not the command's own work. Both are left out.
            if (method == "GET" || uri.find("/zqorv") == std::string::npos)
                continue;
            // Cuts everything before the agent's folder: a PUT whose address ends in
            // /systems/1/zqorv/settings becomes "PUT /zqorv/settings".
            std::string what = method + " " + uri.substr(uri.find("/zqorv"));
            if (method == "PATCH") {
                // Only a PATCH names its members, since a PUT carries the whole page. JsonCpp
                // returns the names sorted, so a PATCH of several members reads the same whatever
                // order the program sent them in.
                const Json::Value body = bodyOf(e);
                for (const std::string& name : body.getMemberNames())
                    what += " " + name;
            }
            // The driver's reload stamps the time of every command.
            if (what != "PATCH /zqorv LastOperationTime")
                out.push_back(what);
        }
        return out;
    }
    // A member by its path ("RebootOptions/Action") of a page ("" main).
    std::string member(const std::string& page, const std::string& path)
    {
        // Works on a copy of the page, which matters because JsonCpp's operator[] adds a null
        // member when the name is missing. Such a member therefore reads as "null" and fails the
        // comparison with a clear text, and the controller's page stays as it was.
        Json::Value v = agentPage(page);
        size_t from = 0;
        // Takes one name per turn. For "RebootOptions/Action" the first slash is at 13, so the
        // first turn steps into "RebootOptions" and sets from to 14; the second finds no slash,
        // takes "Action" to the end and leaves the loop. A path without a slash ends after one
        // turn.
        while (true) {
            const size_t slash = path.find('/', from);
            v = v[path.substr(from, slash == std::string::npos ? std::string::npos : slash - from)];
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        // A string comes back without quotes. Other values are written as JSON, where
        // toStyledString() ends with a line feed that is cut off: 600 gives "600\n" and then
        // "600", and a boolean gives "true" or "false".
        return v.isString() ? v.asString() : v.toStyledString().substr(0, v.toStyledString().size() - 1);
    }
};

// One member to check after a run. The value is compared with the text that member() returns, so a
// string stands here without its quotes.
struct Expected {
    const char* page;  // "settings" or "" (main)
    const char* path;
    const char* value;  // as a string, a JSON value for others ("true", "600")
};

}  // namespace

// Each gate and each handler's report, as the console shows them; a key
// refused beside one written gives 0.
TEST_F(SettingsProgramTest, SetReportsEachKeyAndGate)
{
    // The notice for the reboot options, already ending its own line. The rows add one more "\n"
    // for the empty line that closes a report with at least one key written; a report of nothing
    // but a refusal has no such line.
    const std::string activation = "RebootOptions settings will take effect during the next activation operation\n";
    // "{}" for a page keeps the values of the fresh install. The output is compared in full, so a
    // changed space or line feed fails the row. A refusal alone gives status 1, but a refusal
    // beside a written key gives 0, as in the row that sets force and savelogs while staging.
    const struct {
        const char* label;
        QStringList arguments;
        const char* settings;
        const char* main;
        bool queued;  // the controller's task queue holds an entry
        std::string out;
        int status;
        // May be empty: the row then checks only the console text, the exit status and the backup.
        std::vector<Expected> after;
    } cases[] = {
        {"the polling interval",
         {"-set", "pollingintervalinminutes=60"},
         "{}",
         "{}",
         false,
         "Set PollingIntervalInMinutes : 60\n\n",
         0,
         {{"", "PollingIntervalInMinutes", "60"}}},
        {"force options add up",
         {"-set", "force=REWRITE,downgrade"},
         "{}",
         "{}",
         false,
         "Set ForceOptions: REWRITE,downgrade\nForce options will take effect during next stage/deploy operation\n\n",
         0,
         {{"settings", "InstallationOptions/Rewrite", "true"},
          {"settings", "InstallationOptions/Downgrade", "true"},
          {"settings", "InstallationOptions/FirmwareOnly", "false"}}},
        {"optional components while staged",
         {"-set", "optionalcomponents=SNMP"},
         R"({"RequestStatus": "Staged"})",
         "{}",
         false,
         "Set OptionalComponents: SNMP\nCurrent deploy status is staged. For OptionalComponents to take effect "
         "reissue the stage command\n\n",
         0,
         {{"settings", "OptionalComponents/SNMP", "true"}}},
        {"an action in its normal form",
         {"-set", "action=always"},
         "{}",
         "{}",
         false,
         "Set RebootAction: Always\n" + activation + "\n",
         0,
         {{"settings", "RebootOptions/Action", "Always"}}},
        {"the reboot delay",
         {"-set", "rebootdelay=600"},
         "{}",
         "{}",
         false,
         "Set RebootDelay: 600\n" + activation + "\n",
         0,
         {{"settings", "RebootOptions/DelaySeconds", "600"}}},
        {"reboot allowed",
         {"-set", "rebootallowed=yes"},
         "{}",
         "{}",
         false,
         "Successfully set reboot allowed flag to : true\n\n",
         0,
         {{"settings", "RebootAllowed", "true"}}},
        {"the queue flag and reboot allowed, each on its line",
         {"-set", "enablevmoqueuedupdates=false", "rebootallowed=false"},
         "{}",
         "{}",
         false,
         "Successfully set Enable Vmo queued update to : false\nSuccessfully set reboot allowed flag to : false\n\n",
         0,
         {{"settings", "EnableVmoQueuedUpdates", "false"}, {"settings", "RebootAllowed", "false"}}},
        {"the stage retry count reports with the agent's text",
         {"-set", "stageretrycount=10", "savelogs=true"},
         "{}",
         "{}",
         false,
         "Set SaveLogs: True\n\nSet StageRetryCount: 10\n\n",
         0,
         {{"settings", "StageRetryCount", "10"}, {"settings", "SaveLogs", "true"}}},
        {"the queue flag clears the baseline",
         {"-set", "enablevmoqueuedupdates=true"},
         R"({"UriBaseline": "http://host/b.iso"})",
         "{}",
         false,
         "Successfully set Enable Vmo queued update to : true\nSet Baseline URI: None\n\n",
         0,
         {{"settings", "EnableVmoQueuedUpdates", "true"},
          {"settings", "UriBaseline", "None"},
          {"settings", "RequestStatus", "Idle"}}},
        {"the queue flag while installing",
         {"-set", "enablevmoqueuedupdates=true"},
         R"({"RequestStatus": "Installing"})",
         "{}",
         false,
         "Setting enable Vmo queued update flag is not allowed in state Installing\n",
         1,
         {{"settings", "EnableVmoQueuedUpdates", "false"}}},
        {"the queue flag under the management product",
         {"-set", "enablevmoqueuedupdates=false"},
         "{}",
         R"({"OperationRequestor": "ZQTeramis"})",
         false,
         "Setting enable Vmo queued update flag is not allowed when system is under ZQTeramis control. Contact your "
         "Teramis administrator to change the flag\n",
         1,
         {}},
        {"the queue flag of the appliance's request",
         {"-set", "enablevmoqueuedupdates=false"},
         R"({"RequestStatus": "Pending"})",
         R"({"OperationRequestor": "Sondrel"})",
         false,
         "Setting enable Vmo queued update flag is not allowed in state Pending\n",
         1,
         {}},
        {"a baseline while the queue holds a task",
         {"-set", "baselineuri=http://host/b.iso"},
         "{}",
         "{}",
         true,
         "Set baselineuri can be set only when Vmo task queue is empty\n",
         1,
         {{"settings", "UriBaseline", "None"}}},
        {"a baseline under the management product",
         {"-set", "baselineuri=http://host/b.iso"},
         "{}",
         R"({"OperationRequestor": "ZQTeramis"})",
         false,
         "Failed to set Baseline URI: Server is under Teramis control, Baseline URI cannot be changed. Contact your "
         "Teramis administrator to change baseline\n",
         1,
         {}},
        {"a baseline while staging",
         {"-set", "baselineuri=None"},
         R"({"RequestStatus": "Staging"})",
         "{}",
         false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n",
         1,
         {}},
        {"force options while staging, save logs beside",
         {"-set", "force=ALL", "savelogs=true"},
         R"({"RequestStatus": "Staging"})",
         "{}",
         false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\nSet SaveLogs: True\n\n",
         0,
         {{"settings", "SaveLogs", "true"}, {"settings", "InstallationOptions/Rewrite", "false"}}},
        {"the staging directory while staging",
         {"-set", "stagingdirectory=/tmp/elsewhere"},
         R"({"RequestStatus": "Staging"})",
         "{}",
         false,
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be changed in "
         "this state.\n",
         1,
         {{"", "StagingDirectory", "/tmp/stagingdirectory"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both branches give an array, so a row without a queued task starts from an empty queue
        // and not from a null one. Setting it for each row also clears the task that an earlier
        // row left behind.
        startFrom(c.settings, c.main, c.queued ? entries({"Pending"}) : Json::Value(Json::arrayValue));
        const ProgramRun run = runOrv(c.arguments);
        // Compared as std::string because gtest prints these readably and shows a line by line
        // difference for texts of several lines.
        EXPECT_EQ(run.out.toStdString(), c.out);
        EXPECT_EQ(run.status, c.status);
        // The checks in this loop are EXPECTs, so that one failing row does not hide the results
        // of those after it.
        for (const Expected& e : c.after)
            EXPECT_EQ(member(e.page, e.path), e.value) << e.path;
        // The backup follows a run that changed what it asked without error.
        EXPECT_EQ(QFileInfo::exists(QString::fromLatin1(kBackup)), c.status == 0);
    }
}

// The mode's transitions by the request's state, the audit of a change to
// and from an automatic mode and the ServiceState it leaves.
TEST_F(SettingsProgramTest, TheModeTable)
{
    // Whether a change is admitted depends on both modes and on the request's state. Staged lets
    // AutoStage go to OnDemand but not AutoDeploy, and InstalledPendingReboot lets AutoDeploy go
    // but not AutoDeployReboot. Among the admitted rows, leaving OnDemand gives "Running" and the
    // others give "Disabled". Refused rows hold a null service state, which must not be read.
    const struct {
        const char* from;
        const char* to;
        const char* status;
        // The last two rows differ in this flag alone: the same change in Installing is refused
        // without it and admitted with it.
        bool selfUpdate;
        bool admitted;
        const char* serviceState;  // after an admitted change
    } cases[] = {
        {"OnDemand", "AutoDeploy", "Staging", false, true, "Running"},
        {"AutoStage", "AutoDeploy", "Staging", false, true, "Disabled"},
        {"AutoStage", "OnDemand", "Staging", false, false, nullptr},
        {"AutoStage", "OnDemand", "Staged", false, true, "Disabled"},
        {"AutoDeploy", "OnDemand", "Staging", false, false, nullptr},
        {"AutoDeploy", "OnDemand", "Staged", false, false, nullptr},
        {"AutoDeploy", "OnDemand", "InstalledPendingReboot", false, true, "Disabled"},
        {"AutoDeployReboot", "OnDemand", "InstalledPendingReboot", false, false, nullptr},
        {"AutoDeployReboot", "AutoStage", "ScheduleFailed", false, true, "Disabled"},
        {"AutoDeploy", "AutoStage", "Idle", false, true, "Disabled"},
        {"AutoDeploy", "AutoStage", "Installing", false, false, nullptr},
        {"AutoDeploy", "AutoStage", "Installing", true, true, "Disabled"},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.from) + " to " + c.to + " in " + c.status + (c.selfUpdate ? " during a self-update" : "");
        SCOPED_TRACE(label);
        Json::Value main;
        main["Mode"] = c.from;
        main["IsSelfUpdate"] = c.selfUpdate;
        // Starts from a value that no row expects, so that "Running" or "Disabled" afterwards can
        // only come from the run.
        main["ServiceState"] = "Stopped";
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        // The temporary strings behind both c_str() calls live until the end of this statement,
        // which is long enough because startFrom parses them before it returns. Pointers kept for
        // later use would dangle.
        startFrom(settings.toStyledString().c_str(), main.toStyledString().c_str());
        // The logs gather the lines of all rows so far, so the counts are taken before the run and
        // only their growth is checked below.
        const int toAutomatic = orvtest::everyLog().count(kToAutomatic);
        const int toOnDemand = orvtest::everyLog().count(kToOnDemand);
        const ProgramRun run = runOrv({"-set", QStringLiteral("mode=") + c.to});
        if (c.admitted) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.toStdString(), std::string("Set Mode: ") + c.to + "\n\n");
            EXPECT_EQ(member("", "Mode"), c.to);
            EXPECT_EQ(member("", "ServiceState"), c.serviceState);
            // A zqorv PUT and the ServiceState, nothing on Settings.
            EXPECT_EQ(pageWrites(), (std::vector<std::string>{"PUT /zqorv", "PATCH /zqorv ServiceState"}));
        } else {
            // A refusal must leave no trace on the controller: the old mode stays, and not even
            // the ServiceState is written.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out.toStdString(), std::string("Mode cannot be set from ") + c.from + " to " + c.to +
                                                 " in the " + c.status + " state\n");
            EXPECT_EQ(member("", "Mode"), c.from);
            EXPECT_TRUE(pageWrites().empty());
        }
        // One audit line for an admitted change out of OnDemand and, below, one for an admitted
        // change into it. A change between two automatic modes, such as AutoStage to AutoDeploy,
        // adds neither, and nor does a refused one.
        EXPECT_EQ(orvtest::everyLog().count(kToAutomatic) - toAutomatic,
                  c.admitted && std::string(c.from) == "OnDemand" ? 1 : 0);
        EXPECT_EQ(orvtest::everyLog().count(kToOnDemand) - toOnDemand,
                  c.admitted && std::string(c.to) == "OnDemand" ? 1 : 0);
    }
}

// The requests of SET besides the driver's login, initialisation and
// logout: none for an empty SET (the backup is still written), one PUT of
// Settings for Settings keys, a new baseline then the state, requestor and
// DirectDeploy.
TEST_F(SettingsProgramTest, RequestsOfSet)
{
    // The writes are the full list in the order sent, so an extra request fails a row just as a
    // missing one does. Three keys of the Settings page share one PUT, and a value equal to the
    // one already there causes no write.
    const struct {
        const char* label;
        QStringList arguments;
        std::vector<std::string> writes;
    } cases[] = {
        // The driver takes the pair out: SET runs without a key.
        {"an empty SET",
         {"-set", "vmousername=operator", "vmopassword=" + QString::fromLatin1(orvtest::kPassword)},
         {}},
        {"keys of the Settings page",
         {"-set", "savelogs=true", "ignorewarnings=true", "rebootdelay=120"},
         {"PUT /zqorv/settings"}},
        {"an unchanged value", {"-set", "savelogs=false"}, {}},
        {"a new baseline",
         {"-set", "baselineuri=http://host/new.iso"},
         {"PUT /zqorv/settings", "PATCH /zqorv/settings RequestStatus", "PATCH /zqorv OperationRequestor",
          "PATCH /zqorv/settings DirectDeploy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // DirectDeploy, RequestStatus and OperationRequestor all start from values other than
        // those a new baseline leaves, so each of its three PATCHes makes a visible change.
        startFrom(R"({"DirectDeploy": true, "RequestStatus": "Idle"})", R"({"OperationRequestor": "Sondrel"})");
        const ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.status, 0) << run.out.toStdString();
        EXPECT_EQ(pageWrites(), c.writes);
        EXPECT_TRUE(QFileInfo::exists(QString::fromLatin1(kBackup)));
    }
    // These read what the last row left on the pages, since startFrom runs only at the start of a
    // row. The new baseline must stay the last entry of the table, or these checks would look at
    // another command's result.
    EXPECT_EQ(member("settings", "RequestStatus"), "Pending");
    EXPECT_EQ(member("settings", "DirectDeploy"), "false");
    EXPECT_EQ(member("", "OperationRequestor"), "OS Administrator");
}

// A baseline URI's credentials reach the page and nothing else: not the
// console, a log, the backup or an export; "HTTPS://" and a password
// holding "@" included. ProgramTest's teardown searches every log too.
TEST_F(SettingsProgramTest, ABaselinesPasswordStaysOnThePage)
{
    // The password itself holds an "@", so a mask that ended at the first one would print the rest
    // of the password. The host begins only after the last.
    const QString password = QString::fromLatin1(orvtest::kUriPassword);
    for (const QString& uri : {"https://repo:" + password + "@depot.example/sp/b.iso",
                               "HTTPS://repo:" + password + "@depot.example/sp/b.iso"}) {
        SCOPED_TRACE(uri.toStdString());
        startFrom("{}", "{}");
        const ProgramRun run = runOrv({"-set", "baselineuri=" + uri});
        EXPECT_EQ(run.status, 0) << run.out.toStdString();
        // Both spellings give the same text: the scheme in lower case, and the user name hidden
        // together with the password.
        EXPECT_EQ(run.out.toStdString(),
                  "Set Baseline URI: https://<********>depot.example/sp/b.iso\nIssue stage/deploy/deployreboot command "
                  "for the new baseline setting to take effect\n\n");
        // The page keeps the address exactly as typed, with its credentials and with "HTTPS" in
        // capitals. Only what is shown or saved elsewhere is masked.
        EXPECT_EQ(member("settings", "UriBaseline"), uri.toStdString());
        const ProgramRun exported = runOrv({"-exportconfig", "/opt/orv/tmp/e.dat"});
        // Has to be fatal: if the export failed, the search below could find no password simply
        // because there was no fresh file to search.
        ASSERT_EQ(exported.status, 0);
        for (const QString& file : {QStringLiteral("/opt/orv/tmp/e.dat"), QString::fromLatin1(kBackup)}) {
            EXPECT_FALSE(orvtest::readTextFile(file).contains(password.toUtf8())) << file.toStdString();
        }
        EXPECT_FALSE(exported.out.contains(password));
        // An invalid value is logged masked too.
        const ProgramRun invalid = runOrv({"-set", "baselineuri=https://repo:" + password + "@host/b.img"});
        EXPECT_EQ(invalid.status, 1);
        // This covers the console only. What the refused value left in the logs is searched when
        // the test is torn down.
        EXPECT_FALSE(invalid.out.contains(password));
    }
}

// HELP with and without its file, VERSION and "short": exact output and
// exit status. VERSION logs in with the stored pair like every command,
// and "short" still exits 0 when the controller cannot be reached.
TEST_F(SettingsProgramTest, HelpAndVersion)
{
    // Expected before the help, before its failure and before the full version. "short" prints the
    // bare number and a refused word only the error, so those rows leave it out.
    const std::string notice = "(C) Copyright ZYN Development Company. All rights reserved.\n";
    // Read from the installed file, so that the test follows a changed help text without an edit
    // here.
    const std::string help = orvtest::readTextFile(QStringLiteral("/opt/orv/data/OnDemandHelp.txt")).toStdString();
    // Without this check an unreadable or empty file would reduce the expected output to the
    // notice and a line feed.
    ASSERT_FALSE(help.empty());
    // The two flags prepare the surroundings of a row: helpFile false moves the help text away for
    // the run, and controller false makes the simulator refuse the stored login.
    const struct {
        const char* label;
        QStringList arguments;
        bool helpFile;
        bool controller;
        std::string out;
        int status;
    } cases[] = {
        {"help", {"-help"}, true, true, notice + help + "\n", 0},
        {"?", {"/?"}, true, true, notice + help + "\n", 0},
        {"help without its file",
         {"-help"},
         false,
         true,
         notice + "Failed to read the ../data/OnDemandHelp.txt content\n",
         1},
        {"version", {"-version"}, true, true, notice + "Integrated Orvane version 2.5.5.0\n", 0},
        {"short, any case", {"-version", "SHORT"}, true, true, "2.5.5.0\n", 0},
        {"short without a controller", {"-version", "short"}, true, false, "2.5.5.0\n", 0},
        {"another word",
         {"-version", "long"},
         true,
         true,
         "Command or parameter(s) is invalid or out-of-range. Use orv /help to get available commands and syntax.\n",
         1},
    };
    const QString helpFile = QStringLiteral("/opt/orv/data/OnDemandHelp.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.helpFile) {
            // Between this rename and the one that undoes it there are only EXPECTs. An ASSERT
            // there would return from the test with the file still away, and later tests would
            // find no help text.
            ASSERT_TRUE(QFile::rename(helpFile, helpFile + ".away"));
        }
        // Set for every row, so that the row after a refused login gets the right password back.
        Json::Value state;
        // A controller that refuses every login cannot be used.
        state["users"]["operator"] = c.controller ? orvtest::kPassword : "another";
        sim->setState(state);
        const ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.out.toStdString(), c.out);
        EXPECT_EQ(run.status, c.status);
        // Puts the file back before the next row, whatever the run printed.
        if (!c.helpFile) {
            ASSERT_TRUE(QFile::rename(helpFile + ".away", helpFile));
        }
    }
}

// IMPORTCONFIG of the shipped program: the file applied, a missing file, a
// file the reader refuses (nothing written), and one key refused beside one
// written.
TEST_F(SettingsProgramTest, ImportConfig)
{
    // Each row overwrites this one file. Its path also stands literally in the expected text of
    // the row whose value is refused, so the two must be changed together.
    const QString file = QStringLiteral("/opt/orv/tmp/settings.dat");
    const std::string importing = "Importing configuration settings\n";
    // Printed whenever the file could be read, even if one of its keys was then refused, and the
    // status is 0 in that case too.
    const std::string imported =
        "Configuration settings imported successfully and will take effect during stage/deploy operation\n";
    // The report follows the program's order and not the file's: SAVELOGS comes last in the first
    // row's file but is reported before MODE. The file is read to its end before anything is
    // written, so a REBOOTDELAY of 10, below the range of 60 to 3600, also keeps the valid
    // SAVELOGS above it from being applied. A key without a value is passed over silently.
    const struct {
        const char* label;
        QByteArray content;  // null: no file
        const char* main;
        std::string out;
        int status;
        // In the order sent: the Settings page first, then the main page, then the ServiceState
        // that a change of mode brings. Several keys of one page share a single PUT, and a refused
        // file leaves the list empty.
        std::vector<std::string> writes;
        std::vector<Expected> after;
    } cases[] = {
        {"a file as the export writes it",
         "[<FORCE>]\nREWRITE\n[<MODE>]\nAutoDeploy\n[<POLLINGINTERVALINMINUTES>]\n30\n[<SAVELOGS>]\ntrue\n",
         "{}",
         importing +
             "Set ForceOptions: REWRITE\nForce options will take effect during next stage/deploy operation\nSet "
             "SaveLogs: True\n\nSet Mode: AutoDeploy\nSet PollingIntervalInMinutes : 30\n\n" +
             imported,
         0,
         {"PUT /zqorv/settings", "PUT /zqorv", "PATCH /zqorv ServiceState"},
         {{"", "Mode", "AutoDeploy"}, {"settings", "SaveLogs", "true"}, {"", "PollingIntervalInMinutes", "30"}}},
        {"comments, a CR LF file, a key without a value",
         "# exported\r\n  // by hand\r\n[< savelogs >]\r\ntrue\r\n[<ACTION>]\r\n",
         "{}",
         importing + "Set SaveLogs: True\n\n" + imported,
         0,
         {"PUT /zqorv/settings"},
         {{"settings", "SaveLogs", "true"}}},
        {"the queue flag refused beside a key written",
         "[<ENABLEVMOQUEUEDUPDATES>]\ntrue\n[<TPMBYPASSFLAG>]\ntrue\n",
         R"({"OperationRequestor": "ZQTeramis"})",
         importing +
             "Setting enable Vmo queued update flag is not allowed when system is under ZQTeramis control. Contact "
             "your Teramis administrator to change the flag\nSet TpmByPassFlag: True\n\n" +
             imported,
         0,
         {"PUT /zqorv/settings"},
         {{"settings", "EnableVmoQueuedUpdates", "false"}}},
        {"the reboot options, their notice once",
         "[<ACTION>]\nAlways\n[<REBOOTMESSAGE>]\nbye\n[<REBOOTDELAY>]\n120\n",
         "{}",
         importing +
             "Set RebootAction: Always\nSet RebootMessage: bye\nSet RebootDelay: 120\nRebootOptions settings will take "
             "effect during the next activation operation\n\n" +
             imported,
         0,
         {"PUT /zqorv/settings"},
         {{"settings", "RebootOptions/Action", "Always"}, {"settings", "RebootOptions/DelaySeconds", "120"}}},
        {"a value the reader refuses",
         "[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n10\n",
         "{}",
         importing + "Invalid options: Value given is out of range (60-3600)\nError while reading config file "
                     "/opt/orv/tmp/settings.dat\n",
         1,
         {},
         {{"settings", "SaveLogs", "false"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the main page differs between rows, for the one where the requestor blocks the
        // queue flag. Settings return to the fresh values, so SaveLogs is false again before each
        // import.
        startFrom("{}", c.main);
        ASSERT_TRUE(orvtest::writeTextFile(file, c.content));
        const ProgramRun run = runOrv({"-importconfig", file});
        EXPECT_EQ(run.out.toStdString(), c.out);
        EXPECT_EQ(run.status, c.status);
        // Must come after the run and only once per row, because reading the journal empties it.
        EXPECT_EQ(pageWrites(), c.writes);
        for (const Expected& e : c.after)
            EXPECT_EQ(member(e.page, e.path), e.value) << e.path;
    }
    // The command line takes only an existing entry.
    QFile::remove(file);
    // The file was removed just above, so this run gets a path that no longer exists. Only the
    // exit status is checked here, not the wording of the error.
    const ProgramRun missing = runOrv({"-importconfig", file});
    EXPECT_EQ(missing.status, 1);
}
