// CStopCommandExecutor: stops the agent's background service through the
// service manager (SIGUSR1 to the pid of its pid file, sent under the REST
// lock), waits for it to end and records "ServiceState" on the agent's page.
// STOP is refused on the command line: every deregister step holds one.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"

#include <QString>

class CKOXAdapter;

class CStopCommandExecutor : public CCommandExecutor
{
public:
    // Throws without a service manager.
    CStopCommandExecutor(bool serviceMode, bool silent, CZQToolsServiceManagerSharedPtr serviceManager,
                         CKOXAdapter* adapter, CKOXInterface* koxInterface);
    ~CStopCommandExecutor() override;

    // Asks whether the controller supports the agent and reads the mode
    // first. Without the agent's page or such a controller, always;
    // otherwise by the request's state and the update mode.
    bool isCommandAllowed() override;

    const CZQToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }

protected:
    // 0 stopped or not running; kNotAllowed refused by the request's state;
    // 1 otherwise.
    int execute() override;
    int onRefused() override;

private:
    // The signal, the pause and the wait for the service to end; true when
    // it ended or is still busy past the bound.
    bool stopRunningService();
    // "ServiceState" by the mode, logged and audited; always 0.
    int recordStopped(const QString& mode);

    CZQToolsServiceManagerSharedPtr m_serviceManager;
    CKOXAdapter* m_adapter;
    CKOXInterface* m_interface;
    bool m_vmoAccessible = false;
    // The mode the admission read, empty without the controller.
    QString m_mode;
};
