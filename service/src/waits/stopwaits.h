// The stop's flag and the sleeps it cuts short: what the service loop and
// the queued walk look at between their steps. The handlers that set the
// flag are the application's (CZQTOOLSApplication::installSignalHandlers).
#pragma once

#include <csignal>

// The service manager's SIGUSR1 and what the system or a terminal sends to
// end a process.
inline constexpr int kStopSignals[] = {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A set of the stop signals.
sigset_t stopSignals();
// The mask with every stop signal let through.
sigset_t withoutStopSignals(sigset_t mask);
// A stop signal has arrived.
bool isStopRequested();
// One sleep of ms that a stop signal cuts short: the stop signals stay
// blocked from the flag test until the sleep has begun, so a stop that
// comes in between still ends it. Nothing when the flag is set already.
void sleepUnlessStopped(int ms);
