// The service body: stop signals, pid file, the polling loop on the main
// thread and the stop's last writes. Its timers read the process's clock,
// which is monotonic and never wraps, so even a period of a whole day comes
// round. The loop's state lives in the process state (orvState()).
#include "app/zqtoolsapplication.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/deadlineclock.h"
#include "orv/globalconsole.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "orv/stopwatch.h"
#include "orvctl/clock.h"
#include "pages/zqorvmembers.h"
#include "waits/stopwaits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <pthread.h>

namespace {

constexpr int64_t kSelfUpdateRecheckMs = 30000;
constexpr int64_t kSelfUpdateHoldMs = 21599999;
constexpr int64_t kScheduledDeployPeriodMs = 600000;
constexpr int kEventsMs = 1000;
constexpr int kSleepMs = 5000;
// The stop's last writes together: a service manager kills a stop that
// takes much longer.
constexpr int64_t kStopLimitMs = 15000;
// The controller's share of a stop before those writes: a controller that
// stopped answering holds the exchange in flight and every later one of the
// ending cycle this long together, then they fail at once.
constexpr uint32_t kStopGraceMs = 15000;

// The process state exists before the handler is installed, so the handler
// only stores into the flag.
void killSignalHandler(int)
{
    orvState().g_stopRequested = 1;
}

void logApplicationError(const std::exception& e)
{
    ORV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(e.what())));
}

void logUnknownError()
{
    ORV_LOG_INFO(QStringLiteral("Unknown application error\n"));
}

enum class StepEnd { Done, Error, UnknownError };

// Runs one step of the service. An exception that ends it is logged and
// goes no further: the loop carries on with its next step.
StepEnd runGuarded(const std::function<void()>& step)
{
    try {
        step();
        return StepEnd::Done;
    } catch (const std::exception& e) {
        logApplicationError(e);
        return StepEnd::Error;
    } catch (...) {
        logUnknownError();
        return StepEnd::UnknownError;
    }
}

bool stopAsked()
{
    return orvState().g_stopRequested != 0;
}

// The controller library's waits give way to the stop while the service
// loop runs; the last writes have their own limit.
struct StopCheckInPlace {
    StopCheckInPlace() { zqsrv::Clock::SetStopCheck(&stopAsked, kStopGraceMs); }
    ~StopCheckInPlace() { lift(); }
    StopCheckInPlace(const StopCheckInPlace&) = delete;
    StopCheckInPlace& operator=(const StopCheckInPlace&) = delete;
    static void lift() { zqsrv::Clock::SetStopCheck(nullptr, 0); }
};

// The stop's last writes, "Service stopped" to the audit trail, "ServiceState"
// "Stopped" and the audit records not yet sent, share one time limit on the
// clock: a stalled controller makes each REST attempt and blackbox write wait
// out its whole time-out. What the limit cut short is logged. The limit stays
// to the end of the process, so the session's logout and the audit trail's
// farewell at exit cannot outlast it either; the pid file goes after them
// (main).
void finishStop(CZQTOOLSApplication& app)
{
    StopCheckInPlace::lift();
    const std::shared_ptr<CDeadlineClock> limit = CDeadlineClock::limitWaits(kStopLimitMs);
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Service stopped\n"), LogDestination::Service);
    int stateWritten = 1;
    if (!limit->passed())
        runGuarded([&] { stateWritten = app.setServiceState(QStringLiteral("Stopped")); });
    const bool auditSent = !orvState().g_logger || orvState().g_logger->flushAudit();
    if (!limit->passed())
        return;
    QStringList undone;
    if (stateWritten != 0)
        undone << QStringLiteral("ServiceState \"Stopped\"");
    if (!auditSent)
        undone << QStringLiteral("the audit records");
    if (!undone.isEmpty())
        ORV_LOG_WARN(QStringLiteral("The stop used its %1 s: not done: %2")
                         .arg(kStopLimitMs / 1000)
                         .arg(undone.join(QStringLiteral(", "))));
}

// The service from its pid file to its stop: true after a stop by signal,
// whatever its last writes gave.
bool runServiceLoop(CZQTOOLSApplication& app)
{
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Service started\n"), LogDestination::Service);
    if (!CGlobal::writeLinuxServicePidToFile()) {
        ORV_LOG_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
        return false;
    }
    ORV_LOG_INFO(QStringLiteral("Starting polling loop\n"));
    const StopCheckInPlace giveWay;
    while (!CZQTOOLSApplication::isStopRequested()) {
        app.pollAutoMode();
        app.waitForPollingInterval();
    }
    finishStop(app);
    return true;
}

}  // namespace

// SA_RESTART: a stop that arrives during a cycle lets the cycle finish, so
// the calls it interrupts are restarted rather than failed with EINTR.
// Waits that the kernel never restarts (poll, sleeps) retry themselves.
// The handlers go in while the stop signals are blocked, so that none comes
// when only some are in place; then the signals are let through, even when
// whoever started the service had blocked them.
bool CZQTOOLSApplication::installSignalHandlers()
{
    // Made before any signal can reach the handler.
    orvState();
    const sigset_t stop = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    struct sigaction action = {};
    action.sa_handler = killSignalHandler;
    action.sa_mask = stop;
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    const sigset_t unblocked = withoutStopSignals(previous);
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    return true;
}

bool CZQTOOLSApplication::isStopRequested()
{
    return ::isStopRequested();
}

void CZQTOOLSApplication::pollAutoMode()
{
    CProcessState& state = orvState();
    m_adapter.reloadVmoCredentials();

    bool readable = false;
    const int interval = pollingInterval(2, 2, readable);
    PollNext next = PollNext::Period;
    // After an error (the interval's read included: the self-update test
    // would read the same page again) the step goes on as far as it had
    // come: the period once the loop has started, else the hold or the
    // start-up cycle.
    if (!readable || runGuarded([&] { next = checkSelfUpdate(); }) != StepEnd::Done)
        next = state.g_pollTimer.isStarted() ? PollNext::Period
                                             : (state.g_waitingForSelfUpdate ? PollNext::Held : PollNext::StartUp);

    if (next == PollNext::Held && state.g_pollTimer.isStarted())
        next = PollNext::Period;
    if (next == PollNext::Held || next == PollNext::StartUp) {
        if (next == PollNext::Held)
            ORV_LOG_INFO(QStringLiteral("Self update is in progress; skipping automode execution\n"));
        else
            runStartUpCycle();
        ORV_LOG_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        state.g_pollTimer.start();
    } else {
        runCycleWhenDue(pollPeriodMs(next, interval));
    }
    state.g_lastPollElapsedMs = state.g_pollTimer.elapsedMs();
}

// Holds the cycles while a self-update runs.
CZQTOOLSApplication::PollNext CZQTOOLSApplication::checkSelfUpdate()
{
    CProcessState& state = orvState();
    const bool inProgress = isSelfUpdateInProgress();
    if (!state.g_waitingForSelfUpdate && inProgress) {
        state.g_selfUpdateTimer.start();
        state.g_waitingForSelfUpdate = true;
        return PollNext::Held;
    }
    if (state.g_waitingForSelfUpdate && inProgress && state.g_selfUpdateTimer.elapsedMs() <= kSelfUpdateHoldMs)
        return state.g_lastPollElapsedMs >= kSelfUpdateRecheckMs ? recheckSelfUpdate() : PollNext::Held;
    // Not held, or held no longer: the self-update has ended or its six
    // hours are over (a self-update still running then starts a new hold at
    // the next step).
    state.g_waitingForSelfUpdate = false;
    return state.g_pollTimer.isStarted() ? PollNext::Period : PollNext::StartUp;
}

// Some 30 s after the last look: the agent's pages read again.
CZQTOOLSApplication::PollNext CZQTOOLSApplication::recheckSelfUpdate()
{
    CProcessState& state = orvState();
    m_pollingInterval.due = m_pollingInterval.afterCycle = true;
    m_interface.reloadNamespaces(true, false, false, false);
    if (isSelfUpdateInProgress()) {
        ORV_LOG_INFO(QStringLiteral("Self update is in progress; waiting for completion before resuming normal auto "
                                    "mode execution.\n"));
        state.g_pollTimer.start();
        return PollNext::Period;
    }
    ORV_LOG_INFO(QStringLiteral("Self update process is completed and ORV Service is going to resume the normal mode "
                                "of operation"));
    state.g_waitingForSelfUpdate = false;
    return PollNext::PeriodNow;
}

void CZQTOOLSApplication::runStartUpCycle()
{
    ORV_LOG_INFO(QStringLiteral("Running automode on service start\n"));
    m_pollingInterval.due = m_pollingInterval.afterCycle = true;
    runGuarded([this] {
        printOSAndVmoDetails();
        runAutoMode();
    });
}

// PeriodNow: at once. A pending scheduled deployment shortens an interval
// above 14 minutes to 10.
int64_t CZQTOOLSApplication::pollPeriodMs(PollNext next, int interval)
{
    if (next != PollNext::Period)
        return 0;
    if (interval > 14 && m_interface.isScheduledDeployPending()) {
        ORV_LOG_INFO(QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will happen "
                                    "in every 10 minutes.")
                         .arg(interval));
        return kScheduledDeployPeriodMs;
    }
    return int64_t(interval) * 60000;
}

void CZQTOOLSApplication::runCycleWhenDue(int64_t periodMs)
{
    CProcessState& state = orvState();
    if (periodMs > state.g_lastPollElapsedMs)
        return;
    ORV_LOG_INFO(QStringLiteral("Polling interval reached\n"));
    if (!state.g_waitingForSelfUpdate) {
        ORV_LOG_INFO(QStringLiteral("Running automode\n"));
        m_pollingInterval.due = m_pollingInterval.afterCycle = true;
        runGuarded([this] { runAutoMode(); });
    }
    state.g_pollTimer.start();
}

// Read at the first step and then once after each cycle, and kept between:
// a page that cannot be read costs no request and no logged error at the
// ticks of the loop. After a cycle the value is what the cycle's reload
// left in the cache; a page the cycle could not load is not asked for again
// (the cycle has logged why). A failed read keeps the last value read;
// before any, the fallback (unknownErrorFallback after an unknown error).
int CZQTOOLSApplication::pollingInterval(int fallback, int unknownErrorFallback, bool& readable)
{
    PollingInterval& last = m_pollingInterval;
    if (last.due && last.afterCycle && !m_interface.isLoaded(kNsZqOrv)) {
        last.due = false;
        last.readable = false;
        last.unknownError = false;
    }
    if (last.due) {
        last.due = false;
        int minutes = 0;
        const StepEnd end =
            runGuarded([&] { minutes = m_interface.getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes); });
        last.readable = end == StepEnd::Done;
        last.unknownError = end == StepEnd::UnknownError;
        if (last.readable) {
            last.minutes = minutes;
            last.read = true;
        }
    }
    readable = last.readable;
    if (last.read)
        return last.minutes;
    return last.unknownError ? unknownErrorFallback : fallback;
}

// The loop's tick, not the polling period: M x 60 milliseconds, so one pass
// of the wait for intervals up to 83 minutes. An interval never read ticks
// as 5 minutes (as 0 after an unknown error).
void CZQTOOLSApplication::waitForPollingInterval()
{
    bool readable = false;
    waitWithEvents(pollingInterval(5, 0, readable) * 60);
}

void CZQTOOLSApplication::waitWithEvents(int limitMs)
{
    CStopwatch timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventsMs);
        sleepUnlessStopped(kSleepMs);
        if (timer.elapsedMs() >= limitMs || orvState().g_stopRequested)
            return;
    }
}

bool startOnLinuxAsService()
{
    ORV_LOG_INFO(QStringLiteral("ORV: startOnLinuxAsService\n"));
    auto* pZQToolsApplication = qobject_cast<CZQTOOLSApplication*>(QCoreApplication::instance());
    if (!pZQToolsApplication) {
        ORV_LOG_ERROR(QStringLiteral("startOnLinuxAsService:pZQToolsApplication is NULL\n"));
        return false;
    }
    CGlobal::closeStandardFds();
    CZQTOOLSApplication::installSignalHandlers();
    bool stopped = false;
    runGuarded([&] { stopped = runServiceLoop(*pZQToolsApplication); });
    return stopped;
}
