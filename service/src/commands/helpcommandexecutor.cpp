/*
 * Prints the product notice and then the help text kept in the application folder. The command is
 * allowed in every state and needs nothing from the interface.
 */
#include "commands/helpcommandexecutor.h"

#include "orv/globalfiles.h"
#include "orv/helpconstants.h"
#include "orv/processstate.h"

CHelpCommandExecutor::CHelpCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface)
    : CCommandExecutor(serviceMode, silent, koxInterface)
{}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

bool CHelpCommandExecutor::isCommandAllowed()
{
    return true;
}

int CHelpCommandExecutor::execute()
{
    printAndLog(kProductNotice, true, true, 0, 0);
    QString text;
    // The notice is already out when this read fails, so a failed run still shows it, followed by
    // the error line and result 1.
    if (!CGlobal::readFileText(text,
                               orvState().g_applicationDir.absolutePath() + QLatin1Char('/') + kOnDemandHelpFile)) {
        printAndLog(QStringLiteral("Failed to read the %1 content").arg(kOnDemandHelpFile), true, true, 0, 0);
        return 1;
    }
    // Printed as it stands, and not logged: it is the same in every run.
    printAndLog(text, false, true, -1, 0);
    return 0;
}
