// The cycle's initialisation with the application object against the
// simulator: which pages count as this version's, the offline import and the
// default pages, the provider migration and the backup it imports, which it
// reads whole before the old provider goes.
#include "cycletest.h"
#include "pages/zqorvmembers.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <string>

using orvtest::CycleTest;

namespace {

const char* const kProviders = "/redfish/v1/Providers";
const char* const kSelfUpdateBackup = "/opt/orv/tmp/backup_cfg_selfupdate.dat";
const char* const kOlderBackup = "/opt/orv/tmp/backup_cfg.dat";

class InitialisationTest : public CycleTest
{
protected:
    void TearDown() override
    {
        QFile::remove(kSelfUpdateBackup);
        QDir(kOlderBackup).removeRecursively();
        QFile::remove(kOlderBackup);
        CycleTest::TearDown();
    }
    static void leave(const char* path, const QByteArray& content = "[<MODE>]\nAutoDeploy\n")
    {
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(path), content));
    }
    // Requests that change something on the controller.
    static Json::Value writes(const Json::Value& requests)
    {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : requests)
            if (e["method"].asString() != "GET")
                out.append(e);
        return out;
    }
    // A registered provider whose main page an older version wrote.
    void olderProvider(const Json::Value& changes)
    {
        ASSERT_EQ(app->adapter()->registerProvider(false), 0);
        ASSERT_EQ(sim->providers()["providers"].size(), 1u);
        Json::Value page = orvtest::parseJson(R"({"@odata.type": "#ORV.v2_4_0.ORV", "Type": "ORV.2.4.0",
                                                  "ServiceVersion": "2.4.0.12", "Mode": "AutoDeploy"})");
        for (const std::string& name : changes.getMemberNames())
            page[name] = changes[name];
        setMain(page);
        makeApp(false, true);
    }
    static bool inOrder(const QByteArray& text, std::initializer_list<const char*> lines)
    {
        int from = 0;
        for (const char* line : lines) {
            from = text.indexOf(line, from);
            if (from < 0)
                return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(InitialisationTest, TheProviderTypeTellsWhosePagesTheyAre)
{
    const struct {
        const char* label;
        bool redfish;
        const char* odataType;  // null: the member is missing
        const char* type;
        const char* expected;  // the line that shows the path taken; null: nothing logged
    } cases[] = {
        {"Redfish reads @odata.type", true, "#ORV.v2_5_5.ORV", "ORV.2.4.0", nullptr},
        {"the dotted form counts too", true, "#ORV.2.5.5.ORV", "ORV.2.4.0", nullptr},
        {"the legacy tree reads Type", false, "#ORV.v2_4_0.ORV", "ORV.2.5.5", nullptr},
        {"another version", true, "#ORV.v2_4_0.ORV", "ORV.2.5.5", "Provider Migration: Removing ORV external provider"},
        {"no type at all", true, nullptr, "ORV.2.5.5", "Could not read provider type from VMO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string tree = c.redfish ? "redfish" : "rest";
        fillAgentPages(tree, c.redfish);
        Json::Value main = dataFile("ORV.json");
        main.removeMember("@odata.type");
        if (c.odataType)
            main["@odata.type"] = c.odataType;
        main["Type"] = c.type;
        sim->setAgentPage(tree, "", main);
        makeApp(false, c.redfish);
        orvtest::StdoutCapture out;
        const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 1); });
        EXPECT_EQ(out.take(), "");
        if (c.expected) {
            EXPECT_TRUE(logged.contains(c.expected)) << logged.toStdString();
        } else {
            // Online pages of this version: nothing to do.
            EXPECT_FALSE(logged.contains("Provider Migration")) << logged.toStdString();
            EXPECT_FALSE(logged.contains("Could not read provider type")) << logged.toStdString();
            EXPECT_TRUE(writes(sent()).empty()) << describe(sent());
        }
    }
}

TEST_F(InitialisationTest, OfflineWithABackupImportsIt)
{
    leave(kVitalBackup);
    for (const char* offline : {"Offline", "OFFLINE", "offline"}) {
        SCOPED_TRACE(offline);
        Json::Value changes;
        changes["OperationMode"] = offline;
        changes["RequestStatus"] = "Staged";
        setSettings(changes);
        setMain(orvtest::parseJson(R"({"Mode": "OnDemand"})"));
        makeApp(false, true);
        orvtest::StdoutCapture out;
        const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 0); });
        EXPECT_EQ(out.take(), "");
        EXPECT_TRUE(inOrder(logged, {"Importing settings from backup", "Configuration settings imported successfully"}))
            << logged.toStdString();
        EXPECT_EQ(agentPage("settings")["RequestStatus"], "Idle");
        EXPECT_EQ(agentPage("")["Mode"], "AutoDeploy");
        EXPECT_EQ(agentPage("settings")["OperationMode"], "Online");
        // The state, the main page of the import, its ServiceState, Online.
        const Json::Value changed = writes(sent());
        ASSERT_EQ(changed.size(), 4u) << describe(changed);
        EXPECT_EQ(bodyOf(changed[0]), orvtest::parseJson(R"({"RequestStatus": "Idle"})"));
        EXPECT_EQ(of(changed, "PUT", kMain).size(), 1u) << describe(changed);
        EXPECT_EQ(bodyOf(changed[3]), orvtest::parseJson(R"({"OperationMode": "Online"})"));
    }
}

TEST_F(InitialisationTest, OfflineWithoutABackupWritesTheDefaultPages)
{
    const struct {
        const char* label;
        const char* failing;  // the page whose PUT fails; null: none
        const char* error;
        size_t puts;
    } cases[] = {
        {"both written", nullptr, nullptr, 2},
        {"the main page fails: Settings is left alone", kMain, "Failed to initiate ZQToolsNS", 3},
        {"Settings fails", kSettings, "Failed to initiate ZQToolsSettingsNS", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        setMain(orvtest::parseJson(R"({"Mode": "AutoDeploy", "ServiceVersion": "2.5.5.0.old"})"));
        setSettings(orvtest::parseJson(R"({"OperationMode": "Offline", "RequestStatus": "Staged"})"));
        makeApp(false, true);
        if (c.failing)
            failRequests("PUT", c.failing, serverError(), 3);
        const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 1); });
        const Json::Value changed = writes(sent());
        EXPECT_EQ(changed.size(), c.puts) << describe(changed);
        for (const Json::Value& e : changed)
            EXPECT_EQ(e["method"], "PUT") << describe(changed);
        if (c.error) {
            EXPECT_TRUE(logged.contains(c.error)) << logged.toStdString();
        }
        if (c.failing != kMain) {
            // The default page, with this build's version and staging directory.
            Json::Value expected = dataFile("ORV.json");
            expected["StagingDirectory"] = "/tmp/stagingdirectory";
            expected["ServiceVersion"] = "2.5.5.0";
            EXPECT_EQ(agentPage(""), expected);
        }
        EXPECT_EQ(of(changed, "PUT", kSettings).size(), c.failing == kMain ? 0u : c.failing ? 3u : 1u);
        if (!c.failing) {
            EXPECT_EQ(agentPage("settings"), dataFile("ORVSettings_Vor10.json"));
        }
    }
}

// A backup counts only as a regular file, as it does for the provider
// migration: a folder in its place is no backup.
TEST_F(InitialisationTest, OfflineWithAFolderInTheBackupsPlaceWritesTheDefaultPages)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(kVitalBackup)));
    setSettings(orvtest::parseJson(R"({"OperationMode": "Offline", "RequestStatus": "Staged"})"));
    makeApp(false, true);
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 1); });
    EXPECT_FALSE(logged.contains("Importing settings from backup")) << logged.toStdString();
    const Json::Value changed = writes(sent());
    EXPECT_EQ(of(changed, "PUT", kMain).size(), 1u) << describe(changed);
    EXPECT_EQ(of(changed, "PUT", kSettings).size(), 1u) << describe(changed);
    EXPECT_EQ(agentPage("settings"), dataFile("ORVSettings_Vor10.json"));
    QDir(QString::fromLatin1(kVitalBackup)).removeRecursively();
}

TEST_F(InitialisationTest, ZephranModeReadsNoMoreThanTheOperationMode)
{
    leave(kVitalBackup);
    setSettings(orvtest::parseJson(R"({"OperationMode": "Offline", "RequestStatus": "Staged"})"));
    makeApp(true, true);
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 1); });
    EXPECT_FALSE(logged.contains("Importing settings")) << logged.toStdString();
    const Json::Value requests = sent();
    for (const Json::Value& e : requests) {
        EXPECT_EQ(e["method"], "GET") << describe(requests);
        const std::string uri = normalized(e["uri"].asString());
        EXPECT_TRUE(uri == normalized(kMain) || uri == normalized(kSettings)) << describe(requests);
    }
    EXPECT_EQ(agentPage("settings")["RequestStatus"], "Staged");
}

TEST_F(InitialisationTest, AMigrationRemovesTheOldProviderThenImports)
{
    olderProvider(Json::Value(Json::objectValue));
    leave(kVitalBackup);
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 0); });
    EXPECT_TRUE(inOrder(logged, {"Self Update flag on KOX is 0", "Provider Migration: Removing ORV external provider",
                                 "Successfully removed ORV external Provider", "Importing settings from backup",
                                 "Configuration settings imported successfully"}))
        << logged.toStdString();
    EXPECT_FALSE(QFile::exists(kSelfUpdateBackup));
    int deletes = 0;
    for (const Json::Value& e : sent())
        deletes += e["method"].asString() == "DELETE";
    EXPECT_EQ(deletes, 1);
    // The import's first read registered this version again, and the
    // backup's settings are on its pages.
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    EXPECT_EQ(app->koxInterface()->getZQToolsNSType(), "#ORV.v2_5_5.ORV");
    EXPECT_EQ(agentPage("")["ServiceVersion"], "2.5.5.0");
    EXPECT_EQ(agentPage("")["Mode"], "AutoDeploy");
}

// The old provider's pages went with its registration before the import
// had read a line: a backup that did not read left no settings at all. A
// backup that does not read whole now keeps the old provider and itself;
// the next migration, with a backup that reads, goes through.
TEST_F(InitialisationTest, AMigrationReadsItsBackupWholeBeforeTheOldProviderGoes)
{
    const struct {
        const char* label;
        QByteArray backup;
        int result;
        size_t providersAfter;
    } attempts[] = {
        {"a value the import refuses", "[<MODE>]\nAutoDeploy\n[<REBOOTDELAY>]\n10\n", 1, 1},
        {"a line that is not UTF-8", "[<MODE>]\nAuto\xff\n", 1, 1},
        {"the backup repaired", "[<MODE>]\nAutoDeploy\n[<REBOOTDELAY>]\n120\n", 0, 1},
    };
    olderProvider(Json::Value(Json::objectValue));
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.label);
        leave(kVitalBackup, a.backup);
        makeApp(false, true);
        const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), a.result); });
        const bool refused = a.result != 0;
        EXPECT_EQ(logged.contains("/opt/orv/vital/backup_cfg.dat cannot be read whole"), refused)
            << logged.toStdString();
        EXPECT_EQ(logged.contains("Provider Migration: Removing ORV external provider"), !refused);
        EXPECT_EQ(of(sent(), "DELETE", "/redfish/v1/Providers/1").size(), refused ? 0u : 1u);
        EXPECT_EQ(sim->providers()["providers"].size(), a.providersAfter);
        EXPECT_TRUE(QFile::exists(kVitalBackup));
        EXPECT_EQ(agentPage("")["ServiceVersion"], refused ? "2.4.0.12" : "2.5.5.0");
    }
    EXPECT_EQ(agentPage("settings")["RebootOptions"]["DelaySeconds"], 120);
}

TEST_F(InitialisationTest, AFailedDeregistrationStopsTheMigrationBeforeTheImport)
{
    olderProvider(Json::Value(Json::objectValue));
    failRequests("GET", kProviders, serverError(), 3);
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 17); });
    EXPECT_TRUE(logged.contains("Failed to remove the ORV external Provider")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("Importing settings from backup")) << logged.toStdString();
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    // The cached pages stay as they were: no read of the main page again.
    sent();
    EXPECT_EQ(app->koxInterface()->getString(kNsZqOrv, ZqOrvMembers::kServiceVersion), "2.4.0.12");
    EXPECT_TRUE(of(sent(), "GET", kMain).empty());
}

TEST_F(InitialisationTest, ASelfUpdateMigrationBacksUpTheSettingsAndClearsTheFlag)
{
    // A backup an earlier self-update left.
    leave(kSelfUpdateBackup, "[<MODE>]\nstale\n");
    olderProvider(orvtest::parseJson(R"({"IsSelfUpdate": true, "Mode": "AutoDeployReboot"})"));
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 0); });
    EXPECT_TRUE(inOrder(logged, {"Self Update flag on KOX is 1", "Provider Migration: Removing ORV external provider",
                                 "Successfully removed ORV external Provider", "Importing settings from backup",
                                 "Configuration settings imported successfully"}))
        << logged.toStdString();
    // The self-update backup comes first: the version is not looked at.
    EXPECT_FALSE(logged.contains("Provider version is lower than 250")) << logged.toStdString();
    // Written from the old pages before they went, with the internal keys.
    const QByteArray backup = orvtest::readTextFile(kSelfUpdateBackup);
    EXPECT_TRUE(backup.contains("[<MODE>]\nAutoDeployReboot\n")) << backup.toStdString();
    EXPECT_TRUE(backup.contains("[<ISSELFUPDATE>]\n")) << backup.toStdString();
    // Clearing the flag read the main page: this version is registered anew.
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    EXPECT_EQ(agentPage("")["IsSelfUpdate"], false);
    EXPECT_EQ(agentPage("")["@odata.type"], "#ORV.v2_5_5.ORV");
}

// Pages of an older version may lack a member the backup reads. The backup
// threw out of the initialisation, so the migration never ran and the next
// cycle failed the same way; and a stale self-update backup then passed for
// this migration's.
TEST_F(InitialisationTest, ASelfUpdateBackupThatFailsLeavesTheMigrationToTheOtherFiles)
{
    leave(kSelfUpdateBackup, "[<MODE>]\nstale\n");
    Json::Value old = orvtest::parseJson(R"({"IsSelfUpdate": true})");
    olderProvider(old);
    Json::Value page = agentPage("");
    page.removeMember("Verify");
    sim->setAgentPage("redfish", "", page);
    makeApp(false, true);
    const QByteArray logged = loggedBy([&] { EXPECT_EQ(app->performInitialisation(true), 1); });
    EXPECT_TRUE(logged.contains("reading field Verify from Vmo")) << logged.toStdString();
    EXPECT_TRUE(inOrder(logged, {"Provider version is lower than 250", "Successfully removed ORV external Provider",
                                 "Importing settings from backup",
                                 "Config file /opt/orv/vital/backup_cfg.dat does not "
                                 "exist"}))
        << logged.toStdString();
    EXPECT_FALSE(QFile::exists(kSelfUpdateBackup));
    // The import's read registered this version again.
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
}

TEST_F(InitialisationTest, TheMigrationsChoiceOfBackup)
{
    const struct {
        const char* label;
        const char* serviceVersion;
        bool selfUpdate;
        bool selfUpdateBackup;  // present in the log directory
        bool olderBackup;  // "backup_cfg.dat" present in the log directory
        const char* expected;
    } cases[] = {
        {"below 2.50 with its own backup", "2.4.0.12", false, false, true, kOlderBackup},
        {"below 2.50 without one", "2.4.0.12", false, false, false, kVitalBackup},
        {"1.x", "1.9.0", false, false, true, kOlderBackup},
        {"2.50 and later use the vital backup", "2.5.0", false, false, true, kVitalBackup},
        {"an unreadable version counts as 0.0", "", false, false, true, kOlderBackup},
        {"a self-update's backup comes first", "2.4.0.12", true, true, true, kSelfUpdateBackup},
        {"a self-update without its backup", "2.5.0", true, false, true, kVitalBackup},
        {"a leftover self-update backup is not this migration's", "2.5.0", false, true, true, kVitalBackup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(kSelfUpdateBackup);
        QFile::remove(kOlderBackup);
        if (c.selfUpdateBackup)
            leave(kSelfUpdateBackup);
        if (c.olderBackup)
            leave(kOlderBackup);
        EXPECT_EQ(app->migrationBackupFile(QString::fromLatin1(c.serviceVersion), c.selfUpdate),
                  QString::fromLatin1(c.expected));
    }
    // A directory in a backup's place is no backup.
    QFile::remove(kOlderBackup);
    ASSERT_TRUE(QDir().mkpath(kOlderBackup));
    EXPECT_EQ(app->migrationBackupFile(QStringLiteral("2.4.0"), false), QString::fromLatin1(kVitalBackup));
}
