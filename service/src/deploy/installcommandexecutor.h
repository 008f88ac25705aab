// CInstallCommandExecutor: DEPLOY and DEPLOYREBOOT on the update engine's
// path. One execute() stages the baseline when the request is not yet
// staged, records the deployment's start, hands a newer agent package over
// to the self-update, or checks the staged engine and files and runs the
// engine's installation over the whole baseline, then finishes the
// deployment from the engine's reports.
//
// installcommandexecutor.cpp: the admission and the run.
// installcommandexecutorfinish.cpp: the finish, which the deploy-finish
// executor also uses for an engine that outlived the agent that started it.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/innercommands.h"
#include "media/securityutility.h"

#include <QString>
#include <QStringList>

class CKOXAdapter;

class CInstallCommandExecutor : public CCommandExecutor
{
public:
    // The settings backup taken before the engine run, under the log
    // directory.
    static inline const QString kInstallingBackupFile = QStringLiteral("../config/backup_cfg_installing.dat");
    // The results file's name in the "logs" folder of the log directory.
    static inline const QString kResultsFileName = QStringLiteral("orv_deploy_results.txt");

    CInstallCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                            CInnerCommandsSharedPtr innerCommands, CCommandExecutorSharedPtr stageExecutor,
                            CCommandExecutorSharedPtr rebootExecutor, CCommandExecutorSharedPtr registerExecutor,
                            CCommandExecutorSharedPtr verifyExecutor, CSecurityUtilitySharedPtr securityUtility,
                            bool rebootAllowed, bool offlineEnvironment);
    ~CInstallCommandExecutor() override;

    // The operation mode fits the environment, the request may be deployed
    // and no engine service runs.
    bool isCommandAllowed() override;

    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }

    // --- installcommandexecutorfinish.cpp ---
    // The deployment's outcome from the engine's reports: results, request
    // state, the results file, the verification after the reboot and, when
    // allowed, the reboot. The command's result.
    static int finishDeployment(CCommandExecutor& executor, CInnerCommands& innerCommands, CKOXInterface* koxInterface,
                                CKOXAdapter* adapter, bool offlineEnvironment, bool serviceMode, bool rebootAllowed,
                                const CCommandExecutorSharedPtr& registerExecutor,
                                const CCommandExecutorSharedPtr& rebootExecutor,
                                const CCommandExecutorSharedPtr& verifyExecutor);
    // The engine still ran at the end of the caller's wait.
    static int checkDqmTimeout(CCommandExecutor& executor, bool debranded);
    // "InstallFailed" with 47 (100 for the debranded engine); 47 or 100, or
    // the publishing result.
    static int setDeployFailed(CCommandExecutor& executor, bool debranded, int outcome,
                               const QStringList& failedComponents);
    // The engine's outcome class, the results written to the inventory
    // page. A page member that the engine adapter asks for and the page
    // lacks writes nothing and gives 1.
    static int updateDeployResults(const QString& stagingDirectory, bool offlineEnvironment,
                                   CKOXInterface* koxInterface, CKOXAdapter* adapter, QString& message,
                                   QStringList& failedComponents);
    static int updateActivationResults(const QString& stagingDirectory, CKOXInterface* koxInterface,
                                       CKOXAdapter* adapter, QString& message);
    static void saveLastBootUptime(CKOXInterface* koxInterface);
    // Offline only: the time a client asked for to read the inventory.
    static void waitForClientToReadInventory(CKOXInterface* koxInterface);
    static void setupAutoVerify(CKOXInterface* koxInterface, QString& message,
                                const CCommandExecutorSharedPtr& registerExecutor);
    static void printDeployResultLocation(CKOXInterface* koxInterface, CKOXAdapter* adapter, QString& message);
    // g_logDir's "logs" folder and the results file in it.
    static QString resultsFilePath();

protected:
    int execute() override;
    int onRefused() override;

private:
    // Offline, a finished deployment is activated at once.
    static void activateOffline(CCommandExecutor& executor, const QString& stagingDirectory,
                                CKOXInterface* koxInterface, CKOXAdapter* adapter);
    int deploy(bool& debranded);
    int stageBeforeDeploy(const QString& requestStatus, const QStringList& messageIds);
    void recordDeployStart();
    int selfUpdateHandoff(const QString& stagingDirectory);
    int installFromStaging(const QString& stagingDirectory, bool debranded);
    bool stagedFilesComplete(class CZQDQMAdapter& engine);
    int checkDqmVersion(int versionCode);
    void cleanUpDatabaseJournals(const QString& stagingDirectory);
    int runInstallation(class CZQDQMAdapter& engine);
    void collectLogs(bool debranded);
    // Prints message as an error when the state was published; the
    // publishing result otherwise.
    int failWith(const QString& state, int code, const QString& message, QList<int> additionalCodes = {},
                 QList<QStringList> additionalArguments = {});

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    CInnerCommandsSharedPtr m_innerCommands;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    CSecurityUtilitySharedPtr m_securityUtility;
    bool m_rebootAllowed;
    bool m_offlineEnvironment;
};
