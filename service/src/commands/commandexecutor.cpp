/*
 * Holds the behaviour that executors inherit: run() puts the admission check before the work, and
 * the printing helpers apply the service-mode and silent flags in one place. Derived classes
 * supply execute() and the admission rule, and may replace what a refusal returns.
 */
#include "commands/commandexecutor.h"

#include "orv/auditsink.h"
#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"

#include <stdexcept>

CCommandExecutor::CCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface)
    : m_serviceMode(serviceMode), m_silent(silent), m_koxInterface(koxInterface)
{}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setParameterList(HIntentList parameters)
{
    Q_UNUSED(parameters);
}

void CCommandExecutor::printAndLog(const QString& message, bool simplify, bool newline, int severity, int destination)
{
    if (message.isEmpty())
        return;
    const QString text = simplify ? message.simplified() : message;
    // Service mode and silence suppress the console only; the log below still gets the text.
    if (!m_serviceMode && !m_silent)
        CGlobal::printOnConsole(text, newline);
    switch (severity) {
    case 0:
        ORV_LOG_DEST(LogLevel::Info, text, static_cast<LogDestination>(destination));
        break;
    case 1:
        ORV_LOG_ERROR(text);
        break;
    case 2:
        ORV_LOG_WARN(text);
        break;
    default:
        break;
    }
}

int CCommandExecutor::run()
{
    if (!isCommandAllowed())
        return onRefused();
    return execute();
}

int CCommandExecutor::onRefused()
{
    return 1;
}

bool CCommandExecutor::isCommandAllowed()
{
    // Reached through run() by an executor without its own rule, so the omission shows on its
    // first run rather than letting the command through.
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

void CCommandExecutor::auditOutcome(const QString& message)
{
    // A process without a logger skips the audit record silently.
    if (CLogger* logger = orvState().g_logger)
        logger->auditEvent(message, 0, QString(), false, AuditTarget::kAll);
}

int CCommandExecutor::reportOutcome(bool succeeded, const QString& success, const QString& failure)
{
    // Severity 0 applies to the failure text too, so callers wanting an error entry must use
    // printAndLog() themselves.
    printAndLog(succeeded ? success : failure, true, true, 0, 0);
    return succeeded ? 0 : 1;
}
