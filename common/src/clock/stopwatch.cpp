/*
 * Measures time on whichever clock is current at each call, and reads 0 until started.
 */
#include "orv/stopwatch.h"

#include "orv/clock.h"

void CStopwatch::start()
{
    m_startMs = CClock::current()->monotonicMs();
    m_started = true;
}

int64_t CStopwatch::elapsedMs() const
{
    return m_started ? CClock::current()->monotonicMs() - m_startMs : 0;
}
