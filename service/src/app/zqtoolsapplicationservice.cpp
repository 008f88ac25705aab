// The service body: stop signal, pid file and the polling loop on the main
// thread. Its timers read the service clock, which is monotonic and never
// wraps, so even a period of a whole day comes round.
#include "app/serviceclock.h"
#include "app/servicetimer.h"
#include "app/zqtoolsapplication.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalstate.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "resources/zqorvmembers.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <csignal>
#include <exception>
#include <pthread.h>

namespace {

volatile sig_atomic_t s_stopRequested = 0;
CZQTOOLSApplication* pZQToolsApplication = nullptr;
// Time since the last cycle (or the start-up pass).
CServiceTimer s_pollTimer;
// s_pollTimer's elapsed time at the end of the previous poll step.
qint64 s_lastElapsedMs = 0;
bool s_waitingForSelfUpdate = false;
// Time since the self-update was first seen.
CServiceTimer s_selfUpdateTimer;

constexpr qint64 kSelfUpdateRecheckMs = 30000;
constexpr qint64 kSelfUpdateHoldMs = 21599999;
constexpr qint64 kScheduledDeployPeriodMs = 600000;
constexpr int kEventsMs = 1000;
constexpr int kSleepMs = 5000;

void killSignalHandler(int)
{
    s_stopRequested = 1;
}

void logApplicationError(const std::exception& e)
{
    ORV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(e.what())));
}

void logUnknownError()
{
    ORV_LOG_INFO(QStringLiteral("Unknown application error\n"));
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    return set;
}

// One sleep of the wait. The stop signals stay blocked from the flag test
// until the sleep has begun, so a stop that comes in between still cuts
// the sleep short.
void sleepUnlessStopped(int ms)
{
    const sigset_t stop = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    if (!s_stopRequested) {
        sigset_t waitMask = previous;
        sigdelset(&waitMask, SIGUSR1);
        sigdelset(&waitMask, SIGTERM);
        CServiceClock::current().sleepMs(ms, waitMask);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

// SA_RESTART: a stop that arrives during a cycle lets the cycle finish, so
// the calls it interrupts are restarted rather than failed with EINTR.
// Waits that the kernel never restarts (poll, sleeps) retry themselves.
bool CZQTOOLSApplication::installSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

bool CZQTOOLSApplication::isStopRequested()
{
    return s_stopRequested != 0;
}

void CZQTOOLSApplication::pollAutoMode()
{
    m_adapter.reloadVmoCredentials();

    // Where the step goes on after the self-update guard.
    enum class Next { Held, StartUp, Period, PeriodNow };
    Next next = Next::Period;
    int interval = 2;
    try {
        interval = m_interface.getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes);
        const bool inProgress = isSelfUpdateInProgress();
        if (!s_waitingForSelfUpdate && inProgress) {
            s_selfUpdateTimer.start();
            s_waitingForSelfUpdate = true;
            next = Next::Held;
        } else if (s_waitingForSelfUpdate && inProgress && s_selfUpdateTimer.elapsedMs() <= kSelfUpdateHoldMs) {
            if (s_lastElapsedMs >= kSelfUpdateRecheckMs) {
                m_interface.reloadNamespaces(true, false, false, false);
                if (isSelfUpdateInProgress()) {
                    ORV_LOG_INFO(QStringLiteral("Self update is in progress; waiting for completion before resuming "
                                                "normal auto mode execution.\n"));
                    s_pollTimer.start();
                    next = Next::Period;
                } else {
                    ORV_LOG_INFO(QStringLiteral("Self update process is completed and ORV Service is going to resume "
                                                "the normal mode of operation"));
                    s_waitingForSelfUpdate = false;
                    next = Next::PeriodNow;
                }
            } else {
                next = Next::Held;
            }
        } else {
            // Not held, or held no longer: the self-update has ended or its
            // six hours are over (a self-update still running then starts a
            // new hold at the next step).
            s_waitingForSelfUpdate = false;
            next = s_pollTimer.isStarted() ? Next::Period : Next::StartUp;
        }
    } catch (const std::exception& e) {
        logApplicationError(e);
        next = s_pollTimer.isStarted() ? Next::Period : (s_waitingForSelfUpdate ? Next::Held : Next::StartUp);
    } catch (...) {
        logUnknownError();
        next = s_pollTimer.isStarted() ? Next::Period : (s_waitingForSelfUpdate ? Next::Held : Next::StartUp);
    }

    if (next == Next::Held) {
        if (s_pollTimer.isStarted()) {
            next = Next::Period;
        } else {
            ORV_LOG_INFO(QStringLiteral("Self update is in progress; skipping automode execution\n"));
        }
    } else if (next == Next::StartUp) {
        ORV_LOG_INFO(QStringLiteral("Running automode on service start\n"));
        try {
            printOSAndVmoDetails();
            runAutoMode();
        } catch (const std::exception& e) {
            logApplicationError(e);
        } catch (...) {
            logUnknownError();
        }
    }
    if (next == Next::Held || next == Next::StartUp) {
        ORV_LOG_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        s_pollTimer.start();
    } else {
        qint64 period = 0;
        if (next == Next::Period) {
            if (interval > 14 && m_interface.isScheduledDeployPending()) {
                period = kScheduledDeployPeriodMs;
                ORV_LOG_INFO(QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will "
                                            "happen in every 10 minutes.")
                                 .arg(interval));
            } else {
                period = qint64(interval) * 60000;
            }
        }
        if (period <= s_lastElapsedMs) {
            ORV_LOG_INFO(QStringLiteral("Polling interval reached\n"));
            if (!s_waitingForSelfUpdate) {
                ORV_LOG_INFO(QStringLiteral("Running automode\n"));
                try {
                    runAutoMode();
                } catch (const std::exception& e) {
                    logApplicationError(e);
                } catch (...) {
                    logUnknownError();
                }
            }
            s_pollTimer.start();
        }
    }
    s_lastElapsedMs = s_pollTimer.elapsedMs();
}

// The loop's tick, not the polling period: M x 60 milliseconds, so one pass
// of the wait for intervals up to 83 minutes.
void CZQTOOLSApplication::waitForPollingInterval()
{
    int interval = 0;
    try {
        interval = m_interface.getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes);
    } catch (const std::exception& e) {
        logApplicationError(e);
        interval = 5;
    } catch (...) {
        logUnknownError();
        interval = 0;
    }
    waitWithEvents(interval * 60);
}

void CZQTOOLSApplication::waitWithEvents(int limitMs)
{
    CServiceTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventsMs);
        sleepUnlessStopped(kSleepMs);
        if (timer.elapsedMs() >= limitMs || s_stopRequested)
            return;
    }
}

bool startOnLinuxAsService()
{
    ORV_LOG_INFO(QStringLiteral("ORV: startOnLinuxAsService\n"));
    pZQToolsApplication = qobject_cast<CZQTOOLSApplication*>(QCoreApplication::instance());
    if (!pZQToolsApplication) {
        ORV_LOG_ERROR(QStringLiteral("startOnLinuxAsService:pZQToolsApplication is NULL\n"));
        return false;
    }
    CGlobal::closeStandardFds();
    pZQToolsApplication->installSignalHandlers();
    try {
        ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Service started\n"), LogDestination::Service);
        if (!CGlobal::writeLinuxServicePidToFile()) {
            ORV_LOG_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            return false;
        }
        ORV_LOG_INFO(QStringLiteral("Starting polling loop\n"));
        while (!CZQTOOLSApplication::isStopRequested()) {
            pZQToolsApplication->pollAutoMode();
            pZQToolsApplication->waitForPollingInterval();
        }
        ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Service stopped\n"), LogDestination::Service);
        CGlobal::deleteLinuxServicePidFile();
        pZQToolsApplication->setServiceState(QStringLiteral("Stopped"));
        if (g_logger)
            g_logger->flushAudit();
        return true;
    } catch (const std::exception& e) {
        logApplicationError(e);
    } catch (...) {
        logUnknownError();
    }
    return false;
}
