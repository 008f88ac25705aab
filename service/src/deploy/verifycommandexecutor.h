// CVerifyCommandExecutor: VERIFY, and the verification step of the install
// executor right after a deploy. It detects the reboot that activates the
// installed components by the host's boot time, checks the staged files,
// the engine and the inventory, lets an engine of the newer naming compare
// the installed versions with the baseline, and moves the request to
// "Activated" or "ActivateFailed". "Verify" on the agent's page holds
// "verifying" only while a run works: it is put back, or set to "noVerify",
// before the run ends, also when a page member is missing on the way.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/zqtoolsservicemanager.h"

#include <QDateTime>
#include <QString>

class CKOXAdapter;

class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    // A reboot counts once the host booted more than this after the
    // recorded boot time.
    static constexpr qint64 kRebootMarginSeconds = 5;

    CVerifyCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                           CCommandExecutorSharedPtr deregisterExecutor, CZQToolsServiceManagerSharedPtr serviceManager,
                           bool verifyAfterDeploy, bool force);
    ~CVerifyCommandExecutor() override;

    // "Verify" is neither "noVerify" nor "verifying", and the request waits
    // for its activation or is activated.
    bool isCommandAllowed() override;

    // How the boot times compare: more than the margin later is a reboot,
    // more than the margin earlier a failed detection, anything else (an
    // unreadable time among them) no reboot.
    enum class RebootSeen { Rebooted, NotRebooted, DetectionFailed };
    static RebootSeen compareBootTimes(const QDateTime& recorded, const QDateTime& current);

protected:
    // 14 refused; 33 "Activated" (also for a request that already was);
    // 73 the engine found versions not in effect; 75 files, engine or
    // inventory missing; 1 without a verdict (no reboot seen, or the forced
    // way could not write the request state). A failed state update gives
    // its own result in place of 33, 73 or 75.
    int execute() override;
    int onRefused() override;

private:
    int runVerification(const QString& stagingDirectory, const QString& earlierVerify, bool& debranded,
                        QString& bootTimeText);
    void serviceCheck(const QString& mode, int serviceState);
    // Step of the reboot detection; true when a reboot was seen.
    bool detectReboot(QString& bootTimeText);
    int engineCheck(const QString& stagingDirectory, bool& debranded, bool& engineVerified);
    void updateActivation(const QString& stagingDirectory, bool activateAll);
    int forcedWay();
    void restoreVerify(const QString& value);

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    CZQToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    bool m_verifyAfterDeploy;
    bool m_forceflag;
};
