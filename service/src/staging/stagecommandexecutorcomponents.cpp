// The stage's last phase: the components that apply, their signatures, the
// engine's dry run within what is left of the budget, the components it
// needs, the outcome and the run's system inventory.
#include "engine/engineresultfields.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalfiles.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "staging/stagecommandexecutor.h"
#include "staging/stagecommandexecutorrun.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace Results = EngineResultFields;
namespace Inventory = SystemInventoryMembers;

namespace {

// The hours are on the 24-hour clock because the pattern has no AM/PM marker: 2:07:09 in the
// afternoon ends in 140709. Each value has fourteen digits and no separators, so two of them sort
// as text in time order.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kNotCopied =
    QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed");

// Reboot required and up to date count as completed too. The code says only that the engine got
// through. Whether the run ends "Staged" or "Activated" is decided from the component list in
// finishDryRun. Any other code, the time-out of runDryRun included, ends the stage as failed.
bool dryRunCompleted(int result)
{
    return result == CZQDQMAdapter::kRunSuccess || result == CZQDQMAdapter::kRunSuccessRebootRequired ||
           result == CZQDQMAdapter::kRunUpToDate;
}

}  // namespace

// Runs the phase in a fixed order: an optional first copy with its signature check, the bundle
// version, the dry run, the outcome, then the inventory. The steps that fail publish their own
// outcome, so their code is passed up unchanged and must not be published a second time.
int CStageCommandExecutor::stageTheComponents(Run& run)
{
    const bool directDeploy = m_koxInterface->getBool(kNsSettings, SettingsMembers::kDirectDeploy);
    HIntentList components;
    // Set before the first copy is decided on, so a run that skips that copy keeps true. Only a
    // failed first copy or a failed check of it turns it back to false.
    run.stagedScript = true;
    // A usable database that names nothing gives false without DirectDeploy: there is nothing to
    // copy, yet the engine is still asked. An unusable database gives true with an empty list,
    // which copyComponents widens to every ".rpm". The Zephran mode and the debranded engine skip
    // this copy unless DirectDeploy is on, as stageComponents copies for them after the dry run.
    const bool firstCopy = ((!m_zephranMode && !run.debranded) || directDeploy) &&
                           (!run.databaseUsable || !run.applicable.isEmpty() || directDeploy);
    if (firstCopy) {
        bool noComponents = false;
        const int copied = copyComponents(run.packageFolder, run.stagingDirectory, components, run.applicable,
                                          directDeploy, run.debranded, noComponents);
        int verified = 0;
        // Verification needs the copied files in place, so it comes before the leftovers are
        // removed. That removal in turn comes before the returns below, so it also runs when the
        // copy or the check failed.
        if (copied == MessageCode::kSuccess && !noComponents && !run.debranded && !m_zephranMode)
            verified = m_securityUtility->verifyComponents(run.stagingDirectory);
        // The install set's packages are the staged ones: they stay.
        if (!run.applicable.isEmpty() && !directDeploy)
            removeFirstCopyLeftovers(run);
        if (copied != MessageCode::kSuccess || verified != 0)
            run.stagedScript = false;
        if (copied != MessageCode::kSuccess)
            return copied;
        if (verified != 0)
            return componentSignatureFailure();
        // An image without components was published "Activated": nothing is
        // left to ask the engine.
        if (noComponents)
            return copied;
    }

    printAndLog(QStringLiteral("Analyzing applicable components..."), true, true, 0, 0);
    QString bundleVersion;
    // A failed read shows as "Unknown" on the Settings page but as an empty text in the inventory.
    // The variable is therefore cleared after the page is written, whatever the failed read left
    // in it.
    const bool haveVersion = CZQDQMAdapter::readBundleVersion(run.packageFolder, bundleVersion) == 0;
    bestEffort(m_koxInterface->setString(kNsSettings, SettingsMembers::kUriBaselineVersion,
                                         haveVersion ? bundleVersion : QStringLiteral("Unknown")));
    if (!haveVersion)
        bundleVersion.clear();
    // The journal files have to go before runDryRun starts the engine on its database. A failure
    // here is only logged, and the dry run goes ahead.
    if (QFileInfo::exists(run.stagingDirectory + QStringLiteral("/db/BaselineDB.pdb"))) {
        QString engineDatabase;
        if (!CZQDQMAdapter::getDqmDatabasePaths(engineDatabase) ||
            !CZQDQMAdapter::removeDatabaseJournalFiles(engineDatabase))
            ORV_LOG_INFO(QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
    }

    bool selfUpdate = false;
    QString ownName;
    int result = runDryRun(run, components, selfUpdate, ownName, directDeploy);
    // finishDryRun publishes the outcome first and publishInventory follows, which can still
    // replace it with a failure. The true passed for keepOwnPackage is the starting assumption
    // that the agent's package stays, until removeOlderOrvComponents says otherwise.
    if (dryRunCompleted(result)) {
        result = finishDryRun(run, components, selfUpdate, ownName, true, directDeploy);
        return publishInventory(run, result, bundleVersion);
    }
    QString state = kRequestStateStageFailed;
    const qint64 elapsed = elapsedMs();
    // Either sign of a time-out is enough. An engine error that arrives after 121 minutes
    // (7,260,000 ms) is reported as a time-out, and so is a dry run that was refused after 116
    // minutes, although the budget itself was not yet used up.
    if (elapsed <= kBudgetMs && result != MessageCode::kStagingTimeOutOccurred)
        return setStageStatus(state,
                              QStringLiteral("DQM Inventory could not be completed successfully; Staging Failed"),
                              run.debranded ? MessageCode::kDqmInventoryFailed : MessageCode::kZqDqmInventoryFailed,
                              false, MessageCode::kNoAdditionalMessage, {}, CZQDQMAdapter::readExecutionDetails());
    // The 120 in the text is kBudgetMs in minutes (7,200,000 / 60,000) written out, so the two
    // must change together. The elapsed minutes are rounded down.
    ORV_LOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                      .arg(elapsed / 60000));
    return setStageStatus(state,
                          QStringLiteral("DQM Inventory could not be completed successfully because of time out "
                                         "occured; Staging Failed"),
                          MessageCode::kStagingTimeOutOccurred, false, MessageCode::kNoAdditionalMessage, {});
}

// Fills the component list, the self-update flag and the agent package's name, and publishes no
// outcome: stageTheComponents turns the returned code into one.
int CStageCommandExecutor::runDryRun(Run& run, HIntentList& components, bool& selfUpdate, QString& ownName,
                                     bool directDeploy)
{
    // At 6,950,000 ms elapsed, 250,000 ms are left, which is below the reserve of 300,000, so the
    // engine is not started. A budget already overrun gives a negative number and is refused by
    // the same test.
    const qint64 left = kBudgetMs - elapsedMs();
    ORV_LOG_INFO(QStringLiteral("Remaining time = %1").arg(left));
    if (left <= kDryRunReserveMs)
        return MessageCode::kStagingTimeOutOccurred;
    int result = CZQDQMAdapter::kRunSuccess;
    // A direct deploy does not start the engine. The components are those readInstallSet put in
    // the list during the first copy, the self-update data comes from the page, and the result
    // stays kRunSuccess, so the caller goes on as after a completed dry run.
    if (directDeploy) {
        selfUpdate = m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
        ownName = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName);
        ORV_LOG_INFO(QStringLiteral("ISSELFUPDATE=%1 ORVCOMPNAME=%2").arg(selfUpdate ? 1 : 0).arg(ownName));
    } else {
        updateGranularStatus(MessageCode::kLaunchDqmStaging, QString(), true);
        // The engine gets only what is left of the budget, not a limit of its own. The cast loses
        // nothing, because the value cannot exceed 7,200,000.
        result = run.dqm->stage(components, selfUpdate, ownName, int(left));
        ORV_LOG_INFO(QStringLiteral("selfupdateflag=%1 orvcomponentname=%2").arg(selfUpdate ? 1 : 0).arg(ownName));
        // Kept in members because the failure is published later, by setStageStatus, which adds
        // these components to it.
        m_hasFailedDependencies = run.dqm->hasFailedDependencies();
        if (m_hasFailedDependencies)
            m_failedDependencyComponents = run.dqm->getFailedDependencyComponents();
    }
    // The name is deleted and written back to the page: only a plain one.
    if (!ownName.isEmpty() && !isAcceptedName(ownName, QStringLiteral("agent package"))) {
        // The flag falls together with the name, since stageComponents finds the agent's package
        // by that name. The result is left alone: the other components can still be staged.
        ownName.clear();
        selfUpdate = false;
    }
    ORV_LOG_INFO(QStringLiteral("stage() returned retCode=%1").arg(result));
    return result;
}

// Returns the published code, with one exception: kSuccess without any publication when the list
// is empty and a signature was refused. publishInventory must therefore follow each call, as it
// settles that case.
int CStageCommandExecutor::finishDryRun(Run& run, HIntentList& components, bool selfUpdate, const QString& ownName,
                                        bool keepOwnPackage, bool directDeploy)
{
    QString state = kRequestStateStageFailed;
    // A working copy, because stageComponents and removeOlderOrvComponents may change the name.
    // The changed value is what goes back to the page below.
    QString own = ownName;
    // A component whose signature the engine refused is no reason to call
    // the server up to date: the inventory fails the stage.
    const bool signatureRefused = !run.dqm->getSignatureFailedComponents().isEmpty();
    if (components.isEmpty())
        return signatureRefused ? MessageCode::kSuccess : publishActivated();
    // The engine needs each listed component: one that names no plain file
    // of ours cannot be staged.
    for (const HSharedPtr& component : components) {
        // The whole list is checked before a file is removed or copied, so one bad name fails the
        // stage with the staging directory as it was. A null record is tested as an empty name.
        bool ok = false;
        if (!isAcceptedName(component ? component->getStringValue(QStringLiteral("filename"), ok) : QString(),
                            QStringLiteral("component")))
            return setStageStatus(state, kNotCopied, MessageCode::kFileCopyError, false,
                                  MessageCode::kNoAdditionalMessage, {});
    }
    // Without a database the first copy brought in every package, so here the surplus is removed.
    // In the other runs without DirectDeploy the needed packages are copied now. With DirectDeploy
    // the install set is already in place, and only the agent's own package may still have to go.
    if (!directDeploy && !run.databaseUsable && !run.debranded && !m_zephranMode) {
        if (removeStagedComponents(run.stagingDirectory, components) != 0)
            ORV_LOG_INFO(QStringLiteral("Failed to delete inapplicable components"));
        // Called here explicitly because nothing is copied on this path. On the next one
        // stageComponents makes the same call itself.
        if (selfUpdate)
            removeOlderOrvComponents(selfUpdate, own, components, run.stagingDirectory, keepOwnPackage);
    } else if (!directDeploy) {
        const int staged =
            stageComponents(components, run.stagingDirectory, run.engineSource, own, selfUpdate, keepOwnPackage);
        // An emptied list is no copy failure: when the agent's package was the only component and
        // was not newer, it has been taken out, and the test below ends the run as "Activated".
        if (!components.isEmpty() && staged != 0)
            return setStageStatus(state, kNotCopied, MessageCode::kFileCopyError, false,
                                  MessageCode::kNoAdditionalMessage, {});
    } else if (selfUpdate) {
        removeOlderOrvComponents(selfUpdate, own, components, run.stagingDirectory, keepOwnPackage);
    }
    if (components.isEmpty())
        return signatureRefused ? MessageCode::kSuccess : publishActivated();
    // Without DirectDeploy, the copies verified before the dry run were deleted by
    // removeFirstCopyLeftovers. These files were copied afresh and need a check of their own.
    if (run.databaseUsable && !run.debranded && m_securityUtility->verifyComponents(run.stagingDirectory) != 0)
        return componentSignatureFailure();

    const QString message =
        QStringLiteral("Staged %1 components to [%2]").arg(components.size()).arg(run.stagingDirectory);
    ORV_LOG_INFO(message);
    // In a direct deploy the flag was read from this page, so it is not written back.
    if (!m_koxInterface->getBool(kNsSettings, SettingsMembers::kDirectDeploy))
        bestEffort(m_koxInterface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, selfUpdate));
    // Written ahead of the state, so that whoever sees "Staged" already finds the package name and
    // the pending self-update.
    if (selfUpdate && keepOwnPackage) {
        bestEffort(m_koxInterface->setString(kNsZqOrv, ZqOrvMembers::kOrvCompName, own));
        bestEffort(m_koxInterface->setString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus, kRequestStatePending));
    }
    state = kRequestStateStaged;
    return setStageStatus(state, message, MessageCode::kSuccess, false, MessageCode::kNoAdditionalMessage, {});
}

int CStageCommandExecutor::publishActivated()
{
    ORV_LOG_INFO(QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
    printAndLog(QStringLiteral("No applicable components found"), true, true, 0, 0);
    QString state = kRequestStateActivated;
    return setStageStatus(state,
                          QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
                          MessageCode::kSuccess, true, MessageCode::kNoAdditionalMessage, {});
}

// Completes the run's inventory and returns the given result, unless the engine reports a
// signature failure. Then "StageFailed" replaces the outcome that finishDryRun has already
// published.
int CStageCommandExecutor::publishInventory(Run& run, int result, const QString& bundleVersion)
{
    CZQToolsSystemInventoryNS inventory;
    const int read = run.dqm->getInventoryResults(inventory);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
    uint generation = 0;
    float firmware = 0;
    const bool haveVmo = m_adapter->getVmoFirmwareVersion(generation, firmware) == 0;
    QString osName;
    QString osVersion;
    CGlobal::getOsNameAndVersion(osName, osVersion);
    // Whole seconds, rounded down: 90,999 ms give 90. Both ends are wall-clock times, so setting
    // the clock during a run shifts this figure, and the budget does not rest on it.
    const qint64 seconds = run.startTime.msecsTo(end) / 1000;
    Results::setInteger(inventory, Inventory::kTotalStageTimeInSecs, seconds);
    Results::setText(inventory, Inventory::kStageStartTime, QLocale::c().toString(run.startTime, kTimeFormat));
    Results::setText(inventory, Inventory::kStageEndTime, QLocale::c().toString(end, kTimeFormat));
    Results::setText(inventory, Inventory::kBundleVersion, bundleVersion);
    // Generation 5 with firmware 2.1 gives "Vmo5 2.10", with two decimals in every case. When the
    // adapter cannot tell, the field is empty and does not show zeros.
    Results::setText(inventory, Inventory::kVmoVersion,
                     haveVmo ? QStringLiteral("Vmo%1 %2").arg(generation).arg(double(firmware), 0, 'f', 2) : QString());
    Results::setText(inventory, Inventory::kOsVersion, osName + QLatin1Char(' ') + osVersion);
    ORV_LOG_INFO(QStringLiteral("Total stage time - %1").arg(seconds));
    // A failed write of the inventory is logged and does not undo the stage. The same holds below
    // for a read that failed for a reason other than signatures.
    if (read == 0) {
        ORV_LOG_INFO(QStringLiteral("Updating inventory results to systeminventory"));
        if (m_koxInterface->setZQToolsSystemInventoryNS(inventory) != 0)
            ORV_LOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
        return result;
    }
    if (read != MessageCode::kComponentSecurityVerificationFailed) {
        ORV_LOG_INFO(QStringLiteral("Reading inventory results from DQM failed"));
        return result;
    }
    ORV_LOG_ERROR(QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
    // The result of this call is not looked at: even if the publication fails, the caller gets the
    // verification failure and the run does not count as staged.
    setStateAndMessage(kRequestStateStageFailed, MessageCode::kComponentSecurityVerificationFailed, {}, false, {},
                       QString());
    printAndLog(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true, 0, 0);
    return MessageCode::kComponentSecurityVerificationFailed;
}

// Unlike the signature failure in publishInventory, a publication that fails here returns its own
// code, and nothing is printed.
int CStageCommandExecutor::componentSignatureFailure()
{
    const int published = setStateAndMessage(
        kRequestStateStageFailed, MessageCode::kComponentSecurityVerificationFailed, {}, false, {}, QString());
    if (published != 0)
        return published;
    printAndLog(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true, 0, 0);
    return MessageCode::kComponentSecurityVerificationFailed;
}

// Takes back what the first copy brought in, so that after the dry run the directory holds only
// what the engine asked for. No signature files are looked for, since copyComponents copies them
// only in a direct deploy. Failures are logged and do not stop the run.
void CStageCommandExecutor::removeFirstCopyLeftovers(const Run& run)
{
    const QDir staging(run.stagingDirectory);
    const QStringList bundles =
        staging.entryList({QStringLiteral("bp*.xml")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (!bundles.isEmpty() && !CGlobal::removeFile(staging.filePath(bundles.first())))
        ORV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
    const QString database = staging.filePath(QStringLiteral("db"));
    if (QFileInfo(database).isDir() && !CGlobal::removeDirectoryRecursively(database))
        ORV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(database));
    for (const QString& name : run.applicable) {
        if (!CGlobal::removeFile(staging.filePath(name)))
            ORV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(name));
        // Two spellings of the folder are tried: for "alpha-1.2.rpm" the text before the first dot
        // gives "alpha-1_conf", and configurationFolderOf gives "alpha-1.2_conf". The one that
        // does not exist is passed over.
        for (const QString& conf :
             {name.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_conf"), configurationFolderOf(name)}) {
            const QString folder = staging.filePath(conf);
            if (QFileInfo(folder).isDir() && !CGlobal::removeDirectoryRecursively(folder))
                ORV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(folder));
        }
    }
}
