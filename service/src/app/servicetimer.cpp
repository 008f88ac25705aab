/*
 * Keeps the clock reading of the last start and subtracts it from the current reading on demand.
 */
#include "app/servicetimer.h"

#include "app/serviceclock.h"

bool CServiceTimer::isStarted() const
{
    return m_started;
}

void CServiceTimer::start()
{
    m_startMs = CServiceClock::current().nowMs();
    m_started = true;
}

qint64 CServiceTimer::elapsedMs() const
{
    return m_started ? CServiceClock::current().nowMs() - m_startMs : 0;
}
