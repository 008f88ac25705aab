// CZQToolsLinuxServiceManager: the service as a detached "orv /svc" process
// recognised by its script and its pid file; stopped with SIGUSR1. None of
// its operations waits: the commands that use it wait between calls.
#pragma once

#include "commands/zqtoolsservicemanager.h"

#include <QByteArray>

class CKOXInterface;

class CZQToolsLinuxServiceManager : public CZQToolsServiceManager
{
public:
    explicit CZQToolsLinuxServiceManager(CKOXInterface* koxInterface);

    int getServiceState() override;
    int startService() override;
    int stopService() override;
    int installService(const QString& executablePath) override;
    int uninstallService() override;
    ~CZQToolsLinuxServiceManager() override;
    bool isSystemdDistribution() override;

    // The decision of isSystemdDistribution() for a name and version.
    static bool isSystemdRelease(const QString& name, const QString& version);
    // Whether the NUL-separated command line of a process is our service:
    // the program "orv", its first argument absent, empty or holding "/svc".
    static bool isServiceCommandLine(const QByteArray& commandLine);

private:
    QString serviceScriptPath();

    // Held for the service commands that reach the controller.
    [[maybe_unused]] CKOXInterface* m_koxInterface;
    bool m_startRequested = false;
    bool m_stopRequested = false;
};
