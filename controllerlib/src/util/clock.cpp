#include "orvctl/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace zqsrv {
namespace {

std::atomic<uint32_t> g_pace{0};
// Paced clock: advances by the nominal length of each wait.
std::atomic<uint64_t> g_pacedNow{1000000};

uint64_t realNowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void realSleepUs(uint64_t us)
{
    timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// poll() ends early with EINTR on a caught signal, SA_RESTART or not: the
// rest of the wait is waited out, so a signal never reads as a time-out.
int pollRestarting(pollfd& p, uint64_t waitUs)
{
    const uint64_t deadline = realNowUs() + waitUs;
    for (;;) {
        const uint64_t now = realNowUs();
        const int leftMs = now >= deadline ? 0 : int((deadline - now + 999) / 1000);
        const int r = ::poll(&p, 1, leftMs);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

bool paced()
{
    return g_pace.load(std::memory_order_relaxed) > 1;
}

}  // namespace

uint64_t Clock::NowMs()
{
    if (paced())
        return g_pacedNow.load();
    return realNowUs() / 1000u;
}

void Clock::SleepMs(uint32_t milliseconds)
{
    const uint32_t pace = g_pace.load(std::memory_order_relaxed);
    if (pace > 1) {
        realSleepUs(uint64_t(milliseconds) * 1000u / pace);
        g_pacedNow.fetch_add(milliseconds);
        return;
    }
    realSleepUs(uint64_t(milliseconds) * 1000u);
}

int Clock::PollIn(int fd, uint32_t timeoutMs, short* revents)
{
    const uint32_t pace = g_pace.load(std::memory_order_relaxed);
    pollfd p{fd, POLLIN, 0};
    if (pace <= 1 || timeoutMs == 0) {
        const int r = pollRestarting(p, uint64_t(timeoutMs) * 1000u);
        if (revents)
            *revents = p.revents;
        return r;
    }
    // Paced: the real wait is shorter; an answer that comes early counts
    // with its scaled real time, an expired wait with its whole length.
    const uint64_t start = realNowUs();
    const uint64_t realUs = uint64_t(timeoutMs) * 1000u / pace;
    const int r = pollRestarting(p, (realUs + 999) / 1000 * 1000);
    if (revents)
        *revents = p.revents;
    uint64_t advance = timeoutMs;
    if (r != 0) {
        const uint64_t scaled = (realNowUs() - start) * pace / 1000u;
        if (scaled < advance)
            advance = scaled;
    }
    g_pacedNow.fetch_add(advance);
    return r;
}

void Clock::SetTestPace(uint32_t pace)
{
    g_pace.store(pace);
}

uint32_t Clock::TestPace()
{
    return g_pace.load();
}

}  // namespace zqsrv
