// The inventory of the status report: the result lines and the
// components of the last staging or deployment, from the agent's
// SystemInventory page as one copy read once.
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/recordtext.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "report/report.h"
#include "resources/koxinterface.h"

#include <stdexcept>

namespace Inventory = SystemInventoryMembers;

namespace {

// Each rule is as long as the title it frames: "[ INVENTORY REPORT ]" has 20 characters, and the
// staging title with its note has 71. Change a title and its rule together.
const QString kShortRule(20, QLatin1Char('-'));
const QString kLongRule(71, QLatin1Char('-'));
const QString kReason = QStringLiteral("Following components or libraries are not installed on the system");

}  // namespace

// Copies the results worth printing from the inventory page into m_counts and tells whether there
// is enough for a report. A missing member is only logged; a page that cannot be read throws.
bool CReport::readResultCounts(bool afterDeploy)
{
    // A new record for each call, so no value of an earlier read can show up in this report.
    m_counts.reset(new CHIntent);
    CZQToolsSystemInventoryNS page;
    if (m_interface->getZQToolsSystemInventoryNS(page) != 0)
        throw std::runtime_error(
            QStringLiteral("Unable to read %1 name space").arg(kNsSystemInventory).toUtf8().toStdString());
    // The page is kept as a member because printInventoryReport looks at it again to choose its
    // title.
    m_inventory.assign(page);

    const auto present = [this](const QString& member) {
        if (m_inventory.hasMember(member))
            return true;
        ORV_LOG_INFO(QStringLiteral("Field %1 does not exist in %2 namespace").arg(member, kNsSystemInventory));
        return false;
    };
    const auto readYesNo = [&](const QString& member) {
        if (!present(member))
            return false;
        // The type is checked before the read, and the ok of the read itself is not looked at
        // afterwards.
        CKOXInterface::checkFieldType(m_inventory, member, QMetaType::Bool);
        bool ok = false;
        m_counts->setString(member,
                            m_inventory.getBoolValue(member, ok) ? QStringLiteral("Yes") : QStringLiteral("No"));
        return true;
    };
    const auto readCount = [&](const QString& member) {
        if (!present(member))
            return false;
        CKOXInterface::checkFieldType(m_inventory, member, QMetaType::LongLong);
        bool ok = false;
        m_counts->setLongLong(member, m_inventory.getLongLongValue(member, ok));
        return true;
    };
    const auto readList = [&](const QString& member) {
        if (!present(member))
            return false;
        bool ok = false;
        const HIntentList list = m_inventory.getHIntentListValue(member, ok);
        // An empty JSON array fails the record read but succeeds as an empty text list, so it
        // counts as an empty list. The text read must stand left of the &&, because it sets the ok
        // tested on the right. Other values go to the type check.
        if (!ok && !(m_inventory.getStringListValue(member, ok).isEmpty() && ok))
            CKOXInterface::checkFieldType(m_inventory, member, qMetaTypeId<HIntentList>());
        m_counts->setHIntentList(member, list, false);
        return true;
    };

    bool any = false;
    if (afterDeploy) {
        any = readYesNo(Inventory::kIsInstallerSuccess);
        if (present(Inventory::kNodeStatus)) {
            CKOXInterface::checkFieldType(m_inventory, Inventory::kNodeStatus, QMetaType::QString);
            bool ok = false;
            m_counts->setString(Inventory::kNodeStatus, m_inventory.getStringValue(Inventory::kNodeStatus, ok));
            any = true;
        }
    }
    // The read stands left of the || so that it runs for each member. With the operands swapped,
    // the first hit would keep the remaining flags from being read.
    for (const QString& member :
         {Inventory::kHasFailedDependencies, Inventory::kHasOmittedComponents, Inventory::kRebootRequiredAfterDeploy})
        any = readYesNo(member) || any;

    // Without a component count the report is still worth printing if a flag or the node status
    // was found.
    if (!readCount(Inventory::kComponentCount))
        return any;
    bool ok = false;
    const qlonglong n = m_counts->getLongLongValue(Inventory::kComponentCount, ok);
    bool listed = false;
    if (n > 0) {
        readCount(Inventory::kSoftwareAndDriverComponentCount);
        readCount(Inventory::kFirmwareComponentCount);
        listed = readList(Inventory::kComponentInventory);
    }
    // Compares with the text that readYesNo stored, not with a Bool. The result of the list read
    // is ignored, so a missing list does not hold back the report.
    if (m_counts->getStringValue(Inventory::kHasFailedDependencies, ok) == QLatin1String("Yes"))
        readList(Inventory::kFailedDependencyComponents);
    // A count of 0 is enough for a report. A count of 5 needs the component list as well: without
    // it the result is false, even if flags were read.
    return n <= 0 || listed;
}

// Prints what readResultCounts left in m_counts and m_inventory, so that call must come first. The
// result lines come before the component sections, which need a positive component count.
void CReport::printInventoryReport(bool afterDeploy)
{
    // The title follows the page: a deployment wrote IsInstallerSuccess.
    if (m_inventory.hasMember(Inventory::kIsInstallerSuccess)) {
        writeLine(QLatin1Char('\n') + kShortRule);
        writeLine(QStringLiteral("[ INVENTORY REPORT ]"));
        writeLine(kShortRule + QLatin1Char('\n'));
    } else {
        writeLine(QLatin1Char('\n') + kLongRule);
        writeLine(QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
        writeLine(kLongRule + QLatin1Char('\n'));
    }
    // The order of this list is the order of the printed lines. Members that were not read are
    // skipped, so no empty lines appear for them.
    QStringList results{Inventory::kComponentCount, Inventory::kHasFailedDependencies,
                        Inventory::kHasOmittedComponents};
    if (afterDeploy)
        results << Inventory::kIsInstallerSuccess << Inventory::kNodeStatus;
    results << Inventory::kRebootRequiredAfterDeploy;
    bool ok = false;
    for (const QString& member : results)
        if (m_counts->hasMember(member))
            printValue(member, m_counts->getStringValue(member, ok));
    const qlonglong n = m_counts->hasMember(Inventory::kComponentCount)
                            ? m_counts->getLongLongValue(Inventory::kComponentCount, ok)
                            : 0;
    if (n <= 0)
        return;

    // Both stay 0 under direct deploy or when the page lacks the counts, and a section whose count
    // is 0 is not printed.
    qlonglong softwareAndDrivers = 0;
    qlonglong firmware = 0;
    if (!m_interface->getBool(kNsSettings, SettingsMembers::kDirectDeploy)) {
        for (const QString& member : {Inventory::kSoftwareAndDriverComponentCount, Inventory::kFirmwareComponentCount})
            if (m_counts->hasMember(member))
                printValue(member, m_counts->getStringValue(member, ok));
        if (m_counts->hasMember(Inventory::kSoftwareAndDriverComponentCount))
            softwareAndDrivers = m_counts->getLongLongValue(Inventory::kSoftwareAndDriverComponentCount, ok);
        if (m_counts->hasMember(Inventory::kFirmwareComponentCount))
            firmware = m_counts->getLongLongValue(Inventory::kFirmwareComponentCount, ok);
    }
    if (m_counts->hasMember(Inventory::kComponentInventory)) {
        const HIntentList components = m_counts->getHIntentListValue(Inventory::kComponentInventory, ok);
        // Direct deploy prints one undivided section in page order; otherwise the components are
        // split by type first.
        if (!m_interface->getBool(kNsSettings, SettingsMembers::kDirectDeploy)) {
            HIntentList softwareList;
            HIntentList firmwareList;
            splitComponentsByType(components, softwareList, firmwareList);
            // The sections follow the counts, not the lists.
            if (softwareAndDrivers > 0)
                printComponentSection(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareList, afterDeploy);
            if (firmware > 0)
                printComponentSection(QStringLiteral("FIRMWARE COMPONENTS"), firmwareList, afterDeploy);
        } else {
            printComponentSection(QStringLiteral("Components"), components, afterDeploy);
        }
    }
    printFailedDependencies(m_counts->getHIntentListValue(Inventory::kFailedDependencyComponents, ok));
}

void CReport::splitComponentsByType(const HIntentList& components, HIntentList& softwareAndDrivers,
                                    HIntentList& firmware)
{
    for (const HSharedPtr& component : components) {
        const QString type = recordText(component, Inventory::kComponentType);
        HIntentList* list = nullptr;
        if (type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0)
            list = &softwareAndDrivers;
        else if (type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0)
            list = &firmware;
        // A component of another type lands in neither list: it is logged by file name and missing
        // from the printed sections.
        if (!list) {
            ORV_LOG_INFO(QStringLiteral("Component %1 is not Software or Driver or Firmware")
                             .arg(recordText(component, Inventory::kComponentFileName)));
            continue;
        }
        // The lists get reduced copies, so the page's own records stay unchanged. All seven
        // members are set on the copy even where the component lacks one, so hasMember alone
        // cannot tell a missing value there. A member needed by printComponentSection must be
        // added here too.
        HSharedPtr copy(new CHIntent);
        for (const QString& member :
             {Inventory::kComponentFileName, Inventory::kComponentName, Inventory::kDeploymentResult,
              Inventory::kInstalledVersion, Inventory::kPreviousInstalledVersion, Inventory::kRebootRequired,
              Inventory::kVersionInBaseline})
            copy->setString(member, recordText(component, member));
        list->append(copy);
    }
}

void CReport::printComponentSection(const QString& title, const HIntentList& components, bool afterDeploy)
{
    writeLine(QLatin1Char('\n') + title);
    int number = 0;
    for (const HSharedPtr& component : components) {
        // The number is raised before the null test, so an empty entry still uses up a number and
        // the others keep their position in the list.
        writeLine(QStringLiteral("\nComponent %1)\n").arg(++number));
        if (!component)
            continue;
        const auto line = [&](const QString& member) {
            if (component->hasMember(member))
                printValue(member, recordText(component, member));
        };
        line(Inventory::kComponentFileName);
        line(Inventory::kComponentName);
        if (afterDeploy)
            line(Inventory::kDeploymentResult);
        line(Inventory::kInstalledVersion);
        if (afterDeploy)
            line(Inventory::kPreviousInstalledVersion);
        // Tests the text, not just the member, because a split copy carries this member even when
        // it is empty.
        if (!recordText(component, Inventory::kVersionInBaseline).isEmpty())
            line(Inventory::kVersionInBaseline);
        line(Inventory::kRebootRequired);
    }
}

// Prints the heading only when there is at least one component, so an ordinary run shows no empty
// section.
void CReport::printFailedDependencies(const HIntentList& components)
{
    if (components.isEmpty())
        return;
    writeLine(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int number = 0;
    for (const HSharedPtr& component : components) {
        writeLine(QStringLiteral("Component %1)\n").arg(++number));
        if (!component)
            continue;
        for (const QString& member :
             {Inventory::kComponentFileName, Inventory::kComponentName, Inventory::kVersionInBaseline})
            if (component->hasMember(member))
                printValue(member, recordText(component, member));
        if (!component->hasMember(Inventory::kReasonForFailedDependency))
            continue;
        // The labelled line carries a fixed sentence; the page's own text follows below it, split
        // into its parts.
        printValue(Inventory::kReasonForFailedDependency, kReason);
        const QString reasons = recordText(component, Inventory::kReasonForFailedDependency);
        // Each comma-separated part gets its own line, so "a,b" gives two lines and "a,,b" three,
        // the middle one empty. The label is 30 blanks, which fieldLine fills up with ten dots to
        // reach its width of 40.
        for (const QString& part : reasons.split(QLatin1Char(','), Qt::KeepEmptyParts))
            printValue(QString(30, QLatin1Char(' ')), part);
    }
}
