#include "orvctl/clock.h"

#include "orv/clock.h"

#include <algorithm>
#include <atomic>

namespace zqsrv {

namespace {

// How long a wait runs before it looks at the stop again.
constexpr uint32_t kStopLookMs = 200;
constexpr uint64_t kStopNotSeen = UINT64_MAX;

std::atomic<Clock::StopCheck> g_stopCheck{nullptr};
std::atomic<uint32_t> g_graceMs{0};
// The library's time at which the stop's grace ends; kStopNotSeen before
// a look has found the stop.
std::atomic<uint64_t> g_graceEndMs{kStopNotSeen};
// Waits the stop cut short: the library's time runs ahead of the clock's
// by their uncut lengths, and never goes back.
std::atomic<uint64_t> g_skippedMs{0};

// What the stop leaves of a wait of ms: all of it while none is seen.
uint32_t allowance(Clock::StopCheck check, uint32_t ms)
{
    if (!check || !check())
        return ms;
    const uint64_t now = Clock::NowMs();
    uint64_t end = g_graceEndMs.load();
    if (end == kStopNotSeen) {
        const uint64_t wanted = now + g_graceMs.load();
        end = g_graceEndMs.compare_exchange_strong(end, wanted) ? wanted : end;
    }
    return now >= end ? 0 : uint32_t(std::min<uint64_t>(ms, end - now));
}

// A wait of ms through wait(piece), which gives non-zero when the wait
// ended early. With a stop check in place it runs in looks of at most
// kStopLookMs; what the stop does not allow passes at once, after a poll's
// look at what is there already.
template <class Wait> int waitGivingWay(uint32_t ms, bool poll, Wait wait)
{
    if (!g_stopCheck.load())
        return wait(ms);
    uint32_t left = ms;
    for (;;) {
        const uint32_t allowed = allowance(g_stopCheck.load(), left);
        if (allowed == 0 && left > 0) {
            const int r = poll ? wait(0) : 0;
            if (r == 0)
                g_skippedMs.fetch_add(left);
            return r;
        }
        const uint32_t piece = std::min(allowed, kStopLookMs);
        const int r = wait(piece);
        if (r != 0 || piece >= left)
            return r;
        left -= piece;
    }
}

}  // namespace

uint64_t Clock::NowMs()
{
    return uint64_t(CClock::current()->monotonicMs()) + g_skippedMs.load();
}

void Clock::SleepMs(uint32_t milliseconds)
{
    waitGivingWay(milliseconds, false, [](uint32_t piece) {
        CClock::current()->sleepMs(piece, CClock::Purpose::General);
        return 0;
    });
}

int Clock::PollIn(int fd, uint32_t timeoutMs, short* revents)
{
    return waitGivingWay(timeoutMs, true,
                         [&](uint32_t piece) { return CClock::current()->pollIn(fd, piece, revents); });
}

void Clock::SetStopCheck(StopCheck check, uint32_t graceMs)
{
    g_graceMs = graceMs;
    g_graceEndMs = kStopNotSeen;
    g_stopCheck = check;
}

}  // namespace zqsrv
