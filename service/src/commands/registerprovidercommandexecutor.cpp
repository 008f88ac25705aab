/*
 * Hands the registration to the adapter and returns its result unchanged.
 */
#include "commands/registerprovidercommandexecutor.h"

#include "orv/log.h"
#include "rest/koxadapter.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool serviceMode, bool silent, CKOXAdapter* adapter,
                                                                   CKOXInterface* koxInterface)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter)
{}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed()
{
    // No request state is looked at, so the registration can run in the middle of a deployment, as
    // its use as an inner step needs.
    return true;
}

int CRegisterProviderCommandExecutor::execute()
{
    ORV_LOG_INFO(QStringLiteral("Performing provider registration"));
    return m_adapter->registerProvider(true);
}
