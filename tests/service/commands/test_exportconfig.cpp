// The settings file written from the simulator's pages: EXPORTCONFIG through
// the factory and the three settings backups, what each holds, where it goes
// and what reaches the console.
#include "app/commandexecutorfactory.h"
#include "commands/exportconfigcommandexecutor.h"
#include "commands/importconfigcommandexecutor.h"
#include "executortest.h"
#include "orv/controllerconstants.h"
#include "orv/processstate.h"
#include "otheruser.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using orvtest::ExecutorTest;

namespace {

const char* const kPublicBlocks = "[<FORCE>]\nNone\n"
                                  "[<ACTION>]\nIfNeeded\n"
                                  "[<REBOOTMESSAGE>]\nThe server is rebooting to activate updated components.\n"
                                  "[<REBOOTDELAY>]\n60\n"
                                  "[<STAGINGDIRECTORY>]\n/tmp/stagingdirectory\n"
                                  "[<SAVELOGS>]\nfalse\n"
                                  "[<TPMBYPASSFLAG>]\nfalse\n"
                                  "[<POLLINGINTERVALINMINUTES>]\n15\n"
                                  "[<IGNOREWARNINGS>]\nfalse\n"
                                  "[<OPTIONALCOMPONENTS>]\nNone\n"
                                  "[<MODE>]\nOnDemand\n"
                                  "[<STAGERETRYCOUNT>]\n3\n"
                                  "[<ENABLEVMOQUEUEDUPDATES>]\nfalse\n"
                                  "[<REBOOTALLOWED>]\nfalse\n";

std::string fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

HIntentList fileParameter(const QString& path)
{
    const HSharedPtr p(new CHIntent(QStringLiteral("parameter")));
    p->setString("parameter_name", "FILENAME");
    p->setString("parameter_value", path);
    return HIntentList{p};
}

class ExportTest : public ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        QDir().mkpath(QStringLiteral("/tmp/stagingdirectory"));
        orvState().g_applicationDir.setPath(QStringLiteral("/opt/orv/bin"));
        // A request of the management product with credentials in its URI.
        setSettings(orvtest::parseJson(R"({"UriBaseline": "https://admin:S3cret-pw@repo.example/sp/image.iso",
            "UriBaselineVersion": "2026.12", "RequestStatus": "Staged"})"));
    }
    // Runs a backup as its users do; returns what it printed.
    std::string runBackup(const char* name, bool internalKeys, bool serviceMode = false)
    {
        const CCommandExecutorSharedPtr backup =
            CCommandExecutorFactory::backupConfiguration(serviceMode, true, name, kox.get(), internalKeys);
        orvtest::StdoutCapture out;
        EXPECT_EQ(backup->run(), 0);
        return out.take();
    }
    static std::string internalBlocks(const char* selfUpdate)
    {
        return std::string("[<ISSELFUPDATE>]\n") + selfUpdate +
               "\n[<ORVCOMPNAME>]\n\n[<SELFUPDATESTATUS>]\nNone\n[<OPERATIONREQUESTOR>]\nOS Administrator\n"
               "[<ZQDQMPID>]\n0\n[<REQUESTSTATUS>]\nStaged\n[<BASELINEVERSION>]\n2026.12\n"
               "[<BASELINEURI>]\nhttps://<********>repo.example/sp/image.iso\n"
               "[<INSTALLSTAGEOCCURREDMODE>]\nNone\n[<VERIFY>]\nnoVerify\n[<DirectDeploy>]\nfalse\n";
    }
};

}  // namespace

TEST_F(ExportTest, BackupAfterASettingsChangeHoldsThePublicKeysOnly)
{
    // Whatever the self-update flag says.
    setMain(orvtest::parseJson(R"({"IsSelfUpdate": true})"));
    EXPECT_EQ(runBackup("backup_cfg.dat", false), "");
    EXPECT_EQ(fileText("/opt/orv/vital/backup_cfg.dat"), kPublicBlocks);
    EXPECT_FALSE(QFile::exists("/tmp/stagingdirectory/ExportedSystemInventoryData.json"));
}

// A writer killed before its rename leaves its part file beside the backup.
// The next backup removes it under the lock each backup writer holds on the
// folder; while another writer holds it, a part may be that writer's and
// stays (the backup is still written). Parts of other files never go.
TEST_F(ExportTest, StaleBackupPartsGoOnlyUnderTheWritersLock)
{
    const QString stale = QStringLiteral("/opt/orv/vital/.backup_cfg.dat.k3j2l1.part");
    const QString keyPart = QStringLiteral("/opt/orv/vital/.orv_aes.k3j2l1.part");
    ASSERT_TRUE(orvtest::writeTextFile(stale, "[<FORCE>]\nNo"));
    ASSERT_TRUE(orvtest::writeTextFile(keyPart, "key"));
    int other = ::open("/opt/orv/vital", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(runBackup("backup_cfg.dat", false), "");
    EXPECT_EQ(fileText("/opt/orv/vital/backup_cfg.dat"), kPublicBlocks);
    EXPECT_TRUE(QFileInfo::exists(stale));
    EXPECT_GT(testClock->count(CClock::Purpose::General), 0);

    // The other writer ends while this one waits for it.
    testClock->setOnSleep([&](CClock::Purpose purpose) {
        if (purpose == CClock::Purpose::General && other >= 0) {
            ::close(other);
            other = -1;
        }
    });
    EXPECT_EQ(runBackup("backup_cfg.dat", false), "");
    testClock->setOnSleep(nullptr);
    EXPECT_EQ(other, -1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(keyPart));
    EXPECT_EQ(fileText("/opt/orv/vital/backup_cfg.dat"), kPublicBlocks);
    EXPECT_TRUE(logText().contains("Removed 1 stale part files of /opt/orv/vital/backup_cfg.dat"));
}

TEST_F(ExportTest, SelfUpdateAndInstallingBackupsHoldEverything)
{
    sim->setAgentPage("redfish", "systeminventory",
                      orvtest::parseJson(R"({"@odata.type": "#ORVSystemInventory.v2_5_5.ORVSystemInventory",
                                    "Type": "x", "NodeStatus": "Idle", "ComponentCount": 2})"));
    EXPECT_EQ(runBackup("backup_cfg_selfupdate.dat", true), "");
    const std::string everything = internalBlocks("false") + kPublicBlocks;
    EXPECT_EQ(fileText("/opt/orv/tmp/backup_cfg_selfupdate.dat"), everything);
    EXPECT_EQ(runBackup("../config/backup_cfg_installing.dat", true, true), "");
    EXPECT_EQ(fileText("/opt/orv/config/backup_cfg_installing.dat"), everything);

    const std::string inventory = fileText("/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    EXPECT_NE(inventory.find("\"ComponentCount\""), std::string::npos) << inventory;
    EXPECT_EQ(inventory.find("odata.type"), std::string::npos) << inventory;
    EXPECT_EQ(inventory.find("\"Type\""), std::string::npos) << inventory;
    // The password never reaches a file or a log.
    EXPECT_FALSE(allLogs().contains("S3cret-pw"));
    EXPECT_FALSE(logText().contains("S3cret-pw"));
}

TEST_F(ExportTest, WhereBackupsGo)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"backup_cfg.dat", "/opt/orv/vital/backup_cfg.dat"},
        {"BACKUP_CFG.DAT", "/opt/orv/tmp/BACKUP_CFG.DAT"},
        {"backup_cfg_selfupdate.dat", "/opt/orv/tmp/backup_cfg_selfupdate.dat"},
        {"../config/backup_cfg_installing.dat", "/opt/orv/config/backup_cfg_installing.dat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCommandExecutorFactory::backupFilePath(c.name).toStdString(), c.path) << c.name;
    // Through a link to the log directory, the real directory counts.
    QDir().mkpath("/opt/orv/real/tmp");
    QFile::link("/opt/orv/real/tmp", "/opt/orv/logs-link");
    orvState().g_logDir.setPath("/opt/orv/logs-link");
    EXPECT_EQ(CCommandExecutorFactory::backupFilePath("../config/x.dat").toStdString(), "/opt/orv/real/config/x.dat");
    EXPECT_EQ(CCommandExecutorFactory::backupFilePath("backup_cfg.dat").toStdString(), "/opt/orv/vital/backup_cfg.dat");
}

TEST_F(ExportTest, ExportConfigPrintsItsListing)
{
    setMain(orvtest::parseJson(R"({"IsSelfUpdate": true})"));
    Json::Value settings = dataFile("ORVSettings_Vor10.json");
    settings["InstallationOptions"]["Rewrite"] = true;
    settings["InstallationOptions"]["SoftwareOnly"] = true;
    settings["RebootOptions"]["RebootMessage"] = "two\nlines";
    settings.removeMember("OptionalComponents");
    settings["UriBaseline"] = "https://admin:S3cret-pw@repo.example/sp/image.iso";
    sim->setAgentPage("redfish", "settings", settings);
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
    HIntentList list = fileParameter("/opt/orv/export/settings file.dat");
    QDir().mkpath("/opt/orv/export");
    CCommandExecutorSharedPtr out;
    ASSERT_TRUE(factory.createCommandExecutor(8, list, out, false));
    orvtest::StdoutCapture console;
    EXPECT_EQ(out->run(), 0);
    const std::string printed = console.take();

    const std::string file = fileText("/opt/orv/export/settings file.dat");
    // A user export during a self-update carries the internal state too.
    EXPECT_EQ(file.rfind("[<ISSELFUPDATE>]\ntrue\n", 0), 0u) << file;
    EXPECT_NE(file.find("[<FORCE>]\nREWRITE,SOFTWARE\n"), std::string::npos);
    // One line per value: a line break would be a second value line.
    EXPECT_NE(file.find("[<REBOOTMESSAGE>]\ntwo lines\n[<REBOOTDELAY>]"), std::string::npos) << file;
    EXPECT_NE(file.find("[<OPTIONALCOMPONENTS>]\n\n[<MODE>]"), std::string::npos);
    EXPECT_NE(file.find("https://<********>repo.example"), std::string::npos);
    EXPECT_TRUE(logText().contains("Unable to read OptionalComponents"));

    const std::string dots = std::string("ForceOptions") + std::string(50 - 12, '.');
    const std::string value = std::string("REWRITE,SOFTWARE") + std::string(50 - 16, ' ');
    EXPECT_EQ(printed.rfind("Exporting configuration setting to /opt/orv/export/settings file.dat\n" + dots + ":  " +
                                value + "\n",
                            0),
              0u)
        << printed;
    EXPECT_NE(printed.find("Mode" + std::string(46, '.') + ":  OnDemand"), std::string::npos);
    EXPECT_EQ(printed.find("ISSELFUPDATE"), std::string::npos);
    EXPECT_NE(printed.find("Exported to /opt/orv/export/settings file.dat successfully\n"), std::string::npos);
    EXPECT_FALSE(allLogs().contains("S3cret-pw"));
}

TEST_F(ExportTest, OldServiceVersionHasNoStagingDirectory)
{
    setMain(orvtest::parseJson(R"({"ServiceVersion": "2.3.5.1"})"));
    CExportConfigCommandExecutor executor(false, true, false, kox.get(), fileParameter("/opt/orv/tmp/a.dat"), false);
    EXPECT_EQ(executor.run(), 0);
    const std::string file = fileText("/opt/orv/tmp/a.dat");
    EXPECT_EQ(file.find("STAGINGDIRECTORY"), std::string::npos) << file;
    EXPECT_EQ(file.rfind("[<FORCE>]", 0), 0u) << file;
}

// A JSON writer may send the interval as a real: a whole one is its integer.
TEST_F(ExportTest, AWholeRealPollingIntervalIsExportedAsItsInteger)
{
    setMain(orvtest::parseJson(R"({"PollingIntervalInMinutes": 30.0})"));
    CExportConfigCommandExecutor executor(false, true, false, kox.get(), fileParameter("/opt/orv/tmp/a.dat"), false);
    EXPECT_EQ(executor.run(), 0);
    const std::string file = fileText("/opt/orv/tmp/a.dat");
    EXPECT_NE(file.find("[<POLLINGINTERVALINMINUTES>]\n30\n"), std::string::npos) << file;
}

TEST_F(ExportTest, DefaultNameBesideTheExecutable)
{
    CExportConfigCommandExecutor executor(false, false, false, kox.get(), HIntentList(), false);
    orvtest::StdoutCapture console;
    EXPECT_EQ(executor.run(), 0);
    const std::string printed = console.take();
    const QStringList files = QDir("/opt/orv/bin")
                                  .entryList(QStringList{"OrvaneConfiguration_[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-"
                                                         "9]_[0-9][0-9]-[0-9][0-9]-[0-9][0-9].dat"},
                                             QDir::Files);
    ASSERT_EQ(files.size(), 1) << printed;
    EXPECT_NE(printed.find("Exported to /opt/orv/bin/" + files[0].toStdString() + " successfully"), std::string::npos);
}

TEST_F(ExportTest, FailuresLeaveFilesAlone)
{
    // A directory that is not there: the file cannot be created.
    CExportConfigCommandExecutor missingDir(false, false, false, kox.get(), fileParameter("/opt/orv/none/a.dat"),
                                            false);
    orvtest::StdoutCapture console;
    EXPECT_EQ(missingDir.run(), 1);
    EXPECT_EQ(console.take(), "Failed to export: Unable to create /opt/orv/none/a.dat file\n");

    // A page member the export cannot read: nothing is written over the
    // earlier file.
    ASSERT_TRUE(QFile("/opt/orv/tmp/keep.dat").open(QIODevice::WriteOnly));
    setMain(orvtest::parseJson(R"({"Mode": 5})"));
    kox->invalidateNamespace(kNsZqOrv);
    CExportConfigCommandExecutor noMode(false, true, false, kox.get(), fileParameter("/opt/orv/tmp/keep.dat"), false);
    EXPECT_THROW(noMode.run(), std::runtime_error);
    EXPECT_EQ(fileText("/opt/orv/tmp/keep.dat"), "");
}

TEST_F(ExportTest, StagingDirectoryGoneOnlyFailsTheInventory)
{
    QDir("/tmp/stagingdirectory").removeRecursively();
    EXPECT_EQ(runBackup("backup_cfg_selfupdate.dat", true), "");
    EXPECT_NE(fileText("/opt/orv/tmp/backup_cfg_selfupdate.dat").find("[<REBOOTALLOWED>]"), std::string::npos);
    EXPECT_TRUE(logText().contains("Staging Directory /tmp/stagingdirectory does not exists; system inventory export "
                                   "failed"));
    EXPECT_TRUE(logText().contains("Failed to export system inventory content"));
}

// The default staging directory is a name in /tmp that any user can take
// first. Neither the user's export during a self-update nor the service's
// self-update backup writes the inventory through what was planted there;
// the settings file itself is still written.
TEST_F(ExportTest, TheInventoryIsNeverWrittenThroughAPlantedLink)
{
    const QString victim = QStringLiteral("/etc/orv-victim");
    const QString inventory = QStringLiteral("/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    setMain(orvtest::parseJson(R"({"IsSelfUpdate": true})"));
    const struct {
        const char* name;
        const char* plant;  // run as the other user; null: root's own link
        const char* refusal;  // logged by the staging check; null: none
    } cases[] = {
        {"the other user's folder and link",
         "mkdir /tmp/stagingdirectory && ln -s /etc/orv-victim /tmp/stagingdirectory/ExportedSystemInventoryData.json",
         "The staging directory /tmp/stagingdirectory is refused: /tmp/stagingdirectory belongs to user 65534"},
        {"a link in root's own folder", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QStringLiteral("/tmp/stagingdirectory")).removeRecursively();
        ASSERT_TRUE(orvtest::writeTextFile(victim, "root's own"));
        if (c.plant) {
            ASSERT_EQ(orvtest::runAsOtherUser(QString::fromLatin1(c.plant)), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(QStringLiteral("/tmp/stagingdirectory")));
            ASSERT_TRUE(QFile::link(victim, inventory));
        }
        const std::function<int()> callers[] = {
            [&] {
                CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
                HIntentList list = fileParameter("/tmp/x/second.dat");
                QDir().mkpath("/tmp/x");
                CCommandExecutorSharedPtr out;
                EXPECT_TRUE(factory.createCommandExecutor(8, list, out, false));
                orvtest::StdoutCapture console;
                return out ? out->run() : -1;
            },
            [&] {
                const CCommandExecutorSharedPtr backup = CCommandExecutorFactory::backupConfiguration(
                    true, true, "backup_cfg_selfupdate.dat", kox.get(), true);
                return backup->run();
            },
        };
        for (const auto& call : callers) {
            const int from = logText().size();
            EXPECT_EQ(call(), 0) << "the settings file is written";
            // The logger wraps long records at a blank.
            const QString logged = QString::fromUtf8(logText().mid(from)).remove('\n').remove(' ');
            EXPECT_EQ(orvtest::readTextFile(victim), QByteArray("root's own"));
            EXPECT_TRUE(QFileInfo(inventory).isSymLink());
            EXPECT_TRUE(logged.contains(
                QStringLiteral("Could not write to %1; system inventory export failed").arg(inventory).remove(' ')))
                << logged.toStdString();
            EXPECT_TRUE(logged.contains(QStringLiteral("Failed to export system inventory content").remove(' ')));
            if (c.refusal) {
                EXPECT_TRUE(logged.contains(QString::fromLatin1(c.refusal).remove(' ')));
            }
        }
        EXPECT_NE(fileText("/tmp/x/second.dat").find("[<REBOOTALLOWED>]"), std::string::npos);
    }
    QDir(QStringLiteral("/tmp/stagingdirectory")).removeRecursively();
}

// Every export imports back, the backups included: a reboot message with
// line breaks is one line, reboot options without a delay leave REBOOTDELAY
// out, and a baseline URI whose credentials the export masked is skipped.
// The import gives 0 and the pages stay as the export found them. A value
// that begins with "#" or "//" is written as it stands (older agents read
// the file) and read as a comment: the import says so and fails, and the
// page keeps the value.
TEST_F(ExportTest, EveryExportImportsBack)
{
    const struct {
        const char* label;
        const char* settings;  // changes to the Settings page
        const char* main;  // changes to the main page
        bool everything;  // the self-update and installing backups' form
        const char* message;  // the reboot message after the import; null: unchanged
        int imported = 0;  // the import's result
    } cases[] = {
        {"a fresh agent", "{}", "{}", false, nullptr},
        {"a message with line breaks",
         R"({"RebootOptions": {"Action": "Always", "RebootMessage": "one\r\ntwo\nthree", "DelaySeconds": 300}})", "{}",
         false, "one  two three"},
        // A page read refuses it; a member write leaves it in the cache.
        {"reboot options without a delay", nullptr, "{}", false, nullptr},
        {"a baseline with credentials, everything", R"({"UriBaseline": "https://u:Pw@host/sp/x.iso"})",
         R"({"Mode": "AutoStage", "PollingIntervalInMinutes": 60})", true, nullptr},
        {"a self-update while installing", R"({"RequestStatus": "Installing", "UriBaselineVersion": "2024.1"})",
         R"({"IsSelfUpdate": true, "SelfUpdateStatus": "Running", "ORVCompName": "orv-2.5.5.zip"})", true, nullptr},
        {"a message that begins with #",
         R"({"RebootOptions": {"Action": "Always", "RebootMessage": "#1reboot", "DelaySeconds": 300}})", "{}", false,
         nullptr, CImportConfigCommandExecutor::kValuesSkipped},
        {"a message that begins with //, everything",
         R"({"RebootOptions": {"Action": "Always", "RebootMessage": "//reboot", "DelaySeconds": 300}})", "{}", true,
         nullptr, CImportConfigCommandExecutor::kValuesSkipped},
    };
    const QString file = QStringLiteral("/opt/orv/tmp/roundtrip.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fillAgentPages("redfish", true);
        setSettings(orvtest::parseJson(c.settings ? c.settings : "{}"));
        setMain(orvtest::parseJson(c.main));
        useTree(true);
        if (!c.settings) {
            const HSharedPtr options = recordOf(R"({"Action": "Never", "RebootMessage": "m"})");
            ASSERT_EQ(kox->setHIntent(kNsSettings, QStringLiteral("RebootOptions"), options), 0);
        }
        const Json::Value settingsBefore = agentPage("settings");
        const Json::Value mainBefore = agentPage("");
        QFile::remove(file);
        CCommandExecutorSharedPtr exporter = CCommandExecutorFactory::backupConfiguration(
            false, true, QStringLiteral("../tmp/roundtrip.dat"), kox.get(), c.everything);
        ASSERT_EQ(exporter->run(), 0);
        const std::string text = fileText(file);
        EXPECT_EQ(text.find("-3276890"), std::string::npos) << text;
        EXPECT_EQ(text.find("[<REBOOTDELAY>]") == std::string::npos, !c.settings) << text;

        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, false);
        HIntentList list = fileParameter(file);
        CCommandExecutorSharedPtr importer;
        ASSERT_TRUE(factory.createCommandExecutor(7, list, importer, false));
        EXPECT_EQ(importer->run(), c.imported) << text << logText().toStdString();
        Json::Value expected = settingsBefore;
        if (c.message)
            expected["RebootOptions"]["RebootMessage"] = c.message;
        EXPECT_EQ(agentPage("settings"), expected);
        EXPECT_EQ(agentPage(""), mainBefore);
    }
}
