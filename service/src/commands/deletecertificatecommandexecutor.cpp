#include "commands/deletecertificatecommandexecutor.h"

#include "rest/koxadapter.h"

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
    if (m_adapter->removeVmoCertificate() != 0) {
        printAndLog(QStringLiteral("Unable to remove Vmo certificate details from database."), true, true, 0, 0);
        return 1;
    }
    printAndLog(QStringLiteral("Removed Vmo certificate details from database."), true, true, 0, 0);
    return 0;
}
