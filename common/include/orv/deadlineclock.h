// CDeadlineClock: a time limit over the clock in place. Up to the deadline
// every wait runs on the clock it wraps, cut to the time left; from then on
// each wait passes at once and its time is counted as gone, so a loop that
// waits for an answer, retries or measures its own time-out comes to its end
// without delay, and the call fails as it would after its time-outs. The
// service's stop puts one in place for its last writes.
#pragma once

#include "orv/clock.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CDeadlineClock : public CClock
{
public:
    CDeadlineClock(std::shared_ptr<CClock> inner, int64_t limitMs);

    // A limit of limitMs from now over the clock in place, put in place of
    // it for every thread; it stays until another clock is installed.
    static std::shared_ptr<CDeadlineClock> limitWaits(int64_t limitMs);

    // The time left on the wrapped clock; 0 once the deadline has come.
    int64_t leftMs();
    bool passed() { return leftMs() == 0; }

    int64_t monotonicMs() override;
    void sleepMs(int64_t ms, Purpose purpose) override;
    int pollIn(int fd, int64_t timeoutMs, short* revents) override;
    void sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask) override;
    int64_t wallMs() override;

private:
    // The part of a wait of ms that lies beyond the deadline counts as gone.
    int64_t cut(int64_t ms);

    const std::shared_ptr<CClock> m_inner;
    const int64_t m_deadlineMs;
    // Time counted as gone without being waited: the monotonic time runs
    // ahead of the wrapped clock's by this much, and never goes back.
    std::atomic<int64_t> m_skippedMs{0};
};
