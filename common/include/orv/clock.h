// CClock: the process's one clock. Every wait the program makes itself goes
// through it (sleeps, receive time-outs, the service loop's sleep), and so
// do the monotonic time that limits and periods are measured on and the
// wall time of "LastOperationTime". The program runs on the system's clock;
// a test puts a clock of its own in place once and every waiter, on every
// thread, reads it from then on.
//
// It sits below both the controller library and common (orvclock), so it
// uses no Qt and no type of either.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>

class CClock
{
public:
    // What a sleep is for. The system's clock ignores it; a test clock
    // keeps the sleeps of each kind apart, to count them.
    enum class Purpose {
        General,
        // The pause after a failed REST attempt.
        RestRetry,
        // The wait between two reads of the controller's date and time.
        ControllerTimeRetry,
        // A look at a child process that runs with a time limit.
        ChildProcess,
        // The update engine's progress watcher between two looks at the
        // engine's execution details.
        EngineProgress,
        // A run's wait for the watcher's last look once the engine ended.
        EngineProgressEnd,
        // The wait for the host to notice virtual media: after an image is
        // attached, and after the virtual DVD drive is mounted.
        MediaWait,
        // The pause an install set asks for after one of its components.
        ComponentWait,
        // The offline deploy's wait for a client to read its inventory.
        InventoryReadWait,
        // The pause before the virtual floppy is mounted again: after a
        // failed attempt, and after a stale image was ejected.
        MediaRetry,
        // The deploy finish between two looks at an update engine that an
        // earlier agent process started.
        EngineExitWait,
    };

    CClock() = default;
    virtual ~CClock() = default;
    CClock(const CClock&) = delete;
    CClock& operator=(const CClock&) = delete;

    // Milliseconds on a monotonic scale that neither wraps nor follows
    // changes of the date; only differences mean anything.
    virtual int64_t monotonicMs() = 0;
    // Waits the whole length: a caught signal does not end it early.
    virtual void sleepMs(int64_t ms, Purpose purpose) = 0;
    // poll() for POLLIN on one descriptor: the poll result, and its events
    // in revents when given. The time-out is waited out whatever signals
    // come.
    virtual int pollIn(int fd, int64_t timeoutMs, short* revents) = 0;
    // Sleeps with waitMask as the thread's signal mask, swapped in and out
    // atomically: a signal the caller blocked and waitMask lets through,
    // pending before or caught during the sleep, ends it early.
    virtual void sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask) = 0;
    // Milliseconds since 1970-01-01T00:00:00Z.
    virtual int64_t wallMs() = 0;

    // The clock in place: the system's unless one was installed. A caller
    // that holds it keeps it alive, so a clock replaced during a wait ends
    // only once its last waiter has returned.
    static std::shared_ptr<CClock> current();
    // Puts a clock in place for every thread (tests, and the time limit of
    // the service's stop, CDeadlineClock); null brings back the system's.
    // Safe while other threads wait on the old one.
    static void install(std::shared_ptr<CClock> clock);
};
