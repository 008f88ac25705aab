// The register step, the inner deregister step and the provider
// registration step in this process: REGISTER's admission and its use of
// the service manager and the start step, the staging directory it makes
// through the staging check (and the folders it refuses), a deregister step
// that changes nothing, and a provider registration run twice on a
// registered agent.
#include "servicesteptest.h"

#include "commands/commandexecutor.h"
#include "qtprint.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using orvtest::ServiceStepTest;
using orvtest::StepRun;

const char* const kRegistered = "Registration successful\n";
const char* const kAlready = "Service already registered\n";
const QString kStage = QStringLiteral("/opt/orv/tmp/newstage");

class RegisterStepTest : public ServiceStepTest
{
protected:
    // The register step with its flag, its start step on the same manager.
    StepRun registerStep(bool installAlways)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
        const CZQToolsServiceManagerSharedPtr manager = factory.createServiceManager();
        return run(
            factory.createRegisterExecutor(manager, factory.createStartExecutor(manager, false), installAlways, false));
    }
};

}  // namespace

// One row per edge: the mode, the request's state and the controller decide
// whether the service manager is asked; a found service is started by the
// start step unless skipped; the staging folder is made only when the
// controller is reachable.
TEST_F(RegisterStepTest, RegisterDecidesByModeStateAndController)
{
    const struct {
        const char* label;
        const char* mode;
        const char* status;
        bool selfUpdate;
        bool supported;
        bool installAlways;
        bool running;  // the pid file is there (8); else the script is missing (10)
        int result;
        std::string out;
        std::vector<int64_t> waits;  // the step's pauses
        bool stagingMade;
    } cases[] = {
        {"on demand", "OnDemand", "Pending", false, true, false, false, 0, kRegistered, {}, true},
        {"staging",
         "AutoDeploy",
         "Staging",
         false,
         true,
         false,
         false,
         CCommandExecutor::kNotAllowed,
         "Current deploy status is Staging. Register command is not allowed\n",
         {},
         false},
        {"activating",
         "AutoDeploy",
         "Activating",
         false,
         true,
         false,
         false,
         CCommandExecutor::kNotAllowed,
         "Current deploy status is Activating. Register command is not allowed\n",
         {},
         false},
        {"installing",
         "AutoDeploy",
         "Installing",
         false,
         true,
         false,
         false,
         CCommandExecutor::kNotAllowed,
         "Current deploy status is Installing. Register command is not allowed\n",
         {},
         false},
        // Not installed: the installation (which does nothing here), its
        // pause, and no start with the skip flag.
        {"installing its own update",
         "AutoDeploy",
         "Installing",
         true,
         true,
         true,
         false,
         0,
         kRegistered,
         {5000},
         true},
        {"pending", "AutoDeploy", "Pending", false, true, true, false, 0, kRegistered, {5000}, true},
        {"running, start skipped",
         "OnDemand",
         "Staged",
         false,
         true,
         true,
         true,
         0,
         std::string(kAlready) + kRegistered,
         {},
         true},
        {"running, started",
         "AutoStage",
         "Staged",
         false,
         true,
         false,
         true,
         0,
         std::string(kAlready) + "ORV Service is already running\n" + kRegistered,
         {},
         true},
        // Without a supported controller: neither mode nor state, always the
        // service, and no staging folder.
        {"an unsupported controller",
         "OnDemand",
         "Staging",
         false,
         false,
         false,
         true,
         0,
         std::string(kAlready) + "ORV Service is already running\n" + kRegistered,
         {},
         false},
        {"not installed, started",
         "AutoStage",
         "Staged",
         false,
         true,
         false,
         false,
         1,
         "Failed to get details of ORV Service; ORV may not be registered as a service\nRegistration failed\n",
         {5000},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(kStage).removeRecursively();
        Json::Value staging;
        staging["StagingDirectory"] = kStage.toStdString();
        setStepState(c.mode, c.status, c.selfUpdate, c.supported, c.running, staging);
        testClock->clearSleeps();
        const StepRun step = registerStep(c.installAlways);
        EXPECT_EQ(step.result, c.result);
        EXPECT_EQ(step.out, c.out);
        EXPECT_EQ(generalWaits(), c.waits);
        EXPECT_EQ(QFileInfo::exists(kStage + "/.orvstaging"), c.stagingMade);
        if (c.stagingMade) {
            EXPECT_EQ(QFileInfo(kStage).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                    QFile::ReadUser | QFile::WriteUser |
                                                                    QFile::ExeUser);
        }
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(orvtest::kServiceScript), "#!/bin/sh\n"));
        QFile::remove(QString::fromLatin1(orvtest::kServicePidFile));
    }
}

// A staging folder the staging check refuses is logged and left alone; the
// registration's own result stands.
TEST_F(RegisterStepTest, RegisterLeavesARefusedStagingFolderAlone)
{
    ASSERT_EQ(::symlink("/etc", "/opt/orv/tmp/etclink"), 0);
    for (const char* folder : {"/", "/opt/orv", "/opt/orv/tmp/etclink/orvstage"}) {
        SCOPED_TRACE(folder);
        Json::Value main;
        main["Mode"] = "OnDemand";
        main["StagingDirectory"] = folder;
        setMain(main);
        useTree(true);
        const StepRun step = registerStep(false);
        EXPECT_EQ(step.result, 0);
        EXPECT_EQ(step.out, kRegistered);
        EXPECT_TRUE(step.log.contains(QStringLiteral("The staging directory %1 is not created").arg(folder).toUtf8()))
            << step.log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(folder) + "/.orvstaging"));
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/orvstage")));
}

// The deregister step of the compound commands has neither task: it sends
// nothing, removes no lock file and reports 1.
TEST_F(RegisterStepTest, TheInnerDeregisterStepChangesNothing)
{
    const QString lock = QStringLiteral("/opt/orv/tmp/vmorest.lock");
    ASSERT_TRUE(orvtest::writeTextFile(lock, ""));
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
    const CZQToolsServiceManagerSharedPtr manager = factory.createServiceManager();
    sent();
    const StepRun step =
        run(factory.createDeregisterExecutor(manager, factory.createStopExecutor(manager, false), false));
    EXPECT_EQ(step.result, 1);
    EXPECT_EQ(step.out, "");
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_TRUE(QFileInfo::exists(lock));
}

// The provider registration step on a registered agent, twice: one
// provider, a Mode changed between the two runs kept, and each run only
// the provider lookup, one read per page and the registry and schema PUTs.
TEST_F(RegisterStepTest, TheProviderRegistrationStepTwiceKeepsOneProviderAndTheSettings)
{
    CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, false, false);
    ASSERT_EQ(run(factory.createRegisterProviderExecutor(false)).result, 0);
    ASSERT_EQ(sim->providers()["providers"].size(), 1u);
    setMain(orvtest::parseJson(R"({"Mode": "AutoDeployReboot"})"));
    sent();
    const StepRun step = run(factory.createRegisterProviderExecutor(false));
    EXPECT_EQ(step.result, 0);
    EXPECT_TRUE(step.log.contains("Performing provider registration"));
    const Json::Value requests = sent();
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    EXPECT_FALSE(sim->providers()["providers"][0]["duplicate"].asBool());
    EXPECT_EQ(agentPage("")["Mode"].asString(), "AutoDeployReboot");
    int gets = 0, puts = 0;
    for (const Json::Value& e : requests) {
        const std::string uri = normalized(e["uri"].asString());
        EXPECT_NE(e["method"].asString(), "POST") << describe(requests);
        if (e["method"].asString() == "GET")
            ++gets;
        if (e["method"].asString() == "PUT") {
            ++puts;
            EXPECT_EQ(uri.find("/zqorv"), std::string::npos) << uri;
        }
    }
    // The provider list, the provider, the four pages; two registries and
    // four schemas in two languages.
    EXPECT_EQ(gets, 2 + 4) << describe(requests);
    EXPECT_EQ(puts, 2 + 8) << describe(requests);
}
