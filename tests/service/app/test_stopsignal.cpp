// A stop signal that arrives while the service is busy: the handlers the
// service installs, and the calls a cycle makes meanwhile, which must finish
// as if no signal had come (the stop is taken at the next wait).
#include "../resources/koxinterfacetest.h"
#include "app/zqtoolsapplication.h"
#include "orv/globalconsole.h"
#include "orvctl/clock.h"
#include "testclock.h"

#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends the signal to the test's main thread again and again until it goes.
class SignalStorm
{
public:
    explicit SignalStorm(int signal) : m_target(pthread_self())
    {
        m_thread = std::thread([this, signal] {
            while (!m_stop.load()) {
                pthread_kill(m_target, signal);
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::microseconds(150));
            }
        });
    }
    ~SignalStorm()
    {
        m_stop = true;
        m_thread.join();
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    int sent() const { return m_sent.load(); }

private:
    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

class StopSignalTest : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
        ASSERT_TRUE(app->installSignalHandlers());
        // Real time-outs: a sped-up one could expire on a busy machine and
        // read as a call the signals made fail.
        orvtest::useSystemClock();
    }
    void TearDown() override
    {
        app.reset();
        KoxInterfaceTest::TearDown();
    }

    int argc = 1;
    char name[8] = "orvtest";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<CZQTOOLSApplication> app;
};

// The service manager's signal and those the system or a terminal sends to
// end a process all stop the service, and only that.
TEST_F(StopSignalTest, HandlersOnlyNoteTheStop)
{
    for (const int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        struct sigaction action = {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL);
        EXPECT_NE(action.sa_handler, SIG_IGN);
        // Interrupted calls are restarted rather than failed.
        EXPECT_TRUE(action.sa_flags & SA_RESTART);
        orvState().g_stopRequested = 0;
        EXPECT_FALSE(CZQTOOLSApplication::isStopRequested());
        raise(signal);
        EXPECT_TRUE(CZQTOOLSApplication::isStopRequested());
    }
    // Nothing else happened: the process is alive and logged nothing.
    EXPECT_FALSE(logText().contains("ERROR"));
}

TEST_F(StopSignalTest, ControllerCallsFinishUnderStopSignals)
{
    constexpr int kReads = 25;
    sent();
    int failures = 0;
    int delivered = 0;
    {
        SignalStorm storm(SIGUSR1);
        for (int i = 0; i < kReads; ++i) {
            CHIntent page;
            failures += adapter->getZQToolsNS(page) != 0;
        }
        delivered = storm.sent();
    }
    EXPECT_GT(delivered, kReads);
    EXPECT_TRUE(CZQTOOLSApplication::isStopRequested());
    EXPECT_EQ(failures, 0);
    // Each read went out once: no attempt was lost and retried.
    EXPECT_EQ(of(sent(), "GET", kMain).size(), size_t(kReads));
    EXPECT_FALSE(logText().contains("[ERROR]")) << logText().toStdString();
}

TEST_F(StopSignalTest, TheRestLockWaitOutlivesStopSignals)
{
    // Another agent process holds the REST lock for a while.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), QStringLiteral("/opt/orv/tmp/vmorest.lock"), QStringLiteral("sh"),
                  QStringLiteral("-c"), QStringLiteral("echo held; sleep 0.4")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    sent();
    int result = -1;
    {
        SignalStorm storm(SIGTERM);
        CHIntent page;
        result = adapter->getZQToolsNS(page);
    }
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(of(sent(), "GET", kMain).size(), 1u);
    EXPECT_FALSE(logText().contains("Unable to lock vmorest.lock"));
}

TEST_F(StopSignalTest, PausesAndPollsWaitTheirWholeLength)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    SignalStorm storm(SIGUSR1);

    QElapsedTimer timer;
    timer.start();
    CGlobal::msleep(300);
    EXPECT_GE(timer.elapsed(), 300);

    timer.restart();
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 300), 0);
    EXPECT_GE(timer.elapsed(), 299);

    // An answer that comes meanwhile is still seen.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    short events = 0;
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 5000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    writer.join();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
