/*
 * Prints the version and always succeeds; the command is admitted without looking at the
 * controller or at any request, and m_versionOnly picks between one line and two.
 */
#include "commands/versioncommandexecutor.h"

#include "orv/helpconstants.h"
#include "orv/orvversion.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                 bool versionOnly)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_versionOnly(versionOnly)
{}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

bool CVersionCommandExecutor::isCommandAllowed()
{
    return true;
}

int CVersionCommandExecutor::execute()
{
    const QString version = QString::fromLatin1(kOrvVersion);
    // Returns before the notice, so that the bare number is all this method prints.
    if (m_versionOnly) {
        printAndLog(version, true, true, 0, 0);
        return 0;
    }
    printAndLog(kProductNotice, true, true, 0, 0);
    printAndLog(QStringLiteral("%1 version %2").arg(kProductName, version), true, true, 0, 0);
    return 0;
}
