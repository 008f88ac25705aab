// The process's one clock: common's sleeps and stopwatches read the clock a
// test put in place, a clock replaced while threads wait on it lives until
// the last of them returns, and a time limit over it ends every wait that
// would outlast it. The controller library's face of it has
// its own test (controllerlib/util/test_clock.cpp).
#include "orv/clock.h"
#include "orv/deadlineclock.h"
#include "orv/globalconsole.h"
#include "orv/stopwatch.h"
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

TEST(Clock, CommonsWaitsAndStopwatchesReadTheClockInPlace)
{
    const auto clock = orvtest::useClock<orvtest::ManualClock>(1000);
    clock->setSinceOrigin(1234);
    EXPECT_EQ(CClock::current()->monotonicMs(), orvtest::ManualClock::kOrigin + 1234);

    CGlobal::msleep(9);
    EXPECT_EQ(clock->sleeps(Purpose::General), (std::vector<int64_t>{9}));
    EXPECT_EQ(clock->sinceOrigin(), 1234) << "the other waits do not move a manual clock";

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
    CGlobal::msleep(1);
    EXPECT_EQ(clock->count(Purpose::General), 1);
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
                CClock::current()->sleepMs(1, Purpose::General);
                CClock::current()->pollIn(fds[0], 1, nullptr);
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
    std::atomic<int64_t> seen{0};
    std::thread reader([&] { seen = CClock::current()->monotonicMs(); });
    reader.join();
    EXPECT_EQ(seen.load(), orvtest::ManualClock::kOrigin);
}

// Up to the deadline the waits are the wrapped clock's, cut to the time
// left; after it each wait passes at once and counts as gone, so that a
// loop that measures its own time-out still comes to its end, at once. An
// answer that comes in time is not counted as gone.
TEST(DeadlineClock, WaitsPastTheDeadlinePassAtOnceAndCountAsGone)
{
    const auto wrapped = orvtest::usePacedClock(1000);
    const int64_t wrappedStart = wrapped->monotonicMs();
    const auto limit = CDeadlineClock::limitWaits(5000);
    ASSERT_EQ(CClock::current(), limit);
    const int64_t start = CClock::current()->monotonicMs();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    CGlobal::msleep(3000);
    EXPECT_EQ(limit->leftMs(), 2000);
    EXPECT_FALSE(limit->passed());
    EXPECT_EQ(CClock::current()->pollIn(fds[0], 10000, nullptr), 0);
    EXPECT_TRUE(limit->passed());
    EXPECT_EQ(CClock::current()->monotonicMs() - start, 13000);
    EXPECT_EQ(wrapped->monotonicMs() - wrappedStart, 5000) << "waited up to the deadline only";

    CStopwatch timeOut;
    timeOut.start();
    int rounds = 0;
    while (timeOut.elapsedMs() < 60000) {
        CGlobal::msleep(1000);
        ++rounds;
    }
    EXPECT_EQ(rounds, 60);
    sigset_t none;
    sigemptyset(&none);
    CClock::current()->sleepUnlessSignalled(5000, none);
    EXPECT_EQ(CClock::current()->monotonicMs() - start, 78000);
    EXPECT_EQ(wrapped->monotonicMs() - wrappedStart, 5000);
    std::vector<int64_t> waited = wrapped->sleeps(Purpose::General);
    EXPECT_EQ(waited.front(), 3000);
    waited.erase(waited.begin());
    EXPECT_EQ(waited, std::vector<int64_t>(60, 0));

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    short events = 0;
    EXPECT_EQ(CClock::current()->pollIn(fds[0], 10000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    EXPECT_EQ(CClock::current()->monotonicMs() - start, 78000);
    EXPECT_EQ(CClock::current()->wallMs() / 1000, wrapped->wallMs() / 1000);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
