// CQueuedItemWait: the wait for a task item that the controller carries
// out, on the clock: a look every 30 s, up to an hour (300 s once it is
// found missing); a final item's failure or reset need goes into the run's
// flags.
#pragma once

#include "orv/chintent.h"

#include <QString>

class CCommandExecutor;
class CQueuedRunState;
class CVMOUpdateTask;

class CQueuedItemWait
{
public:
    static constexpr qint64 kItemLookMs = 30000;
    static constexpr qint64 kItemWaitLimitMs = 3600000;
    static constexpr qint64 kMissingItemLimitMs = 300000;

    // command prints and logs for the run.
    CQueuedItemWait(CCommandExecutor& command, CVMOUpdateTask& updateTask, CQueuedRunState& run);

    // Looks at the item from its first read: 0 when it reached a final
    // state (the run's flags updated from it), 1 when the wait gave up or
    // the stop flag ended it (waitStopped then).
    int waitForCompletion(const QString& uri);
    // The same, its first look already taken (read, item).
    int waitForItem(const QString& uri, int read, HSharedPtr item);

private:
    // A final item's failure or reset need into the run's flags.
    void takeFinalItem(const HSharedPtr& item);
    void say(const QString& text, int severity = 0);

    CCommandExecutor& m_command;
    CVMOUpdateTask& m_updateTask;
    CQueuedRunState& m_run;
};
