// The service body in this process: its loop over poll steps and waits,
// the wait's passes, a stop signal during the wait, and the pid file that
// cannot be written. The test's manual clock runs the waits at once.
#include "servicetest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kPidFile = QStringLiteral("/var/run/orvd.pid");

class ServiceLoopTest : public orvtest::ServiceTest
{
protected:
    std::string serviceState() { return agentPage("")["ServiceState"].asString(); }
};

class ServiceStopTest : public ServiceLoopTest, public testing::WithParamInterface<int>
{};

// The service started in this process, stopped by its signal during the
// third pass of a wait: the pid file existed while it ran and stays for the
// program's very end (main removes it), the controller reads "Stopped".
TEST_P(ServiceStopTest, SignalDuringTheWaitStopsTheService)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage", "PollingIntervalInMinutes": 90})"));
    QByteArray pidWhileRunning;
    clock.onServiceSleep = [&] {
        if (clock.serviceSleeps() == 3) {
            pidWhileRunning = orvtest::readTextFile(kPidFile);
            raise(GetParam());
        }
    };
    EXPECT_TRUE(startOnLinuxAsService());
    EXPECT_EQ(clock.serviceSleeps(), 3);
    EXPECT_EQ(pidWhileRunning, QByteArray::number(qint64(getpid())));
    EXPECT_EQ(orvtest::readTextFile(kPidFile), pidWhileRunning);
    EXPECT_EQ(serviceState(), "Stopped");
    const QString logs = serviceLogs();
    EXPECT_EQ(cycles(logs), 1);
    for (const char* line :
         {"ORV: startOnLinuxAsService\n", "Service started\n", "Starting polling loop\n", "Service stopped\n"})
        EXPECT_EQ(logged(logs, QString::fromUtf8(line)), 1) << line;
    EXPECT_LT(logs.indexOf(QStringLiteral("Starting polling loop")), logs.indexOf(QStringLiteral("Service stopped")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopTest, testing::Values(SIGTERM, SIGUSR1, SIGINT, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string("SIG") + sigabbrev_np(param.param);
                         });

// 1440 minutes: the loop ticks every 90 s (eighteen passes of five), and
// the second cycle comes at the first step after a whole day.
TEST_F(ServiceLoopTest, ADayLongIntervalRunsItsSecondCycleAfterADay)
{
    setMain(orvtest::parseJson(R"({"Mode": "AutoStage", "PollingIntervalInMinutes": 1440})"));
    qint64 secondCycleAt = -1;
    // Looked at in the first sleep of each wait, just after a poll step.
    clock.onServiceSleep = [&] {
        if (clock.serviceSleeps() % 18 != 1)
            return;
        if (cycles(serviceLogs()) >= 2) {
            secondCycleAt = clock.sinceOrigin() - 5000;
            raise(SIGTERM);
        } else if (clock.sinceOrigin() > 3 * 86400000LL) {
            raise(SIGTERM);
        }
    };
    EXPECT_TRUE(startOnLinuxAsService());
    // Steps at every 90,000 ms; the one at 961 x 90,000 is the first after
    // a recorded 86,400,000.
    EXPECT_EQ(secondCycleAt, 961 * 90000LL);
    // The stop cut that wait short after its first pass.
    EXPECT_EQ(clock.serviceSleeps() % 18, 1);
    EXPECT_EQ(cycles(serviceLogs()), 2);
}

// The wait is M x 60 milliseconds made of whole passes of five seconds.
TEST_F(ServiceLoopTest, WaitPassesFollowTheInterval)
{
    const struct {
        Json::Value interval;
        int passes;
    } cases[] = {{2, 1}, {83, 1}, {84, 2}, {166, 2}, {167, 3}, {1440, 18}, {"sixty", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval.toStyledString());
        // A new application object, so the page is read again.
        app.reset();
        Json::Value interval;
        interval["PollingIntervalInMinutes"] = c.interval;
        setMain(interval);
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
        const int before = clock.serviceSleeps();
        app->waitForPollingInterval();
        EXPECT_EQ(clock.serviceSleeps() - before, c.passes);
    }
    // The unreadable interval was logged and waited as 5 minutes.
    EXPECT_TRUE(serviceLogs().contains(QStringLiteral("Application error: ")));
}

TEST_F(ServiceLoopTest, EventsRunBeforeEachSleep)
{
    int sleepsBeforeEvent = -1;
    QTimer::singleShot(0, [&] { sleepsBeforeEvent = clock.serviceSleeps(); });
    app->waitWithEvents(12000);
    EXPECT_EQ(sleepsBeforeEvent, 0);
    EXPECT_EQ(clock.serviceSleeps(), 3);
    // A zero limit still makes one pass.
    app->waitWithEvents(0);
    EXPECT_EQ(clock.serviceSleeps(), 4);
}

// On the system's clock a stop signal cuts the five-second sleep short.
TEST_F(ServiceLoopTest, StopSignalCutsTheSleepShort)
{
    orvtest::useSystemClock();
    ASSERT_TRUE(app->installSignalHandlers());
    const pthread_t main = pthread_self();
    std::thread stopper([main] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The stop handler is in place: the signal is the service manager's
        // stop, delivered to the thread that sleeps.
        pthread_kill(main, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    });
    QElapsedTimer timer;
    timer.start();
    app->waitWithEvents(60000);
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    EXPECT_TRUE(CZQTOOLSApplication::isStopRequested());
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 4500);
}

// A stop that comes just before the sleep begins is not lost in between.
TEST_F(ServiceLoopTest, StopJustBeforeTheSleepIsNotMissed)
{
    orvtest::useSystemClock();
    ASSERT_TRUE(app->installSignalHandlers());
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    raise(SIGTERM);
    EXPECT_FALSE(CZQTOOLSApplication::isStopRequested());
    QElapsedTimer timer;
    timer.start();
    app->waitWithEvents(60000);
    const qint64 elapsed = timer.elapsed();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(CZQTOOLSApplication::isStopRequested());
    EXPECT_LT(elapsed, 4500);
}

// Without its pid file the service does not run at all: no loop, no cycle,
// nothing written to the controller, and the caller hears of the failure.
TEST_F(ServiceLoopTest, PidFileThatCannotBeWritten)
{
    ASSERT_TRUE(QDir().mkpath(kPidFile));
    sent();
    EXPECT_FALSE(startOnLinuxAsService());
    EXPECT_TRUE(QFileInfo(kPidFile).isDir());
    EXPECT_EQ(clock.serviceSleeps(), 0);
    const QString logs = serviceLogs();
    EXPECT_EQ(logged(logs, QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n")), 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("Starting polling loop")));
    EXPECT_EQ(cycles(logs), 0);
    EXPECT_EQ(sent().size(), 0u);
}

TEST(ServiceWithoutApplication, EndsAtOnce)
{
    ORV_REQUIRE_SANDBOX();
    CGlobal::initLogging(QStringLiteral("orvservice"));
    EXPECT_FALSE(startOnLinuxAsService());
    EXPECT_TRUE(orvtest::readTextFile(orvState().g_logFilePath)
                    .contains("startOnLinuxAsService:pZQToolsApplication is NULL\n"));
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    CGlobal::releaseGlobalLogger();
}

}  // namespace
