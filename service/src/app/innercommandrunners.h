// The entry points through which the initialisation, the on-demand driver
// and the end of a deployment run one executor of their own with a fixed
// parameter list, without a command line. CInnerCommandRunners hands them,
// through the factory, to the executors that run them.
#pragma once

#include "commands/innercommands.h"

#include <QString>

class CKOXAdapter;
class CKOXInterface;

// The settings import (IMPORTCONFIG) of fileName, silently; 0 is success.
int importConfigFile(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                     const QString& fileName, bool importEverything);
// The backup an interrupted installation left in "../config" beside the
// executable (g_applicationDir): imported only when the agent's page cannot
// be read, removed in either case. 1 when nothing was imported.
int importInstallingBackupConfig(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode);
// The controller-task-queue command with "orvreturncode"; 1 when its
// executor cannot be built.
int runVmoQueuedUpdateCommand(bool useTaskQueue, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                              const QString& returnCode);

class CInnerCommandRunners : public CInnerCommands
{
public:
    int importConfigFile(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                         const QString& fileName, bool importEverything) override;
    int importInstallingBackupConfig(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                     bool zephranMode) override;
    int runVmoQueuedUpdateCommand(bool useTaskQueue, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                  bool zephranMode, const QString& returnCode) override;
    int backupConfiguration(bool serviceMode, bool backupMode, const QString& fileName, CKOXInterface* koxInterface,
                            bool includeInternalKeys) override;
};
