// CInnerCommands: the commands an executor runs inside its own (the settings
// import and backup, the task-queue run after a deployment). Executors lie
// below the factory that builds them, so they never build one another: the
// factory hands them this interface, and app/ implements it.
#pragma once

#include <QSharedPointer>
#include <QString>

class CKOXAdapter;
class CKOXInterface;

class CInnerCommands
{
public:
    virtual ~CInnerCommands() = default;

    // The settings import (IMPORTCONFIG) of fileName, silently; 0 is success.
    virtual int importConfigFile(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                                 const QString& fileName, bool importEverything) = 0;
    // The backup an interrupted installation left; 1 when nothing was
    // imported.
    virtual int importInstallingBackupConfig(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                             bool zephranMode) = 0;
    // The controller-task-queue command with "orvreturncode"; 1 when its
    // executor cannot be built.
    virtual int runVmoQueuedUpdateCommand(bool useTaskQueue, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                          bool zephranMode, const QString& returnCode) = 0;
    // The settings backup writer, run silently; its result.
    virtual int backupConfiguration(bool serviceMode, bool backupMode, const QString& fileName,
                                    CKOXInterface* koxInterface, bool includeInternalKeys) = 0;
};

typedef QSharedPointer<CInnerCommands> CInnerCommandsSharedPtr;
