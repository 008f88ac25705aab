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
    // Milliseconds on a monotonic scale; only differences mean anything.
    static uint64_t NowMs();
    static void SleepMs(uint32_t milliseconds);
    // poll() for POLLIN on one descriptor; the poll result and its events.
    // Sleeps and polls wait out their whole length: a caught signal does
    // not end them early.
    static int PollIn(int fd, uint32_t timeoutMs, short* revents = nullptr);
};

}  // namespace zqsrv
