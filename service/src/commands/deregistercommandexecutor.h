// CDeregisterCommandExecutor: removes the agent's provider registration from
// the controller (DEREGISTER) and, when the command line carried
// "-installer", the agent's lock files that no running process holds. Built
// as an inner step it has neither task and changes nothing. The service is
// neither stopped nor uninstalled here: the stop step it holds is for the
// commands around it.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"

#include <QStringList>

class CKOXAdapter;

class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws without a service manager.
    CDeregisterCommandExecutor(bool serviceMode, bool silent, CZQToolsServiceManagerSharedPtr serviceManager,
                               CCommandExecutorSharedPtr stopExecutor, CKOXAdapter* adapter,
                               CKOXInterface* koxInterface, bool removeProvider, bool removeLockFiles);
    ~CDeregisterCommandExecutor() override;

    bool isCommandAllowed() override;

    bool removeProvider() const { return m_removeProvider; }
    bool removeLockFiles() const { return m_removeLockFiles; }
    const CCommandExecutorSharedPtr& stopExecutor() const { return m_stopExecutor; }

    // Where the program keeps its lock files: "vmorest.lock" in the log
    // directory, "ondemand.lock" and "service.lock" in the installation root
    // above the executable's folder; empty when that root cannot be entered.
    static QStringList lockFiles();

protected:
    // 0 when the provider registration was removed; 1 otherwise, also when
    // built without that task. The lock files go whatever the removal gave,
    // but for each that another process holds, which stays.
    int execute() override;

private:
    void deleteLockFiles();

    CZQToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_stopExecutor;
    CKOXAdapter* m_adapter;
    CKOXInterface* m_interface;
    bool m_removeProvider;
    bool m_removeLockFiles;
};
