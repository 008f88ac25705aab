/*
 * Removes the stored controller credentials through the adapter and turns its status into one
 * printed and logged line and a result code.
 */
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
    // The adapter is used without a null test, so the caller must supply one that outlives this
    // executor. Its 0 means removed; any other value becomes result 1.
    return reportOutcome(m_adapter->removeVmoCredentials() == 0,
                         QStringLiteral("Removed Vmo credentials from database."),
                         QStringLiteral("Unable to remove Vmo credentials from database."));
}
