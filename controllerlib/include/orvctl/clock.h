// Every wait of the controller access library goes through this clock: its
// sleeps, its receive time-outs and the elapsed time its limits are checked
// against. Tests call SetTestPace to run the waits faster: each wait then
// takes 1/pace of its real time, and the clock advances by the nominal
// length of every sleep and expired wait, so the number of reads, retries
// and rounds within a limit stays exactly what it is in real time.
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

    // Tests only: pace > 1 divides every real wait by it; 0 or 1 is real time.
    static void SetTestPace(uint32_t pace);
    static uint32_t TestPace();
};

}  // namespace zqsrv
