/*
 * Turns the components that the engine's combined report named into the system inventory record,
 * and checks such a record against the files on disk. The components come from adapter members
 * that readCombinedReport() fills, so a stage or verification has to come before
 * getInventoryResults(). That method has parseInventoryComponent() build the entries and counts,
 * then writes them into the record along with the failed dependencies. compareComponents() works
 * the other way: it reads the entries back from a record and looks for each file name in the
 * report folder.
 */
#include "engine/enginereportfields.h"
#include "engine/engineresultfields.h"
#include "engine/zqdqmadapter.h"

#include "orv/log.h"
#include "orv/messagecodes.h"
#include "pages/systeminventorymembers.h"

#include <QDir>

namespace Fields = EngineReportFields;
namespace Results = EngineResultFields;
namespace Inventory = SystemInventoryMembers;

namespace {

// Stands in for the installed version when the report gives none, so that field of an entry is
// never empty.
const QString kNotInstalled = QStringLiteral("NotInstalled");

// Compared without regard to case.
const QStringList kSoftwareAndDriverTypes{QStringLiteral("Software"), QStringLiteral("Driver")};
const QString kFirmwareType = QStringLiteral("Firmware");
// Either word in a component's reboot_required element asks for a reboot; any other text, an empty
// one included, does not.
const QStringList kRebootNeeded{QStringLiteral("Yes"), QStringLiteral("Required")};

// An empty name never matches. In compareComponents() an entry without a file name is therefore
// neither skipped as ignored nor taken as staged.
bool containsIgnoringCase(const QStringList& names, const QString& name)
{
    return !name.isEmpty() && names.contains(name, Qt::CaseInsensitive);
}

}  // namespace

// The result is 0, or the message code for a refused signature. That code does not mean an empty
// record: the inventory and its counts are written before it is returned.
int CZQDQMAdapter::getInventoryResults(CHIntent& systemInventory)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::getInventoryResults():%1")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    if (m_needsInstallComponents.isEmpty()) {
        Results::setInteger(systemInventory, Inventory::kComponentCount, 0);
        // Nothing to install, and still a signature the engine refused.
        if (m_signatureFailedComponents.isEmpty())
            return 0;
        // These fields are written here as well because this branch returns before the general
        // part below, and the message code needs the refused components beside it.
        Results::setFlag(systemInventory, Inventory::kHasFailedDependencies, m_hasFailedDependencies);
        Results::setRecords(systemInventory, Inventory::kFailedDependencyComponents, m_failedDependencyComponents);
        Results::setRecords(systemInventory, Inventory::kFailedDependencyVerificationFailedComponents,
                            m_signatureFailedComponents);
        return MessageCode::kComponentSecurityVerificationFailed;
    }
    HIntentList entries;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    // Entries, counts and the reboot flag are gathered in locals first, so the fields below are
    // written from one complete parse.
    if (!parseInventoryComponent(m_needsInstallComponents, entries, softwareAndDriverCount, firmwareCount,
                                 rebootRequired))
        return 0;

    Results::setFlag(systemInventory, Inventory::kHasFailedDependencies, m_hasFailedDependencies);
    Results::setFlag(systemInventory, Inventory::kHasOmittedComponents, m_hasOmittedComponents);
    Results::setText(systemInventory, Inventory::kNodeStatus, QStringLiteral("ReadyToDeploy"));
    Results::setFlag(systemInventory, Inventory::kRebootRequiredAfterDeploy, rebootRequired);
    // The total can exceed the two counts after it, since a type that is neither software, driver
    // nor firmware counts only here: one Driver, one Firmware and one component without a type
    // give 3, 1 and 1.
    Results::setInteger(systemInventory, Inventory::kComponentCount, entries.size());
    Results::setInteger(systemInventory, Inventory::kSoftwareAndDriverComponentCount, softwareAndDriverCount);
    Results::setInteger(systemInventory, Inventory::kFirmwareComponentCount, firmwareCount);
    Results::adoptRecords(systemInventory, Inventory::kComponentInventory, entries);
    if (m_hasFailedDependencies)
        Results::setRecords(systemInventory, Inventory::kFailedDependencyComponents, m_failedDependencyComponents);
    if (m_signatureFailedComponents.isEmpty())
        return 0;
    Results::setRecords(systemInventory, Inventory::kFailedDependencyVerificationFailedComponents,
                        m_signatureFailedComponents);
    return MessageCode::kComponentSecurityVerificationFailed;
}

// A missing element of a component gives an empty text and blocks nothing:
// a failed parse would leave an earlier run's inventory on the page.
bool CZQDQMAdapter::parseInventoryComponent(const HIntentList& components, HIntentList& entries,
                                            int& softwareAndDriverCount, int& firmwareCount, bool& rebootRequired)
{
    // Only the two counts start anew here. Entries are appended and rebootRequired is only ever
    // raised, so the caller passes an empty list and false.
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    bool complete = true;
    for (const HSharedPtr& component : components) {
        // A null component makes the result false, yet the loop goes on and the others still get
        // their entries.
        if (!component) {
            complete = false;
            continue;
        }
        const QString type = Fields::text(*component, QStringLiteral("typeofcomponent"));
        const QString installed = Fields::text(*component, QStringLiteral("installedversion"));
        const QString reboot = Fields::text(*component, QStringLiteral("reboot_required"));
        HSharedPtr entry(new CHIntent());
        entry->setStringValue(Inventory::kComponentFileName, Fields::text(*component, QStringLiteral("filename")));
        entry->setStringValue(Inventory::kComponentName, Fields::text(*component, QStringLiteral("name")));
        entry->setStringValue(Inventory::kComponentType, type);
        entry->setStringValue(Inventory::kVersionInBaseline, Fields::text(*component, QStringLiteral("version")));
        entry->setStringValue(Inventory::kInstalledVersion, installed.isEmpty() ? kNotInstalled : installed);
        entry->setStringValue(Inventory::kRebootRequired, reboot);
        entries.append(entry);

        if (kSoftwareAndDriverTypes.contains(type, Qt::CaseInsensitive))
            ++softwareAndDriverCount;
        else if (type.compare(kFirmwareType, Qt::CaseInsensitive) == 0)
            ++firmwareCount;
        // One component that needs a reboot is enough for the whole inventory; later ones cannot
        // take it back.
        if (!rebootRequired && kRebootNeeded.contains(reboot, Qt::CaseInsensitive))
            rebootRequired = true;
    }
    return complete;
}

// Returns 0 when each entry that is not ignored has its file in the report folder, and 1 at the
// first one missing. An empty inventory is also 1, because there is nothing to confirm.
int CZQDQMAdapter::compareComponents(const CHIntent& systemInventory, const QStringList& ignoredFiles)
{
    ORV_LOG_INFO(
        QStringLiteral("In CZQDQMAdapter::compareComponents():%1").arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    bool ok = false;
    // The ok flag is not consulted: a list that cannot be read and one without entries both end in
    // the empty check below.
    const HIntentList inventory = systemInventory.getHIntentListValue(Inventory::kComponentInventory, ok);
    if (inventory.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Getting component names from the system inventory"));
    // A missing or unreadable folder lists nothing.
    const QStringList staged =
        QDir(m_reportDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const HSharedPtr& entry : inventory) {
        const QString name = entry ? Fields::text(*entry, Inventory::kComponentFileName) : QString();
        ORV_LOG_INFO(QStringLiteral("component names :%1").arg(name));
        // The exclusion list is asked first, so an ignored file may be absent without failing the
        // comparison.
        if (containsIgnoringCase(ignoredFiles, name)) {
            ORV_LOG_INFO(QStringLiteral("Skipping component since it is present in exclusion list"));
            continue;
        }
        // Names match without regard to case, so an entry "CP01.rpm" is satisfied by a staged
        // "cp01.rpm". The folder was listed once before the loop, and files that arrive later are
        // not seen.
        if (!containsIgnoringCase(staged, name)) {
            ORV_LOG_INFO(QStringLiteral("one or more components are missing in staging directory"));
            return 1;
        }
    }
    ORV_LOG_INFO(QStringLiteral("all the components are present in staging directory"));
    return 0;
}
