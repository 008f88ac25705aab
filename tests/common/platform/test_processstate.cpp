// The process's state in one object: what the process starts with, and the
// one reset that brings all of it back, the global logger and the clock
// included.
#include "orv/clock.h"
#include "orv/globallogging.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The members as the process starts.
void expectFresh(const CProcessState& state)
{
    for (const QDir* dir : {&state.g_logDir, &state.g_legacyInstallDir, &state.g_tempDir, &state.g_applicationDir})
        EXPECT_EQ(dir->path(), ".");  // an empty path is the current directory
    EXPECT_EQ(state.g_logger, nullptr);
    EXPECT_TRUE(state.g_logFilePath.isEmpty());
    EXPECT_EQ(state.g_automaticMode, 0);
    EXPECT_FALSE(state.g_gatherLogsAtExit);
    EXPECT_TRUE(state.g_isSupportedPlatform);
    EXPECT_FALSE(state.g_componentBuildChecked);
    EXPECT_FALSE(state.g_newerComponentBuild);
    EXPECT_FALSE(state.g_stagingTimer.isStarted());
    EXPECT_TRUE(state.g_vmoErrorMessageId.isEmpty());
    EXPECT_EQ(state.g_stopRequested, 0);
    EXPECT_FALSE(state.g_walkRunning);
    EXPECT_FALSE(state.g_pollTimer.isStarted());
    EXPECT_EQ(state.g_lastPollElapsedMs, 0);
    EXPECT_FALSE(state.g_waitingForSelfUpdate);
    EXPECT_FALSE(state.g_selfUpdateTimer.isStarted());
}

TEST(ProcessState, ResetBringsBackWhatTheProcessStartsWith)
{
    ORV_REQUIRE_SANDBOX();
    CProcessState& state = orvState();
    CGlobal::initLogging(QStringLiteral("orv"));
    ASSERT_NE(state.g_logger, nullptr);
    const QString logFile = state.g_logFilePath;
    ASSERT_FALSE(logFile.isEmpty());
    std::weak_ptr<CClock> clock = orvtest::usePacedClock(100);
    state.g_legacyInstallDir.setPath(QStringLiteral("/opt/zq/zqorv"));
    state.g_applicationDir.setPath(QStringLiteral("/opt/orv/bin"));
    state.g_automaticMode = 1;
    state.g_gatherLogsAtExit = true;
    state.g_isSupportedPlatform = false;
    state.g_componentBuildChecked = true;
    state.g_newerComponentBuild = true;
    state.g_stagingTimer.start();
    state.g_vmoErrorMessageId = QStringLiteral("Base.1.0.Locked");
    state.g_stopRequested = 1;
    state.g_walkRunning = true;
    state.g_pollTimer.start();
    state.g_lastPollElapsedMs = 90000;
    state.g_waitingForSelfUpdate = true;
    state.g_selfUpdateTimer.start();

    state.reset();
    expectFresh(state);
    EXPECT_TRUE(clock.expired()) << "the test's clock is still in place";
    // The logger was torn down, not dropped: a new one starts a file again.
    ORV_LOG_INFO(QStringLiteral("after the reset"));
    EXPECT_FALSE(orvtest::readTextFile(logFile).contains("after the reset"));
    CGlobal::initLogging(QStringLiteral("orv"));
    ASSERT_NE(state.g_logger, nullptr);
    ORV_LOG_INFO(QStringLiteral("a new logger"));
    EXPECT_TRUE(orvtest::readTextFile(state.g_logFilePath).contains("a new logger"));
    CGlobal::releaseGlobalLogger();
}

}  // namespace
