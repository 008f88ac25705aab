// CCommandExecutorFactory: turns a command index and its parameter records
// into one ready executor with everything inside it. The flags the
// parameters carry are read once into Flags; every row of the command table
// builds from that value. A factory serves one request and keeps nothing it
// built.
#pragma once

#include "commands/commandexecutor.h"
#include "orv/chintent.h"

#include <QString>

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
    // The register and deregister steps the set executor holds and never
    // runs: stand-ins until the service-control executors exist, then
    // built here with their service manager and start or stop step.
    CCommandExecutorSharedPtr createSettingsRegisterStep(bool silent);
    CCommandExecutorSharedPtr createSettingsDeregisterStep(bool silent);

    // The settings backup writer; built, not run, and always silent.
    static CCommandExecutorSharedPtr backupConfiguration(bool serviceMode, bool backupMode, const QString& fileName,
                                                         CKOXInterface* koxInterface, bool includeInternalKeys);
    // Where a backup of that name goes: "backup_cfg.dat" (exact case) is
    // the vital backup, any other name lies under the log directory.
    static QString backupFilePath(const QString& fileName);

private:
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
    CCommandExecutorSharedPtr queuedUpdate(const Request& request);
    CCommandExecutorSharedPtr deploy(const Request& request);
    CCommandExecutorSharedPtr activate(const Request& request);

    CKOXAdapter* m_adapter;
    CKOXInterface* m_koxInterface;
    bool m_serviceMode;
    bool m_zephranMode;
    bool m_silent;
    bool m_useTaskQueue;
};
