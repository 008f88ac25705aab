/*
 * Clears the staging directory in two stages. The inherited run() first asks isCommandAllowed(),
 * which looks the request status up in a table of states, and calls execute() only on a yes.
 * execute() reads the configured path, swaps a legacy path for the one under the log directory,
 * and lets the shared directory check judge the result before anything is deleted. Both stages
 * report through printAndLog(), so a refusal or failure is explained before the result code goes
 * back.
 */
#include "commands/clearstagingdirectorycommandexecutor.h"

#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"

#include <QFileInfo>

namespace {

// Who may clear while the request is in one of these states: the command
// itself, the clearing step of a compound command, and the task-queue mode.
// Any other state lets all three clear.
struct StateRule {
    const QString& status;
    bool command;
    bool innerStep;
    bool taskQueue;
};

// The first matching row decides. With the status staged, a plain CLEARSTAGING is refused, while
// the clearing step of a compound command and the task queue pass.
const StateRule kStateRules[] = {
    {kRequestStateStaging, false, false, true},
    {kRequestStateInstalling, false, false, true},
    {kRequestStateInstalledPendingReboot, false, false, true},
    {kRequestStateStaged, false, true, true},
};

const QString kLegacyStagingDirectory = QString::fromLatin1(FixedPaths::kLegacyStagingDir);
const QString kCurrentStagingDirectory = QString::fromLatin1(FixedPaths::kLogDir) + QStringLiteral("/stagingdirectory");

// exists() follows links and is false for a dangling one. The link test keeps such a path from
// being reported as missing, so it still goes to the directory check.
bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool serviceMode, bool silent,
                                                                             CKOXInterface* koxInterface,
                                                                             bool allowWhenStaged, bool taskQueueMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_koxInterface(*koxInterface),
      m_allowWhenStaged(allowWhenStaged), m_taskQueueMode(taskQueueMode)
{}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    const QString status = m_koxInterface.getString(kNsSettings, SettingsMembers::kRequestStatus);
    for (const StateRule& rule : kStateRules) {
        if (!sameText(status, rule.status))
            continue;
        // The task-queue flag outranks m_allowWhenStaged: with both set, an installing request is
        // judged by the taskQueue column and passes, where innerStep would refuse it.
        const bool allowed = m_taskQueueMode ? rule.taskQueue : m_allowWhenStaged ? rule.innerStep : rule.command;
        if (!allowed)
            printAndLog(QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state")
                            .arg(status),
                        true, true, 0, 0);
        return allowed;
    }
    // A status without a row, such as one for a finished request, blocks nobody.
    return true;
}

QString CClearStagingDirectoryCommandExecutor::currentStagingDirectory(const QString& configured)
{
    if (!sameText(configured, kLegacyStagingDirectory))
        return configured;
    ORV_LOG_INFO(QStringLiteral("Updating branded staging directory to debranded one"));
    ORV_LOG_INFO(QStringLiteral("The new staging directory is: %1").arg(kCurrentStagingDirectory));
    // A failed write is only logged. The new path is still used for this run, and the stored
    // legacy value leads the next run to try the move again.
    if (m_koxInterface.setString(kNsZqOrv, ZqOrvMembers::kStagingDirectory, kCurrentStagingDirectory) != 0)
        ORV_LOG_INFO(QStringLiteral("Failed to update the new staging directory in Kox"));
    return kCurrentStagingDirectory;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    const QString configured = m_koxInterface.getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    ORV_LOG_INFO(QStringLiteral("Clearing staging directory %1").arg(configured));
    const QString directory = currentStagingDirectory(configured);
    // An empty value names no folder; a relative one is for the check to refuse.
    if (directory.isEmpty() || (QFileInfo(directory).isAbsolute() && !existsOrIsLink(directory))) {
        // Nothing to clear counts as success, so a compound command can go on, although the line
        // is logged as an error.
        printAndLog(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(directory), true, true, 1,
                    0);
        return 0;
    }
    QString why;
    // This check has to come before the clearing, which deletes whatever the path holds; on a
    // refusal the directory is left untouched.
    if (!CGlobal::checkStagingDirectory(directory, false, &why)) {
        printAndLog(QStringLiteral("The staging directory %1 is refused: %2").arg(directory, why), true, true, 1, 0);
        printAndLog(QStringLiteral("Failed to clear staging directory"), true, true, 1, 0);
        return 1;
    }
    if (!CGlobal::clearStagingDirectory(directory)) {
        printAndLog(QStringLiteral("Failed to clear staging directory"), true, true, 1, 0);
        return 1;
    }
    printAndLog(QStringLiteral("Cleared Staging directory"), true, true, 0, 0);
    return 0;
}
