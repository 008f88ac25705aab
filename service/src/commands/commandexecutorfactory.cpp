/*
 * Turns a command index and its parameter records into an executor that is ready to run.
 * createCommandExecutor() finds the row for the index, condenses the parameters into flags,
 * updates the verify field on the page, and then calls the row's builder through a member pointer.
 * The builders pass on the adapter, interface and mode flags held by the factory. Compound
 * commands receive their inner steps, such as clearing, reboot, set or backup, as executors built
 * here beforehand.
 */
#include "commands/commandexecutorfactory.h"

#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/commandindex.h"
#include "commands/exportconfigcommandexecutor.h"
#include "commands/helpcommandexecutor.h"
#include "commands/importconfigcommandexecutor.h"
#include "commands/importconfigfromkpfcommandexecutor.h"
#include "commands/quillanestatuscommandexecutor.h"
#include "commands/setcommandexecutor.h"
#include "commands/statuscommandexecutor.h"
#include "commands/unavailablecommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "deploy/rebootcommandexecutor.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "resources/zqorvmembers.h"
#include "rest/koxadapter.h"
#include "staging/securityutilitylinux.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

const QString kAutoVerify = QStringLiteral("autoVerify");
const QString kNoAutoVerify = QStringLiteral("noAutoVerify");

// A null record yields an empty name, so it matches none of the parameter words and needs no test
// in the callers.
QString nameOf(const HSharedPtr& parameter)
{
    bool ok = false;
    return parameter ? parameter->getStringValue(QStringLiteral("parameter_name"), ok) : QString();
}

bool named(const HSharedPtr& parameter, const char* name)
{
    return nameOf(parameter).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Accepts the word at any position in the list, unlike firstNamed().
bool anyNamed(const HIntentList& parameters, const char* name)
{
    for (const HSharedPtr& p : parameters)
        if (named(p, name))
            return true;
    return false;
}

// Only the leading parameter counts; the same word further back is ignored, and an empty list
// gives false.
bool firstNamed(const HIntentList& parameters, const char* name)
{
    return !parameters.isEmpty() && named(parameters.first(), name);
}

// The trimmed "orvreturncode" value of the first parameter, or otherwise.
QString returnCodeOf(const HIntentList& parameters, const QString& otherwise)
{
    if (!firstNamed(parameters, "orvreturncode"))
        return otherwise;
    // The fallback covers an absent parameter, not a blank value: " 3 " gives "3", but a value of
    // spaces gives an empty string.
    bool ok = false;
    return parameters.first()->getStringValue(QStringLiteral("parameter_value"), ok).trimmed();
}

}  // namespace

// Everything but the installer flag is borrowed from createCommandExecutor()'s caller, its locals
// and the static table. A request is valid only during the builder call, so an executor must not
// keep references into it.
struct CCommandExecutorFactory::Request {
    const Entry& entry;
    const HIntentList& parameters;
    const Flags& flags;
    bool installer;
};

// A field added to Flags must be added here too, or two sets that differ only in it compare as
// equal.
bool CCommandExecutorFactory::Flags::operator==(const Flags& other) const
{
    return serverSettings == other.serverSettings && noAutoVerify == other.noAutoVerify &&
           offlineHighSecurity == other.offlineHighSecurity && askConfirmation == other.askConfirmation &&
           shortVersion == other.shortVersion && force == other.force && importEverything == other.importEverything &&
           returnCodeText == other.returnCodeText;
}

CCommandExecutorFactory::CCommandExecutorFactory(CKOXAdapter* adapter, CKOXInterface* koxInterface, bool serviceMode,
                                                 bool zephranMode, bool silent, bool useTaskQueue)
    : m_adapter(adapter), m_koxInterface(koxInterface), m_serviceMode(serviceMode), m_zephranMode(zephranMode),
      m_silent(silent), m_useTaskQueue(useTaskQueue)
{}

// The table is static, so the returned pointer stays valid for the rest of the process. An index
// without a row gives null.
const CCommandExecutorFactory::Entry* CCommandExecutorFactory::entryFor(int commandIndex)
{
    // One row per command index. A command whose executor class does not
    // exist yet builds the stand-in that says so.
    static const Entry kTable[] = {
        {1, "HELP", &CCommandExecutorFactory::help},
        {2, "STATUS", &CCommandExecutorFactory::status},
        {3, "STAGE", &CCommandExecutorFactory::unavailable},
        {4, "DEPLOY", &CCommandExecutorFactory::deploy},
        {5, "DEPLOYREBOOT", &CCommandExecutorFactory::deploy},
        {6, "SET", &CCommandExecutorFactory::set},
        {7, "IMPORTCONFIG", &CCommandExecutorFactory::importConfig},
        {8, "EXPORTCONFIG", &CCommandExecutorFactory::exportConfig},
        {9, "REGISTER", &CCommandExecutorFactory::unavailable},
        {10, "DEREGISTER", &CCommandExecutorFactory::unavailable},
        {11, "CLEARSTAGING", &CCommandExecutorFactory::clearStaging},
        {12, "ACTIVATE", &CCommandExecutorFactory::activate},
        {13, "STOP", &CCommandExecutorFactory::unavailable},
        {14, "START", &CCommandExecutorFactory::unavailable},
        {15, "VERSION", &CCommandExecutorFactory::version},
        {16, "DEPLOYFINISH", &CCommandExecutorFactory::unavailable},
        {17, "VERIFY", &CCommandExecutorFactory::unavailable},
        {18, "RECOVER", &CCommandExecutorFactory::unavailable},
        {19, "ISSELFUPDATE", &CCommandExecutorFactory::unavailable},
        {20, "CONFIGURE", &CCommandExecutorFactory::unavailable},
        {21, "SCHEDULE", &CCommandExecutorFactory::unavailable},
        {22, "IMPORTKEYS", &CCommandExecutorFactory::unavailable},
        {23, "IMPORTCONFIGFROMKPF", &CCommandExecutorFactory::importConfigFromKpf},
        {25, "VMOQUEUEDUPDATE", &CCommandExecutorFactory::queuedUpdate},
        {26, "CLEARVMOCREDS", &CCommandExecutorFactory::unavailable},
        {27, "ADDCERTIFICATE", &CCommandExecutorFactory::unavailable},
        {28, "CLEARCERTIFICATE", &CCommandExecutorFactory::unavailable},
    };
    // Searched by value because the index is not the array position: 24 has no row, so command 25
    // sits at position 23.
    for (const Entry& entry : kTable)
        if (entry.index == commandIndex)
            return &entry;
    return nullptr;
}

bool CCommandExecutorFactory::parameterNamed(const HSharedPtr& parameter, const char* name)
{
    return named(parameter, name);
}

// Builds a record with the same three members as those from CCommand::addParameter(), so that code
// inside the program can feed an executor as the command line would. The index -1 is the one
// CCommand starts with.
HSharedPtr CCommandExecutorFactory::parameterRecord(const QString& name, const QString& value)
{
    HSharedPtr record(new CHIntent(QStringLiteral("parameter")));
    record->setString(QStringLiteral("parameter_name"), name);
    record->setString(QStringLiteral("parameter_value"), value);
    record->setInt(QStringLiteral("parameter_index"), -1);
    return record;
}

// An unknown index gives an empty word here, whereas createCommandExecutor() throws for it.
QString CCommandExecutorFactory::commandWord(int commandIndex)
{
    const Entry* entry = entryFor(commandIndex);
    return entry ? QString::fromLatin1(entry->word) : QString();
}

// The two outputs are only ever raised to true, so the caller must set them to false first. Order
// and position do not matter, and other names are skipped.
void CCommandExecutorFactory::getDeployOptions(const HIntentList& parameters, bool& noAutoVerify,
                                               bool& offlineHighSecurity)
{
    for (const HSharedPtr& p : parameters) {
        if (named(p, "noautoverify"))
            noAutoVerify = true;
        else if (named(p, "offlinehighsecurity"))
            offlineHighSecurity = true;
    }
}

CCommandExecutorFactory::Flags CCommandExecutorFactory::readFlags(int commandIndex, const HIntentList& parameters)
{
    Flags flags;
    // Read for every command, before the switch, since it does not depend on the index.
    flags.serverSettings = anyNamed(parameters, "serversettings");
    switch (commandIndex) {
    case CommandIndex::kDeploy:
        getDeployOptions(parameters, flags.noAutoVerify, flags.offlineHighSecurity);
        break;
    case CommandIndex::kDeployReboot:
        // DEPLOYREBOOT looks at its first parameter only, while DEPLOY above accepts the word
        // anywhere.
        flags.noAutoVerify = firstNamed(parameters, "noautoverify");
        break;
    case CommandIndex::kActivate:
        // Inverted on purpose: without a leading "force", including with no parameters at all, the
        // user is asked.
        flags.askConfirmation = !firstNamed(parameters, "force");
        break;
    case CommandIndex::kVersion:
        flags.shortVersion = firstNamed(parameters, "short");
        break;
    case CommandIndex::kVerify:
        flags.force = anyNamed(parameters, "force");
        break;
    case CommandIndex::kImportConfig:
        flags.importEverything = anyNamed(parameters, "importeverything");
        break;
    case CommandIndex::kDeployFinish:
        // An absent code reads as "1" here but as an empty string for the queued update below, so
        // that executor can tell that none was given.
        flags.returnCodeText = returnCodeOf(parameters, QStringLiteral("1"));
        break;
    case CommandIndex::kQueuedUpdate:
        flags.returnCodeText = returnCodeOf(parameters, QString());
        break;
    default:
        break;
    }
    return flags;
}

// Records on the page whether the coming deployment verifies itself. DEPLOY without options stores
// autoVerify, and with "noautoverify" stores noAutoVerify; with "offlinehighsecurity" the page is
// left as it was. Since this runs while the executor is being created, the page changes even if
// that executor is never run.
void CCommandExecutorFactory::writeVerifyField(int commandIndex, const HIntentList& parameters, const Flags& flags)
{
    QString value;
    QString logged;
    if (commandIndex == CommandIndex::kDeploy && !flags.offlineHighSecurity) {
        value = flags.noAutoVerify ? kNoAutoVerify : kAutoVerify;
        logged = QStringLiteral("successfully set verify field to %1\n").arg(value);
    } else if (commandIndex == CommandIndex::kDeployReboot && (parameters.isEmpty() || flags.noAutoVerify)) {
        // Reached with no parameters or with a leading "noautoverify". DEPLOYREBOOT with any other
        // first parameter leaves the field alone.
        value = flags.noAutoVerify ? kNoAutoVerify : kAutoVerify;
        // Only the log text is lower-cased; the page gets the mixed-case value.
        logged = QStringLiteral("successfully set verify field to %1").arg(value.toLower());
        if (m_useTaskQueue)
            logged += QLatin1Char('\n');
    } else if (commandIndex == CommandIndex::kSchedule && parameters.isEmpty()) {
        value = kAutoVerify;
        logged = QStringLiteral("successfully set verify field to autoverify\n");
    } else {
        // Other commands must not disturb the choice that an earlier deploy command stored.
        return;
    }
    // A failed write does not stop the deploy: its verification then runs
    // on what the page held before.
    if (m_koxInterface->setString(kNsZqOrv, ZqOrvMembers::kVerify, value) == 0)
        ORV_LOG_INFO(logged);
}

bool CCommandExecutorFactory::createCommandExecutor(int commandIndex, HIntentList& parameters,
                                                    CCommandExecutorSharedPtr& executor, bool installer)
{
    // Looked up before anything is written, so an unsupported index throws with the page
    // unchanged.
    const Entry* entry = entryFor(commandIndex);
    if (!entry)
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    const Flags flags = readFlags(commandIndex, parameters);
    // Must follow readFlags(), whose results select the value, and precede the builder, so the
    // field is settled before an executor exists that could read it.
    writeVerifyField(commandIndex, parameters, flags);
    const Request request{*entry, parameters, flags, installer};
    CCommandExecutorSharedPtr built = (this->*(entry->build))(request);
    // Happens for a queued update outside the task-queue mode. The caller's executor is then left
    // as it was, so the return value has to be checked before using it.
    if (!built)
        return false;
    executor = built;
    return true;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::unavailable(const Request& request)
{
    // The word comes from the table row, which lets one builder serve many commands and still name
    // the right one.
    return CCommandExecutorSharedPtr(new CUnavailableCommandExecutor(m_serviceMode, m_silent, m_koxInterface,
                                                                     QString::fromLatin1(request.entry.word)));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::queuedUpdate(const Request& request)
{
    // The queued update is a step of the task queue and has no meaning without it; the null makes
    // createCommandExecutor() return false.
    if (!m_useTaskQueue)
        return CCommandExecutorSharedPtr();
    return createVmoQueuedUpdateExecutor(CommandIndex::kQueuedUpdate, request.flags.returnCodeText);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::deploy(const Request& request)
{
    // The row's index travels along because DEPLOY and DEPLOYREBOOT share this builder, and the
    // queue executor behaves differently for each. There is no return code to pass yet, hence the
    // empty text.
    if (m_useTaskQueue)
        return createVmoQueuedUpdateExecutor(request.entry.index, QString());
    return createInstallExecutor();
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createInstallExecutor()
{
    return CCommandExecutorSharedPtr(
        new CUnavailableCommandExecutor(m_serviceMode, m_silent, m_koxInterface, QStringLiteral("DEPLOY")));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createVmoQueuedUpdateExecutor(int commandIndex,
                                                                                 const QString& returnCodeText)
{
    // The walk owns the request's states: its reboot step asks nobody.
    const CCommandExecutorSharedPtr reboot = createRebootExecutor(false, true);
    // At most one of the two index tests is true. DEPLOYREBOOT sets the first, DEPLOY sets the
    // second only in zephran mode, and a queued update sets neither. The clearing and reboot steps
    // are built by the factory, so they share its silence and service mode.
    return CCommandExecutorSharedPtr(new CVMOQueuedUpdateExecutor(
        m_serviceMode, m_silent, m_koxInterface, m_adapter, createClearStagingExecutor(), reboot,
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux), commandIndex == CommandIndex::kDeployReboot,
        commandIndex == CommandIndex::kDeploy && m_zephranMode, returnCodeText));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createRebootExecutor(bool confirm, bool queuedUpdate)
{
    return CCommandExecutorSharedPtr(
        new CRebootCommandExecutor(m_serviceMode, m_silent, m_koxInterface, confirm, queuedUpdate));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::activate(const Request& request)
{
    // Here the queue flag follows the factory's mode, while the queue walk passes a fixed true.
    return createRebootExecutor(request.flags.askConfirmation, m_useTaskQueue);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createClearStagingExecutor()
{
    // As an inner step it may clear a staged request. With the task queue on, the second flag
    // takes over and the installing states pass as well.
    return CCommandExecutorSharedPtr(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_silent, m_koxInterface, true, m_useTaskQueue));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::clearStaging(const Request&)
{
    // Both flags are off even in the task-queue mode, so a CLEARSTAGING typed by a user is held to
    // the strictest column of the state table and is refused for a staged request.
    return CCommandExecutorSharedPtr(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_silent, m_koxInterface, false, false));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::status(const Request& request)
{
    // "serversettings" skips the update-mode decision, so it never gets here
    // in the task-queue mode.
    if (m_koxInterface->isVmoQueuedUpdateMode())
        return CCommandExecutorSharedPtr(new CQuillaneStatusCommandExecutor(
            m_serviceMode, m_silent, m_koxInterface, m_zephranMode, request.flags.serverSettings, m_adapter));
    // The two status executors take the adapter at different positions: last above, before the
    // mode flags here.
    return CCommandExecutorSharedPtr(new CStatusCommandExecutor(m_serviceMode, m_silent, m_koxInterface, m_adapter,
                                                                m_zephranMode, request.flags.serverSettings));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::help(const Request&)
{
    return CCommandExecutorSharedPtr(new CHelpCommandExecutor(m_serviceMode, m_silent, m_koxInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::version(const Request& request)
{
    return CCommandExecutorSharedPtr(
        new CVersionCommandExecutor(m_serviceMode, m_silent, m_koxInterface, request.flags.shortVersion));
}

// Silence is a parameter rather than m_silent, so that a quiet import can mute this step in a
// factory that otherwise prints.
CCommandExecutorSharedPtr CCommandExecutorFactory::createSettingsRegisterStep(bool silent)
{
    return CCommandExecutorSharedPtr(
        new CUnavailableCommandExecutor(m_serviceMode, silent, m_koxInterface, QStringLiteral("REGISTER")));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createSettingsDeregisterStep(bool silent)
{
    return CCommandExecutorSharedPtr(
        new CUnavailableCommandExecutor(m_serviceMode, silent, m_koxInterface, QStringLiteral("DEREGISTER")));
}

// Shared by SET and both imports, which differ in silence and in fromImport. The register,
// deregister and backup steps are built first and handed over; nothing runs here, so building a
// set executor changes no settings.
CCommandExecutorSharedPtr CCommandExecutorFactory::createSetExecutor(const HIntentList& parameters, bool silent,
                                                                     bool fromImport)
{
    CCommandExecutorSharedPtr registerStep = createSettingsRegisterStep(silent);
    CCommandExecutorSharedPtr deregisterStep = createSettingsDeregisterStep(silent);
    // The backup is taken without internal keys and goes to the fixed backup file, because
    // backupFilePath() treats this name specially.
    CCommandExecutorSharedPtr backup =
        backupConfiguration(m_serviceMode, true, QStringLiteral("backup_cfg.dat"), m_koxInterface, false);
    // Qt can give the program's path only while an application object exists; without one the
    // executor gets an empty path.
    const QString applicationFile = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // A null adapter is tolerated here and counts as not Redfish.
    return CCommandExecutorSharedPtr(new CSetCommandExecutor(m_serviceMode, silent, m_koxInterface, parameters,
                                                             registerStep, deregisterStep, backup, applicationFile,
                                                             fromImport, m_adapter && m_adapter->isRedfish()));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::set(const Request& request)
{
    return createSetExecutor(request.parameters, m_silent, false);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::importConfig(const Request& request)
{
    // The import applies its settings through a nested set executor that starts with the same
    // parameters; the true marks it as driven by an import.
    return CCommandExecutorSharedPtr(new CImportConfigCommandExecutor(
        m_serviceMode, m_silent, m_koxInterface, request.parameters,
        createSetExecutor(request.parameters, m_silent, true), request.flags.importEverything, m_zephranMode));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::importConfigFromKpf(const Request& request)
{
    // Silent whatever the factory says: only the value checks print.
    return CCommandExecutorSharedPtr(
        new CImportConfigFromKPFCommandExecutor(m_serviceMode, true, m_adapter, m_koxInterface, request.parameters,
                                                createSetExecutor(request.parameters, true, true)));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::exportConfig(const Request& request)
{
    // The first false turns backup mode off and the last leaves internal keys out, in the same
    // argument order as in backupConfiguration().
    return CCommandExecutorSharedPtr(
        new CExportConfigCommandExecutor(m_serviceMode, m_silent, false, m_koxInterface, request.parameters, false));
}

// Maps a backup's name to its full path. With the log directory "/data/log", "../config/a.dat"
// becomes "/data/config/a.dat". A name that starts with a slash is still placed under the log
// directory.
QString CCommandExecutorFactory::backupFilePath(const QString& fileName)
{
    // The match is exact, including case; another spelling lands in the log directory.
    if (fileName == QLatin1String("backup_cfg.dat"))
        return QString::fromLatin1(FixedPaths::kVitalBackupFile);
    // The canonical log directory: a link to it leads nowhere else, so a
    // relative name such as "../config/..." lands beside the real one.
    QString base = orvState().g_logDir.canonicalPath();
    // canonicalPath() is empty when the directory does not exist, and without this fallback the
    // file would end up at the filesystem root.
    if (base.isEmpty())
        base = orvState().g_logDir.absolutePath();
    // cleanPath() resolves ".." purely as text, which is why links in the base had to be resolved
    // beforehand.
    return QDir::cleanPath(base + QLatin1Char('/') + fileName);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::backupConfiguration(bool serviceMode, bool backupMode,
                                                                       const QString& fileName,
                                                                       CKOXInterface* koxInterface,
                                                                       bool includeInternalKeys)
{
    // The export executor takes its target from a FILENAME parameter, so the path is wrapped in
    // one, just as a typed EXPORTCONFIG would carry it.
    const HIntentList parameters{parameterRecord(QStringLiteral("FILENAME"), backupFilePath(fileName))};
    // Silent regardless of the caller, so a backup taken inside another command adds no console
    // output of its own through printAndLog().
    return CCommandExecutorSharedPtr(
        new CExportConfigCommandExecutor(serviceMode, true, backupMode, koxInterface, parameters, includeInternalKeys));
}
