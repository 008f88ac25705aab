/*
 * Admits a stop, signals the service, waits for it to end and records the outcome on the agent's
 * page. isCommandAllowed() must come first, as it reads the mode into m_mode, and execute() later
 * uses that to choose the recorded state. A running service goes through stopRunningService() and
 * is recorded only if that returns true; one already stopped is recorded straight away. A failed
 * record does not change the result, because the service itself is what the command answers for.
 */
#include "commands/stopcommandexecutor.h"

#include "commands/servicecommandchecks.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/stopwatch.h"
#include "orv/taskstateconstants.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "waits/eventwaits.h"

#include <stdexcept>
#include <utility>

namespace {

// How long a signalled service has to end, then how often and how long
// more it is looked at while it is still busy.
constexpr int kStopPauseMs = 20000;
constexpr int kStopPollMs = 10000;
// Counting the sleeps alone, the last round begins at 290000 ms and the check at 300000 ms ends
// the loop: 30 polls, after the first 20 seconds. A bound of 300000 would let one more round in.
constexpr int64_t kStopBoundMs = 299999;

const QString kNotStopped = QStringLiteral("ORV Service could not be stopped");
const QString kStoppedSuccessfully = QStringLiteral("ORV Service stopped successfully");
const QString kOnDemandRefusal = QStringLiteral("This operation is not allowed as the mode is onDemand");

// Looks for the mode name anywhere in the text, in any case. The empty mode left by an unreachable
// controller does not count as on demand.
bool isOnDemand(const QString& mode)
{
    return mode.contains(kModeOnDemand, Qt::CaseInsensitive);
}

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool serviceMode, bool silent,
                                           CZQToolsServiceManagerSharedPtr serviceManager, CKOXAdapter* adapter,
                                           CKOXInterface* koxInterface)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_serviceManager(std::move(serviceManager)),
      m_adapter(adapter), m_interface(koxInterface)
{
    ServiceCommandChecks::requireServiceManager(m_serviceManager);
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    m_vmoAccessible = m_adapter->checkVmoFirmwareSupported() == 0;
    // Without the controller the mode cannot be read, and the stop goes on.
    m_mode = m_vmoAccessible ? m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode) : QString();
    // The mode is read before this early return, since recordStopped() needs it on this path too.
    if (!m_vmoAccessible || !m_adapter->canReadZQToolsNS())
        return true;
    const ServiceCommandChecks::Request request = ServiceCommandChecks::readRequest(*m_interface);
    const int updateMode = m_interface->getUpdateMode();
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    const bool underWay = !request.isPending() && !request.is(kRequestStateActivating) && request.isUnderWay();
    // A request under way is not enough to refuse: the update mode must also be one of these two.
    // In any other update mode the stop goes on.
    if (underWay && !request.isSelfUpdateInstall() &&
        (updateMode == MessageCode::kLegacyRequest || updateMode == MessageCode::kQueuedUpdateInProgress)) {
        // Picks the message only; both branches end in the refusal.
        if (updateMode == MessageCode::kQueuedUpdateInProgress && sameText(requestor, kRequestorOsAdministrator))
            printAndLog(QStringLiteral("Stop command is not allowed when Vmo queued update is in progress"), true, true,
                        0, 0);
        else
            printAndLog(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(request.status),
                        true, true, 0, 0);
        return false;
    }
    // A warning, not a refusal: the stop continues.
    if (request.is(kRequestStateScheduled))
        printAndLog(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will not be "
                                   "processed when the service is stopped.")
                        .arg(m_interface->getScheduleDateTime()),
                    true, true, 0, 0);
    // Printed on admission, before the service's state is read or a signal sent, so it says
    // nothing about the outcome.
    printAndLog(QStringLiteral("ORV Service accepted the stop request successfully"), true, true, 0, 0);
    return true;
}

int CStopCommandExecutor::onRefused()
{
    return kNotAllowed;
}

int CStopCommandExecutor::execute()
{
    switch (m_serviceManager->getServiceState()) {
    case CZQToolsServiceManager::kServiceRunning:
        if (!stopRunningService())
            return 1;
        return recordStopped(m_mode);
    case CZQToolsServiceManager::kServiceStopped:
        printAndLog(QStringLiteral("ORV is not running as a service"), true, true, 0, 0);
        return recordStopped(m_mode);
    case CZQToolsServiceManager::kServiceNotInstalled:
        ORV_LOG_WARN(QStringLiteral("Failed to get details of ORV Service; ORV may not be registered as a service\n"));
        break;
    // A service that is still starting or already stopping is not signalled; it ends with 1 like
    // one that is not installed.
    default:
        break;
    }
    // Reached only when nothing was stopped or recorded; the mode adds a message and leaves the
    // result at 1.
    if (isOnDemand(m_mode))
        printAndLog(kOnDemandRefusal, true, true, 0, 0);
    return 1;
}

bool CStopCommandExecutor::stopRunningService()
{
    // The signal goes while no REST call of the service is under way.
    const bool locked = m_adapter->lock() == 0;
    printAndLog(QStringLiteral("ORV Service is running; stopping it"), true, true, 0, 0);
    // Sent even when the lock was not obtained; unlock() then has to be skipped. The lock is given
    // back before the waits, which can last over five minutes.
    const int signalled = m_serviceManager->stopService();
    if (locked)
        m_adapter->unlock();
    // Nothing was sent: there is nothing to wait for.
    if (signalled != 0) {
        printAndLog(kNotStopped, true, true, 0, 0);
        return false;
    }
    sleepWithEvents(kStopPauseMs);
    int state = m_serviceManager->getServiceState();
    // Only a pending stop earns the longer wait. A service still reported as running after the
    // first pause fails at once below.
    if (state == CZQToolsServiceManager::kServiceStopPending) {
        printAndLog(QStringLiteral("Waiting for ORV Service to stop"), true, true, 0, 0);
        CStopwatch waited;
        waited.start();
        while (state == CZQToolsServiceManager::kServiceStopPending && waited.elapsedMs() <= kStopBoundMs) {
            // Sleeps before asking again, because the state was read just before the loop.
            CClock::current()->sleepMs(kStopPollMs, CClock::Purpose::General);
            state = m_serviceManager->getServiceState();
        }
        // Still pending here means that the bound ran out, not that the state changed.
        if (state == CZQToolsServiceManager::kServiceStopPending) {
            printAndLog(QStringLiteral("ORV Service is performing an operation, Check the service status after the "
                                       "operation is completed"),
                        true, true, 0, 0);
            return true;
        }
    }
    // Anything but stopped is a failure, including a service that is no longer installed.
    if (state != CZQToolsServiceManager::kServiceStopped) {
        printAndLog(kNotStopped, true, true, 0, 0);
        return false;
    }
    printAndLog(kStoppedSuccessfully, true, true, 0, 0);
    return true;
}

int CStopCommandExecutor::recordStopped(const QString& mode)
{
    // "Disabled" for an on-demand mode, "Stopped" for all others, the empty mode included.
    const QString state = isOnDemand(mode) ? QStringLiteral("Disabled") : QStringLiteral("Stopped");
    // The service has stopped whatever the controller takes: a write that
    // fails, or a page that cannot be had, is logged.
    try {
        // The service wrote its own "Stopped" as it ended: the page is read
        // afresh, or a cached "Disabled" would make this write look done.
        m_interface->invalidateNamespace(kNsZqOrv);
        // A non-zero result is only logged, and the lines after the try block still run.
        const int written = m_interface->setString(kNsZqOrv, ZqOrvMembers::kServiceState, state);
        if (written != 0)
            ORV_LOG_WARN(QStringLiteral("Unable to write ServiceState %1 (%2)").arg(state).arg(written));
    } catch (const std::runtime_error& error) {
        ORV_LOG_WARN(QStringLiteral("Unable to write ServiceState %1: %2").arg(state, QString::fromUtf8(error.what())));
    }
    // Also reached for a service that was not running to begin with, so the log and audit say the
    // same in both cases.
    ORV_LOG_INFO(kStoppedSuccessfully);
    auditOutcome(kStoppedSuccessfully);
    return 0;
}
