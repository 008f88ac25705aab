/*
 * Runs one automatic update cycle: recover an interrupted initialisation, bring the provider
 * registration to this version, reload the pages, determine the update mode and act on it.
 * runAutoMode drives the sequence and dispatchUpdateMode turns the mode code into syncing,
 * resetting or a deployment. A registration of another version goes through migrateProvider, which
 * secures a settings backup before it removes the provider and imports that backup afterwards. The
 * steps share m_adapter and the cached pages of m_interface, so pages are invalidated or reloaded
 * before decisions that need their new content.
 */
#include "app/commandexecutorfactory.h"
#include "app/innercommandrunners.h"
#include "app/zqtoolsapplication.h"
#include "commands/commandindex.h"
#include "commands/settingsfile.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globallogging.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/orvversion.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "resources/updatemodedecision.h"

#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

namespace {

// The existence of this file makes a cycle run the recovery before anything else.
const QString kRecoveryMarker = QString::fromLatin1(FixedPaths::kRecoveryMarker);
// Read by the offline import and, when no better backup is found, by the migration.
const QString kVitalBackup = QString::fromLatin1(FixedPaths::kVitalBackupFile);
const QString kSelfUpdateBackupName = QStringLiteral("backup_cfg_selfupdate.dat");

// A file of that name in the log directory, by its canonical path.
QString inLogDirectory(const QString& name)
{
    // canonicalPath() is empty for a directory that does not exist; without the absolute path
    // instead, the result would point into the root directory.
    QString base = orvState().g_logDir.canonicalPath();
    if (base.isEmpty())
        base = orvState().g_logDir.absolutePath();
    return base + QLatin1Char('/') + name;
}

QString selfUpdateBackup()
{
    return CCommandExecutorFactory::backupFilePath(kSelfUpdateBackupName);
}

// A backup the migration may stand on: one that reads as a settings file,
// or none at all (the import then fails as it always did).
bool readsWhole(const QString& file)
{
    // exists() follows links and is false for a dangling one. The second test sends such a link on
    // to the reader instead of letting it pass as "no backup".
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return true;
    HIntentList parameters;
    return SettingsFile::readSettings(file, true, true, parameters);
}

}  // namespace

// The result is 0 only after a successful import, either here or in a migration. It is 1 also when
// the provider is current and nothing had to be done, so 1 does not by itself mean a failure;
// runAutoMode ignores the value.
int CZQTOOLSApplication::performInitialisation(bool serviceMode)
{
    // A registration that a killed process left half done comes first.
    m_adapter.finishRegistration();
    const QString type = m_interface.getZQToolsNSType();
    if (type.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Could not read provider type from VMO"));
        return 1;
    }
    const QString version = QString::fromLatin1(kOrvShortVersion);
    const QString underscored = QString::fromLatin1(kOrvUnderscoredVersion);
    // Either spelling of this version in the provider type means that the registration is current.
    // The migration is decided before the mode checks below, so it also happens in zephran mode.
    if (!type.contains(version) && !type.contains(underscored))
        return migrateProvider(serviceMode);

    const QString operationMode = m_interface.getString(kNsSettings, SettingsMembers::kOperationMode);
    if (m_zephranMode || !sameText(operationMode, kOperationModeOffline))
        return 1;
    if (QFileInfo(kVitalBackup).isFile()) {
        ORV_LOG_INFO(QStringLiteral("Importing settings from backup"));
        bestEffort(m_interface.setString(kNsSettings, SettingsMembers::kRequestStatus, kRequestStateIdle));
        const int imported =
            importConfigFile(serviceMode, &m_interface, &m_adapter, m_zephranMode, kVitalBackup, false);
        if (imported != 0)
            return imported;
        // Reached only after a successful import. While the page still says offline, a later
        // initialisation would find the same backup and import it again.
        bestEffort(m_interface.setString(kNsSettings, SettingsMembers::kOperationMode, kOperationModeOnline));
        return 0;
    }
    // Offline without a backup: the two pages are created from default-constructed records, the
    // settings page only if the main one succeeded. The result is 1 even when both were created.
    CZQToolsNS mainPage;
    CZQToolsSettingsNS settingsPage;
    if (m_adapter.createZQToolsNS(mainPage) != 0)
        ORV_LOG_ERROR(QStringLiteral("Failed to initiate ZQToolsNS"));
    else if (m_adapter.createZQToolsSettingsNS(settingsPage) != 0)
        ORV_LOG_ERROR(QStringLiteral("Failed to initiate ZQToolsSettingsNS"));
    return 1;
}

// The order matters: write the self-update backup, choose a file, check that it can be read, and
// only then deregister. Each failure up to the deregistration returns before the cached pages are
// dropped and before any import. The result is that of the import once it has run.
int CZQTOOLSApplication::migrateProvider(bool serviceMode)
{
    const bool selfUpdate = m_interface.getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    ORV_LOG_INFO(QStringLiteral("Self Update flag on KOX is %1").arg(selfUpdate ? 1 : 0));
    if (selfUpdate) {
        // A backup left by an earlier self-update must not pass for this
        // one's when this one cannot be written.
        CGlobal::removeFile(selfUpdateBackup());
        // Pages of an older version may lack a member the backup reads; the
        // migration goes on without the backup all the same.
        try {
            // A failed run is noticed later by its missing file: migrationBackupFile then falls
            // back to another backup.
            CCommandExecutorFactory::backupConfiguration(serviceMode, true, kSelfUpdateBackupName, &m_interface, true)
                ->run();
        } catch (const std::runtime_error& e) {
            ORV_LOG_ERROR(QString::fromUtf8(e.what()));
        }
    }
    // Read while the old provider is still registered, since the version decides which backup fits
    // and the page goes with the registration.
    const QString serviceVersion = m_interface.getString(kNsZqOrv, ZqOrvMembers::kServiceVersion);
    const QString file = migrationBackupFile(serviceVersion, selfUpdate);
    // With the registration go the old pages: a backup that does not read
    // whole would leave nothing of the settings.
    if (!readsWhole(file)) {
        ORV_LOG_ERROR(QStringLiteral("The settings backup %1 cannot be read whole; the provider stays registered "
                                     "and the backup is kept")
                          .arg(file));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Provider Migration: Removing ORV external provider"));
    const int removed = m_adapter.deregisterProvider();
    if (removed != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to remove the ORV external Provider"));
        return removed;
    }
    ORV_LOG_INFO(QStringLiteral("Successfully removed ORV external Provider"));
    // The next read registers the provider again, with this version's schemas.
    m_interface.invalidateNamespace(kNsZqOrv);
    m_interface.invalidateNamespace(kNsSettings);
    m_interface.invalidateNamespace(kNsSystemInventory);

    ORV_LOG_INFO(QStringLiteral("Importing settings from backup"));
    const int imported = importConfigFile(serviceMode, &m_interface, &m_adapter, m_zephranMode, file, false);
    // The flag is cleared when the self-update backup was the file imported, whatever the import
    // returned; after a fallback to another backup it is left alone.
    if (file == selfUpdateBackup())
        bestEffort(m_interface.setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    return imported;
}

QString CZQTOOLSApplication::migrationBackupFile(const QString& serviceVersion, bool selfUpdate)
{
    if (selfUpdate && QFileInfo(selfUpdateBackup()).isFile())
        return selfUpdateBackup();
    // For version "2.4.0" the log directory's file is taken if it exists; for "2.5.0" it is not
    // looked for.
    if (isProviderVersionLowerThan250(serviceVersion)) {
        ORV_LOG_INFO(QStringLiteral("Provider version is lower than 250"));
        QString older = inLogDirectory(QStringLiteral("backup_cfg.dat"));
        if (QFileInfo(older).isFile())
            return older;
    }
    // Imported even when missing: the import's failure is the result.
    return kVitalBackup;
}

// Builds the same executor as the command line's deploy-finish command, with no parameters, and
// returns its result. An executor that could not be created counts as a failure with 1, which
// makes runAutoMode skip the rest of the cycle.
int CZQTOOLSApplication::recoverInitialisation()
{
    ORV_LOG_INFO(QStringLiteral("In CZQTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(&m_adapter, &m_interface, true, m_zephranMode, false, false);
    HIntentList parameters;
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(CommandIndex::kDeployFinish, parameters, executor, false) || !executor)
        return 1;
    ORV_LOG_INFO(QStringLiteral("Performing recovery of initialisation"));
    return executor->run();
}

void CZQTOOLSApplication::runAutoMode()
{
    m_adapter.resetVmoErrorMessageId();
    // The logger is built anew for each cycle, before the first step that writes to the log.
    CGlobal::destroyGlobalLogger();
    CGlobal::initGlobalLogger(QStringLiteral("orvservice"));
    m_adapter.reloadVmoCredentials();

    // Without the marker the recovery is not tried at all. With it, a failed recovery skips
    // initialisation, mode detection and deployment, leaving only the audit flush below.
    if (!QFileInfo::exists(kRecoveryMarker) || recoverInitialisation() == 0) {
        performInitialisation(true);
        // An agent in on-demand mode still copies requests and tidies the
        // reboot options; the start gate keeps it from deploying.
        const bool onDemand = sameText(m_interface.getString(kNsZqOrv, ZqOrvMembers::kMode), kModeOnDemand);
        setServiceState(onDemand ? QStringLiteral("Disabled") : QStringLiteral("Running"));
        m_interface.reloadNamespaces(true, true, true, true);
        // The reload just before makes this decision rest on the pages as they are after
        // initialisation and the state change, not on cached values.
        const int code = m_interface.determineUpdateMode();
        ORV_LOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(code));
        if (m_zephranMode)
            m_interface.syncTaskSettingsFromTR();
        dispatchUpdateMode(code);
    }
    // Outside the condition above, so that audit entries of a failed recovery are flushed too.
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
}

void CZQTOOLSApplication::dispatchUpdateMode(int code)
{
    switch (code) {
    case CUpdateModeDecision::kQueueUnreadable:
        ORV_LOG_ERROR(QStringLiteral("Not able to determine the update mode"));
        break;
    case CUpdateModeDecision::kNothingQueued:
        m_interface.syncValuesFromTR(true);
        ORV_LOG_INFO(QStringLiteral("No action needed, firmware deployment request is empty and Vmo queue is empty."));
        break;
    case CUpdateModeDecision::kLegacyRequest:
        ORV_LOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
        break;
    case CUpdateModeDecision::kQueuedUpdatePending:
    case CUpdateModeDecision::kQueuedUpdateRebootRequired:
    case CUpdateModeDecision::kQueuedUpdateInProgress:
        m_interface.syncValuesFromTR(true);
        // Only a queue that is still pending has its request reset, and only when the host's
        // administrator made it. An update in progress or waiting for a reboot keeps its request.
        if (code == CUpdateModeDecision::kQueuedUpdatePending &&
            sameText(m_interface.getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor), kRequestorOsAdministrator))
            m_interface.resetRequest();
        runVmoQueuedAutoMode();
        break;
    case CUpdateModeDecision::kQueuedUpdateCompleted:
        m_interface.syncValuesFromTR(true);
        ORV_LOG_INFO(QStringLiteral("No action needed, Vmo queued firmware/software update is completed."));
        // A completed queue leaves the reboot choice for the next one at its
        // default.
        m_interface.resetRebootOptions();
        break;
    default:
        break;
    }
}

// Deploys the controller's queue if the agent's mode and the request allow it. The 0 for the
// stage-only mode means that nothing had to be done; 1 stands for a refusal or an executor that
// could not be created, and otherwise the executor's own result is returned.
int CZQTOOLSApplication::runVmoQueuedAutoMode()
{
    const QString mode = m_interface.getString(kNsZqOrv, ZqOrvMembers::kMode);
    // A first coarse filter that looks for "auto" anywhere in the mode. An unknown name that
    // contains it passes here and is refused by the exact comparisons below.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        ORV_LOG_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    int index = 0;
    QStringList accepted{kRequestStateStaged, kRequestStateInstalling, kRequestStateScheduled};
    if (sameText(mode, kModeAutoStage)) {
        ORV_LOG_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        ORV_LOG_INFO(QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task "
                                    "queue or change the auto mode to autodeploy or autodeployreboot."));
        return 0;
    }
    if (sameText(mode, kModeAutoDeploy)) {
        index = CommandIndex::kDeploy;
    } else if (sameText(mode, kModeAutoDeployReboot)) {
        index = CommandIndex::kDeployReboot;
        // A request that waits only for its reboot is taken up again in the mode that may reboot;
        // in plain auto-deploy the same state ends with 1 below.
        accepted.append(kRequestStateInstalledPendingReboot);
    } else {
        ORV_LOG_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }
    CCommandExecutorFactory factory(&m_adapter, &m_interface, true, m_zephranMode, false, true);
    const QString status = m_interface.getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString requestor = m_interface.getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    // A request by the host's administrator is deployed whatever its state; for any other
    // requestor the state must be in the accepted list.
    if (!sameText(requestor, kRequestorOsAdministrator) && !accepted.contains(status, Qt::CaseInsensitive)) {
        ORV_LOG_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                         .arg(requestor, status));
        return 1;
    }
    HIntentList parameters;
    CCommandExecutorSharedPtr executor;
    // Both checks are needed, since the factory's success alone is not taken as proof that
    // executor was filled before it is dereferenced.
    if (!factory.createCommandExecutor(index, parameters, executor, false) || !executor)
        return 1;
    ORV_LOG_INFO(QStringLiteral("Performing deployment\n"));
    return executor->run();
}
