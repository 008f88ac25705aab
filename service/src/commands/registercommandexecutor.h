// CRegisterCommandExecutor: registers the agent as the host's service and,
// unless told otherwise, starts it through its start step; then makes sure
// the staging directory the agent's page names exists. REGISTER is refused
// on the command line: this runs as the inner step of the deploy, finish and
// settings commands.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"

class CKOXAdapter;

class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws "Uninitialized pointer of type CZQToolsServiceManagerSharedPtr"
    // without a service manager.
    CRegisterCommandExecutor(bool serviceMode, bool silent, CZQToolsServiceManagerSharedPtr serviceManager,
                             CCommandExecutorSharedPtr startExecutor, const QString& applicationFilePath,
                             CKOXAdapter* adapter, CKOXInterface* koxInterface, bool installAlways, bool skipStart);
    ~CRegisterCommandExecutor() override;

    // Asks whether the controller supports the agent; without one, always;
    // otherwise by "RequestStatus" and "IsSelfUpdate".
    bool isCommandAllowed() override;

    bool installAlways() const { return m_installAlways; }
    bool skipStart() const { return m_skipStart; }
    const CCommandExecutorSharedPtr& startExecutor() const { return m_startExecutor; }
    const CZQToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }

protected:
    // 0 registered; kNotAllowed refused by the request's state; otherwise
    // the failing result of the installation or of the start step.
    int execute() override;
    int onRefused() override;

private:
    // The service installed (unless it is) and started (unless skipped);
    // 0 or the failing result.
    int registerService();
    int runStartStep();
    // The configured staging directory made through the staging check.
    void ensureStagingDirectory();

    CZQToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_startExecutor;
    QString m_applicationFilePath;
    CKOXAdapter* m_adapter;
    CKOXInterface* m_interface;
    bool m_vmoAccessible = false;
    bool m_installAlways;
    bool m_skipStart;
};
