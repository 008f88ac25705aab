/*
 * Turns a command index and its parameters into the executor object that carries the command out;
 * building runs none of the commands. createCommandExecutor looks up the command's table row,
 * reads its options into Flags, stores the verify choice for deploy commands and then calls the
 * row's builder with a Request. Simple builders create one executor, while deploy, set, import and
 * verify builders nest further executors as steps. Steps that control the service share one
 * service manager per composite, which is created first and passed down. The factory's mode
 * members decide between direct execution and the task queue.
 */
#include "app/commandexecutorfactory.h"

#include "app/innercommandrunners.h"
#include "app/zqtoolslinuxservicemanager.h"
#include "commands/addcertificatecommandexecutor.h"
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/clearvmocredscommandexecutor.h"
#include "commands/commandindex.h"
#include "commands/deletecertificatecommandexecutor.h"
#include "commands/deregistercommandexecutor.h"
#include "commands/exportconfigcommandexecutor.h"
#include "commands/helpcommandexecutor.h"
#include "commands/importconfigcommandexecutor.h"
#include "commands/importconfigfromkpfcommandexecutor.h"
#include "commands/importkeyscommandexecutor.h"
#include "commands/isselfupdatecommandexecutor.h"
#include "commands/quillanestatuscommandexecutor.h"
#include "commands/registercommandexecutor.h"
#include "commands/registerprovidercommandexecutor.h"
#include "commands/setcommandexecutor.h"
#include "commands/startcommandexecutor.h"
#include "commands/statuscommandexecutor.h"
#include "commands/stopcommandexecutor.h"
#include "commands/unavailablecommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "deploy/configurecommandexecutor.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/installcommandexecutor.h"
#include "deploy/installfinishcommandexecutor.h"
#include "deploy/rebootcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "media/securityutilitylinux.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "staging/stagecommandexecutor.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

// The two values writeVerifyField stores. Their mixed case is part of the stored value; the
// DEPLOYREBOOT log line lowercases just its own copy.
const QString kAutoVerify = QStringLiteral("autoVerify");
const QString kNoAutoVerify = QStringLiteral("noAutoVerify");

QString nameOf(const HSharedPtr& parameter)
{
    // A null parameter gives an empty name, so it matches none of the option names used here. The
    // ok result plays no part.
    bool ok = false;
    return parameter ? parameter->getStringValue(QStringLiteral("parameter_name"), ok) : QString();
}

bool named(const HSharedPtr& parameter, const char* name)
{
    // Case does not matter, so "FORCE" and "force" are the same option.
    return nameOf(parameter).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool anyNamed(const HIntentList& parameters, const char* name)
{
    for (const HSharedPtr& p : parameters)
        if (named(p, name))
            return true;
    return false;
}

bool firstNamed(const HIntentList& parameters, const char* name)
{
    // For options that count only in first place: VERSION with "short" as its second parameter
    // still gets the long form.
    return !parameters.isEmpty() && named(parameters.first(), name);
}

// The trimmed "orvreturncode" value of the first parameter, or otherwise.
QString returnCodeOf(const HIntentList& parameters, const QString& otherwise)
{
    // The fallback applies when the list is empty or starts with another parameter. A value of
    // blanks is trimmed to empty and does not bring the fallback back.
    if (!firstNamed(parameters, "orvreturncode"))
        return otherwise;
    bool ok = false;
    return parameters.first()->getStringValue(QStringLiteral("parameter_value"), ok).trimmed();
}

// What the executors that run commands of their own run them through.
CInnerCommandsSharedPtr innerCommands()
{
    // Each call makes a new object, so two composites do not share one.
    return CInnerCommandsSharedPtr(new CInnerCommandRunners);
}

}  // namespace

// What one builder call gets to see. It holds references: the entry lies in the static table, the
// parameters belong to the caller and the flags are a local of createCommandExecutor. A Request
// must therefore not be kept after the builder returns.
struct CCommandExecutorFactory::Request {
    const Entry& entry;
    const HIntentList& parameters;
    const Flags& flags;
    // Read by deregisterCommand alone, which hands it to its executor.
    bool installer;
};

bool CCommandExecutorFactory::Flags::operator==(const Flags& other) const
{
    // Covers each flag that readFlags can set. A flag added there has to be added here too, or
    // differing sets would compare equal.
    return serverSettings == other.serverSettings && noAutoVerify == other.noAutoVerify &&
           offlineHighSecurity == other.offlineHighSecurity && askConfirmation == other.askConfirmation &&
           shortVersion == other.shortVersion && force == other.force && importEverything == other.importEverything &&
           returnCodeText == other.returnCodeText;
}

// Both pointers are stored as given. writeVerifyField and status call koxInterface without a null
// check, so it must be set. createSetExecutor accepts a null adapter and then passes false for its
// Redfish flag.
CCommandExecutorFactory::CCommandExecutorFactory(CKOXAdapter* adapter, CKOXInterface* koxInterface, bool serviceMode,
                                                 bool zephranMode, bool silent, bool useTaskQueue)
    : m_adapter(adapter), m_koxInterface(koxInterface), m_serviceMode(serviceMode), m_zephranMode(zephranMode),
      m_silent(silent), m_useTaskQueue(useTaskQueue)
{}

// The single list of known commands, used both for building and for commandWord. The returned
// pointer refers to a static table, so it stays valid between calls.
const CCommandExecutorFactory::Entry* CCommandExecutorFactory::entryFor(int commandIndex)
{
    // One row per command index. A command whose executor class does not
    // exist yet builds the stand-in that says so.
    static const Entry kTable[] = {
        {1, "HELP", &CCommandExecutorFactory::help},
        {2, "STATUS", &CCommandExecutorFactory::status},
        {3, "STAGE", &CCommandExecutorFactory::stage},
        {4, "DEPLOY", &CCommandExecutorFactory::deploy},
        {5, "DEPLOYREBOOT", &CCommandExecutorFactory::deploy},
        {6, "SET", &CCommandExecutorFactory::set},
        {7, "IMPORTCONFIG", &CCommandExecutorFactory::importConfig},
        {8, "EXPORTCONFIG", &CCommandExecutorFactory::exportConfig},
        {9, "REGISTER", &CCommandExecutorFactory::registerCommand},
        {10, "DEREGISTER", &CCommandExecutorFactory::deregisterCommand},
        {11, "CLEARSTAGING", &CCommandExecutorFactory::clearStaging},
        {12, "ACTIVATE", &CCommandExecutorFactory::activate},
        {13, "STOP", &CCommandExecutorFactory::stopCommand},
        {14, "START", &CCommandExecutorFactory::startCommand},
        {15, "VERSION", &CCommandExecutorFactory::version},
        {16, "DEPLOYFINISH", &CCommandExecutorFactory::deployFinish},
        {17, "VERIFY", &CCommandExecutorFactory::verify},
        {18, "RECOVER", &CCommandExecutorFactory::unavailable},
        {19, "ISSELFUPDATE", &CCommandExecutorFactory::isSelfUpdate},
        {20, "CONFIGURE", &CCommandExecutorFactory::configure},
        {21, "SCHEDULE", &CCommandExecutorFactory::unavailable},
        {22, "IMPORTKEYS", &CCommandExecutorFactory::importKeys},
        {23, "IMPORTCONFIGFROMKPF", &CCommandExecutorFactory::importConfigFromKpf},
        {25, "VMOQUEUEDUPDATE", &CCommandExecutorFactory::queuedUpdate},
        {26, "CLEARVMOCREDS", &CCommandExecutorFactory::clearVmoCredentials},
        {27, "ADDCERTIFICATE", &CCommandExecutorFactory::addCertificate},
        {28, "CLEARCERTIFICATE", &CCommandExecutorFactory::clearCertificate},
    };
    // Searched by index value and not by position, because the numbers have a gap: 24 has no row
    // and ends in the null return below. DEPLOY and DEPLOYREBOOT share one builder, which tells
    // them apart by the entry's index.
    for (const Entry& entry : kTable)
        if (entry.index == commandIndex)
            return &entry;
    return nullptr;
}

bool CCommandExecutorFactory::parameterNamed(const HSharedPtr& parameter, const char* name)
{
    return named(parameter, name);
}

HSharedPtr CCommandExecutorFactory::parameterRecord(const QString& name, const QString& value)
{
    // Uses the field names that nameOf and returnCodeOf read, so a record made here is understood
    // like a parsed parameter. backupConfiguration passes its file name this way.
    HSharedPtr record(new CHIntent(QStringLiteral("parameter")));
    record->setString(QStringLiteral("parameter_name"), name);
    record->setString(QStringLiteral("parameter_value"), value);
    record->setInt(QStringLiteral("parameter_index"), -1);
    return record;
}

QString CCommandExecutorFactory::commandWord(int commandIndex)
{
    const Entry* entry = entryFor(commandIndex);
    // An unknown index gives an empty word here, while createCommandExecutor throws for it.
    return entry ? QString::fromLatin1(entry->word) : QString();
}

void CCommandExecutorFactory::getDeployOptions(const HIntentList& parameters, bool& noAutoVerify,
                                               bool& offlineHighSecurity)
{
    // Options may stand at any position and unknown ones are skipped. The references are only ever
    // set to true, so the caller must initialise them; a value that is already true survives.
    for (const HSharedPtr& p : parameters) {
        if (named(p, "noautoverify"))
            noAutoVerify = true;
        else if (named(p, "offlinehighsecurity"))
            offlineHighSecurity = true;
    }
}

// Collects the options that matter for one command and leaves the others at their defaults. Some
// options count anywhere in the list and others just in first place, so a change from firstNamed
// to anyNamed alters which command lines are accepted as carrying the option.
CCommandExecutorFactory::Flags CCommandExecutorFactory::readFlags(int commandIndex, const HIntentList& parameters)
{
    Flags flags;
    // Read for every command, though only the status and configure builders use it.
    flags.serverSettings = anyNamed(parameters, "serversettings");
    switch (commandIndex) {
    case CommandIndex::kDeploy:
        getDeployOptions(parameters, flags.noAutoVerify, flags.offlineHighSecurity);
        break;
    case CommandIndex::kDeployReboot:
        // Narrower than DEPLOY: the option must come first, and "offlinehighsecurity" is not
        // looked for, so it does not switch this command to the offline install.
        flags.noAutoVerify = firstNamed(parameters, "noautoverify");
        break;
    case CommandIndex::kActivate:
        // Inverted on purpose of the option: no parameters means ask, while "force" in first place
        // means do not ask.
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
        // Without an "orvreturncode" parameter the text is "1"; with the value " 0 " it is "0".
        // The queued update below falls back to an empty text instead, so its executor can tell
        // that none was given.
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

// Stores whether a deploy is to be verified, and does nothing for other commands. It uses the
// flags already read, so readFlags has to run first.
void CCommandExecutorFactory::writeVerifyField(int commandIndex, const HIntentList& parameters, const Flags& flags)
{
    QString value;
    QString logged;
    // An offline high-security deploy leaves the field untouched. Other deploys always write one
    // of the two values, so a choice left from an earlier run does not carry over.
    if (commandIndex == CommandIndex::kDeploy && !flags.offlineHighSecurity) {
        value = flags.noAutoVerify ? kNoAutoVerify : kAutoVerify;
        logged = QStringLiteral("successfully set verify field to %1\n").arg(value);
    } else if (commandIndex == CommandIndex::kDeployReboot && (parameters.isEmpty() || flags.noAutoVerify)) {
        // Reached with no parameters or with "noautoverify" in front. Any other first parameter
        // falls through to the return below and keeps the stored value.
        value = flags.noAutoVerify ? kNoAutoVerify : kAutoVerify;
        logged = QStringLiteral("successfully set verify field to %1").arg(value.toLower());
        // The line break is part of this message in task-queue mode only; the DEPLOY and SCHEDULE
        // messages always carry it.
        if (m_useTaskQueue)
            logged += QLatin1Char('\n');
    } else if (commandIndex == CommandIndex::kSchedule && parameters.isEmpty()) {
        // Written even though the table maps SCHEDULE to the unavailable builder, so the field
        // changes although that executor does no scheduling.
        value = kAutoVerify;
        logged = QStringLiteral("successfully set verify field to autoverify\n");
    } else {
        return;
    }
    // A failed write does not stop the deploy: its verification then runs
    // on what the page held before.
    if (m_koxInterface->setString(kNsZqOrv, ZqOrvMembers::kVerify, value) == 0)
        ORV_LOG_INFO(logged);
}

// Three outcomes: true with executor set, false with executor left as it was, or an exception for
// an index without a row. False arises when the builder returns null, as queuedUpdate does outside
// task-queue mode.
bool CCommandExecutorFactory::createCommandExecutor(int commandIndex, HIntentList& parameters,
                                                    CCommandExecutorSharedPtr& executor, bool installer)
{
    const Entry* entry = entryFor(commandIndex);
    if (!entry)
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    // Read once here so that the verify field and the builder work from the same options.
    const Flags flags = readFlags(commandIndex, parameters);
    // Happens before the build, so the stored choice is already in place when the executor is
    // constructed, and it is not rolled back if building throws.
    writeVerifyField(commandIndex, parameters, flags);
    const Request request{*entry, parameters, flags, installer};
    // The row holds a pointer to a member function, hence the call through this; the builder sees
    // the mode members as well as the request.
    CCommandExecutorSharedPtr built = (this->*(entry->build))(request);
    if (!built)
        return false;
    // Assigned last, so a caller's existing executor survives a failed build.
    executor = built;
    return true;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::unavailable(const Request& request)
{
    // The word comes from the table row, so RECOVER and SCHEDULE share this builder and still
    // report their own names.
    return CCommandExecutorSharedPtr(new CUnavailableCommandExecutor(m_serviceMode, m_silent, m_koxInterface,
                                                                     QString::fromLatin1(request.entry.word)));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::deploy(const Request& request)
{
    // The offline install set comes before the task queue and the verify
    // option.
    if (request.flags.offlineHighSecurity)
        return CCommandExecutorSharedPtr(
            new CHighSecurityOfflineDeployCommandExecutor(m_serviceMode, m_silent, m_koxInterface, m_zephranMode));
    // Applies to DEPLOY and DEPLOYREBOOT alike; the index passed on keeps them apart. Neither has
    // a return code to report yet, so the text is empty.
    if (m_useTaskQueue)
        return createVmoQueuedUpdateExecutor(request.entry.index, QString());
    // m_useTaskQueue is false from here on. The five values are positional and all bool, so
    // swapping two or reordering InstallUse would compile without complaint.
    if (request.entry.index == CommandIndex::kDeployReboot)
        return createInstallComposite({false, false, false, true, false});
    return createInstallExecutor();
}

CCommandExecutorSharedPtr CCommandExecutorFactory::configure(const Request& request)
{
    return CCommandExecutorSharedPtr(new CConfigureCommandExecutor(m_serviceMode, m_silent, request.parameters,
                                                                   m_koxInterface, m_adapter, m_zephranMode,
                                                                   request.flags.serverSettings));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::queuedUpdate(const Request& request)
{
    // The null pointer makes createCommandExecutor return false, which tells the caller that this
    // command has no executor in this mode.
    if (!m_useTaskQueue)
        return CCommandExecutorSharedPtr();
    return createVmoQueuedUpdateExecutor(CommandIndex::kQueuedUpdate, request.flags.returnCodeText);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::deployFinish(const Request& request)
{
    // In task-queue mode the finish belongs to the same executor class as the deploy, with the
    // return code passed along.
    if (m_useTaskQueue)
        return createVmoQueuedUpdateExecutor(CommandIndex::kDeployFinish, request.flags.returnCodeText);
    // The finish and the deploy it may run share the reboot, register and
    // verify steps.
    InstallSteps steps;
    // Must come before the steps are read below, because this call fills them. m_useTaskQueue is
    // false at this point, so the five values equal those DEPLOYREBOOT uses in deploy.
    const CCommandExecutorSharedPtr install =
        createInstallComposite({false, false, m_useTaskQueue, true, false}, &steps);
    // Gets the same reboot, register and verify objects that the install composite holds, not
    // equal copies. The provider step is made separately, since the composite has none.
    return CCommandExecutorSharedPtr(new CInstallFinishCommandExecutor(
        m_serviceMode, m_silent, m_koxInterface, m_adapter, innerCommands(), steps.reboot, steps.registerStep,
        steps.verify, createRegisterProviderExecutor(m_silent), install, request.flags.returnCodeText, true, false,
        false));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createInstallExecutor()
{
    // The form for a plain DEPLOY. The mode flag goes in twice, once for the stage step and once
    // for the install step, so both work in the same mode.
    return createInstallComposite({m_zephranMode, true, m_useTaskQueue, false, m_zephranMode});
}

// Builds the install executor with its stage, register, reboot and verify steps. The parts are
// created from the inside out, since each constructor takes finished steps. A caller that needs
// the inner steps passes a non-null steps pointer.
QSharedPointer<CInstallCommandExecutor> CCommandExecutorFactory::createInstallComposite(const InstallUse& use,
                                                                                        InstallSteps* steps)
{
    // One security utility for the stage and the install step, one service
    // manager for the register and verify steps.
    const CSecurityUtilitySharedPtr security(new CSecurityUtilityLinux);
    // qSharedPointerCast does not check the type at run time. It holds because
    // createClearStagingExecutor builds exactly that class; returning another class from there
    // would break this cast and the one in stage.
    const CCommandExecutorSharedPtr stageStep(new CStageCommandExecutor(
        m_serviceMode, m_silent, m_adapter, m_koxInterface,
        qSharedPointerCast<CClearStagingDirectoryCommandExecutor>(createClearStagingExecutor()), security,
        use.stageOffline, false));
    // Created once and passed down, so the start step inside the register step and the stop step
    // inside the verify step work on the same manager too.
    const CZQToolsServiceManagerSharedPtr manager = createServiceManager();
    // The true makes the register step always install, unlike the REGISTER command, which passes
    // false.
    const CCommandExecutorSharedPtr registerStep =
        createRegisterExecutor(manager, createStartExecutor(manager, m_silent), true, m_silent);
    const CCommandExecutorSharedPtr rebootStep = createRebootExecutor(use.askConfirmation, use.rebootTaskQueue);
    // Marked as running after a deploy and without force; the VERIFY command sets these two the
    // other way from its own options.
    const CCommandExecutorSharedPtr verifyStep = createVerifyExecutor(manager, true, false);
    // Copies shared pointers, so the caller and the composite own the same step objects together.
    if (steps)
        *steps = {rebootStep, registerStep, verifyStep};
    return QSharedPointer<CInstallCommandExecutor>(new CInstallCommandExecutor(
        m_serviceMode, m_silent, m_koxInterface, m_adapter, innerCommands(), stageStep, rebootStep, registerStep,
        verifyStep, security, use.rebootAfterDeploy, use.installOffline));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createVmoQueuedUpdateExecutor(int commandIndex,
                                                                                 const QString& returnCodeText)
{
    // The walk owns the request's states: its reboot step asks nobody.
    const CCommandExecutorSharedPtr reboot = createRebootExecutor(false, true);
    // Two arguments depend on the command. With DEPLOYREBOOT the first comparison is true; with
    // DEPLOY the second follows the mode; for a queued update or a deploy finish both are false. A
    // new caller with another index gets false for both.
    return CCommandExecutorSharedPtr(new CVMOQueuedUpdateExecutor(
        m_serviceMode, m_silent, m_koxInterface, m_adapter, createClearStagingExecutor(), reboot,
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux), commandIndex == CommandIndex::kDeployReboot,
        commandIndex == CommandIndex::kDeploy && m_zephranMode, returnCodeText));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createRebootExecutor(bool confirm, bool queuedUpdate)
{
    // The one place reboot executors are made. confirm decides whether the user is asked, and the
    // callers derive it differently: from "force" for ACTIVATE, as a fixed false for queued
    // updates, and from InstallUse for installs.
    return CCommandExecutorSharedPtr(
        new CRebootCommandExecutor(m_serviceMode, m_silent, m_koxInterface, confirm, queuedUpdate));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::activate(const Request& request)
{
    // For example, ACTIVATE with "force" outside task-queue mode passes false for both arguments.
    return createRebootExecutor(request.flags.askConfirmation, m_useTaskQueue);
}

// The clear step used inside other executors. It differs from the CLEARSTAGING command in its last
// two arguments: true and the task-queue mode here, false and false there.
CCommandExecutorSharedPtr CCommandExecutorFactory::createClearStagingExecutor()
{
    return CCommandExecutorSharedPtr(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_silent, m_koxInterface, true, m_useTaskQueue));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::clearStaging(const Request&)
{
    // Stays false for the task queue even in that mode, so do not replace this with
    // createClearStagingExecutor.
    return CCommandExecutorSharedPtr(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_silent, m_koxInterface, false, false));
}

// Asks the interface for the mode instead of using m_useTaskQueue, so the choice follows the
// interface's answer at the time of the call.
CCommandExecutorSharedPtr CCommandExecutorFactory::status(const Request& request)
{
    // "serversettings" skips the update-mode decision, so it never gets here
    // in the task-queue mode.
    if (m_koxInterface->isVmoQueuedUpdateMode())
        return CCommandExecutorSharedPtr(new CQuillaneStatusCommandExecutor(
            m_serviceMode, m_silent, m_koxInterface, m_zephranMode, request.flags.serverSettings, m_adapter));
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

// Shared by SET and both import commands. silent comes from the caller and not from m_silent,
// because one import is silent in every mode; it has to reach each nested step, or a step would
// print on its own.
CCommandExecutorSharedPtr CCommandExecutorFactory::createSetExecutor(const HIntentList& parameters, bool silent,
                                                                     bool fromImport)
{
    // One service manager for the composite's start, stop, register and
    // deregister steps; the register step's flags are both false here.
    const CZQToolsServiceManagerSharedPtr manager = createServiceManager();
    // The start step goes inside the register step, as the stop step goes inside the deregister
    // step below, so each pair is run by its outer executor.
    CCommandExecutorSharedPtr registerStep =
        createRegisterExecutor(manager, createStartExecutor(manager, silent), false, silent);
    CCommandExecutorSharedPtr deregisterStep =
        createDeregisterExecutor(manager, createStopExecutor(manager, silent), silent);
    // An export executor aimed at the fixed backup file. It is only built here; the set executor
    // receives it as a step.
    CCommandExecutorSharedPtr backup =
        backupConfiguration(m_serviceMode, true, QStringLiteral("backup_cfg.dat"), m_koxInterface, false);
    // The path can be determined only while a QCoreApplication exists. Without one an empty path
    // is passed on.
    const QString applicationFile = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // The last argument is false when there is no adapter, so the pointer is tested before the
    // call.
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
    // The import and its nested set executor get the same parameter list. The true tells the set
    // executor that its values come from an import.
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

CCommandExecutorSharedPtr CCommandExecutorFactory::stage(const Request&)
{
    // Unlike the stage step of an install, this one follows the factory's own modes in its last
    // two arguments, and it has a security utility to itself.
    return CCommandExecutorSharedPtr(new CStageCommandExecutor(
        m_serviceMode, m_silent, m_adapter, m_koxInterface,
        qSharedPointerCast<CClearStagingDirectoryCommandExecutor>(createClearStagingExecutor()),
        CSecurityUtilitySharedPtr(new CSecurityUtilityLinux), m_zephranMode, m_useTaskQueue));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::exportConfig(const Request& request)
{
    // The two false arguments are backup mode and the inclusion of internal keys, as the call in
    // backupConfiguration shows. Unlike that call, this one follows m_silent.
    return CCommandExecutorSharedPtr(
        new CExportConfigCommandExecutor(m_serviceMode, m_silent, false, m_koxInterface, request.parameters, false));
}

CZQToolsServiceManagerSharedPtr CCommandExecutorFactory::createServiceManager()
{
    // Returns a new manager on each call. Code that builds several steps must call this once and
    // pass the result on, or the steps would not share one.
    return CZQToolsServiceManagerSharedPtr(new CZQToolsLinuxServiceManager(m_koxInterface));
}

// The manager and silent come from the caller, so the same code serves the START command and the
// start step nested in a register executor.
CCommandExecutorSharedPtr
CCommandExecutorFactory::createStartExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager, bool silent)
{
    return CCommandExecutorSharedPtr(
        new CStartCommandExecutor(m_serviceMode, silent, serviceManager, m_adapter, m_koxInterface, m_useTaskQueue));
}

CCommandExecutorSharedPtr
CCommandExecutorFactory::createStopExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager, bool silent)
{
    return CCommandExecutorSharedPtr(
        new CStopCommandExecutor(m_serviceMode, silent, serviceManager, m_adapter, m_koxInterface));
}

CCommandExecutorSharedPtr
CCommandExecutorFactory::createRegisterExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                const CCommandExecutorSharedPtr& startStep, bool installAlways,
                                                bool silent)
{
    // installAlways fills both of the last two arguments. Install composites pass true; REGISTER
    // and the set executor pass false.
    return CCommandExecutorSharedPtr(new CRegisterCommandExecutor(m_serviceMode, silent, serviceManager, startStep,
                                                                  QCoreApplication::applicationFilePath(), m_adapter,
                                                                  m_koxInterface, installAlways, installAlways));
}

CCommandExecutorSharedPtr
CCommandExecutorFactory::createDeregisterExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                  const CCommandExecutorSharedPtr& stopStep, bool silent)
{
    // As a step, the last two arguments are false. The DEREGISTER command builds its executor
    // itself because it passes true and the installer flag there.
    return CCommandExecutorSharedPtr(new CDeregisterCommandExecutor(m_serviceMode, silent, serviceManager, stopStep,
                                                                    m_adapter, m_koxInterface, false, false));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createRegisterProviderExecutor(bool silent)
{
    // Takes no service manager, so it can be built apart from the other steps; deployFinish is the
    // place that uses it.
    return CCommandExecutorSharedPtr(
        new CRegisterProviderCommandExecutor(m_serviceMode, silent, m_adapter, m_koxInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::registerCommand(const Request&)
{
    const CZQToolsServiceManagerSharedPtr manager = createServiceManager();
    // The nested start step uses the same manager as the registration.
    return createRegisterExecutor(manager, createStartExecutor(manager, m_silent), false, m_silent);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::deregisterCommand(const Request& request)
{
    const CZQToolsServiceManagerSharedPtr manager = createServiceManager();
    // Does not go through createDeregisterExecutor, whose last two arguments are fixed at false.
    // Here the first is true and the second tells whether the installer asked for it.
    return CCommandExecutorSharedPtr(new CDeregisterCommandExecutor(m_serviceMode, m_silent, manager,
                                                                    createStopExecutor(manager, m_silent), m_adapter,
                                                                    m_koxInterface, true, request.installer));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::stopCommand(const Request&)
{
    // A lone command has no other steps to share with, so it gets a manager of its own.
    return createStopExecutor(createServiceManager(), m_silent);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::startCommand(const Request&)
{
    return createStartExecutor(createServiceManager(), m_silent);
}

// Builds the verify executor together with a deregister step, which in turn holds a stop step. All
// of them take m_silent, so verification is as quiet as the factory itself.
CCommandExecutorSharedPtr
CCommandExecutorFactory::createVerifyExecutor(const CZQToolsServiceManagerSharedPtr& serviceManager,
                                              bool verifyAfterDeploy, bool force)
{
    // The deregister step shares the verify step's service manager.
    const CCommandExecutorSharedPtr deregisterStep =
        createDeregisterExecutor(serviceManager, createStopExecutor(serviceManager, m_silent), m_silent);
    return CCommandExecutorSharedPtr(new CVerifyCommandExecutor(
        m_serviceMode, m_silent, m_koxInterface, m_adapter, deregisterStep, serviceManager, verifyAfterDeploy, force));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::verify(const Request& request)
{
    // Not after a deploy, hence the false; "force" may stand anywhere in the parameters.
    return createVerifyExecutor(createServiceManager(), false, request.flags.force);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::isSelfUpdate(const Request&)
{
    return CCommandExecutorSharedPtr(new CIsSelfUpdateCommandExecutor(m_serviceMode, m_silent, m_koxInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::importKeys(const Request& request)
{
    // Creates its own security utility, since no other step needs to share it.
    return CCommandExecutorSharedPtr(new CImportKeysCommandExecutor(
        m_serviceMode, m_silent, m_koxInterface, QSharedPointer<CSecurityUtilityLinux>::create(), request.parameters));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::clearVmoCredentials(const Request&)
{
    return CCommandExecutorSharedPtr(
        new CClearVMOCredsCommandExecutor(m_serviceMode, m_silent, m_koxInterface, m_adapter));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::addCertificate(const Request& request)
{
    return CCommandExecutorSharedPtr(
        new CAddCertificateCommandExecutor(m_serviceMode, m_silent, m_koxInterface, m_adapter, request.parameters));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::clearCertificate(const Request&)
{
    return CCommandExecutorSharedPtr(
        new CDeleteCertificateCommandExecutor(m_serviceMode, m_silent, m_koxInterface, m_adapter));
}

QString CCommandExecutorFactory::backupFilePath(const QString& fileName)
{
    // This exact name, case included, stands for the fixed backup file and ignores the log
    // directory.
    if (fileName == QLatin1String("backup_cfg.dat"))
        return QString::fromLatin1(FixedPaths::kVitalBackupFile);
    // The canonical log directory: a link to it leads nowhere else, so a
    // relative name such as "../config/..." lands beside the real one.
    QString base = orvState().g_logDir.canonicalPath();
    // canonicalPath returns an empty string when the directory does not exist, and the name would
    // then land at the file system root.
    if (base.isEmpty())
        base = orvState().g_logDir.absolutePath();
    // cleanPath removes ".." by text alone, which is why links are resolved first: a base of
    // /a/log with "../config/x" gives /a/config/x.
    return QDir::cleanPath(base + QLatin1Char('/') + fileName);
}

// Takes all it needs as arguments and uses none of the factory's modes. It returns an export
// executor that is always silent; the caller decides when to run it.
CCommandExecutorSharedPtr CCommandExecutorFactory::backupConfiguration(bool serviceMode, bool backupMode,
                                                                       const QString& fileName,
                                                                       CKOXInterface* koxInterface,
                                                                       bool includeInternalKeys)
{
    // The list ends with this function, so the executor can use it later only through a copy of
    // its own.
    const HIntentList parameters{parameterRecord(QStringLiteral("FILENAME"), backupFilePath(fileName))};
    return CCommandExecutorSharedPtr(
        new CExportConfigCommandExecutor(serviceMode, true, backupMode, koxInterface, parameters, includeInternalKeys));
}
