// The start step in this process with the real service manager: its
// admission, the mode it needs, the states it meets, and the shipped
// "orv /svc" started (and seen running, or seen not yet there) after its
// pause on the paced clock.
#include "servicesteptest.h"

#include "qtprint.h"

#include <gtest/gtest.h>

namespace {

using orvtest::ServiceStepTest;
using orvtest::StepRun;

const char* const kNotRegistered = "Failed to get details of ORV Service; ORV may not be registered as a service\n";

}  // namespace

// The rows before any start: the result, what is printed, and whether the
// service manager was asked (its "not installed" answer shows it was).
TEST_F(ServiceStepTest, StartAdmissionModeAndStates)
{
    const struct {
        const char* label;
        const char* status;
        bool selfUpdate;
        const char* mode;
        bool taskQueue;
        bool supported;
        bool running;  // a pid file is there (state 8); else the script is missing (10)
        int result;
        const char* out;
    } cases[] = {
        {"on demand", "Pending", false, "OnDemand", false, true, false, 1,
         "This operation is not allowed as the mode is onDemand\n"},
        {"staging", "Staging", false, "AutoDeploy", false, true, false, 1,
         "Current deploy status is Staging. start command is not allowed\n"},
        {"staging on the task-queue path", "Staging", false, "AutoDeploy", true, true, false, 1, kNotRegistered},
        {"installing its own update", "Installing", true, "AutoDeploy", false, true, false, 1, kNotRegistered},
        {"installing", "Installing", false, "AutoDeploy", false, true, false, 1,
         "Current deploy status is Installing. start command is not allowed\n"},
        {"activating", "Activating", false, "AutoDeploy", false, true, false, 1, kNotRegistered},
        // Neither the state nor the mode counts without a supported controller.
        {"an unsupported controller", "Staging", false, "OnDemand", false, false, false, 1, kNotRegistered},
        {"already running", "Staged", false, "AutoStage", false, true, true, 0, "ORV Service is already running\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setStepState(c.mode, c.status, c.selfUpdate, c.supported, c.running);
        const StepRun step = runStep(CommandIndex::kStart, c.taskQueue);
        EXPECT_EQ(step.result, c.result);
        EXPECT_EQ(step.out, c.out);
        EXPECT_TRUE(generalWaits().empty());
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(orvtest::kServiceScript), "#!/bin/sh\n"));
        QFile::remove(QString::fromLatin1(orvtest::kServicePidFile));
    }
}

// A stopped service is started as "orv /svc" and, once its pid file is
// there after the pause, reported started; one that has not written it by
// then (here: it ends at once, its platform check failing) counts as
// accepted.
TEST_F(ServiceStepTest, StartRunsTheServiceAndLooksAfterThePause)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage"})"));
    atWaits([&](int64_t ms) {
        if (ms == 20000) {
            EXPECT_TRUE(waitFor([] { return servicePid() > 0; }));
        }
    });
    StepRun step = runStep(CommandIndex::kStart);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out, "ORV Service started successfully\n");
    EXPECT_EQ(generalWaits(), std::vector<int64_t>{20000});
    EXPECT_TRUE(step.log.contains("Start ORV service using command = [orv /svc]"));
    const QByteArray commandLine = orvtest::readTextFile(QStringLiteral("/proc/%1/cmdline").arg(servicePid()));
    EXPECT_EQ(commandLine, QByteArray("/opt/orv/bin/orv\0/svc\0", 22));
    stopServiceProcess();
    ASSERT_FALSE(QFileInfo::exists(QString::fromLatin1(orvtest::kServicePidFile)));

    testClock->setOnSleep(nullptr);
    testClock->clearSleeps();
    orvtest::setFakeAnswer(QStringLiteral("lspci"), QString(), 1);
    step = runStep(CommandIndex::kStart);
    EXPECT_EQ(step.result, 0);
    EXPECT_EQ(step.out,
              "ORV Service accepted the start request successfully Check the service status after some time\n");
    EXPECT_TRUE(step.log.contains("ORV Start service request pending"));
}
