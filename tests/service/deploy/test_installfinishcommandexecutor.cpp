// DEPLOYFINISH in the process against the simulator and the fake engine:
// the factory's row, the initialisation (the provider, the settings files
// the self-update left, the recovery marker), the wait for an engine that
// outlived the agent (by its pid while that is the engine, else by the
// engine's name) with its limit on the clock, the finish from the engine's
// reports, the old staging directory's lock, the self-update's result and
// the hand-over of a task of the controller's queue.
#include "installtest.h"

#include "app/innercommandrunners.h"
#include "commands/exportconfigcommandexecutor.h"
#include "deploy/installcommandexecutor.h"
#include "deploy/installfinishcommandexecutor.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "engine/zqdqmadapter.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "testclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using orvtest::parseJson;
using Purpose = CClock::Purpose;

const QString kMarker = QString::fromLatin1(FixedPaths::kRecoveryMarker);
const QString kBackupFile = QString::fromLatin1(FixedPaths::kSelfUpdateSettingsBackup);
const QString kUserFile = QString::fromLatin1(FixedPaths::kSelfUpdateUserSettings);
const QString kOldStaging = QString::fromLatin1(FixedPaths::kLegacyStagingDir);

class FinishTest : public orvtest::InstallTest
{
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        if (IsSkipped())
            return;
        // The engine's six hours pass at once; every other wait keeps its pace.
        testClock->passAtOnce(Purpose::EngineExitWait);
        // The agent is a registered provider: the finish's registration
        // keeps it and its pages.
        ASSERT_EQ(adapter->registerProvider(false), 0);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            testClock->setOnSleep(nullptr);
            for (QProcess* p : {&engineProcess, &other}) {
                p->kill();
                p->waitForFinished();
            }
        }
        InstallTest::TearDown();
    }

    static void leaveMarker() { ASSERT_TRUE(orvtest::writeTextFile(kMarker, "1\n")); }

    // The pages as the agent left them while the engine installed, over
    // the staged baseline; no engine pid yet.
    void installing()
    {
        deployed(false, "Installing");
        setSettings(parseJson(R"({"RequestStatus": "Installing", "SaveLogs": false, "OperationMode": "Online",
                                  "WaitTimeInSeconds": 0})"));
        setPid(0);
    }
    // The engine's pid and the self-update flag on the agent's page.
    void setPid(qint64 pid, bool selfUpdate = false)
    {
        Json::Value main = agentPage("");
        main["ZQDQMPID"] = Json::Int64(pid);
        main["IsSelfUpdate"] = selfUpdate;
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
    }
    // The install-details report an engine run left, with this node code.
    void reportLeft(int nodeCode)
    {
        QByteArray report = orvtest::readTextFile(orvtest::sourceDir() +
                                                  QStringLiteral("/tests/data/engine/installdetails_staged.xml"));
        report.replace("<NodeReturnCode>1</NodeReturnCode>",
                       "<NodeReturnCode>" + QByteArray::number(nodeCode) + "</NodeReturnCode>");
        ASSERT_TRUE(orvtest::writeTextFile(CZQDQMAdapter::getInstallDetailsFilePath(false), report));
        verificationNeeds({});
    }
    // The staged engine, alive until the hook ends it: its version query
    // never answers.
    qint64 startEngine()
    {
        engine->setVersionHang();
        engineProcess.start(engine->programPath(), {QStringLiteral("-v")});
        EXPECT_TRUE(engineProcess.waitForStarted());
        // The interpreter has replaced the fork once the engine's name is
        // on its command line.
        for (int i = 0; i < 5000 && !CGlobal::isUpdateEngineProcess(engineProcess.processId()); ++i)
            QThread::msleep(1);
        EXPECT_TRUE(CGlobal::isUpdateEngineProcess(engineProcess.processId()));
        return engineProcess.processId();
    }
    // At the n-th look of the wait, the engine ends.
    void endEngineAtLook(int n)
    {
        testClock->setOnSleep([this, n](Purpose purpose) {
            if (purpose == Purpose::EngineExitWait && testClock->count(Purpose::EngineExitWait) == n) {
                engineProcess.kill();
                engineProcess.waitForFinished();
            }
        });
    }
    // A process that has ended: its pid names nobody now.
    static qint64 deadPid()
    {
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), QStringList());
        gone.waitForFinished();
        return gone.processId() > 0 ? gone.processId() : 999999;
    }
    int looks() const { return testClock->count(Purpose::EngineExitWait); }

    // DEPLOYFINISH as the factory builds it.
    int finish(const char* returnCode = nullptr)
    {
        testClock->clearSleeps();
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
        HIntentList parameters;
        if (returnCode)
            parameters << CCommandExecutorFactory::parameterRecord(QStringLiteral("orvreturncode"),
                                                                   QString::fromLatin1(returnCode));
        return build(factory, CommandIndex::kDeployFinish, parameters);
    }
    // The finish executor built by hand with the offline flag, which the
    // factory never sets.
    int finishOffline()
    {
        testClock->clearSleeps();
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
        const CZQToolsServiceManagerSharedPtr manager = factory.createServiceManager();
        const CCommandExecutorSharedPtr registerStep =
            factory.createRegisterExecutor(manager, factory.createStartExecutor(manager, false), true, false);
        CInstallFinishCommandExecutor executor(
            false, false, kox.get(), adapter.get(), CInnerCommandsSharedPtr(new CInnerCommandRunners),
            factory.createRebootExecutor(false, false), registerStep,
            factory.createVerifyExecutor(manager, true, false), factory.createRegisterProviderExecutor(false),
            factory.createInstallExecutor(), QStringLiteral("1"), true, false, true);
        const int from = int(logText().size());
        orvtest::StdoutCapture out;
        const int result = executor.run();
        printed = out.take();
        log = logText().mid(from);
        return result;
    }
    // The settings of the pages as they are now, with the internal keys, in
    // one of the files the self-update leaves.
    void exportSettingsTo(const QString& file)
    {
        HIntentList parameters{CCommandExecutorFactory::parameterRecord(QStringLiteral("FILENAME"), file)};
        CExportConfigCommandExecutor exporter(false, true, true, kox.get(), parameters, true);
        ASSERT_EQ(exporter.run(), 0);
        ASSERT_TRUE(QFileInfo::exists(file));
    }
    bool logged(const char* text) const { return log.contains(text); }

    QProcess engineProcess;
    QProcess other;
};

// Row 16: without the task queue the install composite inside the finish
// executor, with the return code "1" or the first parameter's trimmed
// "orvreturncode"; with the task queue the queue's executor.
TEST_F(FinishTest, TheFactoryRowOfTheDeployFinish)
{
    const struct {
        bool taskQueue;
        QString firstName;  // empty: no parameter
        QString firstValue;
        const char* returnCode;
    } rows[] = {
        {false, QString(), QString(), "1"},
        {false, QStringLiteral("OrvReturnCode"), QStringLiteral(" 0 "), "0"},
        {false, QStringLiteral("vmousername"), QStringLiteral("x"), "1"},
        {true, QStringLiteral("orvreturncode"), QStringLiteral("93"), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.firstName.toStdString() + (row.taskQueue ? " with the task queue" : ""));
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, true, true, row.taskQueue);
        HIntentList parameters;
        if (!row.firstName.isEmpty())
            parameters << CCommandExecutorFactory::parameterRecord(row.firstName, row.firstValue);
        CCommandExecutorSharedPtr built;
        ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::kDeployFinish, parameters, built, false));
        EXPECT_EQ(CCommandExecutorFactory::commandWord(CommandIndex::kDeployFinish), "DEPLOYFINISH");
        EXPECT_TRUE(built->silent());
        if (row.taskQueue) {
            EXPECT_TRUE(built.dynamicCast<CVMOQueuedUpdateExecutor>());
            continue;
        }
        const auto finishing = built.dynamicCast<CInstallFinishCommandExecutor>();
        ASSERT_TRUE(finishing);
        EXPECT_EQ(finishing->returnCode().toStdString(), row.returnCode);
        EXPECT_TRUE(finishing->performsInstallInitialisation());
        EXPECT_FALSE(finishing->rebootWhenRequired());
        // Offline or not, the finish and its deploy run online.
        EXPECT_FALSE(finishing->zephranMode());
        const auto install = finishing->installExecutor().dynamicCast<CInstallCommandExecutor>();
        ASSERT_TRUE(install);
        EXPECT_TRUE(install->rebootAllowed());
        EXPECT_FALSE(install->offlineEnvironment());
        EXPECT_TRUE(finishing->isCommandAllowed());
    }
}

// "Installing": the engine is waited for by its pid while that pid is the
// engine, looked at every 10 s; a pid of nobody, of another program or 0
// waits for no engine. Then the reports finish the deployment, and a
// missing report fails it: a dead deployment never stays "Installing".
TEST_F(FinishTest, AnInstallingRequestIsFinishedFromTheReports)
{
    enum class Pid { LiveEngine, Dead, Zero, Reused };
    const struct {
        const char* label;
        Pid pid;
        int nodeCode;  // the report left; 99: none
        int result;
        const char* state;
        int looks;  // -1: not counted (another test's engine may run by name)
        const char* printedLine;
    } rows[] = {
        {"an engine that ends at the third look", Pid::LiveEngine, 1, 33, "InstalledPendingReboot", 3,
         "...DQM process finished\n"},
        {"an engine that has ended", Pid::Dead, 0, 33, "Activated", -1, "Deployment successful\n"},
        {"no pid, the report left", Pid::Zero, 1, 33, "InstalledPendingReboot", -1, "Invalid DQM pid found\n"},
        {"no pid, no report", Pid::Zero, 99, 47, "InstallFailed", -1, "Deployment Failed\n"},
        {"a pid taken by another program", Pid::Reused, -1, 47, "InstallFailed", -1, "Deployment Failed\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QFile::remove(CZQDQMAdapter::getInstallDetailsFilePath(false));
        installing();
        if (row.nodeCode != 99)
            reportLeft(row.nodeCode);
        qint64 pid = 0;
        switch (row.pid) {
        case Pid::LiveEngine:
            pid = startEngine();
            endEngineAtLook(3);
            break;
        case Pid::Dead:
            pid = deadPid();
            break;
        case Pid::Reused:
            other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            ASSERT_TRUE(other.waitForStarted());
            pid = other.processId();
            break;
        case Pid::Zero:
            break;
        }
        setPid(pid);
        leaveMarker();
        EXPECT_EQ(finish(), row.result) << printed << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), row.state);
        EXPECT_NE(printed.find(row.printedLine), std::string::npos) << printed;
        if (row.looks >= 0) {
            EXPECT_EQ(looks(), row.looks);
            EXPECT_EQ(testClock->sleeps(Purpose::EngineExitWait), std::vector<int64_t>(size_t(row.looks), 10000));
            EXPECT_NE(printed.find("Deployment in progress..." + std::string(size_t(row.looks), '.')),
                      std::string::npos)
                << printed;
        }
        // The markers of the engine are cleared whatever the outcome.
        EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt(), 0);
        EXPECT_FALSE(agentPage("")["IsSelfUpdate"].asBool());
        EXPECT_FALSE(QFileInfo::exists(kMarker));
        if (row.pid == Pid::Reused) {
            // The other program was neither waited for nor touched.
            EXPECT_TRUE(logged("is not the update engine")) << log.toStdString();
            EXPECT_EQ(other.state(), QProcess::Running);
            other.kill();
            other.waitForFinished();
        }
        testClock->setOnSleep(nullptr);
        engineProcess.kill();
        engineProcess.waitForFinished();
    }
}

// An engine that is still running at the end of the limit is no longer
// waited for: 6 hours, 1 hour offline, in looks of 10 s on the clock.
TEST_F(FinishTest, AnEngineRunningPastTheLimitFailsTheDeployment)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        installing();
        reportLeft(1);
        setPid(startEngine());
        leaveMarker();
        EXPECT_EQ(offline ? finishOffline() : finish(), 47) << printed;
        EXPECT_EQ(looks(), offline ? 360 : 2160);
        EXPECT_NE(printed.find("DQM process is still running after 6 hour; timeout happened\n"), std::string::npos)
            << printed;
        EXPECT_EQ(settingsMember("RequestStatus"), "InstallFailed");
        EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt(), 0);
        // The engine itself is left as it is.
        EXPECT_EQ(engineProcess.state(), QProcess::Running);
        engineProcess.kill();
        engineProcess.waitForFinished();
    }
}

// Without a pid the wait is for an engine that runs by its name.
TEST_F(FinishTest, WithoutAPidAnEngineOfTheEnginesNameIsWaitedFor)
{
    installing();
    reportLeft(1);
    startEngine();
    endEngineAtLook(2);
    leaveMarker();
    EXPECT_EQ(finish(), 33) << printed << log.toStdString();
    EXPECT_GE(looks(), 2);
    EXPECT_NE(printed.find("Invalid DQM pid found\nDeployment in progress..."), std::string::npos) << printed;
    EXPECT_EQ(settingsMember("RequestStatus"), "InstalledPendingReboot");
}

// The immutable lock of the earlier installation's staging directory goes
// with chattr from an argument vector, only from a folder that no other
// user could have placed; what chattr says is only logged.
TEST_F(FinishTest, TheOldStagingDirectoryLosesItsLock)
{
    const struct {
        const char* label;
        bool folder;
        bool othersFolder;
        int chattrStatus;
        bool runs;
        const char* loggedLine;
    } rows[] = {
        {"the folder is there", true, false, 0, true, "zqorv staging directory lock successfully removed"},
        {"chattr fails", true, false, 1, true, "Could not remove zqorv staging directory lock"},
        {"no folder", false, false, 0, false, "Old staging directory is not present"},
        {"another user's folder", true, true, 0, false, "Could not remove zqorv staging directory lock: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QDir(QStringLiteral("/opt/zq")).removeRecursively();
        if (row.folder) {
            ASSERT_TRUE(QDir().mkpath(kOldStaging));
            ASSERT_TRUE(orvtest::writeTextFile(kOldStaging + QStringLiteral("/old.zip"), "old\n"));
        }
        if (row.othersFolder) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534"),
                                                                  QStringLiteral("/opt/zq/zqorv")}),
                      0);
        }
        orvtest::setFakeAnswer(QStringLiteral("chattr"), QString(), row.chattrStatus);
        orvtest::clearToolJournal();
        installing();
        reportLeft(1);
        EXPECT_EQ(finish(), 33);
        EXPECT_TRUE(logged(row.loggedLine)) << log.toStdString();
        QList<QStringList> calls;
        for (const QStringList& call : orvtest::toolJournal())
            if (call.value(0) == QLatin1String("chattr"))
                calls << call;
        if (row.runs) {
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls.first(), (QStringList{"chattr", "-R", "-i", kOldStaging}));
        } else {
            EXPECT_TRUE(calls.isEmpty());
        }
        EXPECT_EQ(settingsMember("RequestStatus"), "InstalledPendingReboot");
    }
    QDir(QStringLiteral("/opt/zq")).removeRecursively();
}

// The settings files the self-update left: the backup, then the operator's
// file, each removed once it was imported, then the marker. A file that
// does not import stays, and so does the marker: the command fails before
// it looks at the request.
TEST_F(FinishTest, TheSelfUpdatesSettingsFilesAreImportedThenRemoved)
{
    const QByteArray unreadable("MODE=\xff\xfe\n", 8);
    const struct {
        const char* label;
        bool backup;
        bool user;
        bool backupReads;
        bool userReads;
        int result;
        bool backupLeft;
        bool userLeft;
        bool markerLeft;
        int polling;  // the page's interval afterwards
    } rows[] = {
        {"both files", true, true, true, true, 0, false, false, false, 88},
        {"the backup alone", true, false, true, true, 0, false, false, false, 77},
        {"no file", false, false, true, true, 0, false, false, false, 30},
        {"the backup does not read", true, true, false, true, 1, true, false, true, 88},
        {"the user's file does not read", true, true, true, false, 1, false, true, true, 77},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        deployed(false, "Idle");
        // The self-update's backup, then the operator's own choice.
        Json::Value main = agentPage("");
        main["PollingIntervalInMinutes"] = 77;
        main["ORVCompName"] = "orv-2.7.0.rpm";
        // Written by the self-update: its internal keys are restored.
        main["IsSelfUpdate"] = true;
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
        QFile::remove(kBackupFile);
        QFile::remove(kUserFile);
        if (row.backup) {
            if (row.backupReads)
                exportSettingsTo(kBackupFile);
            else
                ASSERT_TRUE(orvtest::writeTextFile(kBackupFile, unreadable));
        }
        main["PollingIntervalInMinutes"] = 88;
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
        if (row.user) {
            if (row.userReads)
                exportSettingsTo(kUserFile);
            else
                ASSERT_TRUE(orvtest::writeTextFile(kUserFile, unreadable));
        }
        // What the new agent's pages say before the finish.
        main["PollingIntervalInMinutes"] = 30;
        main["ORVCompName"] = "";
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
        leaveMarker();
        EXPECT_EQ(finish(), row.result) << log.toStdString();
        EXPECT_EQ(QFileInfo::exists(kBackupFile), row.backupLeft);
        EXPECT_EQ(QFileInfo::exists(kUserFile), row.userLeft);
        EXPECT_EQ(QFileInfo::exists(kMarker), row.markerLeft);
        EXPECT_EQ(agentPage("")["PollingIntervalInMinutes"].asInt(), row.polling);
        if (row.backup && row.backupReads) {
            // The internal keys came back with the backup.
            EXPECT_EQ(mainMember("ORVCompName"), "orv-2.7.0.rpm");
            EXPECT_TRUE(logged("Backup config file successfully deleted after import")) << log.toStdString();
        }
        if (row.user && row.userReads) {
            EXPECT_TRUE(logged("User config file successfully deleted after import")) << log.toStdString();
            EXPECT_LT(log.indexOf("Importing backup config"), log.indexOf("Importing user config"));
        }
        EXPECT_EQ(logged("Recovery file successfully deleted after initialisation"), !row.markerLeft);
        // A failed initialisation goes no further.
        EXPECT_EQ(logged("update mode is detected as"), !row.markerLeft) << log.toStdString();
    }
}

// Without the marker only an "Installing" request goes on, to its finish;
// any other request is left as it is and the command fails, with no write
// to the agent's pages.
TEST_F(FinishTest, WithoutTheMarkerOnlyAnInstallingRequestIsFinished)
{
    const struct {
        const char* status;
        int result;
        const char* state;
    } rows[] = {
        {"Installing", 33, "InstalledPendingReboot"},
        {"Idle", 1, "Idle"},
        {"Staged", 1, "Staged"},
        {"activated", 1, "activated"},
        {"InstalledPendingReboot", 1, "InstalledPendingReboot"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        installing();
        reportLeft(1);
        Json::Value main = agentPage("");
        main["SelfUpdateStatus"] = "InProgress";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["RequestStatus"] = row.status;
        settings["SaveLogs"] = false;
        settings["WaitTimeInSeconds"] = 0;
        setSettings(settings);
        kox->reloadNamespaces(true, true, true, true);
        QFile::remove(kMarker);
        sent();
        EXPECT_EQ(finish(), row.result) << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), row.state);
        const Json::Value requests = sent();
        if (row.result == 1) {
            EXPECT_TRUE(agentPageWrites(requests).empty()) << describe(requests);
            EXPECT_EQ(mainMember("SelfUpdateStatus"), "InProgress");
        }
    }
}

// A self-update that happened before the deployment started ("Staged" or
// "Scheduled" with "InProgress"): the agent's own component in the
// inventory by the return code, the self-update completed, its package
// removed from the staging directory, and the command fails.
TEST_F(FinishTest, TheSelfUpdatesResultGoesToTheInventory)
{
    const struct {
        const char* label;
        const char* status;
        const char* returnCode;  // null: none given
        const char* installedBefore;
        const char* previous;  // after
        const char* installed;
        const char* result;
    } rows[] = {
        {"no return code", "Staged", nullptr, "2.5.0", "2.5.0", "2.6.0", "Success"},
        {"return code 1", "Scheduled", "1", "", "NotInstalled", "2.6.0", "Success"},
        {"a failed installation", "Staged", "0", "2.5.0", "2.4.0", "", "Failed"},
        {"no number", "staged", "one", "2.5.0", "2.4.0", "", "Failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        installing();
        Json::Value main = agentPage("");
        main["SelfUpdateStatus"] = "InProgress";
        main["IsSelfUpdate"] = true;
        main["Mode"] = "AutoDeploy";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["RequestStatus"] = row.status;
        setSettings(settings);
        Json::Value agent = parseJson(R"({"ComponentFileName": "orv-2.6.0.rpm", "VersionInBaseline": "2.6.0",
            "PreviousInstalledVersion": "2.4.0", "DeploymentResult": "Pending"})");
        agent["InstalledVersion"] = row.installedBefore;
        Json::Value nic = parseJson(R"({"ComponentFileName": "nicfw.zip", "InstalledVersion": "1.0",
            "VersionInBaseline": "1.1", "DeploymentResult": "Pending"})");
        Json::Value inventory;
        inventory["ComponentInventory"].append(nic);
        inventory["ComponentInventory"].append(agent);
        setInventory(inventory);
        kox->reloadNamespaces(true, true, true, true);
        kox->invalidateNamespace(kNsSystemInventory);
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/orv-2.6.0.rpm"), "agent\n"));
        leaveMarker();
        EXPECT_EQ(finish(row.returnCode), 1) << log.toStdString();
        const Json::Value components = agentPage("systeminventory")["ComponentInventory"];
        ASSERT_EQ(components.size(), 2u);
        EXPECT_EQ(components[0], nic);
        EXPECT_EQ(components[1]["PreviousInstalledVersion"].asString(), row.previous);
        EXPECT_EQ(components[1]["InstalledVersion"].asString(), row.installed);
        EXPECT_EQ(components[1]["DeploymentResult"].asString(), row.result);
        EXPECT_EQ(logged("ORV installation failed"), std::string(row.result) == "Failed");
        EXPECT_EQ(mainMember("SelfUpdateStatus"), "Completed");
        EXPECT_FALSE(agentPage("")["IsSelfUpdate"].asBool());
        EXPECT_FALSE(QFileInfo::exists(kStage + QStringLiteral("/orv-2.6.0.rpm")));
        EXPECT_TRUE(QFileInfo::exists(kStage + QStringLiteral("/nicfw.zip")));
        // Not on demand: no deployment follows.
        EXPECT_TRUE(logged("Mode is not ondemand; so exiting")) << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), row.status);
        EXPECT_TRUE(engine->runs().isEmpty());
    }
}

// The agent's package name comes from a page: a name that is no plain file
// name publishes 79, changes no component (a substring match of an empty
// name would change them all) and removes nothing; a plain one is removed
// only from a staging directory that passes its check.
TEST_F(FinishTest, TheAgentsPackageNameMustBeAPlainFileName)
{
    const struct {
        const char* name;
        bool plain;
        bool othersStaging;
        const char* stays;  // a file that must still be there
    } rows[] = {
        {"../../etc/shadow", false, false, "/etc/shadow"},
        {"", false, false, "/tmp/stagingdirectory/nicfw.zip"},
        {"a/b.rpm", false, false, "/tmp/stagingdirectory/a/b.rpm"},
        {"--eval=x.rpm", true, false, "/tmp/stagingdirectory/nicfw.zip"},
        {"orv-2.6.0.rpm", true, true, "/tmp/stagingdirectory/orv-2.6.0.rpm"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        installing();
        Json::Value main = agentPage("");
        main["SelfUpdateStatus"] = "InProgress";
        main["IsSelfUpdate"] = true;
        main["Mode"] = "AutoDeploy";
        main["ORVCompName"] = row.name;
        sim->setAgentPage("redfish", "", main);
        setSettings(parseJson(R"({"RequestStatus": "Staged"})"));
        const Json::Value before = parseJson(R"({"ComponentInventory": [
            {"ComponentFileName": "nicfw.zip", "InstalledVersion": "1.0", "VersionInBaseline": "1.1",
             "DeploymentResult": "Pending"},
            {"ComponentFileName": "orv-2.6.0.rpm", "InstalledVersion": "2.5.0", "VersionInBaseline": "2.6.0",
             "DeploymentResult": "Pending"}]})");
        setInventory(before);
        kox->reloadNamespaces(true, true, true, true);
        kox->invalidateNamespace(kNsSystemInventory);
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/a/b.rpm"), "b\n"));
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/orv-2.6.0.rpm"), "agent\n"));
        ASSERT_TRUE(orvtest::writeTextFile(kStage + QStringLiteral("/--eval=x.rpm"), "x\n"));
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/etc/shadow")));
        if (row.othersStaging) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534"), kStage}), 0);
        }
        leaveMarker();
        EXPECT_EQ(finish(), 1) << log.toStdString();
        EXPECT_TRUE(QFileInfo::exists(QString::fromLatin1(row.stays))) << row.stays;
        const Json::Value components = agentPage("systeminventory")["ComponentInventory"];
        if (!row.plain) {
            EXPECT_EQ(components, before["ComponentInventory"]);
            EXPECT_EQ(settingsMember("RequestStatus"), "InstallFailed");
            EXPECT_TRUE(QString::fromStdString(settingsMember("MessageID")).endsWith("CompSecurityVerficationFailed"))
                << settingsMember("MessageID");
            EXPECT_TRUE(logged("is no plain file name")) << log.toStdString();
        } else {
            EXPECT_EQ(components[0], before["ComponentInventory"][0]);
            EXPECT_EQ(settingsMember("RequestStatus"), "Staged");
        }
        if (std::string(row.name) == "--eval=x.rpm") {
            // A plain name, removed as a file and nothing else.
            EXPECT_FALSE(QFileInfo::exists(kStage + QStringLiteral("/--eval=x.rpm")));
            EXPECT_EQ(components[1]["DeploymentResult"].asString(), "Pending");
        }
        if (row.othersStaging) {
            EXPECT_EQ(components[1]["DeploymentResult"].asString(), "Success");
        }
        EXPECT_EQ(mainMember("SelfUpdateStatus"), "Completed");
        EXPECT_FALSE(agentPage("")["IsSelfUpdate"].asBool());
    }
}

// On demand the deployment goes on after the self-update's result, and the
// deploy finish's deploy reboots when the engine asks for it.
TEST_F(FinishTest, OnDemandTheDeploymentFollowsTheSelfUpdate)
{
    staged();
    engineEnds(1);
    Json::Value main = agentPage("");
    main["SelfUpdateStatus"] = "InProgress";
    main["IsSelfUpdate"] = true;
    sim->setAgentPage("redfish", "", main);
    kox->reloadNamespaces(true, true, true, true);
    leaveMarker();
    EXPECT_EQ(finish(), 1) << printed << log.toStdString();
    EXPECT_EQ(engine->runs().size(), 1);
    EXPECT_EQ(settingsMember("RequestStatus"), "Activating");
    EXPECT_EQ(mainMember("SelfUpdateStatus"), "Completed");
    EXPECT_NE(printed.find("Deploying using baseline"), std::string::npos) << printed;
    int reboots = 0;
    for (const QStringList& call : orvtest::toolJournal())
        reboots += call.mid(0, 4) == QStringList{"esxcli", "system", "shutdown", "reboot"};
    EXPECT_EQ(reboots, 1);
}

// A task of the controller's queue in progress goes to the queue's
// executor with the return code, and none of the request's branches runs;
// the mode seen only after the pages were read again still ends the
// self-update.
TEST_F(FinishTest, ATaskInProgressGoesToTheQueuesExecutor)
{
    const struct {
        const char* returnCode;
        const char* state;
    } rows[] = {
        {nullptr, "Complete"},
        {"93", "Exception"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.returnCode ? row.returnCode : "none");
        installing();
        setPid(4321, true);
        setSettings(parseJson(R"({"RequestStatus": "Installing", "EnableVmoQueuedUpdates": true})"));
        sim->setRepositoryComponent("1",
                                    parseJson(R"({"Name": "Orvane Bundle", "Version": "2.6.0", "Filename": "orv.zip",
                               "UpdatableBy": ["RuntimeAgent"]})"));
        Json::Value item = parseJson(R"([{"Id": "1", "State": "InProgress", "Command": "ApplyUpdate",
            "Filename": "orv.zip", "ResultLog": "!ORV!", "UpdatableBy": ["RuntimeAgent"]}])");
        item[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
        sim->setTaskQueue(item);
        kox->reloadNamespaces(true, true, true, true);
        leaveMarker();
        sent();
        finish(row.returnCode);
        const Json::Value requests = sent();
        EXPECT_TRUE(logged("update mode is detected as : 85")) << log.toStdString();
        EXPECT_TRUE(logged("vmoqueuedupdate object creation successful")) << log.toStdString();
        EXPECT_FALSE(logged("Check for DQM PID")) << log.toStdString();
        bool written = false;
        for (const Json::Value& e : of(requests, "PATCH", "/redfish/v1/UpdateService/UpdateTaskQueue/1"))
            written = written || bodyOf(e)["State"].asString() == row.state;
        EXPECT_TRUE(written) << describe(requests);
        EXPECT_FALSE(agentPage("")["IsSelfUpdate"].asBool());
    }

    // The first decision cannot read the queue; the one after the reload
    // finds the task in progress.
    installing();
    setPid(0, true);
    Json::Value item = parseJson(R"([{"Id": "1", "State": "InProgress", "Command": "ApplyUpdate",
        "Filename": "orv.zip", "ResultLog": "!ORV!", "UpdatableBy": ["RuntimeAgent"]}])");
    item[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    sim->setTaskQueue(item);
    Json::Value main = agentPage("");
    main["SelfUpdateStatus"] = "InProgress";
    main["Mode"] = "AutoDeploy";
    sim->setAgentPage("redfish", "", main);
    setSettings(parseJson(R"({"RequestStatus": "Staged", "EnableVmoQueuedUpdates": true})"));
    kox->reloadNamespaces(true, true, true, true);
    failRequests("GET", kQueue, serverError(), 3, 1);
    leaveMarker();
    EXPECT_EQ(finish(), 1) << log.toStdString();
    EXPECT_TRUE(logged("ORV is in quillane mode, not setting self-update flag to false")) << log.toStdString();
    EXPECT_EQ(mainMember("SelfUpdateStatus"), "Completed");
    EXPECT_FALSE(agentPage("")["IsSelfUpdate"].asBool());
}

// A second finish finds nothing to change: the engine's markers that are
// already clear are not written again.
TEST_F(FinishTest, ValuesThatDidNotChangeAreNotWritten)
{
    installing();
    reportLeft(1);
    sent();
    EXPECT_EQ(finish(), 33);
    for (const Json::Value& e : of(sent(), "PATCH", kMain)) {
        const Json::Value body = bodyOf(e);
        EXPECT_FALSE(body.isMember("ZQDQMPID")) << describe(Json::Value(e));
        EXPECT_FALSE(body.isMember("IsSelfUpdate")) << describe(Json::Value(e));
    }
}

}  // namespace
