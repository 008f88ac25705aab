// CZQToolsServiceManager: how the background service is installed, started,
// stopped and recognised on this host. The commands that manage the service
// each hold one, shared among the inner steps of one request.
#pragma once

#include <QSharedPointer>
#include <QString>

class CZQToolsServiceManager
{
public:
    // The service's state as getServiceState() reports it.
    enum ServiceState {
        kServiceRunning = 8,
        kServiceStopped = 9,
        kServiceNotInstalled = 10,
        kServiceStartPending = 12,
        kServiceStopPending = 13
    };

    virtual int getServiceState() = 0;
    // 0 started, 1 failed.
    virtual int startService() = 0;
    // 0 signalled, 1 failed or refused.
    virtual int stopService() = 0;
    virtual int installService(const QString& executablePath) = 0;
    // 0 removed, 1 a file is left.
    virtual int uninstallService() = 0;
    virtual ~CZQToolsServiceManager() = default;
    virtual bool isSystemdDistribution() = 0;
};

typedef QSharedPointer<CZQToolsServiceManager> CZQToolsServiceManagerSharedPtr;
