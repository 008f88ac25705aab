// CProcessState: the state of the process that start-up sets and the whole
// program shares, in one object, orvState(). reset() brings all of it
// back to what the process starts with, so tests reset it once (before
// every test) instead of assigning each member.
//
// The service's own state is here too. Common cannot name the service's
// types, so those members hold only types common knows (QString,
// CStopwatch, sig_atomic_t); the service alone gives them meaning.
//
// The members keep the names the program has always used for these things
// (orvState().g_logDir, ...).
#pragma once

#include "orv/stopwatch.h"

#include <QDir>
#include <QString>

#include <csignal>
#include <cstdint>

class CLogger;

class CProcessState
{
public:
    // Process-wide directories; empty (the current directory) until
    // start-up gives them their paths.
    QDir g_logDir{QString()};
    QDir g_legacyInstallDir{QString()};
    QDir g_tempDir{QString()};
    QDir g_applicationDir{QString()};
    // The global logger ("Global"), null while there is none, and the
    // current program log file. Both change only in initGlobalLogger and
    // destroyGlobalLogger, under the logger's lock (CLoggerHold); other
    // threads reach them through orvLog only.
    CLogger* g_logger = nullptr;
    QString g_logFilePath;
    // 1 while the automatic (service) mode is in effect, 0 on demand.
    unsigned char g_automaticMode = 0;
    // Upload the update engine's logs at exit (offline mode only): set when
    // the crypto library could not be loaded and by the on-demand driver.
    bool g_gatherLogsAtExit = false;
    // The platform check found a supported management controller.
    bool g_isSupportedPlatform = true;
    // getInstalledComponentVersion has decided, and what.
    bool g_componentBuildChecked = false;
    bool g_newerComponentBuild = false;
    // Restarted by the staging command; read by copyDirectoryWithExclusions.
    CStopwatch g_stagingTimer;

    // The service's own.
    // Message identifier of the controller's answer to the last failed REST
    // operation; empty until one fails.
    QString g_vmoErrorMessageId;
    // Set by the handler of the stop signals, read by the service loop. The
    // handler runs only once start-up has made this object, so it touches
    // nothing but this flag.
    volatile sig_atomic_t g_stopRequested = 0;
    // A walk of the task queue runs. It gives way to a stop: no REST call
    // or audit set-up is tried again, as its record lets the next start take
    // up the item in hand; the rest of a cycle keeps its retries.
    bool g_walkRunning = false;
    bool stopEndsRetries() const { return g_stopRequested != 0 && g_walkRunning; }
    // The service loop's time since the last cycle (or the start-up pass),
    // and its elapsed time at the end of the previous poll step.
    CStopwatch g_pollTimer;
    int64_t g_lastPollElapsedMs = 0;
    // The service loop holds its cycles while a self-update runs: since
    // when it has seen it.
    bool g_waitingForSelfUpdate = false;
    CStopwatch g_selfUpdateTimer;

    // Tests only, while no other thread runs: every member back to its
    // first value, the global logger torn down and the system's clock in
    // place again.
    void reset();
};

// The process's state; made on first use and never destroyed.
CProcessState& orvState();
