/*
 * Carries the outcome of an engine run over to the system inventory page. After a deployment the
 * XML report is loaded, its return code is turned into a node status and a run class, and its
 * component results are merged into the page's inventory or, in a direct deployment, replace it.
 * After an activation no report is read: entries that were waiting for a reboot are turned into
 * successes on the page itself. Both paths change a list of entries first and hand it back to the
 * page in one step at the end.
 */
#include "engine/engineexitcodes.h"
#include "engine/enginereportfields.h"
#include "engine/engineresultfields.h"
#include "engine/zqdqmadapter.h"

#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QFileInfo>
#include <QHash>

#include <limits>

namespace Fields = EngineReportFields;
namespace Results = EngineResultFields;
namespace Inventory = SystemInventoryMembers;

namespace {

const QString kNotInstalled = QStringLiteral("NotInstalled");

// The published text of the engine's return code for the node and the run's
// result class. A code that is missing or no number at all is unknown: read
// as 0 it would publish a failed deployment as "Success".
EngineExitCodes::Meaning convertToKOXNodeStatus(const CHIntent& report)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::convertToKOXNodeStatus():%1\n").arg(QString()));
    bool isNumber = false;
    const qlonglong code = Fields::integer(report, QStringLiteral("NodeReturnCode"), &isNumber);
    if (!isNumber)
        return {QStringLiteral("Unknown"), CZQDQMAdapter::kRunNotRecognised};
    return EngineExitCodes::meaning(code);
}

// A count of the report or the page that is missing, negative or no number
// counts as 0: the page takes no other.
qlonglong count(qlonglong value)
{
    return value == CHIntent::kMissingLongLong || value < 0 ? 0 : value;
}

qlonglong pageCount(const CHIntent& page, const QString& name)
{
    // A member that can't be read as a number gives 0, so the sum in applyInstallDetails has two
    // operands that are never negative.
    bool ok = false;
    const qlonglong value = page.getLongLongValue(name, ok);
    return ok ? count(value) : 0;
}

QString versionOrNotInstalled(const CHIntent& result, const QString& name)
{
    // An empty version is published as the word NotInstalled, for the previous and the installed
    // version alike.
    const QString version = Fields::text(result, name);
    return version.isEmpty() ? kNotInstalled : version;
}

// The members that every deployed entry takes from its result.
void applyResult(CHIntent& entry, const CHIntent& result)
{
    Results::setText(entry, Inventory::kPreviousInstalledVersion,
                     versionOrNotInstalled(result, QStringLiteral("PreviousVersion")));
    Results::setText(entry, Inventory::kInstalledVersion,
                     versionOrNotInstalled(result, QStringLiteral("InstalledVersion")));
    Results::setText(entry, Inventory::kDeploymentResult, Fields::text(result, QStringLiteral("ComponentReturnCode")));
    // The report's elements of these are named as the members.
    for (const QString& member : {Inventory::kComponentSize, Inventory::kComponentInstallTimeInSecs,
                                  Inventory::kComponentStartTime, Inventory::kComponentEndTime})
        Results::setText(entry, member, Fields::text(result, member));
}

// Whether the result succeeded; a failed one's name goes to the failed list.
void noteSuccess(const CHIntent& result, const QString& name, QStringList& failed)
{
    // Both callers pass the component's file name, so the failed list holds file names and not
    // descriptions.
    const bool success = Fields::flag(result, QStringLiteral("IsComponentSuccess"));
    if (!success)
        failed.append(name);
    ORV_LOG_INFO(QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(name).arg(success ? 1 : 0));
}

// The results that wait for the reboot that activates them (any case).
const QStringList kRebootPendingResults{QStringLiteral("SuccessRebootRequired"),
                                        QStringLiteral("Success, reboot required to activate new version")};

}  // namespace

// Returns 1 with the page untouched when the report doesn't exist or can't be loaded; otherwise
// the run class that applyInstallDetails derives from the node's return code.
int CZQDQMAdapter::updateDeployResults(CHIntent& systemInventory)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::updateDeployResults():%1")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    // The path depends on the branding flag; removeInstallDetailsFile deletes the file at the same
    // path when given the same flag.
    const QString path = getInstallDetailsFilePath(m_isDebranded);
    if (!QFileInfo::exists(path)) {
        ORV_LOG_INFO(QStringLiteral("The %1 file does not exists.").arg(path));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Reading the report xml file %1").arg(path));
    const HSharedPtr report = Fields::load(path);
    if (!report) {
        ORV_LOG_INFO(QStringLiteral("Error in reading the file %1").arg(path));
        return 1;
    }
    // The lambdas capture this pointer and test it when called: without an interface the
    // deployment counts as not direct and the agent's package name is empty.
    CKOXInterface* kox = m_koxInterface;
    return applyInstallDetails(
        *report, path, systemInventory,
        [kox] { return kox && kox->getBool(kNsSettings, SettingsMembers::kDirectDeploy); },
        [kox] { return kox ? kox->getString(kNsZqOrv, ZqOrvMembers::kOrvCompName) : QString(); });
}

int CZQDQMAdapter::applyInstallDetails(const CHIntent& report, const QString& reportPath, CHIntent& systemInventory,
                                       const std::function<bool()>& isDirectDeploy,
                                       const std::function<QString()>& agentPackageName)
{
    // The node's members are written before any component is looked at, so they reach the page
    // even when the report has no component results.
    Results::setFlag(systemInventory, Inventory::kIsInstallerSuccess,
                     Fields::flag(report, QStringLiteral("IsInstallerSuccess")));
    Results::setFlag(systemInventory, Inventory::kHasOmittedComponents,
                     Fields::flag(report, QStringLiteral("HasOmittedComponents")));
    const EngineExitCodes::Meaning status = convertToKOXNodeStatus(report);
    // The flag follows from the run class alone; the results of single components don't influence
    // it.
    Results::setFlag(systemInventory, Inventory::kRebootRequiredAfterDeploy,
                     status.runResult == CZQDQMAdapter::kRunSuccessRebootRequired);
    Results::setText(systemInventory, Inventory::kNodeStatus, status.nodeStatus);
    // This count stands only if the report has no ComponentResults section. Otherwise the sum at
    // the end replaces it: with 5 in the report, but 2 firmware and 1 software components on the
    // page, the page ends up with 3.
    Results::setInteger(systemInventory, Inventory::kComponentCount,
                        count(Fields::integer(report, QStringLiteral("ComponentCount"))));

    const HSharedPtr componentResults = report.getHIntentByPath({QStringLiteral("ComponentResults")});
    if (!componentResults) {
        ORV_LOG_INFO(QStringLiteral("ComponentResults section is empty in file %1").arg(reportPath));
        return status.runResult;
    }
    const HIntentList results = Fields::recordsAt(*componentResults, QStringLiteral("Component"));
    if (results.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No components found in %1").arg(reportPath));
    } else {
        // Asked once and kept, so that building the entries and resetting the counts below follow
        // the same mode.
        const bool direct = isDirectDeploy();
        makeComponentDeployResult(results, systemInventory, direct, agentPackageName);
        if (direct) {
            Results::setFlag(systemInventory, Inventory::kHasFailedDependencies,
                             Fields::flag(report, QStringLiteral("HasFailedDependencies")));
            // Both counts are zeroed before they are read back below, so the total of a direct
            // deployment with results is 0 too.
            Results::setInteger(systemInventory, Inventory::kFirmwareComponentCount, 0);
            Results::setInteger(systemInventory, Inventory::kSoftwareAndDriverComponentCount, 0);
        }
    }
    const qlonglong firmware = pageCount(systemInventory, Inventory::kFirmwareComponentCount);
    // The check below subtracts instead of adding, which can't overflow as neither count is
    // negative. With firmware at the maximum and 1 driver, the maximum is greater than the maximum
    // less 1, so the total stays at the maximum instead of wrapping.
    const qlonglong softwareAndDriver = pageCount(systemInventory, Inventory::kSoftwareAndDriverComponentCount);
    // Counts of a page read from the controller may be anything.
    const qlonglong total = firmware > std::numeric_limits<qlonglong>::max() - softwareAndDriver
                                ? std::numeric_limits<qlonglong>::max()
                                : firmware + softwareAndDriver;
    Results::setInteger(systemInventory, Inventory::kComponentCount, total);
    return status.runResult;
}

// A direct deployment builds its entries from the results alone; any other one updates the entries
// already on the page, matched by file name. It returns 1 only when the page has no entries to
// update, and then neither the inventory nor the failed list is written.
int CZQDQMAdapter::makeComponentDeployResult(const HIntentList& results, CHIntent& systemInventory, bool directDeploy,
                                             const std::function<QString()>& agentPackageName)
{
    QStringList failed;
    HIntentList entries;
    if (directDeploy) {
        for (const HSharedPtr& result : results) {
            if (!result)
                continue;
            // The report's ComponentName is the file name on the page, while the page's component
            // name comes from the report's ComponentDescription.
            const QString fileName = Fields::text(*result, QStringLiteral("ComponentName"));
            HSharedPtr entry(new CHIntent());
            entry->setStringValue(Inventory::kComponentFileName, fileName);
            entry->setStringValue(Inventory::kComponentName,
                                  Fields::text(*result, QStringLiteral("ComponentDescription")));
            entry->setStringValue(Inventory::kComponentType, QString());
            entry->setStringValue(Inventory::kVersionInBaseline, QString());
            // Exactly 1 means a reboot is required; every other code gives "No".
            const bool reboot = Fields::integer(*result, QStringLiteral("ResultCode")) == 1;
            entry->setStringValue(Inventory::kRebootRequired, reboot ? QStringLiteral("Yes") : QStringLiteral("No"));
            applyResult(*entry, *result);
            noteSuccess(*result, fileName, failed);
            entries.append(entry);
        }
    } else {
        // If two results share a name, the later one replaces the earlier. The lookup is
        // case-sensitive, unlike the comparison with the agent's package below.
        QHash<QString, HSharedPtr> byName;
        for (const HSharedPtr& result : results)
            if (result)
                byName.insert(Fields::text(*result, QStringLiteral("ComponentName")), result);
        entries = Results::copiedRecords(systemInventory, Inventory::kComponentInventory);
        if (entries.isEmpty()) {
            ORV_LOG_ERROR(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
            return 1;
        }
        // Fetched once before the loop, and only in this branch, as a direct deployment has no
        // entries without a result.
        const QString agentPackage = agentPackageName();
        for (const HSharedPtr& entry : entries) {
            const QString fileName = Fields::text(*entry, Inventory::kComponentFileName);
            const HSharedPtr result = byName.value(fileName);
            if (!result) {
                // An empty name is no package of the agent's.
                const bool isAgentPackage =
                    !agentPackage.isEmpty() && fileName.compare(agentPackage, Qt::CaseInsensitive) == 0;
                // The agent's own package keeps the deployment result it already had; any other
                // entry without a result is marked as not selected.
                if (!isAgentPackage)
                    Results::setText(*entry, Inventory::kDeploymentResult,
                                     QStringLiteral("ComponentNotSelectedForDeploy"));
                continue;
            }
            // Only these members are the deployment's: the rest stay as the
            // staging wrote them.
            applyResult(*entry, *result);
            noteSuccess(*result, fileName, failed);
        }
    }
    // Until this call the changes exist only in the list of entries, so it must come after the
    // loops.
    Results::adoptRecords(systemInventory, Inventory::kComponentInventory, entries);
    // The member is written only when something failed; a run without failures leaves it as it
    // was.
    if (!failed.isEmpty())
        Results::setTexts(systemInventory, Inventory::kFailedComponents, failed);
    return 0;
}

// What 0 means depends on the mode. While pending files count, it says that the inventory was
// written back, even if no entry changed; with activateAll or in offline mode it says that at
// least one entry became a success.
int CZQDQMAdapter::updateActivationResults(CHIntent& systemInventory, bool activateAll)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::updateActivationResults():%1")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    // Set before the inventory is read, so the node status is "Success" even when there are no
    // entries and 1 is returned.
    Results::setText(systemInventory, Inventory::kNodeStatus, QStringLiteral("Success"));
    const HIntentList entries = Results::copiedRecords(systemInventory, Inventory::kComponentInventory);
    if (entries.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Component Inventory is getting updated after activation"));
    // Without either, the verification's pending files are still to come.
    const bool usePending = !activateAll && !m_offlineMode;
    bool changed = false;
    for (const HSharedPtr& entry : entries) {
        // The whole text must match one of the two waiting results, so failed, unselected and
        // already successful entries keep theirs.
        if (!kRebootPendingResults.contains(Fields::text(*entry, Inventory::kDeploymentResult), Qt::CaseInsensitive))
            continue;
        // A file still listed as pending keeps its waiting result, so a later call can turn it
        // into a success once the list no longer names it.
        if (usePending && m_pendingComponentFiles.contains(Fields::text(*entry, Inventory::kComponentFileName)))
            continue;
        Results::setText(*entry, Inventory::kDeploymentResult, QStringLiteral("Success"));
        changed = true;
    }
    const bool written = Results::adoptRecords(systemInventory, Inventory::kComponentInventory, entries);
    if (usePending)
        return written ? 0 : 1;
    return changed ? 0 : 1;
}
