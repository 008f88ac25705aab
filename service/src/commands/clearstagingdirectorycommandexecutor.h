// CClearStagingDirectoryCommandExecutor: empties the agent's staging
// directory (CLEARSTAGING, and the clearing step of every command that
// stages). A request that is being staged or installed, or waits for its
// reboot, keeps its directory unless the task queue drives the work. A
// directory that still names the earlier brand's location moves to the one
// in the log directory first.
#pragma once

#include "commands/commandexecutor.h"
#include "resources/koxinterface.h"

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    // allowWhenStaged: the clearing step of a compound command, which may
    // clear a staged request; taskQueueMode: clearing is never refused.
    CClearStagingDirectoryCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                          bool allowWhenStaged, bool taskQueueMode);
    ~CClearStagingDirectoryCommandExecutor() override;

    // By "RequestStatus" and the two flags (one table).
    bool isCommandAllowed() override;

    bool allowWhenStaged() const { return m_allowWhenStaged; }
    bool taskQueueMode() const { return m_taskQueueMode; }

protected:
    // 0 cleared, or no directory to clear; 1 refused by the request's
    // state, a directory refused by the staging-directory check, or one
    // that could not be emptied.
    int execute() override;

private:
    // The legacy location moved to the current one; the path to clear.
    QString currentStagingDirectory(const QString& configured);

    // A copy of the process's interface taken at construction: the
    // executor reads and writes the pages only through it.
    CKOXInterface m_koxInterface;
    bool m_allowWhenStaged;
    bool m_taskQueueMode;
};
