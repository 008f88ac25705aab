// Every wait of the controller access library goes through this clock: its
// sleeps, its receive time-outs and the elapsed time its limits are checked
// against. It is the library's face of the process's one clock (CClock,
// orv/clock.h), so a test that puts a clock of its own in place runs the
// library's waits on it too.
#pragma once

#include <cstdint>

namespace zqsrv {

class Clock
{
public:
    // Answers whether the process is stopping; called from any thread.
    using StopCheck = bool (*)();

    // Milliseconds on a monotonic scale; only differences mean anything.
    static uint64_t NowMs();
    static void SleepMs(uint32_t milliseconds);
    // poll() for POLLIN on one descriptor; the poll result and its events.
    // Sleeps and polls wait out their whole length: a caught signal does
    // not end them early.
    static int PollIn(int fd, uint32_t timeoutMs, short* revents = nullptr);

    // A stop the library's waits give way to, so that a controller that has
    // stopped answering cannot hold a stopping process. While a check is in
    // place every wait looks at it at least every 200 ms; from the first
    // look that finds the stop, the waits of the exchange in flight and of
    // every later one run on for graceMs of the clock together, then pass
    // at once and count as gone on the library's time, so that each
    // exchange fails as after its time-outs (an answer already there is
    // still taken). A null check (the start) lets every wait run its length
    // again; the time counted as gone stays counted.
    static void SetStopCheck(StopCheck check, uint32_t graceMs);
};

}  // namespace zqsrv
