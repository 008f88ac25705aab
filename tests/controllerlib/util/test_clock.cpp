// The controller library's face of the process's clock: its time, sleeps and
// polls read the clock a test put in place.
#include "orvctl/clock.h"
#include "testclock.h"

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

}  // namespace
