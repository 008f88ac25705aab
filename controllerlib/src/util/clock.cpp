#include "orvctl/clock.h"

#include "orv/clock.h"

namespace zqsrv {

uint64_t Clock::NowMs()
{
    return uint64_t(CClock::current()->monotonicMs());
}

void Clock::SleepMs(uint32_t milliseconds)
{
    CClock::current()->sleepMs(milliseconds, CClock::Purpose::General);
}

int Clock::PollIn(int fd, uint32_t timeoutMs, short* revents)
{
    return CClock::current()->pollIn(fd, timeoutMs, revents);
}

}  // namespace zqsrv
