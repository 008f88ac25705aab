#include "orv/systemclock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

namespace {

int64_t readUs(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000 + int64_t(ts.tv_nsec) / 1000;
}

timespec lengthOf(int64_t us)
{
    return timespec{time_t(us / 1000000), long(us % 1000000) * 1000};
}

}  // namespace

int64_t CSystemClock::monotonicUs()
{
    return readUs(CLOCK_MONOTONIC);
}

void CSystemClock::sleepUs(int64_t us)
{
    if (us <= 0)
        return;
    timespec ts = lengthOf(us);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// poll() ends early with EINTR on a caught signal, SA_RESTART or not: the
// rest of the wait is waited out, so a signal never reads as a time-out.
int CSystemClock::pollInUs(int fd, int64_t us, short* revents)
{
    pollfd p{fd, POLLIN, 0};
    const int64_t deadline = monotonicUs() + (us > 0 ? us : 0);
    int r = 0;
    for (;;) {
        const int64_t now = monotonicUs();
        const int leftMs = now >= deadline ? 0 : int((deadline - now + 999) / 1000);
        r = ::poll(&p, 1, leftMs);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (revents)
        *revents = p.revents;
    return r;
}

bool CSystemClock::sleepUnlessSignalledUs(int64_t us, const sigset_t& waitMask)
{
    if (us <= 0)
        return true;
    const timespec length = lengthOf(us);
    // ppoll swaps the mask in and out atomically: a signal pending from
    // before is delivered at once and ends the wait.
    return !(ppoll(nullptr, 0, &length, &waitMask) < 0 && errno == EINTR);
}

int64_t CSystemClock::monotonicMs()
{
    return monotonicUs() / 1000;
}

void CSystemClock::sleepMs(int64_t ms, Purpose)
{
    sleepUs(ms * 1000);
}

int CSystemClock::pollIn(int fd, int64_t timeoutMs, short* revents)
{
    return pollInUs(fd, timeoutMs * 1000, revents);
}

void CSystemClock::sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask)
{
    sleepUnlessSignalledUs(ms * 1000, waitMask);
}

int64_t CSystemClock::wallMs()
{
    return readUs(CLOCK_REALTIME) / 1000;
}
