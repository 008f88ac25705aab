#include "app/serviceclock.h"

#include <ctime>
#include <poll.h>

namespace {

CServiceClock* g_replacement = nullptr;

}  // namespace

qint64 CServiceClock::nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CServiceClock::sleepMs(int ms, const sigset_t& waitMask)
{
    if (ms <= 0)
        return;
    const timespec length{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // ppoll swaps the mask in and out atomically: a signal pending from
    // before is delivered at once and ends the wait.
    ppoll(nullptr, 0, &length, &waitMask);
}

CServiceClock& CServiceClock::current()
{
    static CServiceClock systemClock;
    return g_replacement ? *g_replacement : systemClock;
}

void CServiceClock::replace(CServiceClock* clock)
{
    g_replacement = clock;
}
