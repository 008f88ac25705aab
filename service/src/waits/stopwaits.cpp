/*
 * Combines the process's stop flag with the calling thread's signal mask.
 */
#include "waits/stopwaits.h"

#include "orv/clock.h"
#include "orv/processstate.h"

#include <pthread.h>

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals)
        sigaddset(&set, signal);
    return set;
}

sigset_t withoutStopSignals(sigset_t mask)
{
    for (const int signal : kStopSignals)
        sigdelset(&mask, signal);
    return mask;
}

bool isStopRequested()
{
    return orvState().g_stopRequested != 0;
}

void sleepUnlessStopped(int ms)
{
    const sigset_t stop = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    // The sleep's mask lets the stop signals through even if the caller had them blocked.
    if (!orvState().g_stopRequested)
        CClock::current()->sleepUnlessSignalled(ms, withoutStopSignals(previous));
    // Restores the caller's own mask, so signals it had blocked stay blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
