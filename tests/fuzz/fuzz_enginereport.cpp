// The update engine's three report layouts read as the program reads them:
// the combined report of a dry run with the inventory made from it, the
// execution details of a failed run, and the install details of a
// deployment with the activation after it. No crash, no leak, no hang, and
// what the results promise: counts that match the entries, 79 only with a
// signature failure, a result class of the node table, and no entry left
// waiting for its reboot once an activation has gone through.
//
// The first byte picks the layout (bits 0-1) and the adapter's modes:
// verification (2), offline (3), debranded names (4), a direct deployment
// (5), activation of everything (6). Runs in the sandbox, where the
// engine's fixed folders are private.
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "fuzzinput.h"
#include "orv/processstate.h"
#include "pages/zqtoolssysteminventoryns.h"

#include <QDir>
#include <QStringList>

namespace {

const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kExecutionDetailsFolder = QStringLiteral("/var/log/dqm");
const QString kAgentPackage = QStringLiteral("orv-2.5.5-100.zip");

void removeReports(const QString& folder, const QString& pattern)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList({pattern}, QDir::Files))
        dir.remove(name);
}

// Counts that match the entries they count; a page that reads back.
void checkInventory(const CHIntent& inventory)
{
    bool ok = false;
    const HIntentList entries = inventory.getHIntentListValue(QStringLiteral("ComponentInventory"), ok);
    if (ok) {
        const qlonglong count = inventory.getLongLongValue(QStringLiteral("ComponentCount"), ok);
        if (!ok || count != entries.size())
            orvfuzz::fail("ComponentCount differs from the entries", inventory.toJson());
        const qlonglong firmware = inventory.getLongLongValue(QStringLiteral("FirmwareComponentCount"), ok);
        const qlonglong software = inventory.getLongLongValue(QStringLiteral("SoftwareAndDriverComponentCount"), ok);
        if (firmware < 0 || software < 0 || firmware + software > count)
            orvfuzz::fail("kind counts beyond the entries", inventory.toJson());
    }
    const QString json = inventory.toJson();
    if (!CHIntent::fromJson(json))
        orvfuzz::fail("the inventory page does not read back", json);
}

void combinedReport(uint8_t modes, const uint8_t* data, size_t size)
{
    const bool verifyMode = modes & 0x04, offline = modes & 0x08, debranded = modes & 0x10;
    removeReports(kStaging, QStringLiteral("*Combined_Report*.xml"));
    const QString name =
        debranded ? QStringLiteral("DQM_Combined_Report_1.xml") : QStringLiteral("ZQDQM_Combined_Report_1.xml");
    orvfuzz::writeFile(kStaging + QLatin1Char('/') + name, data, size);

    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, offline, debranded);
    HIntentList needsInstall;
    bool agentPackageFound = false, needsInstallEmpty = false;
    QString agentPackageFile;
    const int result =
        adapter.readCombinedReport(needsInstall, agentPackageFound, agentPackageFile, needsInstallEmpty, verifyMode);
    if (result != 0 && result != 1)
        orvfuzz::fail("combined report: a result outside 0 and 1");
    if (result != 0) {
        if (!needsInstall.isEmpty())
            orvfuzz::fail("combined report: components out of a refused report");
        return;
    }
    for (const HSharedPtr& component : needsInstall)
        if (!component)
            orvfuzz::fail("combined report: a null component");
    if (agentPackageFound && verifyMode)
        orvfuzz::fail("combined report: the agent's package looked for in a verification");
    if (adapter.getSignatureFailedComponents().size() > adapter.getFailedDependencyComponents().size())
        orvfuzz::fail("combined report: more signature failures than failed dependencies");

    CZQToolsSystemInventoryNS inventory;
    const int inventoryResult = adapter.getInventoryResults(inventory);
    if (inventoryResult == 79 ? adapter.getSignatureFailedComponents().isEmpty() : inventoryResult != 0)
        orvfuzz::fail("inventory: a result that does not match the findings", inventory.toJson());
    checkInventory(inventory);
    const int compared = adapter.compareComponents(inventory, {kAgentPackage});
    if (compared != 0 && compared != 1)
        orvfuzz::fail("inventory: a comparison outside 0 and 1");
}

void executionDetails(const uint8_t* data, size_t size)
{
    removeReports(kExecutionDetailsFolder, QStringLiteral("DQM_Execution_Details*.xml"));
    orvfuzz::writeFile(kExecutionDetailsFolder + QStringLiteral("/DQM_Execution_Details_1.xml"), data, size);
    CZQDQMAdapter::readExecutionDetails();
}

// What a staging dry run leaves on the page before a deployment.
void addStagedEntries(CHIntent& inventory)
{
    HIntentList entries;
    const QStringList names{QStringLiteral("fw-bios-1.2.zip"), kAgentPackage, QStringLiteral("drv-nic-4.1.zip")};
    for (const QString& name : names) {
        HSharedPtr entry(new CHIntent);
        entry->setStringValue(QStringLiteral("ComponentFileName"), name);
        entry->setStringValue(QStringLiteral("DeploymentResult"), QStringLiteral("SuccessRebootRequired"));
        entries.append(entry);
    }
    inventory.setHIntentListValue(QStringLiteral("ComponentInventory"), entries, false);
    inventory.setLongLongValue(QStringLiteral("FirmwareComponentCount"), 1);
    inventory.setLongLongValue(QStringLiteral("SoftwareAndDriverComponentCount"), 2);
}

bool waitsForReboot(const QString& result)
{
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0 ||
           result.compare(QLatin1String("Success, reboot required to activate new version"), Qt::CaseInsensitive) == 0;
}

void installDetails(uint8_t modes, const uint8_t* data, size_t size)
{
    const bool offline = modes & 0x08, debranded = modes & 0x10, direct = modes & 0x20, activateAll = modes & 0x40;
    const QString path = CZQDQMAdapter::getInstallDetailsFilePath(debranded);
    orvfuzz::writeFile(path, data, size);
    const HSharedPtr report = EngineReportFields::load(path);
    if (!report)
        return;

    CZQToolsSystemInventoryNS inventory;
    addStagedEntries(inventory);
    const int result = CZQDQMAdapter::applyInstallDetails(
        *report, path, inventory, [direct] { return direct; }, [] { return kAgentPackage; });
    if (result < 1 || result > 7)
        orvfuzz::fail("install details: a result class outside the table", inventory.toJson());
    bool ok = false;
    if (inventory.hasMember(QStringLiteral("FailedComponents")) &&
        inventory.getStringListValue(QStringLiteral("FailedComponents"), ok).isEmpty())
        orvfuzz::fail("install details: an empty failed list written", inventory.toJson());
    const QString json = inventory.toJson();
    if (!CHIntent::fromJson(json))
        orvfuzz::fail("install details: the inventory page does not read back", json);

    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, offline, debranded);
    if (adapter.updateActivationResults(inventory, activateAll) != 0)
        return;
    if (inventory.getStringValue(QStringLiteral("NodeStatus"), ok) != QLatin1String("Success"))
        orvfuzz::fail("activation: the node is not a success", inventory.toJson());
    for (const HSharedPtr& entry : inventory.getHIntentListValue(QStringLiteral("ComponentInventory"), ok))
        if (entry && waitsForReboot(entry->getStringValue(QStringLiteral("DeploymentResult"), ok)))
            orvfuzz::fail("activation: an entry still waits for its reboot", inventory.toJson());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvfuzz::requireSandbox();
    QDir().mkpath(kStaging);
    QDir().mkpath(kExecutionDetailsFolder);
    QDir().mkpath(CZQDQMAdapter::getDqmLogDirectory(true));
    QDir().mkpath(CZQDQMAdapter::getDqmLogDirectory(false));
    // The installed package's build is decided once: no package query per
    // input.
    orvState().g_componentBuildChecked = true;
    orvState().g_newerComponentBuild = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16842752)
        return 0;
    const uint8_t modes = data[0];
    switch ((modes & 0x03) % 3) {
    case 0:
        combinedReport(modes, data + 1, size - 1);
        break;
    case 1:
        executionDetails(data + 1, size - 1);
        break;
    default:
        installDetails(modes, data + 1, size - 1);
        break;
    }
    return 0;
}
