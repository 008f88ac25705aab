// CInstallFinishCommandExecutor: DEPLOYFINISH, the end of work that an
// earlier agent process left unfinished. It registers the provider again,
// imports the settings files the self-update left and removes the recovery
// marker, then, by the request's state: waits for the update engine that
// outlived the agent and finishes the deployment from its reports, records
// the result of the agent's own update (and deploys on demand), or hands a
// task of the controller's queue in progress to the task-queue executor.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/innercommands.h"

#include <QString>

class CKOXAdapter;
class CHIntent;

class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    // The engine is looked at this often while it runs, for at most the
    // limit (the offline limit in the offline mode).
    static constexpr int kEnginePollMs = 10000;
    static constexpr qint64 kEngineLimitMs = 21600000;
    static constexpr qint64 kOfflineEngineLimitMs = 3600000;

    CInstallFinishCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                  CInnerCommandsSharedPtr innerCommands, CCommandExecutorSharedPtr rebootExecutor,
                                  CCommandExecutorSharedPtr registerExecutor, CCommandExecutorSharedPtr verifyExecutor,
                                  CCommandExecutorSharedPtr registerProviderExecutor,
                                  CCommandExecutorSharedPtr installExecutor, QString returnCode,
                                  bool performInstallInitialisation, bool rebootWhenRequired, bool zephranMode);
    ~CInstallFinishCommandExecutor() override;

    bool isCommandAllowed() override;

    QString returnCode() const { return m_returnCode; }
    bool performsInstallInitialisation() const { return m_performInstallInitialisation; }
    bool rebootWhenRequired() const { return m_rebootWhenRequired; }
    bool zephranMode() const { return m_zephranMode; }
    const CCommandExecutorSharedPtr& installExecutor() const { return m_installExecutor; }

protected:
    // The result of the work finished or handed on; 0 when there was
    // nothing to finish; 1 on failure and after a self-update's result.
    int execute() override;

private:
    // How the initialisation ended: everything done and the marker gone;
    // done but there was no marker; a registration or an import failed.
    enum class Initialisation { Done, NoMarker, Failed };
    Initialisation performInstallInitialisation();
    // One settings file imported when it is there, and removed once it
    // was; 0 when it was imported or was not there.
    int importSettingsFile(const QString& file, const QString& importing, const QString& removed);
    int finishInstalling();
    int waitForDqmExit();
    // Whether the engine still runs: the recorded process while it is the
    // engine, otherwise any process of the engine's name.
    static bool engineRuns(qint64 pid, bool byPid);
    void removeStagingDirectoryLock();
    // False when the agent's package name cannot name a file (79 is
    // published).
    bool updateSelfUpdateResult();
    void updateORVStatus(CHIntent& inventory, bool success);
    void removeAgentPackage(const QString& package);

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    CInnerCommandsSharedPtr m_innerCommands;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerProviderExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_installExecutor;
    QString m_returnCode;
    bool m_performInstallInitialisation;
    bool m_rebootWhenRequired;
    bool m_zephranMode;
};
