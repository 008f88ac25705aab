// DEPLOY on the engine path against the simulator and the fake engine: the
// finish by the engine's node code, online and in the offline mode, the
// deployment's times on the inventory page, the results file, the engine's
// pid while it runs, the results that a page without a member cannot take,
// the hand-over to a self-update by a signed package only, the offline wait
// for a client on the clock, damaged reports and pages, and the request's
// state in any letter case.
#include "installtest.h"

#include "../media/packagefixture.h"
#include "deploy/installcommandexecutor.h"
#include "media/securityutilitylinux.h"
#include "testclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvtest::parseJson;

class InstallCommandTest : public orvtest::InstallTest
{
protected:
    // A staged run whose request is in this state, the engine ending with
    // node code 1 (a reboot needed), the host booted at the recorded time.
    void stagedRequestIn(const char* status)
    {
        staged();
        setSettings(parseJson(std::string(R"({"RequestStatus": ")") + status + R"(", "SaveLogs": false})"));
        kox->reloadNamespaces(true, true, true, true);
        engineEnds(1);
        orvtest::setBootTime(kRecordedBoot);
        orvtest::clearToolJournal();
    }
    static bool rebootAsked()
    {
        for (const QStringList& call : orvtest::toolJournal())
            if (call.mid(0, 4).join(' ') == QLatin1String("esxcli system shutdown reboot"))
                return true;
        return false;
    }
};

// The finish of one engine run by its node code: the request's state, the
// result, the message and what was printed; offline every success is
// "Activated" at once.
TEST_F(InstallCommandTest, TheFinishFollowsTheEnginesNodeCode)
{
    const struct {
        int nodeCode;
        bool offline;
        int result;
        const char* state;
        const char* messageId;  // the end of Settings' MessageID
        const char* printed;  // a line printed, or null
        const char* notPrinted;  // a line never printed, or null
    } rows[] = {
        {0, false, 33, "Activated", "Success", "Deployment successful\n", "Reboot required"},
        {1, false, 33, "InstalledPendingReboot", "Success", "Reboot required\n", nullptr},
        {3, false, 33, "Activated", "Success", "Deployment successful\n", "Reboot required"},
        {-1, false, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", "Deployment successful"},
        {-3, false, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", "Deployment successful"},
        {0, true, 0, "Activated", "Success", nullptr, "Deployment successful"},
        {1, true, 33, "Activated", "Success", "Reboot required\n", nullptr},
        {3, true, 0, "Activated", "Success", nullptr, "For more details"},
        {-1, true, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", nullptr},
        {-3, true, 47, "InstallFailed", "ZQDQMDeploymentFailed", "Deployment Failed\n", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "node code " << row.nodeCode << (row.offline ? " offline" : " online"));
        staged(false, row.offline ? "Offline" : "Online");
        QFile::remove(resultsFile());
        engineEnds(row.nodeCode);
        sent();
        EXPECT_EQ(deploy(row.offline), row.result) << printed << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), row.state);
        EXPECT_TRUE(QString::fromStdString(settingsMember("MessageID")).endsWith(QLatin1String(row.messageId)))
            << settingsMember("MessageID");
        if (row.printed) {
            EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        }
        if (row.notPrinted) {
            EXPECT_EQ(printed.find(row.notPrinted), std::string::npos) << printed;
        }
        EXPECT_NE(printed.find("Deploying using baseline"), std::string::npos) << printed;
        // The deploy is the one run (the older naming's engine has no
        // verification run).
        EXPECT_EQ(engine->runs().size(), 1);
        const Json::Value inventory = agentPage("systeminventory");
        EXPECT_FALSE(inventory.isMember("FailedComponents"));
        // The engine's pid was published while it ran and is 0 after.
        EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt(), 0);
        const Json::Value requests = sent();
        bool pidSent = false;
        for (const char* method : {"PATCH", "PUT"})
            for (const Json::Value& request : of(requests, method, kMain)) {
                const Json::Value body = parseJson(request["body"].asString());
                pidSent = pidSent || body["ZQDQMPID"].asInt64() == engine->runs().last()["pid"].toInt();
            }
        EXPECT_TRUE(pidSent) << describe(requests);
        // The deployment's times: its start before the engine run, its end
        // and length with the results.
        EXPECT_EQ(inventory["DeployStartTime"].asString().size(), 14u);
        EXPECT_EQ(inventory["DeployEndTime"].asString().size(), 14u);
        EXPECT_TRUE(inventory["TotalDeployTimeInSecs"].isIntegral());
        EXPECT_GE(inventory["TotalDeployTimeInSecs"].asInt64(), 0);
        const bool succeeded = row.nodeCode >= 0;
        // The results file, where a success names it.
        const bool located = succeeded && !(row.offline && row.nodeCode != 1);
        EXPECT_EQ(QFile::exists(resultsFile()), located);
        if (located) {
            EXPECT_NE(printed.find("For more details use orv -status command or review " + resultsFile().toStdString()),
                      std::string::npos)
                << printed;
            EXPECT_TRUE(orvtest::readTextFile(resultsFile()).contains("Success")) << resultsFile().toStdString();
        }
        if (row.nodeCode == -3) {
            // The component that failed is named by the additional message.
            const std::vector<std::string> ids = messageIds(agentPage("settings")["AdditionalMessageIDs"]);
            bool named = false;
            for (const std::string& id : ids)
                named = named || id.find("ComponentFailedToDeploy") != std::string::npos;
            EXPECT_TRUE(named);
        }
    }
}

// A page member the results need is missing: nothing of the half-filled
// record reaches the inventory page, and the deployment fails rather than
// staying "Installing".
TEST_F(InstallCommandTest, AMissingMemberFailsTheResultsWithoutAWrite)
{
    staged();
    engineEnds(1);
    // The staged-files check and the engine's input have read DirectDeploy;
    // once the engine's deploy run has begun the member goes from the page.
    // The run ends only after that, however slowly the agent looks at it.
    engine->gateTheEnd();
    const auto clock = orvtest::useClock<orvtest::PacedClock>(1);
    bool removed = false;
    clock->setOnSleep([&](CClock::Purpose purpose) {
        if (purpose != CClock::Purpose::ChildProcess || removed || engine->runs().isEmpty())
            return;
        removed = true;
        Json::Value settings = agentPage("settings");
        settings.removeMember("DirectDeploy");
        sim->setAgentPage("redfish", "settings", settings);
        kox->invalidateNamespace(kNsSettings);
        engine->releaseTheEnd();
    });
    sent();
    EXPECT_EQ(deploy(), 47) << printed << log.toStdString();
    EXPECT_EQ(settingsMember("RequestStatus"), "InstallFailed");
    EXPECT_NE(printed.find("Failed to update deploy results\n"), std::string::npos) << printed;
    clock->setOnSleep(nullptr);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(log.contains("DirectDeploy")) << log.toStdString();
    const Json::Value requests = sent();
    // The one inventory write is the deployment's start.
    const std::vector<Json::Value> writes = of(requests, "PUT", kInventory);
    ASSERT_EQ(writes.size(), 1u) << describe(requests);
    const Json::Value body = parseJson(writes.front()["body"].asString());
    EXPECT_TRUE(body.isMember("DeployStartTime"));
    EXPECT_FALSE(body.isMember("DeployEndTime"));
    EXPECT_TRUE(of(requests, "PATCH", kInventory).empty());
}

}  // namespace

namespace {

// The agent's own package in the staging directory for the self-update: a
// fixture package under the page's name, and what the fake rpm answers.
struct HandOverCase {
    const char* label;
    const char* name;  // ORVCompName
    const char* status;  // SelfUpdateStatus before
    const char* fixture;  // staged under the name, or null
    const char* canned;  // the fake rpm's answer, or null for Debian's rpm
    int result;
    const char* statusAfter;  // SelfUpdateStatus afterwards
    bool checked;  // rpm ran on the package
    const char* printed;
};

}  // namespace

// A staged newer agent: its package passes rpm's signature check by the
// test key of the key directory, or the deploy fails with 79 and the
// self-update never begins. A name that is no plain file name is checked
// nowhere; one like an option reaches rpm as a path in the staging
// directory.
TEST_F(InstallCommandTest, TheSelfUpdateBeginsOnlyWithASignedPackage)
{
    const char* const refused = "Signature verification of components failed; Staging Failed";
    const char* const handed = "Another version of ORV is about to get deployed. ORV will now exit for self-update.";
    const HandOverCase cases[] = {
        {"signed with the test key", "orv-2.6.0.rpm", "Pending", "signed.rpm", nullptr, 0, "InProgress", true, handed},
        {"built without a signature", "orv-2.6.0.rpm", "Pending", "unsigned.rpm", nullptr, 79, "Pending", true,
         refused},
        {"rpm's digests alone", "orv-2.6.0.rpm", "pending", "signed.rpm", "x.rpm: digests OK", 79, "pending", true,
         refused},
        {"a path out of the staging directory", "../../etc/shadow", "Pending", nullptr, nullptr, 79, "Pending", false,
         refused},
        {"no name", "", "Pending", nullptr, nullptr, 79, "Pending", false, refused},
        {"a folder in the name", "a/b.rpm", "Pending", "signed.rpm", nullptr, 79, "Pending", false, refused},
        {"a name like an option", "--eval=x.rpm", "Pending", nullptr, nullptr, 79, "Pending", true, refused},
        {"already handed over", "orv-2.6.0.rpm", "InProgress", "signed.rpm", nullptr, 0, "InProgress", false, ""},
    };
    using Packages = orvtest::PackageVerificationTest;
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.label);
        staged();
        // The stage left the maker's key in the key ring, from the key
        // directory.
        Packages::knowKeys({"signer"});
        QDir(QStringLiteral("/root/.rpmdb")).removeRecursively();
        ASSERT_EQ(CSecurityUtilityLinux().importKnownKeys(), 0);
        Json::Value main = agentPage("");
        main["IsSelfUpdate"] = true;
        main["SelfUpdateStatus"] = c.status;
        main["ORVCompName"] = c.name;
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
        const QString package = kStage + QLatin1Char('/') + QString::fromUtf8(c.name);
        if (c.fixture) {
            QDir().mkpath(QFileInfo(package).absolutePath());
            QFile::remove(package);
            ASSERT_TRUE(QFile::copy(Packages::fixture(QString::fromUtf8(c.fixture)), package));
        }
        orvtest::clearFakeAnswer(QStringLiteral("rpm"));
        if (c.canned)
            orvtest::setFakeAnswer(QStringLiteral("rpm"), QString::fromUtf8(c.canned) + QLatin1Char('\n'));
        orvtest::clearToolJournal();
        EXPECT_EQ(deploy(), c.result) << printed << log.toStdString();
        EXPECT_EQ(mainMember("SelfUpdateStatus"), c.statusAfter);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(settingsMember("RequestStatus"), c.result == 79 ? "InstallFailed" : "Staged");
        if (c.result == 79) {
            EXPECT_TRUE(QString::fromStdString(settingsMember("MessageID")).endsWith("CompSecurityVerficationFailed"))
                << settingsMember("MessageID");
        }
        // The one check is rpm's of one path, no shell between; the engine
        // never runs for a self-update.
        QList<QStringList> checks;
        for (const QStringList& call : orvtest::toolJournal())
            if (call.value(0) == QLatin1String("rpm"))
                checks.append(call);
        if (c.checked) {
            ASSERT_EQ(checks.size(), 1) << orvtest::toolJournalText().toStdString();
            EXPECT_EQ(checks.front().size(), 3) << checks.front().join(' ').toStdString();
            EXPECT_EQ(checks.front().last(), package);
        } else {
            EXPECT_TRUE(checks.isEmpty()) << orvtest::toolJournalText().toStdString();
        }
        if (!c.checked && c.result == 79) {
            EXPECT_TRUE(log.contains("is no plain file name")) << log.toStdString();
        }
        EXPECT_TRUE(engine->runs().isEmpty());
        EXPECT_FALSE(Packages::macroRan());
    }
}

// The offline wait for a client to read the inventory: on the clock, none
// for 0 or less, and in pieces an int holds however long.
TEST_F(InstallCommandTest, TheClientsReadingTimeWaitsInPieces)
{
    const struct {
        int seconds;
        int64_t waitedMs;
    } cases[] = {
        {-5, 0}, {0, 0}, {2, 2000}, {2147484, int64_t(2147484) * 1000}, {2147483647, int64_t(2147483647) * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Json::Value settings = agentPage("settings");
        settings["WaitTimeInSeconds"] = c.seconds;
        sim->setAgentPage("redfish", "settings", settings);
        kox->invalidateNamespace(kNsSettings);
        const auto clock = orvtest::useClock<orvtest::InstantWaitClock>(CClock::Purpose::InventoryReadWait);
        const int from = int(logText().size());
        CInstallCommandExecutor::waitForClientToReadInventory(kox.get());
        EXPECT_TRUE(logText().mid(from).contains(
            QStringLiteral("Waiting for %1 seconds for the client to read system inventory results")
                .arg(c.seconds)
                .toUtf8()));
        int64_t total = 0;
        for (const int64_t piece : clock->sleeps(CClock::Purpose::InventoryReadWait)) {
            EXPECT_GT(piece, 0);
            EXPECT_LE(piece, 3600000);
            total += piece;
        }
        EXPECT_EQ(total, c.waitedMs);
    }
    // The offline deploy waits so before it ends.
    staged(false, "Offline");
    Json::Value settings = agentPage("settings");
    settings["WaitTimeInSeconds"] = 90000;
    sim->setAgentPage("redfish", "settings", settings);
    kox->invalidateNamespace(kNsSettings);
    engineEnds(3);
    const auto clock = orvtest::useClock<orvtest::InstantWaitClock>(CClock::Purpose::InventoryReadWait);
    EXPECT_EQ(deploy(true), 0) << printed << log.toStdString();
    int64_t total = 0;
    for (const int64_t piece : clock->sleeps(CClock::Purpose::InventoryReadWait))
        total += piece;
    EXPECT_EQ(total, int64_t(90000) * 1000);
}

namespace {

// The run ends on the controller's error.
constexpr int kThrows = -1000;

std::vector<std::string> fileNames(const Json::Value& inventory)
{
    std::vector<std::string> names;
    for (const Json::Value& entry : inventory["ComponentInventory"])
        names.push_back(entry["ComponentFileName"].asString());
    return names;
}

// A deployment on damaged input: what the test changes once the request is
// staged (the fake engine's report, the pages), and what remains.
struct DamagedCase {
    const char* label;
    std::function<void()> change;
    int result;
    const char* state;
    const char* logged;
    int inventoryWrites;  // whole-page writes of the inventory
    bool engineInstalled;  // the engine's deploy run took place
};

}  // namespace

// Damaged engine reports fail the deployment without writing the results;
// an inventory that cannot be read or lists no component stops it before
// the engine and is not written; a start time that does not parse gives a
// length of 0.
TEST_F(InstallCommandTest, DamagedInputFailsCleanly)
{
    const QByteArray sample =
        orvtest::readTextFile(orvtest::sourceDir() + QStringLiteral("/tests/data/engine/installdetails_staged.xml"));
    const QString reportPath = QStringLiteral("/tmp/reports/damaged.xml");
    const auto leave = [this, reportPath](const QByteArray& report) {
        ASSERT_TRUE(orvtest::writeTextFile(reportPath, report));
        engine->setInstallDetails(reportPath);
    };
    const char* const resultsNotWritten = "Failed to update the System Inventory name space after deploy";
    const DamagedCase cases[] = {
        {"no install-details report", [] {}, 47, "InstallFailed", resultsNotWritten, 1, true},
        {"a report cut short", [&] { leave(sample.left(sample.size() / 2)); }, 47, "InstallFailed", resultsNotWritten,
         1, true},
        {"an unknown node code",
         [&] {
             QByteArray report = sample;
             leave(report.replace("<NodeReturnCode>1</NodeReturnCode>", "<NodeReturnCode>7</NodeReturnCode>"));
         },
         47, "InstallFailed", resultsNotWritten, 1, true},
        {"an inventory without ComponentInventory",
         [this] {
             Json::Value page = agentPage("systeminventory");
             page.removeMember("ComponentInventory");
             sim->setAgentPage("redfish", "systeminventory", page);
         },
         78, "InstallFailed", "Failed to read ComponentInventory from systeminventory", 1, false},
        {"an inventory that cannot be read", [this] { failRequests("GET", kInventory, answer(200, "no page"), 1000); },
         kThrows, "Staged", "Performing rawget onto /redfish/v1/systems/1/zqorv/systeminventory", 0, false},
        {"a start time that does not parse",
         [this] {
             engineEnds(1);
             // Once the engine's deploy run has begun; the run ends only
             // after that, however slowly the agent looks at it.
             engine->gateTheEnd();
             testClock->setOnSleep([this](CClock::Purpose purpose) {
                 if (purpose != CClock::Purpose::ChildProcess || engine->runs().isEmpty())
                     return;
                 testClock->setOnSleep(nullptr);
                 setInventory(parseJson(R"({"DeployStartTime": "2026-13-45"})"));
                 kox->invalidateNamespace(kNsSystemInventory);
                 engine->releaseTheEnd();
             });
         },
         33, "InstalledPendingReboot", "Total Deploy time - 0", 2, true},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.label);
        staged();
        engine->setRunSeconds(0.2);
        kox->invalidateNamespace(kNsSystemInventory);
        c.change();
        const Json::Value before = agentPage("systeminventory");
        sent();
        const int from = int(logText().size());
        if (c.result == kThrows) {
            // Every read of a page of the agent's that fails is the
            // controller's error: it leaves the run before "Installing".
            EXPECT_THROW(deploy(), std::runtime_error);
        } else {
            EXPECT_EQ(deploy(), c.result) << printed << log.toStdString();
        }
        testClock->setOnSleep(nullptr);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        EXPECT_EQ(settingsMember("RequestStatus"), c.state);
        const QByteArray logged = logText().mid(from);
        EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
        const Json::Value requests = sent();
        EXPECT_EQ(int(of(requests, "PUT", kInventory).size()), c.inventoryWrites) << describe(requests);
        EXPECT_TRUE(of(requests, "PATCH", kInventory).empty()) << describe(requests);
        EXPECT_EQ(engine->runs().size(), c.engineInstalled ? 1 : 0);
        const Json::Value inventory = agentPage("systeminventory");
        EXPECT_FALSE(inventory.isMember("FailedComponents"));
        // The components the stage listed stay listed, whatever went wrong.
        EXPECT_EQ(fileNames(inventory), fileNames(before)) << inventory.toStyledString();
        if (c.inventoryWrites == 0) {
            EXPECT_EQ(inventory, before);
        }
        if (c.result == 33) {
            EXPECT_EQ(inventory["TotalDeployTimeInSecs"].asInt64(), 0);
            EXPECT_EQ(inventory["DeployEndTime"].asString().size(), 14u);
        }
        if (c.result == 47) {
            EXPECT_NE(printed.find("Failed to update deploy results\n"), std::string::npos) << printed;
            EXPECT_FALSE(inventory.isMember("DeployEndTime"));
        }
    }
}

// The request's state in letter case of its own: the case decides nothing.
// A refused deploy writes nothing; DEPLOYREBOOT on an installed request
// only reboots.
TEST_F(InstallCommandTest, TheRequestStateInAnyLetterCase)
{
    const struct {
        const char* status;
        int command;
        int result;
        const char* state;  // afterwards
        bool installed;  // the engine's deploy ran
        bool rebooted;
    } cases[] = {
        {"sTaGeD", CommandIndex::kDeploy, 33, "InstalledPendingReboot", true, false},
        {"INSTALLEDPENDINGREBOOT", CommandIndex::kDeploy, 14, "INSTALLEDPENDINGREBOOT", false, false},
        {"installedPendingReboot", CommandIndex::kDeployReboot, 33, "Activating", false, true},
        {"staged", CommandIndex::kDeployReboot, 33, "Activating", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.command == CommandIndex::kDeploy ? " DEPLOY" : " DEPLOYREBOOT"));
        stagedRequestIn(c.status);
        sent();
        EXPECT_EQ(deploy(false, c.command), c.result) << printed << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), c.state);
        EXPECT_EQ(engine->runs().size(), c.installed ? 1 : 0);
        EXPECT_EQ(rebootAsked(), c.rebooted) << orvtest::toolJournalText().toStdString();
        if (c.result == 14) {
            EXPECT_NE(printed.find("Current deploy status is INSTALLEDPENDINGREBOOT. Deployment not allowed"),
                      std::string::npos)
                << printed;
            const Json::Value requests = sent();
            for (const char* method : {"PATCH", "PUT", "POST"})
                for (const char* uri : {kMain, kSettings, kInventory})
                    EXPECT_TRUE(of(requests, method, uri).empty()) << method << " " << uri << "\n"
                                                                   << describe(requests);
        }
    }
}

// A state the controller refuses ends the deploy as a failure before the
// step it announces: no engine run after "Installing", no reboot after
// "Activating".
TEST_F(InstallCommandTest, AStateTheControllerRefusesEndsTheDeploy)
{
    const struct {
        const char* status;
        int command;
        const char* refused;
    } cases[] = {
        {"Staged", CommandIndex::kDeploy, "Installing"},
        {"InstalledPendingReboot", CommandIndex::kDeployReboot, "Activating"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        stagedRequestIn(c.status);
        for (const char* method : {"PATCH", "PUT"})
            failRequests(method, kSettings, serverError(), 1000);
        const int result = deploy(false, c.command);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        EXPECT_EQ(result, 1) << printed << log.toStdString();
        EXPECT_NE(printed.find(std::string("The management controller refused the request state ") + c.refused),
                  std::string::npos)
            << printed;
        EXPECT_EQ(settingsMember("RequestStatus"), c.status);
        EXPECT_TRUE(engine->runs().isEmpty());
        EXPECT_FALSE(rebootAsked()) << orvtest::toolJournalText().toStdString();
    }
}

// Under umask 000 the folder of the deploy's results file is still made
// owner-only and root's.
TEST_F(InstallCommandTest, TheResultsFolderIsOwnerOnlyWhateverTheUmask)
{
    const QString folder = QFileInfo(resultsFile()).absolutePath();
    QDir(folder).removeRecursively();
    staged(false, "Online");
    engineEnds(0);
    const mode_t old = ::umask(0);
    const int result = deploy(false);
    ::umask(old);
    EXPECT_EQ(result, 33) << printed << log.toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_TRUE(QFileInfo::exists(resultsFile()));
}
