// The set executor and the two imports built by the factory, run against
// the simulator: what a refused page write leaves, the staging directory's
// move and the folders it refuses or keeps, a masked baseline in a backup,
// the internal keys of a self-update restore, the queue flag in an import,
// the settings files an import refuses, and the image of
// IMPORTCONFIGFROMKPF, ejected on every path.
#include "app/commandexecutorfactory.h"
#include "commands/importconfigfromkpfcommandexecutor.h"
#include "executortest.h"
#include "hostmedia.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "qtprint.h"
#include "stdoutcapture.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using orvtest::ExecutorTest;

namespace {

const char* const kBackup = "/opt/orv/vital/backup_cfg.dat";

// Parameter records as the SET validator or the reader makes them.
HIntentList keys(const std::vector<std::pair<int, const char*>>& pairs)
{
    HIntentList list;
    for (const auto& p : pairs) {
        const HSharedPtr record = HSharedPtr::create();
        record->setString("parameter_name", "KEY");
        record->setString("parameter_value", QString::fromUtf8(p.second));
        record->setInteger("parameter_index", p.first);
        list.append(record);
    }
    return list;
}

class SetExecutorTest : public ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        orvState().g_applicationDir.setPath(QStringLiteral("/opt/orv/bin"));
    }
    // The executor of a command index with these parameters, run; what it
    // printed comes back in out.
    int run(int index, HIntentList parameters, std::string* out = nullptr, bool silent = false)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, silent, false);
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(index, parameters, executor, false));
        orvtest::StdoutCapture console;
        const int result = executor->run();
        if (out)
            *out = console.take();
        return result;
    }
    int importFile(const QString& path, std::string* out = nullptr)
    {
        HIntentList list{CCommandExecutorFactory::parameterRecord(QStringLiteral("FILENAME"), path)};
        return run(7, list, out);
    }
    // Requests that change something, session requests left out.
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const Json::Value& e : sent())
            if (e["method"].asString() != "GET")
                out.push_back(e["method"].asString() + " " + normalized(e["uri"].asString()));
        return out;
    }
};

}  // namespace

// A refused write used to leave the run half done: a refused Settings write
// still made "OS Administrator" the requestor with DirectDeploy false, and
// a refused zqorv write left the new Settings page. Now nothing of a failed
// run stays: the page it wrote is put back, with no Pending, no requestor
// change and no backup; the message and the write's result stay.
TEST_F(SetExecutorTest, AFailedWriteLeavesNothingOfTheRun)
{
    const struct {
        const char* label;
        const char* refused;  // the page whose PUT the controller refuses
        const char* message;
    } cases[] = {
        {"the Settings page", kSettings, "Failed to write into ORV settings namespace\n"},
        {"the zqorv page", kMain, "Failed to write into ORV namespace\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        fillAgentPages("redfish", true);
        setSettings(orvtest::parseJson(R"({"RequestStatus": "Idle", "DirectDeploy": true})"));
        setMain(orvtest::parseJson(R"({"OperationRequestor": "Sondrel"})"));
        useTree(true);
        const Json::Value settingsBefore = agentPage("settings");
        const Json::Value mainBefore = agentPage("");
        QFile::remove(kBackup);
        failRequests("PUT", c.refused, serverError(), 3);
        std::string out;
        const int result = run(6, keys({{10, "http://host/new.iso"}, {1, "60"}, {11, "true"}}), &out);
        EXPECT_NE(result, 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(agentPage("settings"), settingsBefore);
        EXPECT_EQ(agentPage(""), mainBefore);
        EXPECT_FALSE(QFile::exists(kBackup));
        EXPECT_EQ(kox->getString(kNsSettings, "UriBaseline"), settingsBefore["UriBaseline"].asCString());
    }
}

// One key refused and another written gives 0, which the imports rely on:
// a restore under the management product always has the queue flag
// refused. On the command line the flag also clears the baseline; in an
// import it does not.
TEST_F(SetExecutorTest, TheQueueFlagOnTheCommandLineAndInAnImport)
{
    setSettings(orvtest::parseJson(R"({"UriBaseline": "http://host/b.iso", "RequestStatus": "Idle"})"));
    useTree(true);
    EXPECT_EQ(run(6, keys({{24, "true"}})), 0);
    EXPECT_EQ(agentPage("settings")["UriBaseline"], "None");
    EXPECT_EQ(agentPage("settings")["EnableVmoQueuedUpdates"], true);

    setSettings(orvtest::parseJson(R"({"UriBaseline": "http://host/b.iso", "EnableVmoQueuedUpdates": false})"));
    useTree(true);
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/q.dat", "[<ENABLEVMOQUEUEDUPDATES>]\ntrue\n"));
    EXPECT_EQ(importFile("/opt/orv/tmp/q.dat"), 0);
    EXPECT_EQ(agentPage("settings")["UriBaseline"], "http://host/b.iso");
    EXPECT_EQ(agentPage("settings")["EnableVmoQueuedUpdates"], true);

    setMain(orvtest::parseJson(R"({"OperationRequestor": "ZQTeramis"})"));
    useTree(true);
    ASSERT_TRUE(
        orvtest::writeTextFile("/opt/orv/tmp/q.dat", "[<ENABLEVMOQUEUEDUPDATES>]\nfalse\n[<SAVELOGS>]\ntrue\n"));
    std::string out;
    EXPECT_EQ(importFile("/opt/orv/tmp/q.dat", &out), 0) << out;
    EXPECT_NE(out.find("Setting enable Vmo queued update flag is not allowed when system is under ZQTeramis"),
              std::string::npos)
        << out;
    EXPECT_EQ(agentPage("settings")["EnableVmoQueuedUpdates"], true);
    EXPECT_EQ(agentPage("settings")["SaveLogs"], true);
}

// The self-update and installing backups hold BASELINEURI masked; restored,
// the mask replaced the real URI. A masked value is skipped (logged) and
// the page keeps its value. Internal keys count only after ISSELFUPDATE.
TEST_F(SetExecutorTest, ARestoreKeepsTheBaselineAndTakesInternalKeysAfterTheFlag)
{
    setSettings(orvtest::parseJson(R"({"UriBaseline": "https://u:Pw@host/sp.iso", "RequestStatus": "Idle"})"));
    useTree(true);
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/r.dat", "[<REQUESTSTATUS>]\nStaged\n"
                                                             "[<ISSELFUPDATE>]\ntrue\n"
                                                             "[<BASELINEURI>]\nhttps://<********>host/sp.iso\n"
                                                             "[<BASELINEVERSION>]\n2024.09\n"
                                                             "[<SAVELOGS>]\ntrue\n"));
    // REQUESTSTATUS before the flag is refused, the rest applies: 0.
    EXPECT_EQ(importFile("/opt/orv/tmp/r.dat"), 0);
    EXPECT_EQ(agentPage("settings")["UriBaseline"], "https://u:Pw@host/sp.iso");
    EXPECT_EQ(agentPage("settings")["UriBaselineVersion"], "2024.09");
    EXPECT_EQ(agentPage("settings")["RequestStatus"], "Idle");
    EXPECT_EQ(agentPage("")["IsSelfUpdate"], true);
    EXPECT_TRUE(logText().contains("holds masked credentials"));
}

// A new staging directory goes through the staging-directory check: made
// 0700 with its marker, or refused in the handler's words. Paths compare as
// folders, case-sensitively; a target inside the current one is refused.
// The old folder goes only when it carries the marker and passes the check:
// "/", "/opt/orv" or a folder of another user never went through the move.
TEST_F(SetExecutorTest, TheStagingDirectoryMoves)
{
    ASSERT_TRUE(CGlobal::checkStagingDirectory("/tmp/stage", true));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/stage/pkg.zip", "package"));
    const struct {
        const char* label;
        const char* current;
        const char* status;
        const char* target;
        std::string report;  // a line of the output
        const char* stored;  // StagingDirectory afterwards
        bool oldStays;
    } cases[] = {
        {"the same folder with a trailing slash", "/tmp/stage", "Idle", "/tmp/stage/",
         "Set StagingDirectory: /tmp/stage/\n", "/tmp/stage", true},
        {"a folder inside the current one", "/tmp/stage", "Idle", "/tmp/stage/sub",
         "Failed to set StagingDirectory: Target directory cannot be inside the current staging directory\n",
         "/tmp/stage", true},
        {"the system's folders", "/tmp/stage", "Idle", "/etc",
         "Failed to set StagingDirectory: Target directory is not empty\n", "/tmp/stage", true},
        {"a path with ..", "/tmp/stage", "Idle", "/tmp/x/../../opt/orv",
         "Failed to set StagingDirectory: Target directory is not empty\n", "/tmp/stage", true},
        {"another case is another folder, the staged files follow", "/tmp/stage", "Staged", "/tmp/Stage",
         "Staged components moved to /tmp/Stage\n", "/tmp/Stage", false},
        {"an unmarked old folder stays", "/tmp/victim", "Idle", "/tmp/fresh", "Set StagingDirectory: /tmp/fresh\n",
         "/tmp/fresh", true},
    };
    ASSERT_TRUE(QDir().mkpath("/tmp/victim"));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/victim/canary", "canary"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value main;
        main["StagingDirectory"] = c.current;
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        setSettings(settings);
        useTree(true);
        std::string out;
        run(6, keys({{3, c.target}}), &out);
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(agentPage("")["StagingDirectory"], c.stored);
        EXPECT_EQ(QFileInfo::exists(QString::fromLatin1(c.current)), c.oldStays);
    }
    // The new folder is ours; the staged file came along, the marker is its own.
    struct stat status {};
    ASSERT_EQ(::stat("/tmp/Stage", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(orvtest::readTextFile("/tmp/Stage/pkg.zip"), QByteArray("package"));
    EXPECT_TRUE(QFileInfo("/tmp/Stage/.orvstaging").isFile());
    EXPECT_EQ(orvtest::readTextFile("/tmp/victim/canary"), QByteArray("canary"));
    EXPECT_TRUE(logText().contains("Previous staging directory /tmp/victim is not removed"));
}

// In an import the target need not be empty; the check still refuses the
// system's folders, the program's own, a path through "..", a link. The
// file's one key refused, nothing is written: the import fails.
TEST_F(SetExecutorTest, AnImportsStagingDirectoryPassesTheCheck)
{
    ASSERT_TRUE(QFile::link("/etc", "/tmp/etc-link"));
    for (const char* target : {"/", "/opt/orv", "/etc", "/tmp/x/../../opt/orv", "/tmp/etc-link/ssl"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/s.dat", QByteArray("[<STAGINGDIRECTORY>]\n") + target + "\n"));
        std::string out;
        EXPECT_EQ(importFile("/opt/orv/tmp/s.dat", &out), 14);
        EXPECT_NE(out.find("Failed to set StagingDirectory: Target directory is refused: "), std::string::npos) << out;
        EXPECT_EQ(agentPage("")["StagingDirectory"], "/tmp/stagingdirectory");
    }
}

// The removal of an old staging folder on the check alone: "/", a
// top-level folder and /opt/orv's ancestors are refused before anything
// is touched.
TEST(StagingDirectoryRemoval, RefusesWhatIsNotAMarkedStagingFolder)
{
    for (const char* path : {"/", "/usr", "/opt", "/opt/orv", "/home", "relative/stage"}) {
        SCOPED_TRACE(path);
        QString why;
        EXPECT_FALSE(CGlobal::removeStagingDirectory(QString::fromLatin1(path), &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

// Settings files an import refuses: "Error while reading config file %1",
// 1, and no write at all.
TEST_F(SetExecutorTest, SettingsFilesTheImportRefuses)
{
    const QString file = QStringLiteral("/opt/orv/tmp/bad.dat");
    const struct {
        const char* label;
        QByteArray content;  // written to the file; empty: made by the shell line
        const char* shell;
        const char* logged;
    } cases[] = {
        {"not UTF-8", "[<MODE>]\nAuto\xc3\x28\n", nullptr, "is not UTF-8 text"},
        {"a NUL", QByteArray("[<MODE>]\nAutoDeploy\n\0\n", 22), nullptr, "is not UTF-8 text"},
        {"one 10 MB line", "", "head -c 10000000 /dev/zero | tr '\\0' a > /opt/orv/tmp/bad.dat", "more than"},
        {"a line over the bound", "",
         "printf '[<REBOOTMESSAGE>]\\n' > /opt/orv/tmp/bad.dat && "
         "head -c 5000 /dev/zero | tr '\\0' a >> /opt/orv/tmp/bad.dat",
         "has a line of more than 4096 bytes"},
        {"100 MiB", "", "truncate -s 100M /opt/orv/tmp/bad.dat", "more than"},
        {"a directory", "", "rm -f /opt/orv/tmp/bad.dat && mkdir /opt/orv/tmp/bad.dat", "is not a regular file"},
        {"a FIFO", "", "rm -rf /opt/orv/tmp/bad.dat && mkfifo /opt/orv/tmp/bad.dat", "is not a regular file"},
        {"a link to /dev/zero", "", "rm -rf /opt/orv/tmp/bad.dat && ln -s /dev/zero /opt/orv/tmp/bad.dat",
         "is not a regular file"},
        {"an unknown key", "[<MODE>]\nAutoDeploy\n[<NOSUCHKEY>]\nx\n", nullptr, "Parameter name NOSUCHKEY is invalid"},
        {"an empty key", "[< >]\nx\n", nullptr, "Parameter name is an empty string"},
        {"a stray value", "AutoDeploy\n", nullptr, "Parameter followed by multiple values"},
        {"a second value", "[<MODE>]\nAutoDeploy\nAutoStage\n", nullptr, "Parameter followed by multiple values"},
        {"REBOOTDELAY 10", "[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n10\n", nullptr,
         "Parameter value 10 for parameter REBOOTDELAY is invalid"},
        {"a polling interval beyond 32 bits", "[<POLLINGINTERVALINMINUTES>]\n4294967356\n", nullptr,
         "Parameter value 4294967356 for parameter POLLINGINTERVALINMINUTES is invalid"},
        {"a password in an invalid value", "[<BASELINEURI>]\nhttps://u:Pw-9@h/x.img\n", nullptr,
         "Parameter value https://<********>h/x.img for parameter BASELINEURI is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(file).removeRecursively();
        QFile::remove(file);
        if (c.shell) {
            ASSERT_EQ(orvtest::runTool("sh", {"-c", c.shell}).rc, 0);
        } else {
            ASSERT_TRUE(orvtest::writeTextFile(file, c.content));
        }
        sent();
        const QByteArray before = logText();
        std::string out;
        EXPECT_EQ(importFile(file, &out), 1);
        EXPECT_NE(out.find("Error while reading config file /opt/orv/tmp/bad.dat\n"), std::string::npos) << out;
        EXPECT_TRUE(writes().empty());
        const QByteArray added = logText().mid(before.size());
        EXPECT_TRUE(added.contains(c.logged)) << added.toStdString();
        EXPECT_FALSE(added.contains("Pw-9"));
    }
    QFile::remove(file);
}

namespace {

constexpr const char* kImageUrl = "http://depot.example/sp/kpf.iso";

class KpfImportTest : public SetExecutorTest
{
protected:
    void SetUp() override
    {
        SetExecutorTest::SetUp();
        if (IsSkipped())
            return;
        host = std::make_unique<orvtest::HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        host->watch(testClock);
        setMain(orvtest::parseJson(R"({"IsSelfUpdate": true})"));
        Json::Value settings;
        settings["RequestStatus"] = "Installing";
        settings["UriBaseline"] = kImageUrl;
        setSettings(settings);
        useTree(true);
    }
    void TearDown() override
    {
        host.reset();
        SetExecutorTest::TearDown();
    }
    // An image tree with configuration folders holding these files.
    QString imageWith(const std::vector<std::pair<const char*, QByteArray>>& folders, const char* top = "packages")
    {
        const QString tree = QStringLiteral("/tmp/images/kpf");
        QDir(tree).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(tree + "/" + top));
        for (const auto& f : folders)
            EXPECT_TRUE(orvtest::writeTextFile(tree + "/" + top + "/" + f.first + "/orv_cfg.dat", f.second));
        host->addImage(kImageUrl, tree);
        return tree;
    }
    bool dvdInserted() const { return sim->mediaInserted("DVD"); }
    std::unique_ptr<orvtest::HostMedia> host;
};

}  // namespace

// The configuration file of the image is applied; the first matching
// folder by name decides; the image is ejected on every path after the
// mount: no file, a file that fails the reader, a page the set executor
// cannot read (the error goes on to the caller).
TEST_F(KpfImportTest, TheImagesConfigurationIsAppliedAndTheImageEjected)
{
    const struct {
        const char* label;
        std::vector<std::pair<const char*, QByteArray>> folders;
        int result;
        const char* mode;  // afterwards
    } cases[] = {
        {"the first folder by name",
         {{"zqorv-1.0.1-9.linux.x86_64_conf", "[<MODE>]\nAutoStage\n"},
          {"ZQORV-1.0.1-1.linux.x86_64_conf", "[<MODE>]\nAutoDeploy\n"}},
         0,
         "AutoDeploy"},
        {"no configuration folder", {{"other", "[<MODE>]\nAutoStage\n"}}, 0, "OnDemand"},
        {"a value the reader refuses", {{"zqorv-1.0.1-2.linux.x86_64_conf", "[<MODE>]\nsometimes\n"}}, 0, "OnDemand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setMain(orvtest::parseJson(R"({"IsSelfUpdate": true, "Mode": "OnDemand"})"));
        useTree(true);
        // The host has seen the last eject.
        host->look();
        imageWith(c.folders);
        std::string out;
        EXPECT_EQ(run(23, HIntentList(), &out), c.result);
        EXPECT_EQ(agentPage("")["Mode"], c.mode);
        EXPECT_FALSE(dvdInserted());
        if (std::string(c.label) == "a value the reader refuses") {
            // Silent, but the value check still speaks.
            EXPECT_EQ(out,
                      "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n");
        }
    }
    // An error after the mount used to leave the DVD inserted: here the
    // baseline's handler reads a member the page lacks.
    host->look();
    imageWith({{"zqorv-1.0.1-3.linux.x86_64_conf", "[<BASELINEURI>]\nhttp://host/next.iso\n"}});
    Json::Value settings = agentPage("settings");
    settings.removeMember("EnableVmoQueuedUpdates");
    sim->setAgentPage("redfish", "settings", settings);
    useTree(true);
    EXPECT_THROW(run(23, HIntentList()), std::runtime_error);
    EXPECT_FALSE(dvdInserted());
    EXPECT_TRUE(logText().contains("Dismounting ISO"));
}

// On the image: a configuration file that is a link or a FIFO is no
// settings file; a thousand matching folders cost no more than a listing.
TEST_F(KpfImportTest, WhatTheImageHoldsIsReadOnlyAsARegularFile)
{
    const QString tree = imageWith({});
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(QDir().mkpath(
            tree + QStringLiteral("/packages/zqorv-1.0.1-%1.linux.x86_64_conf").arg(i, 4, 10, QLatin1Char('0'))));
    const QString first = tree + "/packages/zqorv-1.0.1-0000.linux.x86_64_conf/orv_cfg.dat";
    for (const char* kind : {"link", "fifo"}) {
        SCOPED_TRACE(kind);
        QFile::remove(first);
        if (std::string(kind) == "link") {
            ASSERT_TRUE(orvtest::writeTextFile("/tmp/elsewhere.dat", "[<MODE>]\nAutoDeploy\n"));
            ASSERT_TRUE(QFile::link("/tmp/elsewhere.dat", first));
        } else {
            ASSERT_EQ(orvtest::runTool("mkfifo", {first}).rc, 0);
        }
        host->look();
        host->addImage(kImageUrl, tree);
        const QByteArray before = logText();
        EXPECT_EQ(run(23, HIntentList()), 0);
        EXPECT_EQ(agentPage("")["Mode"], "OnDemand");
        EXPECT_TRUE(logText().mid(before.size()).contains("Error while reading config file")) << kind;
        EXPECT_FALSE(dvdInserted());
    }
}

// With "importeverything" the SystemInventory page comes back from the
// export in the staging directory: one PUT of it. A huge file, one nested
// 10,000 deep, one that is not a JSON object, a link or a staging
// directory the check refuses give the failure line and leave the page.
TEST_F(SetExecutorTest, TheInventoryOfAnImportEverything)
{
    ASSERT_TRUE(CGlobal::checkStagingDirectory("/tmp/stagingdirectory", true));
    const QString inventory = QStringLiteral("/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/e.dat", "[<SAVELOGS>]\ntrue\n"));
    const QByteArray nested = QByteArray("{\"a\":") + QByteArray(10000, '[') + QByteArray(10000, ']') + "}";
    const struct {
        const char* label;
        QByteArray content;  // empty: a link to a file outside
        bool restored;
    } cases[] = {
        {"the exported page", R"({"NodeStatus": "Success", "ComponentCount": 7, "@odata.id": "x"})", true},
        {"not an object", "[1, 2]", false},
        {"nested 10,000 deep", nested, false},
        {"huge", QByteArray("{\"NodeStatus\": \"") + QByteArray(9 * 1024 * 1024, 'x') + "\"}", false},
        {"a link", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->setAgentPage("redfish", "systeminventory", orvtest::parseJson(R"({"NodeStatus": "Idle"})"));
        useTree(true);
        QFile::remove(inventory);
        if (c.content.isEmpty()) {
            ASSERT_TRUE(orvtest::writeTextFile("/tmp/outside.json", R"({"NodeStatus": "Planted"})"));
            ASSERT_TRUE(QFile::link("/tmp/outside.json", inventory));
        } else {
            ASSERT_TRUE(orvtest::writeTextFile(inventory, c.content));
        }
        sent();
        const QByteArray before = logText();
        HIntentList list{CCommandExecutorFactory::parameterRecord(QStringLiteral("FILENAME"), "/opt/orv/tmp/e.dat"),
                         CCommandExecutorFactory::parameterRecord(QStringLiteral("importeverything"), QString())};
        EXPECT_EQ(run(7, list), 0);
        const std::vector<std::string> made = writes();
        EXPECT_EQ(std::count(made.begin(), made.end(), "PUT /redfish/v1/systems/1/zqorv/systeminventory"),
                  c.restored ? 1 : 0);
        EXPECT_EQ(agentPage("systeminventory")["NodeStatus"], c.restored ? "Success" : "Idle");
        EXPECT_EQ(logText().mid(before.size()).contains("Failed to import system inventory name space content"),
                  !c.restored);
    }
}
