// The controller library's face of the process's clock: its time, sleeps and
// polls read the clock a test put in place.
#include "orvctl/clock.h"
#include "testclock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using Purpose = CClock::Purpose;

TEST(LibraryClock, TimeSleepsAndPollsReadTheClockInPlace)
{
    const auto clock = orvtest::useClock<orvtest::ManualClock>(1000);
    clock->setSinceOrigin(1234);
    EXPECT_EQ(zqsrv::Clock::NowMs(), uint64_t(orvtest::ManualClock::kOrigin + 1234));

    zqsrv::Clock::SleepMs(7);
    EXPECT_EQ(clock->sleeps(Purpose::General), (std::vector<int64_t>{7}));
    EXPECT_EQ(clock->sinceOrigin(), 1234) << "the library's waits do not move a manual clock";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 5000), 0) << "paced: 5 ms of real time";
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    short events = 0;
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 5000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    close(fds[0]);
    close(fds[1]);

    // Back on the system's clock nothing is noted any more.
    orvtest::useSystemClock();
    zqsrv::Clock::SleepMs(1);
    EXPECT_EQ(clock->count(Purpose::General), 1);
}

// A stop check in place: the waits look at it every 200 ms of the clock;
// from the first look that finds the stop, the waits get 1 s together,
// then pass at once with their whole length counted on the library's time
// (a poll still takes an answer that is there). Without the check every
// wait runs its length again.
TEST(LibraryClock, WaitsGiveWayToTheStop)
{
    const auto clock = orvtest::usePacedClock(1000);
    static std::atomic<bool> stopping{false};
    stopping = false;
    zqsrv::Clock::SetStopCheck([] { return stopping.load(); }, 1000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    const uint64_t start = zqsrv::Clock::NowMs();
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 700), 0);
    EXPECT_EQ(zqsrv::Clock::NowMs() - start, 700u) << "no stop: the whole wait";
    clock->clearSleeps();
    clock->setOnSleep([](Purpose) { stopping = true; });
    const int64_t waitedBefore = clock->monotonicMs();
    const uint64_t cut = zqsrv::Clock::NowMs();
    zqsrv::Clock::SleepMs(6000);
    EXPECT_EQ(clock->sleeps(Purpose::General), (std::vector<int64_t>{200, 200, 200, 200, 200, 200}))
        << "the stop came during the first look; from the next, 1 s of grace";
    EXPECT_EQ(clock->monotonicMs() - waitedBefore, 1200);
    EXPECT_EQ(zqsrv::Clock::NowMs() - cut, 6000u);
    clock->setOnSleep(nullptr);

    // The grace is used up: waits pass at once, an answer there is taken.
    const int64_t before = clock->monotonicMs();
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 15000), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    short events = 0;
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 15000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    EXPECT_EQ(clock->monotonicMs(), before);

    // Lifted: the whole length again, on a time that never went back.
    zqsrv::Clock::SetStopCheck(nullptr, 0);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    const uint64_t lifted = zqsrv::Clock::NowMs();
    EXPECT_EQ(zqsrv::Clock::PollIn(fds[0], 3000), 0);
    EXPECT_EQ(zqsrv::Clock::NowMs() - lifted, 3000u);
    EXPECT_GE(lifted, cut + 6000);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
