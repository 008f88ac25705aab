// Clocks that tests put in place of the system's (CClock::install): every
// wait of the program, on every thread, then runs on them. They note each
// sleep by its purpose, so that a test counts the retry pauses it caused;
// the wall time is the system's until the test sets one.
//
// PacedClock runs the waits faster with the counts of real time, and
// ManualClock lets a test jump through hours at once. The one reset before
// every test (orvState().reset()) brings the system's clock back.
#pragma once

#include "orv/clock.h"
#include "orv/systemclock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvtest {

class TestClock : public CClock
{
public:
    // The lengths of the sleeps of this purpose so far, in order.
    std::vector<int64_t> sleeps(Purpose purpose) const
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_sleeps.find(purpose);
        return it == m_sleeps.end() ? std::vector<int64_t>() : it->second;
    }
    int count(Purpose purpose) const { return int(sleeps(purpose).size()); }
    void clearSleeps()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_sleeps.clear();
    }
    // Runs in the sleeping thread as each sleep begins: the test's chance
    // to act while the program waits.
    void setOnSleep(std::function<void(Purpose)> hook)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_onSleep = std::move(hook);
    }

    // From now on the wall time stands at this time.
    void setWallMs(int64_t msSinceEpoch) { m_wallMs = msSinceEpoch; }
    int64_t wallMs() override
    {
        const int64_t fixed = m_wallMs.load();
        return fixed == kSystemWall ? CSystemClock().wallMs() : fixed;
    }

protected:
    void noteSleep(Purpose purpose, int64_t ms)
    {
        std::function<void(Purpose)> hook;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_sleeps[purpose].push_back(ms);
            hook = m_onSleep;
        }
        if (hook)
            hook(purpose);
    }

private:
    static constexpr int64_t kSystemWall = INT64_MIN;

    mutable std::mutex m_lock;
    std::map<Purpose, std::vector<int64_t>> m_sleeps;
    std::function<void(Purpose)> m_onSleep;
    std::atomic<int64_t> m_wallMs{kSystemWall};
};

// Each wait takes 1/pace of its real time, and the monotonic time advances
// by the nominal length of every sleep and expired wait, so the number of
// reads, retries and rounds within a limit stays exactly what it is in real
// time. An answer that comes early counts with its real time scaled up.
// Pace 1 waits real time.
class PacedClock : public TestClock
{
public:
    explicit PacedClock(uint32_t pace) : m_pace(std::max<uint32_t>(pace, 1)) {}

    int64_t monotonicMs() override { return m_now.load(); }
    void sleepMs(int64_t ms, Purpose purpose) override
    {
        noteSleep(purpose, ms);
        if (ms <= 0)
            return;
        if (purpose != m_instant)
            CSystemClock::sleepUs(ms * 1000 / m_pace);
        m_now.fetch_add(ms);
    }
    // The sleeps of this purpose take no real time at all (hours of a
    // program's waits pass at once), while the others keep their pace.
    void passAtOnce(Purpose purpose) { m_instant = purpose; }
    // A real peer (the simulator) gets at least this much real time, up to
    // the whole time-out, to answer a poll: at a high pace a loaded machine
    // would otherwise turn its ordinary delay into a time-out.
    void givePeersMs(int64_t ms) { m_peerGraceMs = ms; }
    int pollIn(int fd, int64_t timeoutMs, short* revents) override
    {
        if (timeoutMs <= 0)
            return CSystemClock::pollInUs(fd, 0, revents);
        const int64_t start = CSystemClock::monotonicUs();
        const int64_t realUs = std::max(timeoutMs * 1000 / m_pace, std::min(timeoutMs, m_peerGraceMs.load()) * 1000);
        const int r = CSystemClock::pollInUs(fd, (realUs + 999) / 1000 * 1000, revents);
        m_now.fetch_add(r == 0 ? timeoutMs : scaledSince(start, timeoutMs));
        return r;
    }
    void sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask) override
    {
        if (ms <= 0)
            return;
        const int64_t start = CSystemClock::monotonicUs();
        const bool whole = CSystemClock::sleepUnlessSignalledUs(ms * 1000 / m_pace, waitMask);
        m_now.fetch_add(whole ? ms : scaledSince(start, ms));
    }

private:
    // The real time since start, scaled up, at most limitMs.
    int64_t scaledSince(int64_t startUs, int64_t limitMs) const
    {
        return std::min(limitMs, (CSystemClock::monotonicUs() - startUs) * m_pace / 1000);
    }

    const uint32_t m_pace;
    std::atomic<int64_t> m_now{1000000};
    std::atomic<Purpose> m_instant{Purpose(-1)};
    std::atomic<int64_t> m_peerGraceMs{0};
};

// Time stands still but for the test's jumps and the signal-mask sleeps
// (the service loop's), which pass at once. Every other wait runs paced
// without moving it, so that a step of the service loop happens exactly at
// the time the test puts it.
class ManualClock : public PacedClock
{
public:
    // Far from zero, and more than a day in: nothing may count from the
    // clock's origin or wrap at a day.
    static constexpr int64_t kOrigin = 950000000;

    explicit ManualClock(uint32_t pace = 100) : PacedClock(pace) {}

    int64_t monotonicMs() override { return m_manualNow.load(); }
    void sleepUnlessSignalled(int64_t ms, const sigset_t&) override
    {
        m_manualNow.fetch_add(ms);
        ++m_serviceSleeps;
        if (onServiceSleep)
            onServiceSleep();
    }

    // Milliseconds since the clock was made.
    int64_t sinceOrigin() const { return m_manualNow.load() - kOrigin; }
    void setSinceOrigin(int64_t ms) { m_manualNow = kOrigin + ms; }
    void advance(int64_t ms) { m_manualNow.fetch_add(ms); }
    int serviceSleeps() const { return m_serviceSleeps.load(); }

    // Runs after each signal-mask sleep (the test's chance to change the
    // world); set it before the program runs.
    std::function<void()> onServiceSleep;

private:
    std::atomic<int64_t> m_manualNow{kOrigin};
    std::atomic<int> m_serviceSleeps{0};
};

// The paced clock, but the waits of one purpose pass at once, however long:
// only their lengths count (and move the monotonic time).
class InstantWaitClock : public PacedClock
{
public:
    explicit InstantWaitClock(Purpose instant, uint32_t pace = 100) : PacedClock(pace), m_instant(instant) {}
    int64_t monotonicMs() override { return PacedClock::monotonicMs() + m_waited.load(); }
    void sleepMs(int64_t ms, Purpose purpose) override
    {
        if (purpose != m_instant) {
            PacedClock::sleepMs(ms, purpose);
            return;
        }
        noteSleep(purpose, ms);
        m_waited.fetch_add(ms);
    }

private:
    const Purpose m_instant;
    std::atomic<int64_t> m_waited{0};
};

// Puts a new clock of this kind in place for every thread and returns it.
template <class Clock, class... Arguments> std::shared_ptr<Clock> useClock(Arguments&&... arguments)
{
    auto clock = std::make_shared<Clock>(std::forward<Arguments>(arguments)...);
    CClock::install(clock);
    return clock;
}

inline std::shared_ptr<PacedClock> usePacedClock(uint32_t pace)
{
    return useClock<PacedClock>(pace);
}

// Real waits, and the wall time standing at this time.
inline std::shared_ptr<PacedClock> useFixedWallTime(int64_t msSinceEpoch)
{
    auto clock = usePacedClock(1);
    clock->setWallMs(msSinceEpoch);
    return clock;
}

// The system's clock again, for a test that needs real time.
inline void useSystemClock()
{
    CClock::install(nullptr);
}

}  // namespace orvtest
