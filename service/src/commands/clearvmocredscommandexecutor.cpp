#include "commands/clearvmocredscommandexecutor.h"

#include "rest/koxadapter.h"

CClearVMOCredsCommandExecutor::CClearVMOCredsCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                             CKOXAdapter* adapter)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter)
{}

CClearVMOCredsCommandExecutor::~CClearVMOCredsCommandExecutor() = default;

bool CClearVMOCredsCommandExecutor::isCommandAllowed()
{
    return true;
}

int CClearVMOCredsCommandExecutor::execute()
{
    if (m_adapter->removeVmoCredentials() != 0) {
        printAndLog(QStringLiteral("Unable to remove Vmo credentials from database."), true, true, 0, 0);
        return 1;
    }
    printAndLog(QStringLiteral("Removed Vmo credentials from database."), true, true, 0, 0);
    return 0;
}
