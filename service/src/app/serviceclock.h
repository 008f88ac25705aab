// The service loop's time: the monotonic clock its poll and self-update
// timers read, and the sleep of its wait. The system's clock is
// CLOCK_MONOTONIC, which neither wraps nor follows changes of the date;
// tests put a clock of their own in its place to run hours of polling at
// once.
#pragma once

#include <QtGlobal>
#include <csignal>

class CServiceClock
{
public:
    CServiceClock() = default;
    virtual ~CServiceClock() = default;
    CServiceClock(const CServiceClock&) = delete;
    CServiceClock& operator=(const CServiceClock&) = delete;

    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 nowMs();
    // Sleeps for ms milliseconds with waitMask as the thread's signal mask:
    // a signal that the caller blocked and waitMask lets through, caught
    // before or during the sleep, ends it early, without a window in which
    // it could be missed.
    virtual void sleepMs(int ms, const sigset_t& waitMask);

    // The clock of the service: the system's unless one was put in place.
    static CServiceClock& current();
    // Puts a clock in place (not owned); null brings back the system's.
    static void replace(CServiceClock* clock);
};
