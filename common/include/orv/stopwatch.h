// CStopwatch: elapsed time on the process's clock (CClock), started or not,
// restarted at will. Its time never wraps, so even a period of a whole day
// comes round, and a test's clock moves it like every other wait.
#pragma once

#include <cstdint>

class CStopwatch
{
public:
    bool isStarted() const { return m_started; }
    // Starts, or restarts, from now.
    void start();
    // Back to never started.
    void invalidate() { m_started = false; }
    // Milliseconds since the last start; 0 when not started.
    int64_t elapsedMs() const;

private:
    int64_t m_startMs = 0;
    bool m_started = false;
};
