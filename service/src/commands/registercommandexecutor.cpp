/*
 * Installs the agent as a service when the configuration asks for it, starts it, and prepares the
 * staging directory. The admission check also probes the controller and keeps the answer in
 * m_vmoAccessible, which execute() reads, so the check has to run first. Without a supported
 * controller no page is read: the service is installed whatever the mode, and the staging
 * directory is left alone. The first failing step gives the result.
 */
#include "commands/registercommandexecutor.h"

#include "commands/servicecommandchecks.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "waits/eventwaits.h"

#include <utility>

namespace {

// The pause after the installation, for the host to take the service in.
constexpr int kInstallPauseMs = 5000;

}  // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool serviceMode, bool silent,
                                                   CZQToolsServiceManagerSharedPtr serviceManager,
                                                   CCommandExecutorSharedPtr startExecutor,
                                                   const QString& applicationFilePath, CKOXAdapter* adapter,
                                                   CKOXInterface* koxInterface, bool installAlways, bool skipStart)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_serviceManager(std::move(serviceManager)),
      m_startExecutor(std::move(startExecutor)), m_applicationFilePath(applicationFilePath), m_adapter(adapter),
      m_interface(koxInterface), m_installAlways(installAlways), m_skipStart(skipStart)
{
    // Tests the member, since the parameter has been moved from by now. A missing start step is
    // not refused here; runStartStep() answers for it.
    ServiceCommandChecks::requireServiceManager(m_serviceManager);
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // Stored for execute(). The flag starts as false, so without this call execute() would act as
    // if there were no controller.
    m_vmoAccessible = m_adapter->checkVmoFirmwareSupported() == 0;
    if (!m_vmoAccessible)
        return true;
    const ServiceCommandChecks::Request request = ServiceCommandChecks::readRequest(*m_interface);
    // Pending is named on its own because isUnderWay() goes by the ending "ing", which that state
    // has too. "Installing" passes only while the agent updates itself.
    if (request.isSelfUpdateInstall() || request.isPending() || !request.isUnderWay())
        return true;
    printAndLog(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(request.status),
                true, true, 0, 0);
    return false;
}

int CRegisterCommandExecutor::onRefused()
{
    // The reason was printed by isCommandAllowed(), so only the code is left to return.
    return kNotAllowed;
}

int CRegisterCommandExecutor::execute()
{
    ORV_LOG_INFO(QStringLiteral("Vmo Accessibility = %1").arg(m_vmoAccessible ? 1 : 0));
    const QString mode = m_vmoAccessible ? m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode) : QString();
    // A mode that contains "auto" in any letter case, such as "AutoDeploy", asks for the service.
    // When none of the three conditions holds, no service call is made and the step counts as done
    // with 0.
    const bool install =
        m_installAlways || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive) || !m_vmoAccessible;
    const int result = install ? registerService() : 0;
    if (result != 0) {
        printAndLog(QStringLiteral("Registration failed"), true, true, 1, 0);
        auditOutcome(QStringLiteral("ORV service registration failed"));
    } else {
        printAndLog(QStringLiteral("Registration successful"), true, true, 0, 0);
        auditOutcome(QStringLiteral("ORV service is registered successfully"));
    }
    // Done after a failed registration as well, and without effect on the result.
    if (m_vmoAccessible)
        ensureStagingDirectory();
    return result;
}

int CRegisterCommandExecutor::registerService()
{
    const int state = m_serviceManager->getServiceState();
    // Running and stopped both mean the service exists, so only the start step is left to do.
    if (state == CZQToolsServiceManager::kServiceRunning || state == CZQToolsServiceManager::kServiceStopped) {
        printAndLog(QStringLiteral("Service already registered"), true, true, 0, 0);
        return m_skipStart ? 0 : runStartStep();
    }
    const int installed = m_serviceManager->installService(m_applicationFilePath);
    // The pause comes before the result is looked at, so a failed installation waits the five
    // seconds too.
    sleepWithEvents(kInstallPauseMs);
    ORV_LOG_INFO(QStringLiteral("installService status is = %1").arg(installed));
    if (installed != 0)
        return installed;
    return m_skipStart ? 0 : runStartStep();
}

int CRegisterCommandExecutor::runStartStep()
{
    // Reached only when the start is wanted, so a missing start step counts as the failure 1.
    const int started = m_startExecutor ? m_startExecutor->run() : 1;
    ORV_LOG_INFO(QStringLiteral("start command retCode is = %1").arg(started));
    return started;
}

void CRegisterCommandExecutor::ensureStagingDirectory()
{
    const QString directory = m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    // The check makes a missing folder 0700 with the marker, and refuses a
    // folder root must not make or take (the system's, ours, a link).
    QString why;
    if (!CGlobal::checkStagingDirectory(directory, true, &why))
        ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is not created: %2").arg(directory, why));
}
