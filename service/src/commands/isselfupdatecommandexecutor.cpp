/*
 * Prints "yes" or "no" for the self-update flag, in every request state.
 */
#include "commands/isselfupdatecommandexecutor.h"

#include "orv/controllerconstants.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface)
    : CCommandExecutor(serviceMode, silent, koxInterface)
{}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed()
{
    return true;
}

int CIsSelfUpdateCommandExecutor::execute()
{
    // The flag is read from the interface on each run and not kept, so the printed word reflects
    // the moment of the call.
    const bool selfUpdate = m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    printAndLog(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, 0, 0);
    return 1;
}
