/*
 * Wraps another clock so that no wait runs past a fixed deadline. Sleeps and polls reach the inner
 * clock cut to the time left, and the part cut off is added to monotonicMs(), so a caller's own
 * time-out still runs out as if the full wait had passed.
 */
#include "orv/deadlineclock.h"

#include <algorithm>
#include <utility>

CDeadlineClock::CDeadlineClock(std::shared_ptr<CClock> inner, int64_t limitMs)
    : m_inner(std::move(inner)), m_deadlineMs(m_inner->monotonicMs() + std::max<int64_t>(limitMs, 0))
{}

std::shared_ptr<CDeadlineClock> CDeadlineClock::limitWaits(int64_t limitMs)
{
    // The clock in use so far becomes the inner one, so a second call stacks on the first.
    auto limited = std::make_shared<CDeadlineClock>(CClock::current(), limitMs);
    CClock::install(limited);
    return limited;
}

int64_t CDeadlineClock::leftMs()
{
    return std::max<int64_t>(m_deadlineMs - m_inner->monotonicMs(), 0);
}

int64_t CDeadlineClock::cut(int64_t ms)
{
    const int64_t waited = std::min(std::max<int64_t>(ms, 0), leftMs());
    // With 1000 ms left, a sleep of 5000 waits 1000 and adds 4000 here.
    m_skippedMs.fetch_add(std::max<int64_t>(ms, 0) - waited);
    return waited;
}

int64_t CDeadlineClock::monotonicMs()
{
    return m_inner->monotonicMs() + m_skippedMs.load();
}

void CDeadlineClock::sleepMs(int64_t ms, Purpose purpose)
{
    m_inner->sleepMs(cut(ms), purpose);
}

// Only a wait that ran out counts its cut part as gone: an answer that came
// in time came at its real time.
int CDeadlineClock::pollIn(int fd, int64_t timeoutMs, short* revents)
{
    const int64_t waited = std::min(std::max<int64_t>(timeoutMs, 0), leftMs());
    const int r = m_inner->pollIn(fd, waited, revents);
    if (r == 0)
        m_skippedMs.fetch_add(std::max<int64_t>(timeoutMs, 0) - waited);
    return r;
}

void CDeadlineClock::sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask)
{
    m_inner->sleepUnlessSignalled(cut(ms), waitMask);
}

int64_t CDeadlineClock::wallMs()
{
    return m_inner->wallMs();
}
