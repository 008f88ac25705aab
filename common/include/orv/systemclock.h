// CSystemClock: the clock the program runs on. CLOCK_MONOTONIC for the
// monotonic time, CLOCK_REALTIME for the wall time; sleeps and polls that a
// caught signal does not shorten (the service's stop handler is installed
// with SA_RESTART, which the kernel never applies to them).
//
// Its primitives, in microseconds, are public for the clocks that tests
// build on it.
#pragma once

#include "orv/clock.h"

class CSystemClock : public CClock
{
public:
    int64_t monotonicMs() override;
    void sleepMs(int64_t ms, Purpose purpose) override;
    int pollIn(int fd, int64_t timeoutMs, short* revents) override;
    void sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask) override;
    int64_t wallMs() override;

    static int64_t monotonicUs();
    // Sleeps us microseconds; nothing for 0 or less.
    static void sleepUs(int64_t us);
    // poll() for POLLIN for up to us microseconds (in whole milliseconds,
    // rounded up), the rest of the wait waited out after a caught signal.
    static int pollInUs(int fd, int64_t us, short* revents);
    // ppoll() with waitMask for us microseconds; false when a signal ended
    // it early. Nothing for 0 or less.
    static bool sleepUnlessSignalledUs(int64_t us, const sigset_t& waitMask);
};
