// The process's one clock: every face of it (the controller library's, the
// sleeps of common, the stopwatches) reads the clock a test put in place,
// and a clock replaced while threads wait on it lives until the last of
// them returns.
#include "orv/clock.h"
#include "orv/globalconsole.h"
#include "orv/stopwatch.h"
#include "orvctl/clock.h"
#include "testclock.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Purpose = CClock::Purpose;

TEST(Clock, EveryFaceReadsTheClockInPlace)
{
    const auto clock = orvtest::useClock<orvtest::ManualClock>(1000);
    clock->setSinceOrigin(1234);
    EXPECT_EQ(zqsrv::Clock::NowMs(), uint64_t(orvtest::ManualClock::kOrigin + 1234));

    zqsrv::Clock::SleepMs(7);
    CGlobal::msleep(9);
    EXPECT_EQ(clock->sleeps(Purpose::General), (std::vector<int64_t>{7, 9}));
    EXPECT_EQ(clock->sinceOrigin(), 1234) << "the other waits do not move a manual clock";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 5000), 0) << "paced: 5 ms of real time";
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    short events = 0;
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 5000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    close(fds[0]);
    close(fds[1]);

    CStopwatch watch;
    EXPECT_EQ(watch.elapsedMs(), 0);
    watch.start();
    clock->advance(86400000);
    EXPECT_EQ(watch.elapsedMs(), 86400000);
    watch.invalidate();
    EXPECT_FALSE(watch.isStarted());
    EXPECT_EQ(watch.elapsedMs(), 0);

    // Back on the system's clock nothing is noted any more.
    orvtest::useSystemClock();
    zqsrv::Clock::SleepMs(1);
    EXPECT_EQ(clock->count(Purpose::General), 2);
}

// The thread in the old clock's sleep holds it: the clock ends only when
// that sleep has returned, never under it.
TEST(Clock, AReplacedClockLivesUntilItsLastWaiterReturns)
{
    std::promise<void> entered;
    std::promise<void> goOn;
    std::weak_ptr<CClock> old;
    std::thread sleeper;
    {
        const auto first = orvtest::usePacedClock(1000);
        first->setOnSleep([&](Purpose) {
            entered.set_value();
            goOn.get_future().wait();
        });
        old = first;
        sleeper = std::thread([] { CClock::current()->sleepMs(1000, Purpose::General); });
        entered.get_future().wait();
        orvtest::usePacedClock(1000);
    }
    EXPECT_FALSE(old.expired()) << "ended while a thread still sleeps in it";
    goOn.set_value();
    sleeper.join();
    EXPECT_TRUE(old.expired());
}

// Clocks switched while other threads sleep, poll and read the time: no
// thread sees a half-made switch (the sanitizer build checks the races),
// and once the switching ends every thread reads the last clock.
TEST(Clock, SwitchingWhileThreadsWaitIsSafe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            CStopwatch watch;
            watch.start();
            while (!stop.load()) {
                zqsrv::Clock::SleepMs(1);
                zqsrv::Clock::PollIn(fds[0], 1);
                watch.elapsedMs();
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        if (i % 2)
            orvtest::usePacedClock(1000);
        else
            orvtest::useSystemClock();
    }
    const auto last = orvtest::useClock<orvtest::ManualClock>(1000);
    stop = true;
    for (std::thread& t : waiters)
        t.join();
    close(fds[0]);
    close(fds[1]);
    std::atomic<uint64_t> seen{0};
    std::thread reader([&] { seen = zqsrv::Clock::NowMs(); });
    reader.join();
    EXPECT_EQ(seen.load(), uint64_t(orvtest::ManualClock::kOrigin));
}

}  // namespace
