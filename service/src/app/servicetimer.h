// A stopwatch on the service clock: started or not, restarted at will, and
// its elapsed time never wraps (the poll period may be a whole day).
#pragma once

#include <QtGlobal>

class CServiceTimer
{
public:
    bool isStarted() const;
    // Starts, or restarts, from now.
    void start();
    // Milliseconds since the last start; 0 when never started.
    qint64 elapsedMs() const;

private:
    qint64 m_startMs = 0;
    bool m_started = false;
};
