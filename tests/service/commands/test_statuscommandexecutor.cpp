// STATUS outside the task-queue mode, run as the shipped program against
// the simulator: the status report and the two "serversettings" views, each
// a table of pages, controller state, exact standard output (golden files in
// tests/data/report), standard error and exit status; what "--silent"
// leaves out of the log; and the requests one report costs.
#include "ctlcryptofixtures.h"
#include "hostmedia.h"
#include "orv/globalsafepath.h"
#include "statusprogramtest.h"

#include <QFile>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvtest::parseJson;
using orvtest::runOrv;
using orvtest::StatusProgramTest;

struct ViewCase {
    const char* label;
    std::function<void()> arrange;
    QStringList arguments;
    const char* golden;  // the whole standard output; null: see printed
    const char* printed;  // a text standard output holds (golden null); "" for nothing at all
    const char* err;  // a text standard error holds; "" for nothing at all
    int status;
};

class StatusViewTest : public StatusProgramTest
{
protected:
    void check(const ViewCase& c)
    {
        SCOPED_TRACE(c.label);
        c.arrange();
        const orvtest::ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
        if (c.golden)
            EXPECT_EQ(run.out.toStdString(), golden(c.golden));
        else if (*c.printed)
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.printed))) << run.out.toStdString();
        else
            EXPECT_EQ(run.out.toStdString(), "");
        if (*c.err)
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << run.err.toStdString();
        else
            EXPECT_EQ(run.err.toStdString(), "");
        // The driver's own lines and the masking's stay in the log.
        EXPECT_FALSE(run.out.contains(QStringLiteral("the masked uri is"))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("[INFO]"))) << run.out.toStdString();
    }

    void stagedInventory()
    {
        sim->setAgentPage("redfish", "systeminventory", parseJson(R"({"NodeStatus": "Idle",
            "HasFailedDependencies": false, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": false,
            "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
            "ComponentInventory": [
              {"ComponentFileName": "cp0421.zip", "ComponentName": "NIC firmware", "ComponentType": "Firmware",
               "InstalledVersion": "1.2", "VersionInBaseline": "1.4", "RebootRequired": "Yes"},
              {"ComponentFileName": "drv-nic.zip", "ComponentName": "NIC driver", "ComponentType": "driver",
               "InstalledVersion": "7.0", "VersionInBaseline": "", "RebootRequired": "No"}]})"));
    }
};

TEST_F(StatusViewTest, TheStatusReport)
{
    const ViewCase cases[] = {
        {"an administrator's agent, idle",
         [&] {
             setMain(parseJson(R"({"Mode": "OnDemand", "OperationRequestor": "OS Administrator"})"));
             setSettings(parseJson(R"({"RequestStatus": "Idle"})"));
         },
         {"-status"},
         "status_idle.txt",
         nullptr,
         "",
         0},
        {"silent, the same lines", [] {}, {"-status", "--silent"}, "status_idle.txt", nullptr, "", 0},
        {"the management product's staged request, no appliance address",
         [&] {
             setMain(parseJson(R"({"Mode": "AutoStage", "OperationRequestor": "ZQTeramis"})"));
             sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                                 parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None",
                                               "ApplianceUri": "", "InstallType": "FirmwareAndOSDrivers"})"));
             setSettings(parseJson(R"({"RequestStatus": "Staged",
                 "UriBaseline": "https://admin:Pa55@images.example.com/spp.iso", "UriBaselineVersion": "2026.12",
                 "OptionalComponents": {"QRB": false, "SNMP": true, "WBEM": true},
                 "Schedule": {"DateTime": "2026-12-21T12:30:00Z", "ScheduleStatus": "Waiting"}})"));
             stagedInventory();
         },
         {"-status"},
         "status_teramis_staged.txt",
         nullptr,
         "",
         0},
        {"pending reboot: both sections and two failed dependencies on a secured controller",
         [&] {
             setMain(parseJson(R"({"Mode": "AutoDeploy", "OperationRequestor": "OS Administrator"})"));
             sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                                 parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
             setSettings(parseJson(R"({"RequestStatus": "InstalledPendingReboot",
                 "UriBaseline": "http://images.example.com/spp.iso", "UriBaselineVersion": "2026.12",
                 "InstallationOptions": {"Rewrite": false, "Downgrade": true}})"));
             Json::Value facts;
             facts["certificate_authentication"]["CertificateLoginEnabled"] = true;
             facts["certificate_authentication"]["StrictCACModeEnabled"] = false;
             sim->setManagerFacts(facts);
             sim->setAgentPage("redfish", "systeminventory", parseJson(R"({"IsInstallerSuccess": false,
                 "NodeStatus": "Failed", "HasFailedDependencies": true, "HasOmittedComponents": false,
                 "RebootRequiredAfterDeploy": true, "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1,
                 "FirmwareComponentCount": 1,
                 "ComponentInventory": [
                   {"ComponentFileName": "cp0421.zip", "ComponentName": "NIC firmware", "ComponentType": "firmware",
                    "DeploymentResult": "SuccessRebootRequired", "InstalledVersion": "1.4",
                    "PreviousInstalledVersion": "1.2", "VersionInBaseline": "1.4", "RebootRequired": "Yes"},
                   {"ComponentFileName": "drv-nic.zip", "ComponentName": "NIC driver", "ComponentType": "Driver",
                    "DeploymentResult": "Failed", "InstalledVersion": "7.0", "PreviousInstalledVersion": "7.0",
                    "VersionInBaseline": "7.1", "RebootRequired": "No"}],
                 "FailedDependencyComponents": [
                   {"ComponentFileName": "drv-nic.zip", "ComponentName": "NIC driver", "VersionInBaseline": "7.1",
                    "ReasonForFailedDependency": "libnic,libcore"},
                   {"ComponentFileName": "agent.zip", "ComponentName": "Agent", "VersionInBaseline": "3.0",
                    "ReasonForFailedDependency": "python3"}]})"));
         },
         {"-status"},
         "status_pendingreboot.txt",
         nullptr,
         "",
         0},
        {"direct deploy: one section of the page's components",
         [&] {
             setSettings(parseJson(R"({"RequestStatus": "Activated", "DirectDeploy": true,
                 "UriBaseline": "http://images.example.com/spp.iso", "UriBaselineVersion": "2026.12"})"));
             sim->setAgentPage("redfish", "systeminventory", parseJson(R"({"IsInstallerSuccess": true,
                 "NodeStatus": "Success", "HasFailedDependencies": false, "HasOmittedComponents": false,
                 "RebootRequiredAfterDeploy": false, "ComponentCount": 2,
                 "ComponentInventory": [
                   {"ComponentFileName": "cp0421.zip", "DeploymentResult": "Success", "InstalledVersion": "1.4"},
                   {"ComponentFileName": "tool.vmexe", "ComponentName": "Tool", "RebootRequired": "No"}]})"));
         },
         {"-status"},
         "status_directdeploy.txt",
         nullptr,
         "",
         0},
        {"a schedule that is a list: nothing of the report",
         [&] { setSettings(parseJson(R"({"RequestStatus": "Idle", "Schedule": ["2026-12-21T12:30:00Z"]})")); },
         {"-status"},
         nullptr,
         "",
         "Type mismatch when reading field Schedule from Vmo\n",
         1},
        {"an inventory that cannot be read: the settings block stays",
         [&] {
             setSettings(parseJson(R"({"RequestStatus": "Staged", "Schedule": {"DateTime": ""}})"));
             failRequests("GET", kInventory, serverError(), 1000);
         },
         {"-status"},
         nullptr,
         "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staged",
         // This host keeps no daemon pid files: the controller's advice.
         "Communication to Vmo failed.",
         1},
    };
    for (const ViewCase& c : cases)
        check(c);
    // Silent or not, the report's lines are the console's alone.
    EXPECT_FALSE(orvtest::everyLog().contains("System Update Manager...")) << orvtest::everyLog().toStdString();
}

// With "serversettings" on a controller in Production: the management
// product's request and configuration tasks, 0 only when something is
// pending. On a secured controller: whether the install set is on the
// virtual floppy.
TEST_F(StatusViewTest, TheServerSettingsViews)
{
    orvtest::HostMedia host(*sim);
    ASSERT_TRUE(host.ready());
    const auto request = [&](const char* state, const char* tasks) {
        Json::Value product = parseJson(R"({"EnableVmoQueuedUpdates": false, "ApplianceUri": "https://appliance",
            "InstallType": "FirmwareOnlyOffline", "ForceInstall": true,
            "BaselineUri": "https://admin:Pa55@images.example.com/spp.iso"})");
        product["InstallState"]["State"] = state;
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
        sim->setProductPage("redfish", "tasksettings", parseJson(tasks));
    };
    // A secured state is a generation 5 controller's, whose channels are
    // secured as well.
    ASSERT_TRUE(orvtest::trustTestCaForController());
    const auto security = [&](int state) {
        Json::Value s = parseJson(orvtest::secureControllerState("rsa2048"));
        s["security_state"] = state;
        sim->setState(s);
    };
    const char* const bothTasks = R"({"TaskSettings": [
        {"Properties": {"BaselineSettings": {"Type": "bios"}, "TaskResults": {"TaskState": "Activated"}}},
        {"Properties": {"BaselineSettings": {"Type": "STORAGE"}, "TaskResults": {"TaskState": "pending"}}}]})";
    const ViewCase cases[] = {
        {"a staged request on a Redfish controller is pending",
         [&] { request("Staged", bothTasks); },
         {"-status", "serversettings"},
         "serversettings_task.txt",
         nullptr,
         "",
         0},
        {"nothing pending",
         [&] { request("Activated", R"({"TaskSettings": []})"); },
         {"-status", "SERVERSETTINGS"},
         nullptr,
         "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Activated",
         "",
         1},
        {"no request: nothing printed, the reason on standard error",
         [&] {
             sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                                 parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
         },
         {"-status", "serversettings"},
         nullptr,
         "",
         "Unable to read InstallState from zqserversettings namespace\n",
         1},
        {"high security without a floppy",
         [&] { security(4); },
         {"-status", "serversettings"},
         nullptr,
         "Task Status.............................: Bios:NA; LocalStorage:NA; Deploy:Uninitialized",
         "",
         0},
        {"FIPS, a floppy without the install set",
         [&] {
             security(5);
             host.addUsbMount(QStringLiteral("/media/floppy0"));
             orvtest::writeTextFile(QStringLiteral("/media/floppy0/readme.txt"), "x");
         },
         {"-status", "serversettings"},
         nullptr,
         "Task Status.............................: Bios:NA; LocalStorage:NA; Deploy:Uninitialized",
         "",
         0},
        {"CNSA, the install set on the second floppy, in capitals",
         [&] {
             security(6);
             host.addUsbMount(QStringLiteral("/media/floppy1"));
             orvtest::writeTextFile(QStringLiteral("/media/floppy1/INSTALLSET.JSON"), "{}");
         },
         {"-status", "serversettings"},
         "serversettings_installset.txt",
         nullptr,
         "",
         0},
    };
    for (const ViewCase& c : cases)
        check(c);
}

// The requests of one report of a staged agent, in their order: the
// driver's as they are today, then the report's own reads, and no write.
TEST_F(StatusViewTest, OneReportCostsItsReadsAndNoWrite)
{
    setSettings(parseJson(R"({"RequestStatus": "Staged", "UriBaseline": "http://images.example.com/spp.iso",
        "Schedule": {"DateTime": "2026-12-21T12:30:00Z", "ScheduleStatus": "Waiting"}})"));
    stagedInventory();
    // An earlier time: the command writes its own.
    setMain(parseJson(R"({"LastOperationTime": "2026-01-01T00:00:00Z"})"));
    sim->redfishJournal(true);
    const int loginsBefore = sim->sessions()["logins"].asInt();
    const int logoutsBefore = sim->sessions()["logouts"].asInt();
    const orvtest::ProgramRun run = runOrv({"-status"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    std::vector<std::string> got;
    for (const Json::Value& e : sent())
        got.push_back(e["method"].asString() + " " + normalized(e["uri"].asString()));
    const std::vector<std::string> expected{
        "GET /redfish/v1/systems/1/zqorv",
        "GET /redfish/v1/systems/1/zqorv/settings",
        "GET /redfish/v1/systems/1/zqorv",
        "GET /redfish/v1/systems/1/zqorv/settings",
        "GET /redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
        "GET /redfish/v1/updateservice/updatetaskqueue",
        // LastOperationTime.
        "PATCH /redfish/v1/systems/1/zqorv",
        "GET /redfish/v1/updateservice/updatetaskqueue",
        // The report's own.
        "GET /redfish/v1/managers/1/datetime",
        "GET /redfish/v1/managers/1/securityservice/certificateauthentication",
        "GET /redfish/v1/systems/1/zqorv/systeminventory",
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sim->sessions()["logins"].asInt() - loginsBefore, 1);
    EXPECT_EQ(sim->sessions()["logouts"].asInt() - logoutsBefore, 1);
}

// The report's controller facts (firmware version, security state) go on
// the session's host channel, the same status queries as on channels of
// their own; the only other channel is the blackbox's, for the driver's
// audited lines (the controller's details).
TEST_F(StatusViewTest, TheFactsShareTheSessionsChannel)
{
    setSettings(parseJson(R"({"RequestStatus": "Staged", "UriBaseline": "http://images.example.com/spp.iso"})"));
    stagedInventory();
    sim->clearLog();
    sim->blackbox(true);
    const orvtest::ProgramRun run = runOrv({"-status"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const std::vector<orvtest::SimEvent> log = sim->log();
    EXPECT_EQ(orvtest::ControllerSimulator::count(log, "connect"), 2);
    std::set<int> sessionChannels, statusChannels, blackboxChannels;
    int statusQueries = 0;
    for (const orvtest::SimEvent& e : orvtest::ControllerSimulator::packets(log, "in")) {
        if (e.service == 0x11) {
            blackboxChannels.insert(e.channel);
        } else if (e.command == 0x011C) {
            sessionChannels.insert(e.channel);
        } else if (e.command == 0x0002) {
            ++statusQueries;
            statusChannels.insert(e.channel);
        }
    }
    // The session channel's own preparation, the firmware version, the
    // security state.
    EXPECT_EQ(statusQueries, 3);
    ASSERT_EQ(sessionChannels.size(), 1u);
    EXPECT_EQ(statusChannels, sessionChannels);
    ASSERT_EQ(blackboxChannels.size(), 1u);
    EXPECT_NE(blackboxChannels, sessionChannels);
    const Json::Value blackbox = sim->blackbox();
    EXPECT_EQ(blackbox["records"][0]["op"].asString(), "allocate");
    QByteArray audited;
    for (const Json::Value& r : blackbox["records"])
        if (r["op"].asString() == "log")
            audited += QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
    EXPECT_TRUE(audited.contains("OS and Vmo details:")) << audited.toStdString();
}

}  // namespace

// The blackbox's records reach the controller between the command's
// requests where the command sends them, and before the session's logout,
// also from a command that ends at once: the blackbox's channel may open
// beside the requests, but nothing goes on it before the records.
TEST_F(StatusViewTest, AuditRecordsComeAfterTheRequestsAndBeforeTheLogout)
{
    setSettings(parseJson(R"({"RequestStatus": "Staged", "UriBaseline": "http://images.example.com/spp.iso"})"));
    stagedInventory();
    const struct {
        const char* label;
        QStringList arguments;
        const char* printed;
        // R: packets on the session's channel, B: on the blackbox's; a run of either once.
        const char* order;
    } cases[] = {
        // The controller's details go once the buffer is full, the rest as the program ends.
        {"the status report", {"-status"}, "Staged", "RBRBR"},
        {"a deploy the update mode refuses", {"-deploy"}, "Firmware update request is not supported", "RBR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->clearLog();
        sim->blackbox(true);
        const orvtest::ProgramRun run = runOrv(c.arguments);
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.printed))) << run.out.toStdString();
        const std::vector<orvtest::SimEvent> in = orvtest::ControllerSimulator::packets(sim->log(), "in");
        int blackboxChannel = -1;
        for (const orvtest::SimEvent& e : in)
            if (e.service == 0x11)
                blackboxChannel = e.channel;
        ASSERT_NE(blackboxChannel, -1);
        std::string order;
        for (const orvtest::SimEvent& e : in) {
            const char kind = e.channel == blackboxChannel ? 'B' : 'R';
            if (order.empty() || order.back() != kind)
                order += kind;
        }
        EXPECT_EQ(order, c.order);
        const Json::Value blackbox = sim->blackbox();
        QByteArray audited;
        for (const Json::Value& r : blackbox["records"])
            if (r["op"].asString() == "log")
                audited += QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
        EXPECT_TRUE(audited.contains("OS and Vmo details:")) << audited.toStdString();
    }
}
