// The on-demand driver: the process's command line becomes one command,
// which runs now, is refused, or is left for the task queue to drive.
#include "app/commandexecutorfactory.h"
#include "app/innercommandrunners.h"
#include "app/zqtoolsapplication.h"
#include "commands/command.h"
#include "commands/commandindex.h"
#include "commands/commandlinemask.h"
#include "commands/commandlineparser.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "deploy/walklock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalprocess.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/zqorvmembers.h"
#include "resources/updatemodedecision.h"

#include <QFileInfo>

#include <optional>

namespace {

const QString kSilentWord = QStringLiteral("--silent");
const QString kInstallerWord = QStringLiteral("-installer");

// These run while an interrupted deployment is still being finished.
bool runsDuringRecovery(int index)
{
    return index == CommandIndex::kHelp || index == CommandIndex::kVersion || index == CommandIndex::kDeployFinish ||
           index == CommandIndex::kClearVmoCreds || index == CommandIndex::kAddCertificate ||
           index == CommandIndex::kClearCertificate;
}

// These neither change nor report the update state.
bool needsNoInitialisation(int index)
{
    return runsDuringRecovery(index) || index == CommandIndex::kRegister || index == CommandIndex::kDeregister;
}

bool isDeployRequest(int index)
{
    return index == CommandIndex::kStage || index == CommandIndex::kDeploy || index == CommandIndex::kDeployReboot;
}

// The on-demand commands that empty or move the staging directory: never
// beside a walk of the task queue, whose install reads from it. The steps a
// walk runs itself hold its lock already.
bool changesStagingDirectory(int index, const HIntentList& parameters)
{
    if (index == CommandIndex::kClearStaging || index == CommandIndex::kStage)
        return true;
    if (index != CommandIndex::kSet)
        return false;
    for (const HSharedPtr& parameter : parameters) {
        bool ok = false;
        if (parameter && parameter->getInt(QStringLiteral("parameter_index"), ok) == CCommand::kKeyStagingDirectory &&
            ok)
            return true;
    }
    return false;
}

// False, said, while another process holds the walk's lock.
bool takeWalkLock(std::optional<CWalkLock>& lock)
{
    if (lock.emplace().held())
        return true;
    const QString refused = QStringLiteral("The staging directory is in use by a walk of the task queue (%1); nothing "
                                           "was changed. Retry the command when the walk has ended.")
                                .arg(lock->what());
    CGlobal::printOnConsole(refused, true);
    ORV_LOG_ERROR(refused);
    return false;
}

bool containsAnyWord(const QStringList& arguments, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (arguments.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

void printAndLog(const QString& text)
{
    CGlobal::printOnConsole(text, true);
    ORV_LOG_INFO(text);
}

// The arguments after the program path without the driver's own switches:
// the first exact "--silent" (it has no other effect) and every exact
// "-installer" (any case of it sets the installer flag).
QStringList commandArguments(const CZQTOOLSApplication& app, bool& installer)
{
    QStringList arguments;
    app.getArguments(arguments);
    if (!arguments.isEmpty())
        arguments.removeFirst();
    if (arguments.contains(kSilentWord, Qt::CaseInsensitive))
        arguments.removeOne(kSilentWord);
    installer = arguments.contains(kInstallerWord, Qt::CaseInsensitive);
    if (installer) {
        arguments.removeAll(kInstallerWord);
        // The rest may hold a password.
        ORV_LOG_INFO(
            QStringLiteral("Detected Installer parameter, truncating it to %1").arg(maskCommandArguments(arguments)));
    }
    return arguments;
}

struct Plan {
    bool run = true;  // false: the command ends with result, without an executor
    int result = 1;  // the result when no executor runs
    bool useTaskQueue = false;
};

// The controller state brought up to date, and what the update mode lets
// the command do.
Plan planByUpdateMode(CZQTOOLSApplication& app, int index)
{
    CKOXInterface& kox = *app.koxInterface();
    importInstallingBackupConfig(false, &kox, app.adapter(), app.isZephranMode());
    app.performInitialisation(false);
    kox.reloadNamespaces(true, true, true, true);
    app.printOSAndVmoDetails();
    const int mode = kox.determineUpdateMode();
    ORV_LOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(mode));

    Plan plan;
    switch (mode) {
    case CUpdateModeDecision::kQueuedUpdatePending:
    case CUpdateModeDecision::kQueuedUpdateRebootRequired:
    case CUpdateModeDecision::kQueuedUpdateInProgress: {
        kox.syncValuesFromTR(true);
        const QString requestor = kox.getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
        if (mode == CUpdateModeDecision::kQueuedUpdatePending && sameText(requestor, kRequestorOsAdministrator))
            kox.resetRequest();
        plan.useTaskQueue = true;
        break;
    }
    case CUpdateModeDecision::kQueuedUpdateCompleted:
        kox.syncValuesFromTR(true);
        plan.useTaskQueue = true;
        break;
    case CUpdateModeDecision::kLegacyRequest:
        if (isDeployRequest(index)) {
            ORV_LOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
            CGlobal::printOnConsole(QStringLiteral("Firmware update request is not supported"), true);
            plan.run = false;
            break;
        }
        kox.syncValuesFromTR(false);
        break;
    case CUpdateModeDecision::kNothingQueued:
        if (isDeployRequest(index)) {
            printAndLog(QStringLiteral("No action needed, firmware deployment request and Vmo task queue both are "
                                       "empty."));
            plan.run = false;
            break;
        }
        kox.syncValuesFromTR(true);
        plan.useTaskQueue = true;
        break;
    default:
        break;
    }
    if (app.isZephranMode())
        kox.syncTaskSettingsFromTR();
    plan.result = MessageCode::kNoUpdateNeeded;
    return plan;
}

// "offlinehighsecurity" and "serversettings" work without the controller
// state: neither the marker nor the update mode stops them.
bool bypassesControllerState(const QStringList& arguments)
{
    return containsAnyWord(arguments, {"offlinehighsecurity", "serversettings"});
}

// The command reaches the update mode, which audits the controller's details.
bool reachesUpdateMode(int index, const QStringList& arguments)
{
    if (index == CommandIndex::kHelp || index == CommandIndex::kDeployFinish || needsNoInitialisation(index) ||
        bypassesControllerState(arguments))
        return false;
    return runsDuringRecovery(index) || !QFileInfo::exists(QString::fromLatin1(FixedPaths::kRecoveryMarker));
}

// The steps after the credentials: the recovery marker, the update mode,
// and the executor's result.
int runParsedCommand(CZQTOOLSApplication& app, const QStringList& arguments, bool installer, int index,
                     const HIntentList& parameters)
{
    const bool bypass = bypassesControllerState(arguments);
    Plan plan;
    // Held until the command has run; taken before anything is written.
    std::optional<CWalkLock> walkLock;
    if (index != CommandIndex::kHelp && index != CommandIndex::kDeployFinish) {
        if (!runsDuringRecovery(index) && !bypass &&
            QFileInfo::exists(QString::fromLatin1(FixedPaths::kRecoveryMarker))) {
            CGlobal::checkOwnProcesses();
            printAndLog(QStringLiteral("ORV initialization is in progress, please retry the command later."));
            return 1;
        }
        if (changesStagingDirectory(index, parameters) && !takeWalkLock(walkLock))
            return 1;
        if (!needsNoInitialisation(index) && !bypass)
            plan = planByUpdateMode(app, index);
        if (!plan.run)
            return plan.result;
    }

    ORV_LOG_INFO(QStringLiteral("Recover Successful"));
    ORV_LOG_DEBUG(QStringLiteral("Executor of command %1 with task queue %2, installer %3")
                      .arg(index)
                      .arg(plan.useTaskQueue ? 1 : 0)
                      .arg(installer ? 1 : 0));
    CCommandExecutorFactory factory(app.adapter(), app.koxInterface(), false, app.isZephranMode(), false,
                                    plan.useTaskQueue);
    HIntentList executorParameters = parameters;
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(index, executorParameters, executor, installer)) {
        ORV_LOG_INFO(QStringLiteral("Object creation failed for command command %1").arg(index));
        return plan.result;
    }
    ORV_LOG_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(index));
    const int result = executor->run();
    if (index == CommandIndex::kConfigure && result == 0)
        orvState().g_gatherLogsAtExit = false;
    // The walk publishes its outcome on the pages and returns what its
    // last step gave; the operator's exit status says whether it met a
    // failed or unknown task or a reboot that failed.
    const auto* walk = dynamic_cast<const CVMOQueuedUpdateExecutor*>(executor.data());
    if (walk && walk->walkFailed() && (result == 0 || result == MessageCode::kSuccess)) {
        printAndLog(QStringLiteral("A task of the Vmo task queue failed or is in an unknown state, or a reboot it "
                                   "needs failed; the log names it"));
        return 1;
    }
    return result;
}

// Steps from the parse to the executor's result; index is the parsed
// command's, 0 when there is none.
int runCommandLine(CZQTOOLSApplication& app, const QStringList& arguments, bool installer, int& index)
{
    CCommandLineParser parser(app.koxInterface());
    if (!parser.parse(arguments)) {
        const bool innerStep =
            containsAnyWord(arguments, {"/start", "-start", "/stop", "-stop", "/register", "-register"});
        printAndLog(innerStep ? QStringLiteral("Command not allowed.")
                              : QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use orv /help to "
                                               "get available commands and syntax."));
        return 1;
    }
    const HSharedPtr command = parser.getCommand();
    if (!command) {
        printAndLog(QStringLiteral("Command not supported"));
        return 1;
    }
    bool ok = false;
    const int commandIndex = command->getInt(QStringLiteral("command_index"), ok);
    ORV_LOG_INFO(QStringLiteral("Executing command %1").arg(commandIndex));
    if (!ok) {
        CGlobal::printOnConsole(QStringLiteral("Command not supported"), true);
        ORV_LOG_INFO(QStringLiteral("Failed to retrieve command index"));
        return 1;
    }
    index = commandIndex;

    HIntentList parameters;
    const HSharedPtr parameterRecords = command->getHIntent(QStringLiteral("parameters"), ok);
    if (ok && parameterRecords)
        parameters = parameterRecords->getHIntentList(QStringLiteral("parameter"), ok);
    // Before anything can refuse the command: a refused deploy's logs are
    // wanted too.
    if (index == CommandIndex::kDeploy || index == CommandIndex::kConfigure)
        orvState().g_gatherLogsAtExit = true;

    // The blackbox's channel settles beside the session's, which the
    // credentials' login opens.
    if (reachesUpdateMode(index, arguments) && orvState().g_logger)
        orvState().g_logger->prepareAudit();
    // A pair SET could not store fails the command, whatever its keys gave.
    const bool credentialsStored = app.handleVMOCredentials(index, command, parameters);
    const int result = runParsedCommand(app, arguments, installer, index, parameters);
    const bool failed = result != 0 && result != MessageCode::kSuccess;
    return credentialsStored || failed ? result : 1;
}

}  // namespace

int CZQTOOLSApplication::runOnDemandCommand()
{
    m_adapter.resetVmoErrorMessageId();
    ORV_LOG_INFO(QStringLiteral("Executing OnDemand mode command"));
    bool installer = false;
    const QStringList arguments = commandArguments(*this, installer);
    int index = 0;
    const int result = runCommandLine(*this, arguments, installer, index);
    // Not reached when the command threw: main reports that.
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
    if (index != CommandIndex::kHelp && index != CommandIndex::kVersion && index != CommandIndex::kClearVmoCreds)
        deleteVmoSession();
    return result;
}
