/*
 * Answers for a command that cannot be run: admission always passes, so that execute() gets to
 * report the stored command name and return 1.
 */
#include "commands/unavailablecommandexecutor.h"

CUnavailableCommandExecutor::CUnavailableCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                         const QString& command)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_command(command)
{}

bool CUnavailableCommandExecutor::isCommandAllowed()
{
    return true;
}

int CUnavailableCommandExecutor::execute()
{
    printAndLog(QStringLiteral("%1 is not available in this build of ORV.").arg(m_command), false, true, 1, 0);
    return 1;
}
