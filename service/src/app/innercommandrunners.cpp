/*
 * Runs single commands from inside the program by building a parameter list, letting a factory
 * local to the call turn it into an executor, and returning what its run gives. The free functions
 * do the work and the class methods pass their arguments on to them, except for the settings
 * backup, which goes straight to the factory's static builder. Restoring an interrupted
 * installation's backup goes through the same import function as any other file, so its result
 * decides whether the backup file is deleted.
 */
#include "app/innercommandrunners.h"

#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "commands/importconfigcommandexecutor.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "rest/koxadapter.h"

#include <QFileInfo>

int importConfigFile(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                     const QString& fileName, bool importEverything)
{
    // The last two arguments make the import silent and keep it off the task queue.
    CCommandExecutorFactory factory(adapter, koxInterface, serviceMode, zephranMode, true, false);
    HIntentList parameters{CCommandExecutorFactory::parameterRecord(QStringLiteral("FILENAME"), fileName)};
    if (importEverything)
        parameters.append(CCommandExecutorFactory::parameterRecord(QStringLiteral("importeverything"), QString()));
    CCommandExecutorSharedPtr executor;
    // Stays 1 when no executor is built, so that case ends in the same failure log and return
    // value as a failed run.
    int result = 1;
    if (!factory.createCommandExecutor(CommandIndex::kImportConfig, parameters, executor, false) || !executor)
        ORV_LOG_ERROR(QStringLiteral("Unable to create import command executor object"));
    else
        result = executor->run();
    // A backup is restored as far as it reads: the values it cannot give
    // back would fail every later attempt too.
    if (result == CImportConfigCommandExecutor::kValuesSkipped) {
        ORV_LOG_ERROR(QStringLiteral("The settings of %1 are imported but for values read as comments").arg(fileName));
        // With 0 here, importInstallingBackupConfig deletes the backup; any other value would keep
        // it and repeat the import at each attempt.
        result = 0;
    }
    if (result != 0)
        ORV_LOG_ERROR(QStringLiteral("Unable to import settings from backup"));
    return result;
}

int importInstallingBackupConfig(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode)
{
    const QString path =
        orvState().g_applicationDir.absolutePath() + QStringLiteral("/../config/backup_cfg_installing.dat");
    // 1 also covers "nothing to restore", so a caller cannot tell a missing backup from a failed
    // import by this value.
    if (!QFileInfo::exists(path))
        return 1;
    // A readable page means the installation finished with the settings in
    // place; the backup only restores them when it did not.
    if (adapter->canReadZQToolsNS()) {
        // The backup must go even though it was not imported: left behind, it could overwrite
        // newer settings at a later call that finds the page unreadable.
        CGlobal::removeFile(path);
        return 1;
    }
    const int result = importConfigFile(serviceMode, koxInterface, adapter, zephranMode, path, true);
    // Kept for the next attempt until an import succeeds.
    if (result == 0)
        CGlobal::removeFile(path);
    else
        ORV_LOG_ERROR(QStringLiteral("The settings of the interrupted installation are kept in %1 for the next "
                                     "attempt")
                          .arg(QFileInfo(path).absoluteFilePath()));
    return result;
}

int runVmoQueuedUpdateCommand(bool useTaskQueue, CKOXInterface* koxInterface, CKOXAdapter* adapter, bool zephranMode,
                              const QString& returnCode)
{
    HIntentList parameters{CCommandExecutorFactory::parameterRecord(QStringLiteral("orvreturncode"), returnCode)};
    CCommandExecutorFactory factory(adapter, koxInterface, false, zephranMode, false, useTaskQueue);
    CCommandExecutorSharedPtr executor;
    // With useTaskQueue false the factory builds nothing for this index and returns false, so the
    // call ends here with 1.
    if (!factory.createCommandExecutor(CommandIndex::kQueuedUpdate, parameters, executor, false) || !executor) {
        ORV_LOG_ERROR(QStringLiteral("vmoqueuedupdate command executor object creation failed"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("vmoqueuedupdate object creation successful"));
    return executor->run();
}

int CInnerCommandRunners::importConfigFile(bool serviceMode, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                           bool zephranMode, const QString& fileName, bool importEverything)
{
    // The leading :: picks the free function; without it the name would find this method again and
    // recurse without end.
    return ::importConfigFile(serviceMode, koxInterface, adapter, zephranMode, fileName, importEverything);
}

int CInnerCommandRunners::importInstallingBackupConfig(bool serviceMode, CKOXInterface* koxInterface,
                                                       CKOXAdapter* adapter, bool zephranMode)
{
    return ::importInstallingBackupConfig(serviceMode, koxInterface, adapter, zephranMode);
}

int CInnerCommandRunners::runVmoQueuedUpdateCommand(bool useTaskQueue, CKOXInterface* koxInterface,
                                                    CKOXAdapter* adapter, bool zephranMode, const QString& returnCode)
{
    return ::runVmoQueuedUpdateCommand(useTaskQueue, koxInterface, adapter, zephranMode, returnCode);
}

int CInnerCommandRunners::backupConfiguration(bool serviceMode, bool backupMode, const QString& fileName,
                                              CKOXInterface* koxInterface, bool includeInternalKeys)
{
    // The factory only builds the writer; the backup is written by run(), and the temporary
    // pointer keeps the executor alive until that returns.
    return CCommandExecutorFactory::backupConfiguration(serviceMode, backupMode, fileName, koxInterface,
                                                        includeInternalKeys)
        ->run();
}
