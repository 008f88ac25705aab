// CQueuedServerReset: the server reset of a queued-update run and whether
// the server has booted for the reboot the run needs. At most one request
// per run, and none in a boot in which one succeeded; "LastBootUptime" is
// written, then the reboot executor runs, or the reason it is not run is
// published.
#pragma once

#include "commands/commandexecutor.h"

#include <QDateTime>
#include <QString>

class CKOXInterface;
class CQueuedRunState;

class CQueuedServerReset
{
public:
    // The management product's wait for its state before a reset.
    static constexpr qint64 kStateWaitMs = 30000;

    // command prints, logs and publishes for the run.
    CQueuedServerReset(CCommandExecutor& command, CKOXInterface* koxInterface, CQueuedRunState& run,
                       CCommandExecutorSharedPtr rebootExecutor, bool rebootAllowed);

    // The server reset: at most one request per run, and none in a boot in
    // which one succeeded; "LastBootUptime" written, then the reboot
    // executor, or the reason it is not run published.
    void handleRequest();
    // A reset that the controller carries out stands as this run's request,
    // its outcome code.
    void takeControllerReset(int code);
    // The reset handling ran in this run, and the code it left.
    bool requested() const { return m_resetRequested; }
    int outcomeCode() const { return m_resetOutcomeCode; }
    // Whether the reboot the run needs has happened: never for a need that
    // this run's own updates raised; for one found on finished items once
    // the server booted after both the boot recorded with the last request
    // ("LastBootUptime" + 5 s) and every finished item's time that can be
    // read (latestCompletion). An unreadable boot time is no reboot.
    bool isRequestedRebootPerformed(const QDateTime& latestCompletion);
    // The server's last boot written as "LastBootUptime"; false when it
    // cannot be read (an empty text is written then). written: the write's
    // result.
    bool writeLastBootUptime(QDateTime& boot, int& written);
    // "LastBootUptime", empty when the page has none.
    QString lastBootUptime();
    // A reboot request succeeded in the server's current boot; one of an
    // earlier boot is forgotten.
    bool askedInThisBoot();

    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    // A self-update that finished takes the setting the new agent reads.
    void setRebootAllowed(bool allowed) { m_rebootAllowed = allowed; }

private:
    // The reboot executor, with the reboot-required code published first;
    // a request that succeeded is recorded with its boot.
    void askForReboot();
    void setUpdateMode(int code);
    void say(const QString& text, int severity = 0);

    CCommandExecutor& m_command;
    CKOXInterface* m_interface;
    CQueuedRunState& m_run;
    CCommandExecutorSharedPtr m_rebootExecutor;
    bool m_rebootAllowed;
    bool m_resetRequested = false;
    int m_resetOutcomeCode;
};
