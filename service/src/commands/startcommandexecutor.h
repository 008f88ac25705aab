// CStartCommandExecutor: starts the agent's background service through the
// service manager and waits for it to come up. START is refused on the
// command line: every register step holds one and runs it unless told to
// skip the start.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"

class CKOXAdapter;

class CStartCommandExecutor : public CCommandExecutor
{
public:
    // Throws without a service manager.
    CStartCommandExecutor(bool serviceMode, bool silent, CZQToolsServiceManagerSharedPtr serviceManager,
                          CKOXAdapter* adapter, CKOXInterface* koxInterface, bool queuedUpdateMode);
    ~CStartCommandExecutor() override;

    // Asks whether the controller supports the agent; without one, always;
    // otherwise by "RequestStatus", "IsSelfUpdate" and the task-queue flag.
    bool isCommandAllowed() override;

    bool queuedUpdateMode() const { return m_queuedUpdateMode; }
    const CZQToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }

protected:
    // 0 the service runs or took the start; 1 otherwise, also when refused.
    int execute() override;

private:
    int startStoppedService();

    CZQToolsServiceManagerSharedPtr m_serviceManager;
    CKOXAdapter* m_adapter;
    CKOXInterface* m_interface;
    bool m_vmoAccessible = false;
    bool m_queuedUpdateMode;
};
