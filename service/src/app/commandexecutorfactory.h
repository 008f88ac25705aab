// CCommandExecutorFactory: turns a command index and its parameter records
// into one ready executor with everything inside it. The flags the
// parameters carry are read once into Flags; every row of the command table
// builds from that value. A factory serves one request and keeps nothing it
// built.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"
#include "orv/chintent.h"

#include <QString>

class CInstallCommandExecutor;
class CKOXAdapter;
class CKOXInterface;

class CCommandExecutorFactory
{
public:
    // What the parameters say, as the rows of the table use it.
    struct Flags {
        bool serverSettings = false;
        bool noAutoVerify = false;
        bool offlineHighSecurity = false;
        bool askConfirmation = true;
        bool shortVersion = false;
        bool force = false;
        bool importEverything = false;
        QString returnCodeText;
        bool operator==(const Flags& other) const;
    };

    CCommandExecutorFactory(CKOXAdapter* adapter, CKOXInterface* koxInterface, bool serviceMode, bool zephranMode,
                            bool silent, bool useTaskQueue);
    ~CCommandExecutorFactory() = default;
    CCommandExecutorFactory(const CCommandExecutorFactory&) = delete;
    CCommandExecutorFactory& operator=(const CCommandExecutorFactory&) = delete;

    // True when an executor was built and stored into executor. An index
    // without a row throws "Failed to initialize command execution object;
    // unsupported command"; false (executor untouched) for the internal
    // queued update without the task queue.
    bool createCommandExecutor(int commandIndex, HIntentList& parameters, CCommandExecutorSharedPtr& executor,
                               bool installer);

    // noAutoVerify for any "noautoverify", else offlineHighSecurity for an
    // "offlinehighsecurity"; the flags are otherwise left as they are.
    static void getDeployOptions(const HIntentList& parameters, bool& noAutoVerify, bool& offlineHighSecurity);
    // The flags of one command's parameters.
    static Flags readFlags(int commandIndex, const HIntentList& parameters);
    // One parameter record as the parser makes them (index -1).
    static HSharedPtr parameterRecord(const QString& name, const QString& value);
    // A parameter record of that "parameter_name", in any letter case.
    static bool parameterNamed(const HSharedPtr& parameter, const char* name);
    // The command word of a row ("DEPLOY"); empty for an index without one.
    static QString commandWord(int commandIndex);

    // The install composite of DEPLOY on the engine path.
    CCommandExecutorSharedPtr createInstallExecutor();
    // The task-queue executor for DEPLOY (offline in the offline mode),
    // DEPLOYREBOOT (which may reboot) or the internal queued update (with
    // the return code of the agent's own deployment).
    CCommandExecutorSharedPtr createVmoQueuedUpdateExecutor(int commandIndex, const QString& returnCodeText);
    // The reboot step: ACTIVATE asks first unless "force" is its first
    // parameter; the task-queue executor's asks nobody and is in the
    // queued-update mode.
    CCommandExecutorSharedPtr createRebootExecutor(bool confirm, bool queuedUpdate);
    // The clearing step inside the staging command and the task-queue
    // executor: it may clear a staged request, and in the task-queue mode
    // (the factory's flag) it is never refused.
    CCommandExecutorSharedPtr createClearStagingExecutor();

    // The settings composite of SET and the two imports: the set executor
    // with its register and deregister steps and the "backup_cfg.dat"
    // backup, every piece with the given silent flag.
    CCommandExecutorSharedPtr createSetExecutor(const HIntentList& parameters, bool silent, bool fromImport);
    // The service steps of the compound commands, each built with the
    // factory's service-mode flag and the given silent flag (the settings
    // import from the service pack builds every step silent). One service
    // manager serves every step of a request.
    CZQToolsServiceManagerSharedPtr createServiceManager();
    CCommandExecutorSharedPtr createStartExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager, bool silent);
    CCommandExecutorSharedPtr createStopExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager, bool silent);
    // installAlways stands for both of the register step's flags: install
    // whatever the mode says, and skip the start.
    CCommandExecutorSharedPtr createRegisterExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                     const CCommandExecutorSharedPtr& startStep, bool installAlways,
                                                     bool silent);
    // The inner deregister step: it removes nothing.
    CCommandExecutorSharedPtr createDeregisterExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                       const CCommandExecutorSharedPtr& stopStep, bool silent);
    CCommandExecutorSharedPtr createRegisterProviderExecutor(bool silent);
    // The verify step with its deregister step (which removes nothing):
    // VERIFY's own, or right after a deploy.
    CCommandExecutorSharedPtr createVerifyExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                   bool verifyAfterDeploy, bool force);

    // The settings backup writer; built, not run, and always silent.
    static CCommandExecutorSharedPtr backupConfiguration(bool serviceMode, bool backupMode, const QString& fileName,
                                                         CKOXInterface* koxInterface, bool includeInternalKeys);
    // Where a backup of that name goes: "backup_cfg.dat" (exact case) is
    // the vital backup, any other name lies under the log directory.
    static QString backupFilePath(const QString& fileName);

private:
    // How one use of the install composite builds its steps.
    struct InstallUse {
        bool stageOffline;
        bool askConfirmation;
        bool rebootTaskQueue;
        bool rebootAfterDeploy;
        bool installOffline;
    };
    // The steps the install executor was built with, for an executor that
    // runs them beside it.
    struct InstallSteps {
        CCommandExecutorSharedPtr reboot;
        CCommandExecutorSharedPtr registerStep;
        CCommandExecutorSharedPtr verify;
    };
    QSharedPointer<CInstallCommandExecutor> createInstallComposite(const InstallUse& use,
                                                                   InstallSteps* steps = nullptr);

    struct Request;
    using Builder = CCommandExecutorSharedPtr (CCommandExecutorFactory::*)(const Request&);
    struct Entry {
        int index;
        const char* word;
        Builder build;
    };
    static const Entry* entryFor(int commandIndex);

    // The "Verify" member of the agent's main page, for the deploys that set it.
    void writeVerifyField(int commandIndex, const HIntentList& parameters, const Flags& flags);

    CCommandExecutorSharedPtr unavailable(const Request& request);
    CCommandExecutorSharedPtr help(const Request& request);
    CCommandExecutorSharedPtr version(const Request& request);
    CCommandExecutorSharedPtr set(const Request& request);
    CCommandExecutorSharedPtr importConfig(const Request& request);
    CCommandExecutorSharedPtr importConfigFromKpf(const Request& request);
    CCommandExecutorSharedPtr exportConfig(const Request& request);
    CCommandExecutorSharedPtr status(const Request& request);
    CCommandExecutorSharedPtr clearStaging(const Request& request);
    CCommandExecutorSharedPtr stage(const Request& request);
    CCommandExecutorSharedPtr queuedUpdate(const Request& request);
    CCommandExecutorSharedPtr deploy(const Request& request);
    CCommandExecutorSharedPtr deployFinish(const Request& request);
    CCommandExecutorSharedPtr configure(const Request& request);
    CCommandExecutorSharedPtr registerCommand(const Request& request);
    CCommandExecutorSharedPtr deregisterCommand(const Request& request);
    CCommandExecutorSharedPtr stopCommand(const Request& request);
    CCommandExecutorSharedPtr startCommand(const Request& request);
    CCommandExecutorSharedPtr isSelfUpdate(const Request& request);
    CCommandExecutorSharedPtr verify(const Request& request);
    CCommandExecutorSharedPtr importKeys(const Request& request);
    CCommandExecutorSharedPtr clearVmoCredentials(const Request& request);
    CCommandExecutorSharedPtr addCertificate(const Request& request);
    CCommandExecutorSharedPtr clearCertificate(const Request& request);
    CCommandExecutorSharedPtr activate(const Request& request);

    CKOXAdapter* m_adapter;
    CKOXInterface* m_koxInterface;
    bool m_serviceMode;
    bool m_zephranMode;
    bool m_silent;
    bool m_useTaskQueue;
};
