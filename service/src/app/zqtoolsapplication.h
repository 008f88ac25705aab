// CZQTOOLSApplication: the one application object of the process. It owns
// the REST adapter and the cached view of the controller pages, keeps the
// two mode flags start-up decided, and runs either the service loop or one
// on-demand command over them.
#pragma once

#include "orv/chintent.h"
#include "orv/clock.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "waits/eventwaits.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>

class CZQTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    // zqtoolsapplication.cpp: the object and its small services
    CZQTOOLSApplication(int& argc, char** argv, bool zephranMode, bool supportedPlatform);
    ~CZQTOOLSApplication() override;
    CZQTOOLSApplication(const CZQTOOLSApplication&) = delete;
    CZQTOOLSApplication& operator=(const CZQTOOLSApplication&) = delete;

    CKOXAdapter* adapter();
    CKOXInterface* koxInterface();
    bool isZephranMode() const;
    bool isSupportedPlatform() const;

    // Every entry of the stored vector, the program name included.
    void getArguments(QStringList& out) const;
    void deleteVmoSession();
    // Writes "ServiceState" of "ZQORV" when it differs (ignoring case).
    int setServiceState(const QString& state);
    bool isSelfUpdateInProgress();
    bool isProviderVersionLowerThan250(const QString& version);
    void printOSAndVmoDetails();

    // zqtoolsapplicationservice.cpp: the service loop
    // The stop signals' handlers; main puts them in place first thing.
    static bool installSignalHandlers();
    // isStopRequested of waits/stopwaits.h, for the service loop.
    static bool isStopRequested();
    void pollAutoMode();
    void waitForPollingInterval();
    void waitWithEvents(int limitMs);

    // zqtoolsapplicationcycle.cpp: one update cycle and its initialisation
    int performInitialisation(bool serviceMode);
    int recoverInitialisation();
    void runAutoMode();
    int runVmoQueuedAutoMode();
    // The settings backup a provider migration imports: the self-update
    // backup this migration wrote, else the vital one, or for a provider
    // below 2.50 the one its version left in the log directory.
    QString migrationBackupFile(const QString& serviceVersion, bool selfUpdate);

    // zqtoolsapplicationondemand.cpp: one command of the command line
    int runOnDemandCommand();
    // zqtoolsapplicationcredentials.cpp: controller credentials given with
    // it; false when SET was given a pair that it could not store (refused
    // by the controller, or not written).
    bool handleVMOCredentials(int commandIndex, const HSharedPtr& command, HIntentList& parameters);

private:
    // zqtoolsapplicationservice.cpp: the parts of a poll step
    // Where a poll step goes on after the self-update guard: held (no
    // cycle), the start-up cycle, a cycle when the period is over, or one
    // at once.
    enum class PollNext { Held, StartUp, Period, PeriodNow };
    PollNext checkSelfUpdate();
    // The polling interval of the agent's page, as last read (see the
    // source); readable: the last read gave it.
    int pollingInterval(int fallback, int unknownErrorFallback, bool& readable);
    PollNext recheckSelfUpdate();
    void runStartUpCycle();
    int64_t pollPeriodMs(PollNext next, int interval);
    void runCycleWhenDue(int64_t periodMs);

    // zqtoolsapplicationcycle.cpp
    int migrateProvider(bool serviceMode);
    void dispatchUpdateMode(int code);

    // The interface keeps a pointer to the adapter: built first, gone last.
    CKOXAdapter m_adapter;
    CKOXInterface m_interface;
    bool m_zephranMode;
    bool m_supportedPlatform;
    int m_argc;
    char** m_argv;

    // The last read of "PollingIntervalInMinutes" for the service loop.
    struct PollingInterval {
        bool due = true;  // the next use reads the page
        bool afterCycle = false;  // from what a cycle (or a re-check) loaded
        bool readable = false;  // the last read gave a value
        bool unknownError = false;  // it failed on an unknown error
        bool read = false;  // some read gave a value
        int minutes = 0;  // the value of the last read that gave one
    };
    PollingInterval m_pollingInterval;
};

// The service body: returns when the service stops; false when it ended on
// an error (no pid file, an exception), true after a stop by signal.
bool startOnLinuxAsService();
