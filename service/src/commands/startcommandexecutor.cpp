/*
 * Admits and carries out a start of the background service. isCommandAllowed() has to run before
 * execute(): it probes the controller and leaves the answer in m_vmoAccessible, which decides
 * whether execute() looks at the mode at all. execute() then acts on the service manager's state,
 * and a stopped service alone goes on to startStoppedService(), which starts it, waits and judges
 * by the state found afterwards.
 */
#include "commands/startcommandexecutor.h"

#include "commands/servicecommandchecks.h"
#include "orv/controllerconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "waits/eventwaits.h"

#include <utility>

namespace {

// How long a started service has to write its pid file.
constexpr int kStartPauseMs = 20000;

const QString kStartFailed = QStringLiteral("Failed to start ORV Service");
const QString kStartFailedAudit = QStringLiteral("ORV failed to start its service");

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool serviceMode, bool silent,
                                             CZQToolsServiceManagerSharedPtr serviceManager, CKOXAdapter* adapter,
                                             CKOXInterface* koxInterface, bool queuedUpdateMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_serviceManager(std::move(serviceManager)),
      m_adapter(adapter), m_interface(koxInterface), m_queuedUpdateMode(queuedUpdateMode)
{
    ServiceCommandChecks::requireServiceManager(m_serviceManager);
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    // Kept for execute(). When the probe fails the start is admitted without reading the request
    // from the controller.
    m_vmoAccessible = m_adapter->checkVmoFirmwareSupported() == 0;
    if (!m_vmoAccessible)
        return true;
    const ServiceCommandChecks::Request request = ServiceCommandChecks::readRequest(*m_interface);
    // One of these conditions is enough to admit the start; a refusal needs a request that is
    // under way, neither pending nor activating, no self-update install, and no queued update
    // mode.
    if (request.isPending() || request.is(kRequestStateActivating) || !request.isUnderWay() ||
        request.isSelfUpdateInstall() || m_queuedUpdateMode)
        return true;
    printAndLog(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(request.status), true,
                true, 0, 0);
    return false;
}

int CStartCommandExecutor::execute()
{
    // Any mode text without "auto" in it is refused, an empty one included.
    if (m_vmoAccessible &&
        !m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode).contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        printAndLog(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true, 0, 0);
        return 1;
    }
    switch (m_serviceManager->getServiceState()) {
    case CZQToolsServiceManager::kServiceStopped:
        return startStoppedService();
    case CZQToolsServiceManager::kServiceRunning:
        printAndLog(QStringLiteral("ORV Service is already running"), true, true, 0, 0);
        return 0;
    case CZQToolsServiceManager::kServiceNotInstalled:
        printAndLog(QStringLiteral("Failed to get details of ORV Service; ORV may not be registered as a service"),
                    true, true, 0, 0);
        return 1;
    // A start or stop still pending ends here: 1, with no message from this method.
    default:
        return 1;
    }
}

int CStartCommandExecutor::startStoppedService()
{
    if (m_serviceManager->startService() != 0) {
        printAndLog(kStartFailed, true, true, 1, 0);
        auditOutcome(kStartFailedAudit);
        return 1;
    }
    // The pause runs its full 20 seconds, then the state is read once.
    sleepWithEvents(kStartPauseMs);
    switch (m_serviceManager->getServiceState()) {
    case CZQToolsServiceManager::kServiceRunning:
        printAndLog(QStringLiteral("ORV Service started successfully"), true, true, 0, 0);
        auditOutcome(QStringLiteral("ORV Service started successfully"));
        return 0;
    // Still starting after the pause counts as success, so 0 does not prove that the service is
    // running.
    case CZQToolsServiceManager::kServiceStartPending: {
        const QString accepted = QStringLiteral(
            "ORV Service accepted the start request successfully\nCheck the service status after some time");
        printAndLog(accepted, true, true, 0, 0);
        auditOutcome(accepted);
        return 0;
    }
    default:
        printAndLog(kStartFailed, true, true, 0, 0);
        auditOutcome(kStartFailedAudit);
        return 1;
    }
}
