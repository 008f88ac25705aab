/*
 * Clears the stored login certificate through one adapter call, whose 0 means success, and lets
 * reportOutcome turn the result and the matching message into the exit code.
 */
#include "commands/deletecertificatecommandexecutor.h"

#include "rest/koxadapter.h"

// The adapter is borrowed: it is not deleted here and must outlive execute.
CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool serviceMode, bool silent,
                                                                     CKOXInterface* koxInterface, CKOXAdapter* adapter)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter)
{}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    return true;
}

int CDeleteCertificateCommandExecutor::execute()
{
    return reportOutcome(m_adapter->removeVmoCertificate() == 0,
                         QStringLiteral("Removed Vmo certificate details from database."),
                         QStringLiteral("Unable to remove Vmo certificate details from database."));
}
