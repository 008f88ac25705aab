// What a deployment and the activation after it write into the agent's
// SystemInventory page: the install-details report read into the record
// (small reports with plain answers for the direct flag and the agent's
// package name), the reader itself against the controller simulator, and
// the activation of reboot-pending entries.
#include "../resources/koxinterfacetest.h"
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "globalloggertest.h"
#include "inventorypage.h"
#include "orv/chintent.h"
#include "orv/updateengineconstants.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "qtprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>

namespace {

using orvtest::inventoryPageOf;
using orvtest::textOf;

// Differs from the "orvane-2.6.0-12.ZIP" entry of kStagedPage in letter case alone, so the staged
// tests hold only while the agent's own package is found without regard to case. Changing either
// name must keep that relation.
const QString kAgentPackage = QStringLiteral("ORVane-2.6.0-12.zip");

// Puts the XML declaration in front so that the cases need to spell out only the root element.
// Callers assert the pointer before they dereference it, which makes a mistyped case fail there
// instead of crashing.
HSharedPtr reportOf(const QString& xml)
{
    return CHIntent::fromXml(QStringLiteral("<?xml version=\"1.0\"?>\n") + xml);
}

QString engineDataFile(const char* name)
{
    return orvtest::testDataDir() + QStringLiteral("/engine/") + QLatin1String(name);
}

HSharedPtr reportFile(const char* name)
{
    return CHIntent::loadFromXmlFile(engineDataFile(name));
}

// Takes the same two steps that lead to the result records, section first and Component records
// second, so a test can hand them straight to makeComponentDeployResult. A report without the
// section gives an empty list.
HIntentList resultsOf(const CHIntent& report)
{
    const HSharedPtr section = report.getHIntentByPath({QStringLiteral("ComponentResults")});
    return section ? EngineReportFields::recordsAt(*section, QStringLiteral("Component")) : HIntentList();
}

// The ok flag is dropped, so the number alone does not tell a missing member from one that was
// read. Where presence or kind matters, the tests also ask hasMember or memberType.
qlonglong integer(const CHIntent& record, const char* name)
{
    bool ok = false;
    return record.getLongLongValue(QLatin1String(name), ok);
}

// Drops the ok flag as integer does, so a false here is no proof that the member was written.
bool flag(const CHIntent& record, const char* name)
{
    bool ok = false;
    return record.getBoolValue(QLatin1String(name), ok);
}

// The list keeps the order of the page, which several tests rely on when they join the results or
// index an entry. The activation cases without a usable inventory expect it to be empty.
HIntentList entriesOf(const CHIntent& record)
{
    bool ok = false;
    return record.getHIntentListValue(QStringLiteral("ComponentInventory"), ok);
}

QStringList failedOf(const CHIntent& record)
{
    bool ok = false;
    return record.getStringListValue(QStringLiteral("FailedComponents"), ok);
}

// The entries by file name, each as member -> text.
std::map<std::string, std::map<std::string, std::string>> entryTexts(const CHIntent& record)
{
    // Keyed by file name, so entries of the same name would merge and the order of the inventory
    // is lost. Tests that care check the size of entriesOf or the position of an entry separately.
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const HSharedPtr& entry : entriesOf(record)) {
        auto& members = out[textOf(*entry, "ComponentFileName").toStdString()];
        // Takes over whatever members the entry has instead of a fixed list, so comparing the
        // whole map also fails on a member that should not have been written.
        for (const QString& name : entry->memberNames())
            members[name.toStdString()] = textOf(*entry, name.toUtf8().constData()).toStdString();
    }
    return out;
}

// The staging's inventory of four entries, the agent's own package among
// them under another letter case than its name on the main page.
const char* const kStagedPage = R"({
  "NodeStatus": "ReadyToDeploy", "ComponentCount": 4,
  "FirmwareComponentCount": 2, "SoftwareAndDriverComponentCount": 1,
  "ComponentInventory": [
    {"ComponentFileName": "zq-bios-u46-2.90.fwpkg", "ComponentName": "System ROM", "ComponentType": "Firmware",
     "VersionInBaseline": "2.90", "InstalledVersion": "2.80", "RebootRequired": "Yes"},
    {"ComponentFileName": "zq-nic-x710-4.1.zip", "ComponentName": "NIC driver", "ComponentType": "Driver",
     "VersionInBaseline": "4.1.0", "InstalledVersion": "NotInstalled", "RebootRequired": "No"},
    {"ComponentFileName": "zq-raid-p408-7.2.fwpkg", "ComponentName": "RAID", "ComponentType": "Firmware",
     "VersionInBaseline": "7.2", "InstalledVersion": "7.0", "RebootRequired": "No"},
    {"ComponentFileName": "zq-cpld-1.2.fwpkg", "ComponentName": "CPLD", "ComponentType": "Firmware",
     "VersionInBaseline": "1.2", "InstalledVersion": "1.0", "RebootRequired": "Yes"},
    {"ComponentFileName": "orvane-2.6.0-12.ZIP", "ComponentName": "Orvane agent", "ComponentType": "Software",
     "VersionInBaseline": "2.6.0", "InstalledVersion": "2.5.5", "RebootRequired": "No",
     "DeploymentResult": "Success"}
  ]})";

// GoogleTest builds a new fixture for each test, so both counters start at 0 there, but they add
// up over the cases of a loop within one test.
class DeployResultsTest : public orvtest::GlobalLoggerTest
{
protected:
    // applyInstallDetails with answers that count how often they were asked.
    int apply(const CHIntent& report, CHIntent& page, bool direct)
    {
        // The report is already parsed when it gets here, and this fixture places no file at the
        // path. The two answers are passed as callables, which lets the tests see whether the
        // reader needed them at all.
        return CZQDQMAdapter::applyInstallDetails(
            report, QStringLiteral("/var/log/dqm/localhost/DQM_InstallDetails.xml"), page,
            [this, direct] {
                ++directAsked;
                return direct;
            },
            [this] {
                ++nameAsked;
                return kAgentPackage;
            });
    }
    int directAsked = 0;
    int nameAsked = 0;
};

}  // namespace

// Checks the mapping from the node's return code to status text, reboot flag and returned result
// in one table, since the three must stay in step. A code outside the table, or one that is no
// single whole number, has to end as Unknown with result 1.
TEST_F(DeployResultsTest, NodeReturnCodeGivesStatusRebootAndResult)
{
    // The negative codes appear a second time as the unsigned byte of a process exit: -1 is 256 -
    // 1 = 255, -2 is 254, -3 is 253 and -4 is 252. 4294967296 is 2^32, which would shrink to 0 and
    // so to Success if it were cut to 32 bits. The twenty-digit value does not fit 64 bits either,
    // and 0x0 would be 0 if a base prefix were accepted.
    const struct {
        const char* element;  // the NodeReturnCode element; "" for none
        const char* status;
        bool reboot;
        int result;
    } cases[] = {
        {"<NodeReturnCode>0</NodeReturnCode>", "Success", false, 2},
        {"<NodeReturnCode>1</NodeReturnCode>", "SuccessRebootRequired", true, 3},
        {"<NodeReturnCode>3</NodeReturnCode>", "UptoDate", false, 4},
        {"<NodeReturnCode>-1</NodeReturnCode>", "GeneralFailure", false, 5},
        {"<NodeReturnCode>255</NodeReturnCode>", "GeneralFailure", false, 5},
        {"<NodeReturnCode>-2</NodeReturnCode>", "BadParameter", false, 6},
        {"<NodeReturnCode>254</NodeReturnCode>", "BadParameter", false, 6},
        {"<NodeReturnCode>-3</NodeReturnCode>", "FailedToRunComponent", false, 7},
        {"<NodeReturnCode>253</NodeReturnCode>", "FailedToRunComponent", false, 7},
        {"<NodeReturnCode>-4</NodeReturnCode>", "CommandFailed", false, 1},
        {"<NodeReturnCode>252</NodeReturnCode>", "CommandFailed", false, 1},
        {"<NodeReturnCode>2</NodeReturnCode>", "Unknown", false, 1},
        {"<NodeReturnCode>4294967296</NodeReturnCode>", "Unknown", false, 1},
        {"", "Unknown", false, 1},
        // Not numbers: read as 0 they would report a failed run as a success.
        {"<NodeReturnCode>fatal</NodeReturnCode>", "Unknown", false, 1},
        {"<NodeReturnCode></NodeReturnCode>", "Unknown", false, 1},
        {"<NodeReturnCode>99999999999999999999</NodeReturnCode>", "Unknown", false, 1},
        {"<NodeReturnCode>0x0</NodeReturnCode>", "Unknown", false, 1},
        {"<NodeReturnCode>0</NodeReturnCode><NodeReturnCode>1</NodeReturnCode>", "Unknown", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // IsInstallerSuccess is true in each case, also in the failing ones, so the status can
        // only come from NodeReturnCode.
        const HSharedPtr report =
            reportOf(QStringLiteral("<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>%1"
                                    "<ComponentCount>4</ComponentCount></InstallDetails>")
                         .arg(QLatin1String(c.element)));
        ASSERT_TRUE(report);
        // The page starts with the reboot flag set, so the cases that expect false show that the
        // flag is overwritten and not merely left unset.
        CZQToolsSystemInventoryNS page =
            inventoryPageOf(R"({"NodeStatus": "Idle", "RebootRequiredAfterDeploy": true})");
        EXPECT_EQ(apply(*report, page, false), c.result);
        EXPECT_EQ(textOf(page, "NodeStatus"), QLatin1String(c.status));
        EXPECT_EQ(flag(page, "RebootRequiredAfterDeploy"), c.reboot);
        EXPECT_TRUE(flag(page, "IsInstallerSuccess"));
        EXPECT_FALSE(flag(page, "HasOmittedComponents"));
        EXPECT_EQ(integer(page, "ComponentCount"), 4);
    }
    // Without component results neither question is asked.
    EXPECT_EQ(directAsked, 0);
    EXPECT_EQ(nameAsked, 0);
    EXPECT_NE(logText().indexOf("ComponentResults section is empty in file "), -1);
}

// Two sources feed ComponentCount. Without a usable ComponentResults section the report's own
// count is taken, with 0 for a missing, negative or unreadable one. With a section that holds no
// Component, the report's 9 is ignored and the page's two counts are added, as in 2 + 3 = 5.
TEST_F(DeployResultsTest, ComponentCountFromTheReportOrThePageCounts)
{
    // In the text case "2" reads as 2 and -4 counts as 0, giving 2 and not -2. In the last case
    // the largest 64-bit number plus 2 must stop at that largest number, because signed overflow
    // is undefined in C++.
    const struct {
        const char* label;
        const char* elements;  // below the root after NodeReturnCode
        const char* page;
        qlonglong count;
        const char* logged;
    } cases[] = {
        {"the report's count", "<ComponentCount>9</ComponentCount>", "{}", 9, "ComponentResults section is empty"},
        {"a missing count", "", R"({"ComponentCount": 5})", 0, "ComponentResults section is empty"},
        {"a negative count", "<ComponentCount>-3</ComponentCount>", "{}", 0, "ComponentResults section is empty"},
        {"a count that is no number", "<ComponentCount>many</ComponentCount>", "{}", 0,
         "ComponentResults section is empty"},
        {"a leaf section is no section", "<ComponentCount>9</ComponentCount><ComponentResults/>", "{}", 9,
         "ComponentResults section is empty"},
        {"a section without results: the page's counts",
         "<ComponentCount>9</ComponentCount>"
         "<ComponentResults><Other>1</Other></ComponentResults>",
         R"({"FirmwareComponentCount": 2, "SoftwareAndDriverComponentCount": 3})", 5, "No components found in "},
        {"page counts missing", "<ComponentCount>9</ComponentCount><ComponentResults><x>1</x></ComponentResults>",
         R"({"FirmwareComponentCount": 2})", 2, "No components found in "},
        {"a page count held as text reads as its number, a negative one as 0",
         "<ComponentCount>9</ComponentCount><ComponentResults><x>1</x></ComponentResults>",
         R"({"FirmwareComponentCount": "2", "SoftwareAndDriverComponentCount": -4})", 2, "No components found in "},
        {"page counts that would overflow",
         "<ComponentCount>9</ComponentCount><ComponentResults><x>1</x></ComponentResults>",
         R"({"FirmwareComponentCount": 9223372036854775807, "SoftwareAndDriverComponentCount": 2})",
         std::numeric_limits<qlonglong>::max(), "No components found in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HSharedPtr report =
            reportOf(QStringLiteral("<R><NodeReturnCode>0</NodeReturnCode>%1</R>").arg(QLatin1String(c.elements)));
        ASSERT_TRUE(report);
        CZQToolsSystemInventoryNS page = inventoryPageOf(c.page);
        // The result stays 2 throughout, since it follows the return code 0 and not the number of
        // components.
        EXPECT_EQ(apply(*report, page, false), 2);
        EXPECT_EQ(integer(page, "ComponentCount"), c.count);
        EXPECT_NE(logText().indexOf(c.logged), -1);
    }
}

// Runs a whole report over a page that the staging has filled. Entries with a result are completed
// in place, the one without a result is marked as not selected, and the agent's own package is
// left as it was.
TEST_F(DeployResultsTest, StagedDeploymentCompletesTheInventoryEntries)
{
    const HSharedPtr report = reportFile("installdetails_staged.xml");
    ASSERT_TRUE(report);
    CZQToolsSystemInventoryNS page = inventoryPageOf(kStagedPage);
    // 3 is the result that belongs to SuccessRebootRequired, although one component of the report
    // failed. Failures of single components show up in FailedComponents, not here.
    EXPECT_EQ(apply(*report, page, false), 3);
    // Each answer is fetched once for the whole run, not once per entry, although five entries are
    // gone through.
    EXPECT_EQ(directAsked, 1);
    EXPECT_EQ(nameAsked, 1);

    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("SuccessRebootRequired"));
    EXPECT_TRUE(flag(page, "RebootRequiredAfterDeploy"));
    // The installer's flag and the node status are independent: this is false while the status
    // still reads as a success with reboot.
    EXPECT_FALSE(flag(page, "IsInstallerSuccess"));
    // Not a direct deployment: the staging's counts stay and make the count.
    EXPECT_EQ(integer(page, "FirmwareComponentCount"), 2);
    // 2 firmware plus 1 software and driver make 3. Neither the 4 that the page held before nor
    // the five entries of the inventory count.
    EXPECT_EQ(integer(page, "ComponentCount"), 3);
    // The member belongs to the direct deployment, and a staged one must not add it to the page.
    EXPECT_FALSE(page.hasMember(QStringLiteral("HasFailedDependencies")));

    const HIntentList entries = entriesOf(page);
    // The size is checked on the list because the map below would hide a repeated file name. It
    // also guards the index used next.
    ASSERT_EQ(entries.size(), 5);
    // Completing the entries must not reorder them: the one without a result keeps its fourth
    // place.
    EXPECT_EQ(textOf(*entries.at(3), "ComponentFileName"), QStringLiteral("zq-cpld-1.2.fwpkg"));
    const auto got = entryTexts(page);
    // ComponentName, ComponentType, VersionInBaseline and RebootRequired stay as staged, while
    // versions, result, size and times come from the report. For the System ROM the page said
    // 2.80, yet PreviousInstalledVersion is 2.80_01-12-2026, so it is not the old page value moved
    // over. The failed RAID package has 7.0 both before and after.
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"zq-bios-u46-2.90.fwpkg",
         {{"ComponentFileName", "zq-bios-u46-2.90.fwpkg"},
          {"ComponentName", "System ROM"},
          {"ComponentType", "Firmware"},
          {"VersionInBaseline", "2.90"},
          {"RebootRequired", "Yes"},
          {"PreviousInstalledVersion", "2.80_01-12-2026"},
          {"InstalledVersion", "2.90_08-20-2026"},
          {"DeploymentResult", "Success, reboot required to activate new version"},
          {"ComponentSize", "33554432"},
          {"ComponentInstallTimeInSecs", "412"},
          {"ComponentStartTime", "2026-12-27T03:10:02Z"},
          {"ComponentEndTime", "2026-12-27T03:16:54Z"}}},
        {"zq-nic-x710-4.1.zip",
         {{"ComponentFileName", "zq-nic-x710-4.1.zip"},
          {"ComponentName", "NIC driver"},
          {"ComponentType", "Driver"},
          {"VersionInBaseline", "4.1.0"},
          {"RebootRequired", "No"},
          {"PreviousInstalledVersion", "NotInstalled"},
          {"InstalledVersion", "4.1.0"},
          {"DeploymentResult", "Success"},
          {"ComponentSize", "1048576"},
          {"ComponentInstallTimeInSecs", "35"},
          {"ComponentStartTime", "2026-12-27T03:16:55Z"},
          {"ComponentEndTime", "2026-12-27T03:17:30Z"}}},
        {"zq-raid-p408-7.2.fwpkg",
         {{"ComponentFileName", "zq-raid-p408-7.2.fwpkg"},
          {"ComponentName", "RAID"},
          {"ComponentType", "Firmware"},
          {"VersionInBaseline", "7.2"},
          {"RebootRequired", "No"},
          {"PreviousInstalledVersion", "7.0"},
          {"InstalledVersion", "7.0"},
          {"DeploymentResult", "InstallFailed"},
          {"ComponentSize", "8388608"},
          {"ComponentInstallTimeInSecs", "12"},
          {"ComponentStartTime", "2026-12-27T03:17:31Z"},
          {"ComponentEndTime", "2026-12-27T03:17:43Z"}}},
        // No result: not selected, its versions as staged.
        {"zq-cpld-1.2.fwpkg",
         {{"ComponentFileName", "zq-cpld-1.2.fwpkg"},
          {"ComponentName", "CPLD"},
          {"ComponentType", "Firmware"},
          {"VersionInBaseline", "1.2"},
          {"InstalledVersion", "1.0"},
          {"RebootRequired", "Yes"},
          {"DeploymentResult", "ComponentNotSelectedForDeploy"}}},
        // The agent's own package keeps the result it had.
        {"orvane-2.6.0-12.ZIP",
         {{"ComponentFileName", "orvane-2.6.0-12.ZIP"},
          {"ComponentName", "Orvane agent"},
          {"ComponentType", "Software"},
          {"VersionInBaseline", "2.6.0"},
          {"InstalledVersion", "2.5.5"},
          {"RebootRequired", "No"},
          {"DeploymentResult", "Success"}}},
    };
    EXPECT_EQ(got, want);
    // No IsComponentSuccess counts as failed.
    EXPECT_EQ(failedOf(page), QStringList{QStringLiteral("zq-raid-p408-7.2.fwpkg")});
    EXPECT_NE(logText().indexOf("Component zq-raid-p408-7.2.fwpkg IsComponentSuccess flag is 0"), -1);
    EXPECT_NE(logText().indexOf("Component zq-nic-x710-4.1.zip IsComponentSuccess flag is 1"), -1);
}

// Calls the step for the components directly, with no node return code or page counts in play. It
// fixes how results and entries are paired: by exact file name, in contrast to the agent's own
// name, which is compared without regard to case.
TEST_F(DeployResultsTest, StagedResultsMatchedByExactNameWithTheLaterOfTwoCounting)
{
    // The first case reports b.zip before a.zip but expects a.zip first, so the failed list
    // follows the inventory and not the report. In the second case the later success replaces the
    // earlier failure, nothing has failed, and the old.zip already on the page stays. In the
    // third, A.ZIP is no match for a.zip, so even an earlier result gives way to
    // ComponentNotSelectedForDeploy.
    const struct {
        const char* label;
        const char* results;  // Component elements
        const char* page;
        const char* agentName;
        QStringList failed;  // empty: FailedComponents not written
        const char* deploymentResults;  // of the entries in order, joined by '|'
    } cases[] = {
        {"two failures in inventory order",
         "<Component><ComponentName>b.zip</ComponentName><ComponentReturnCode>E2</ComponentReturnCode></Component>"
         "<Component><ComponentName>a.zip</ComponentName><ComponentReturnCode>E1</ComponentReturnCode></Component>",
         R"({"ComponentInventory": [{"ComponentFileName": "a.zip"}, {"ComponentFileName": "b.zip"}]})",
         "",
         {QStringLiteral("a.zip"), QStringLiteral("b.zip")},
         "E1|E2"},
        {"a repeated name: the later result counts",
         "<Component><ComponentName>a.zip</ComponentName><IsComponentSuccess>false</IsComponentSuccess>"
         "<ComponentReturnCode>First</ComponentReturnCode></Component>"
         "<Component><ComponentName>a.zip</ComponentName><IsComponentSuccess>true</IsComponentSuccess>"
         "<ComponentReturnCode>Second</ComponentReturnCode></Component>",
         R"({"ComponentInventory": [{"ComponentFileName": "a.zip"}], "FailedComponents": ["old.zip"]})",
         "",
         {QStringLiteral("old.zip")},
         "Second"},
        {"names match exactly",
         "<Component><ComponentName>A.ZIP</ComponentName><IsComponentSuccess>1</IsComponentSuccess>"
         "<ComponentReturnCode>Success</ComponentReturnCode></Component>",
         R"({"ComponentInventory": [{"ComponentFileName": "a.zip", "DeploymentResult": "Earlier"}]})",
         "",
         {},
         "ComponentNotSelectedForDeploy"},
        {"an empty agent name is nobody's package",
         "<Component><ComponentName>x.zip</ComponentName><IsComponentSuccess>1</IsComponentSuccess></Component>",
         R"({"ComponentInventory": [{"ComponentFileName": "", "DeploymentResult": "Earlier"}]})",
         "",
         {},
         "ComponentNotSelectedForDeploy"},
        {"entry members of another kind are replaced",
         "<Component><ComponentName>a.zip</ComponentName><IsComponentSuccess>1</IsComponentSuccess>"
         "<ComponentReturnCode>Success</ComponentReturnCode><ComponentSize>77</ComponentSize></Component>",
         R"({"ComponentInventory": [{"ComponentFileName": "a.zip", "DeploymentResult": 4, "ComponentSize": 1}]})",
         "",
         {},
         "Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HSharedPtr report =
            reportOf(QStringLiteral("<R><ComponentResults>%1</ComponentResults></R>").arg(QLatin1String(c.results)));
        ASSERT_TRUE(report);
        const HIntentList results = resultsOf(*report);
        CZQToolsSystemInventoryNS page = inventoryPageOf(c.page);
        const QString agentName = QLatin1String(c.agentName);
        // 0 means that the entries were gone through and written back. It is returned also when
        // components have failed, as in the first case.
        EXPECT_EQ(CZQDQMAdapter::makeComponentDeployResult(results, page, false, [&] { return agentName; }), 0);
        // Joining the results checks their order and number together, since a lost or added entry
        // changes the count of separators.
        QStringList deploymentResults;
        for (const HSharedPtr& entry : entriesOf(page))
            deploymentResults << textOf(*entry, "DeploymentResult");
        EXPECT_EQ(deploymentResults.join(QLatin1Char('|')), QLatin1String(c.deploymentResults));
        EXPECT_EQ(failedOf(page), c.failed);
    }
}

// A staged deployment can only complete entries that exist. The four pages have none to complete:
// no member, an empty list, a text, and a list of texts instead of records. The results must not
// be used to make up entries, which is what the direct deployment does.
TEST_F(DeployResultsTest, StagedDeploymentWithoutInventoryWritesNoEntries)
{
    const HSharedPtr report = reportFile("installdetails_staged.xml");
    ASSERT_TRUE(report);
    const HIntentList results = resultsOf(*report);
    // Makes sure that the report does carry results, so that the refusal below is down to the
    // page's inventory alone.
    ASSERT_EQ(results.size(), 3);
    for (const char* json : {"{}", R"({"ComponentInventory": []})", R"({"ComponentInventory": "none"})",
                             R"({"ComponentInventory": ["a.zip", "b.zip"]})"}) {
        SCOPED_TRACE(json);
        CZQToolsSystemInventoryNS page = inventoryPageOf(json);
        // Comparing the page as JSON text also catches changes to members that no single check
        // asks for.
        const QString before = page.toJson();
        EXPECT_EQ(CZQDQMAdapter::makeComponentDeployResult(results, page, false, [] { return kAgentPackage; }), 1);
        EXPECT_EQ(page.toJson(), before);
    }
    EXPECT_NE(logText().indexOf("Failed to read ComponentInventory from systeminventory"), -1);
    EXPECT_NE(logText().indexOf("ERROR"), -1) << logText().toStdString();

    // Through the whole reader the page-level members are still written.
    CZQToolsSystemInventoryNS page =
        inventoryPageOf(R"({"FirmwareComponentCount": 1, "SoftwareAndDriverComponentCount": 1})");
    // The failure of the component step does not become the result of the reader, which still
    // returns 3 from the node's return code.
    EXPECT_EQ(apply(*report, page, false), 3);
    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("SuccessRebootRequired"));
    // The page's counts are added even though there is no inventory to go with them: 1 + 1 = 2.
    EXPECT_EQ(integer(page, "ComponentCount"), 2);
    // An absent inventory stays absent and is not replaced by an empty list. The same goes for the
    // failed components, although the report has a failed one.
    EXPECT_FALSE(page.hasMember(QStringLiteral("ComponentInventory")));
    EXPECT_FALSE(page.hasMember(QStringLiteral("FailedComponents")));
}

// With the direct flag set, the inventory on the page is thrown away and built again from the
// results, so nothing of the five staged entries may shine through.
TEST_F(DeployResultsTest, DirectDeploymentBuildsEntriesFromTheResultsAlone)
{
    const HSharedPtr report = reportFile("installdetails_direct.xml");
    ASSERT_TRUE(report);
    CZQToolsSystemInventoryNS page = inventoryPageOf(kStagedPage);
    // Set to false first, so that the true expected below can only have been written by the
    // reader.
    page.setBoolValue(QStringLiteral("HasFailedDependencies"), false);
    EXPECT_EQ(apply(*report, page, true), 2);
    EXPECT_EQ(directAsked, 1);
    // The agent's name serves to spare its own entry among the staged ones. A direct deployment
    // keeps no staged entry, so the question is not asked.
    EXPECT_EQ(nameAsked, 0);

    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("Success"));
    EXPECT_TRUE(flag(page, "HasFailedDependencies"));
    // Both counts are reset from the staged 2 and 1, and ComponentCount as their sum is then 0 as
    // well, although two entries are written.
    EXPECT_EQ(integer(page, "FirmwareComponentCount"), 0);
    EXPECT_EQ(integer(page, "SoftwareAndDriverComponentCount"), 0);
    EXPECT_EQ(integer(page, "ComponentCount"), 0);

    const HIntentList entries = entriesOf(page);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(textOf(*entries.at(0), "ComponentFileName"), QStringLiteral("zq-ilo-6-1.62.fwpkg"));
    // ComponentType and VersionInBaseline are expected as empty texts and not left out, so the
    // entries have the same members as completed staged ones. DeploymentResult carries the short
    // form SuccessRebootRequired here and the long sentence in the staged report; the activation
    // has to recognise both.
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"zq-ilo-6-1.62.fwpkg",
         {{"ComponentFileName", "zq-ilo-6-1.62.fwpkg"},
          {"ComponentName", "Management controller firmware"},
          {"ComponentType", ""},
          {"VersionInBaseline", ""},
          {"RebootRequired", "No"},
          {"PreviousInstalledVersion", "1.55"},
          {"InstalledVersion", "1.62"},
          {"DeploymentResult", "Success"},
          {"ComponentSize", "41943040"},
          {"ComponentInstallTimeInSecs", "188"},
          {"ComponentStartTime", "2026-12-27T02:40:00Z"},
          {"ComponentEndTime", "2026-12-27T02:43:08Z"}}},
        {"zq-nvme-1.4.vmexe",
         {{"ComponentFileName", "zq-nvme-1.4.vmexe"},
          {"ComponentName", "NVMe driver"},
          {"ComponentType", ""},
          {"VersionInBaseline", ""},
          {"RebootRequired", "Yes"},
          {"PreviousInstalledVersion", "NotInstalled"},
          {"InstalledVersion", "NotInstalled"},
          {"DeploymentResult", "SuccessRebootRequired"},
          {"ComponentSize", "524288"},
          {"ComponentInstallTimeInSecs", "9"},
          {"ComponentStartTime", "2026-12-27T02:43:09Z"},
          {"ComponentEndTime", "2026-12-27T02:43:18Z"}}},
    };
    EXPECT_EQ(entryTexts(page), want);
    // The failed list does not go by DeploymentResult: this package reads SuccessRebootRequired
    // and is listed all the same.
    EXPECT_EQ(failedOf(page), QStringList{QStringLiteral("zq-nvme-1.4.vmexe")});
}

// Each member starts out with a value of the wrong kind, such as a number for the status or a text
// for the inventory. The reader has to replace the kind along with the value and must not stop at
// a member it cannot use.
TEST_F(DeployResultsTest, PageMembersOfAnotherKindTakeTheResults)
{
    const HSharedPtr report = reportFile("installdetails_direct.xml");
    ASSERT_TRUE(report);
    CZQToolsSystemInventoryNS page =
        inventoryPageOf(R"({"NodeStatus": 3, "IsInstallerSuccess": "no", "RebootRequiredAfterDeploy": "yes",
                   "ComponentCount": "7", "FirmwareComponentCount": 1.5, "ComponentInventory": "none",
                   "FailedComponents": "x", "HasFailedDependencies": 0})");
    EXPECT_EQ(apply(*report, page, true), 2);
    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("Success"));
    // The kind is asked for separately, because a getter may convert: a count held as the text "2"
    // reads as 2 elsewhere in these tests. The value alone would not show that the old text is
    // gone.
    EXPECT_EQ(page.memberType(QStringLiteral("IsInstallerSuccess")), QMetaType::Bool);
    EXPECT_TRUE(flag(page, "IsInstallerSuccess"));
    EXPECT_EQ(page.memberType(QStringLiteral("RebootRequiredAfterDeploy")), QMetaType::Bool);
    EXPECT_EQ(page.memberType(QStringLiteral("ComponentCount")), QMetaType::LongLong);
    EXPECT_EQ(integer(page, "ComponentCount"), 0);
    EXPECT_TRUE(flag(page, "HasFailedDependencies"));
    // A text in place of the inventory does no harm here, since the direct deployment does not
    // read it. The staged one returns 1 on the same value.
    EXPECT_EQ(entriesOf(page).size(), 2);
    EXPECT_EQ(failedOf(page), QStringList{QStringLiteral("zq-nvme-1.4.vmexe")});
}

namespace {

// A fixture of its own with nothing added, which gives the activation tests their own suite name
// without the counters for deployment answers.
class ActivationResultsTest : public orvtest::GlobalLoggerTest
{};

}  // namespace

// Activation turns entries that wait for a reboot into Success and leaves other results alone. Its
// return value depends on the mode: with nothing pending it is 0 after a deployment but 1 when all
// were to be activated or the run is offline.
TEST_F(ActivationResultsTest, RebootPendingEntriesBecomeSuccess)
{
    // The first two entries hold the long and the short form of the pending result in odd letter
    // case, and both must be recognised. The last one ends in a space and must stay as it is, so
    // the whole text is compared without trimming.
    const char* const pending = R"({"NodeStatus": "SuccessRebootRequired", "ComponentInventory": [
        {"ComponentFileName": "a.fwpkg", "DeploymentResult": "success, reboot required to activate new version"},
        {"ComponentFileName": "b.zip", "DeploymentResult": "SUCCESSREBOOTREQUIRED"},
        {"ComponentFileName": "c.zip", "DeploymentResult": "Success"},
        {"ComponentFileName": "d.zip", "DeploymentResult": "InstallFailed"},
        {"ComponentFileName": "e.zip", "DeploymentResult": "SuccessRebootRequired "}]})";
    const char* const settled = R"({"ComponentInventory": [
        {"ComponentFileName": "c.zip", "DeploymentResult": "Success"},
        {"ComponentFileName": "d.zip", "DeploymentResult": "ComponentNotSelectedForDeploy"}]})";
    // The first three cases expect the same entries, so the mode makes no difference as long as
    // something is pending. A missing, empty or unusable inventory gives 1 in the modes tried,
    // including the plain one after a deployment.
    const struct {
        const char* label;
        const char* page;
        bool activateAll;
        bool offline;
        int result;
        const char* results;  // DeploymentResult of the entries, joined by '|'
    } cases[] = {
        {"after a deployment", pending, false, false, 0,
         "Success|Success|Success|InstallFailed|SuccessRebootRequired "},
        {"all", pending, true, false, 0, "Success|Success|Success|InstallFailed|SuccessRebootRequired "},
        {"offline", pending, false, true, 0, "Success|Success|Success|InstallFailed|SuccessRebootRequired "},
        // Nothing changed is still an update after a deployment ...
        {"nothing pending after a deployment", settled, false, false, 0, "Success|ComponentNotSelectedForDeploy"},
        // ... but not when all were to be activated.
        {"nothing pending, all", settled, true, false, 1, "Success|ComponentNotSelectedForDeploy"},
        {"nothing pending, offline", settled, false, true, 1, "Success|ComponentNotSelectedForDeploy"},
        {"no inventory", R"({"NodeStatus": "Idle"})", false, false, 1, ""},
        {"an empty inventory, all", R"({"ComponentInventory": []})", true, false, 1, ""},
        {"an inventory of another kind", R"({"ComponentInventory": "a.fwpkg"})", true, true, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case because offline is fixed in the constructor. Both interface
        // pointers are null, as the activation works on the record it is handed. No verification
        // report has been read into this adapter, so no file is held back as pending.
        CZQDQMAdapter adapter(QStringLiteral("/opt/orv/tmp/stagingdirectory"),
                              QStringLiteral("/opt/orv/tmp/stagingdirectory"), nullptr, nullptr, c.offline, true);
        CZQToolsSystemInventoryNS page = inventoryPageOf(c.page);
        EXPECT_EQ(adapter.updateActivationResults(page, c.activateAll), c.result);
        // Written also when there is nothing to activate.
        EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("Success"));
        QStringList results;
        for (const HSharedPtr& entry : entriesOf(page))
            results << textOf(*entry, "DeploymentResult");
        // The comparison is exact, so the trailing space of the last pending entry has to survive
        // as well.
        EXPECT_EQ(results.join(QLatin1Char('|')), QLatin1String(c.results));
    }
    EXPECT_NE(logText().indexOf("Failed to read ComponentInventory from systeminventory"), -1);
    EXPECT_NE(logText().indexOf("Component Inventory is getting updated after activation"), -1);
}

// --- The reader against the controller: the direct flag and the agent's
// package name come from the pages ---

namespace {

// Runs the reader through a real adapter connected to the simulator, where the direct flag and the
// agent's name are no longer handed in by the test. Besides the result it records whether the
// reader changed anything on the controller.
class DeployResultsOnControllerTest : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        // The base must run first, since it provides kox and adapter, which updateDeployResults
        // hands to the engine.
        KoxInterfaceTest::SetUp();
        // A skip in the base's SetUp only ends that function. Without this return the lines below
        // would still delete the log directories on a machine where the test is not meant to run.
        if (IsSkipped())
            return;
        // Both engines' directories are emptied, because a report left by an earlier test would
        // otherwise be read as the current one.
        for (bool debranded : {true, false})
            QDir(CZQDQMAdapter::getDqmLogDirectory(debranded)).removeRecursively();
    }
    // The report file of that engine, as the engine would leave it.
    static void placeReport(bool debranded, const QByteArray& content)
    {
        // A fatal assertion can only be used in a function that returns void, which is why this
        // one hands back nothing.
        ASSERT_TRUE(orvtest::writeTextFile(CZQDQMAdapter::getInstallDetailsFilePath(debranded), content));
    }
    // Returned as raw bytes so that a test can also place a shortened copy.
    static QByteArray dataBytes(const char* name) { return orvtest::readTextFile(engineDataFile(name)); }
    int updateDeployResults(CHIntent& page, bool debranded)
    {
        CZQDQMAdapter engine(QStringLiteral("/opt/orv/tmp/stagingdirectory"),
                             QStringLiteral("/opt/orv/tmp/stagingdirectory"), kox.get(), adapter.get(), false,
                             debranded);
        // The returned requests are dropped on purpose: this takes away what the setup and earlier
        // calls have sent, so the loop below sees only the reader's own requests.
        sent();
        const int result = engine.updateDeployResults(page);
        // Reset on each call, so writes describes the latest run and must be checked before the
        // next one.
        writes = 0;
        // Whatever is not a GET counts as a write, which covers every method that could change a
        // page.
        for (const Json::Value& request : sent())
            if (request["method"].asString() != "GET")
                ++writes;
        return result;
    }
    // Requests other than GET sent during the last updateDeployResults.
    int writes = 0;
};

}  // namespace

// Deploys the same report twice per engine and changes only DirectDeploy on the settings page in
// between, so any difference in the outcome comes from that flag.
TEST_F(DeployResultsOnControllerTest, StagedAndDirectDeploymentByTheSettingsPage)
{
    setMain(orvtest::parseJson(R"({"ORVCompName": "ORVane-2.6.0-12.zip"})"));
    for (bool debranded : {true, false}) {
        SCOPED_TRACE(debranded ? "debranded" : "branded");
        // Leaves only the report of the engine under test in place. If the reader went to the
        // other engine's path, it would find no file and fail.
        QDir(CZQDQMAdapter::getDqmLogDirectory(!debranded)).removeRecursively();
        placeReport(debranded, dataBytes("installdetails_staged.xml"));

        setSettings(orvtest::parseJson(R"({"DirectDeploy": false})"));
        useTree(true);
        CZQToolsSystemInventoryNS staged = inventoryPageOf(kStagedPage);
        EXPECT_EQ(updateDeployResults(staged, debranded), 3);
        // The results go into the record that was passed in. Storing it on the controller is not
        // part of this call.
        EXPECT_EQ(writes, 0);
        const auto entries = entryTexts(staged);
        ASSERT_EQ(entries.size(), 5U);
        EXPECT_EQ(entries.at("zq-cpld-1.2.fwpkg").at("DeploymentResult"), "ComponentNotSelectedForDeploy");
        // The main page's name, in another letter case than the entry's.
        EXPECT_EQ(entries.at("orvane-2.6.0-12.ZIP").at("DeploymentResult"), "Success");
        // Kept from the staged entry; the direct run below expects an empty type for the same
        // file, which shows that the page was not consulted there.
        EXPECT_EQ(entries.at("zq-bios-u46-2.90.fwpkg").at("ComponentType"), "Firmware");
        EXPECT_EQ(integer(staged, "ComponentCount"), 3);
        EXPECT_EQ(failedOf(staged), QStringList{QStringLiteral("zq-raid-p408-7.2.fwpkg")});

        setSettings(orvtest::parseJson(R"({"DirectDeploy": true})"));
        useTree(true);
        // Starts again from the staged page and not from the record just completed, so both runs
        // begin with the same five entries.
        CZQToolsSystemInventoryNS direct = inventoryPageOf(kStagedPage);
        // The result is 3 in both modes because it comes from the node's return code in the
        // report.
        EXPECT_EQ(updateDeployResults(direct, debranded), 3);
        EXPECT_EQ(writes, 0);
        // One entry for each of the three results, so the unselected and the agent's own staged
        // entries are gone.
        EXPECT_EQ(entryTexts(direct).size(), 3U);
        EXPECT_EQ(entryTexts(direct).at("zq-bios-u46-2.90.fwpkg").at("ComponentType"), "");
        EXPECT_EQ(integer(direct, "ComponentCount"), 0);
        // This report expects false where the direct one used earlier gives true. As a false could
        // also stand for an absent member, the next line asks for its presence.
        EXPECT_FALSE(flag(direct, "HasFailedDependencies"));
        EXPECT_TRUE(direct.hasMember(QStringLiteral("HasFailedDependencies")));
    }
    // The two engines use different directories and file names. Finding both paths in the log
    // shows that each pass of the loop read its own report.
    EXPECT_NE(logText().indexOf("Reading the report xml file /var/log/dqm/localhost/DQM_InstallDetails.xml"), -1);
    EXPECT_NE(logText().indexOf("Reading the report xml file /var/zq/log/localhost/ZQDQM_InstallDetails.xml"), -1);
}

// Whatever keeps the report from being read, the call must return 1 and change neither the page
// nor the controller. The checks on the page matter because 1 is also the result for a report with
// an unknown return code, where the page is written.
TEST_F(DeployResultsOnControllerTest, MissingOrUnreadableReportLeavesThePageAlone)
{
    // The path of the debranded engine, which all cases below run; the second case therefore
    // places its file where this engine does not look.
    const QString path = CZQDQMAdapter::getInstallDetailsFilePath(true);
    // The files are placed by functions and not while the table is built, because the cases use
    // the same path and each needs it cleared first.
    const struct {
        const char* label;
        std::function<void()> place;
        const char* logged;
    } cases[] = {{"no report", [] {}, "file does not exists."},
                 {"the other engine's report", [] { placeReport(false, dataBytes("installdetails_staged.xml")); },
                  "file does not exists."},
                 {"a folder in its place", [&] { QDir().mkpath(path); }, "Error in reading the file "},
                 {"an empty file", [] { placeReport(true, ""); }, "Error in reading the file "},
                 {"not XML", [] { placeReport(true, "NodeReturnCode=0\n"); }, "Error in reading the file "},
                 {"cut short", [] { placeReport(true, dataBytes("installdetails_staged.xml").left(600)); },
                  "Error in reading the file "}};
    // The directories are removed before each case and not once at the start. The folder made in
    // the third case would otherwise sit where the fourth wants to write its file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool debranded : {true, false})
            QDir(CZQDQMAdapter::getDqmLogDirectory(debranded)).removeRecursively();
        c.place();
        // A filled page is used so that a partial update would be visible, above all for the
        // report cut after 600 bytes, which begins like a valid one.
        CZQToolsSystemInventoryNS page = inventoryPageOf(kStagedPage);
        const QString before = page.toJson();
        EXPECT_EQ(updateDeployResults(page, true), 1);
        EXPECT_EQ(page.toJson(), before);
        EXPECT_EQ(writes, 0);
        EXPECT_NE(logText().indexOf(c.logged), -1);
    }
}

// After a deployment, files that the verification still lists as needing an install keep their
// pending result. When all are activated, or offline, that list is not heeded and the entries
// become Success.
TEST_F(ActivationResultsTest, FilesTheVerificationLeftPendingKeepWaiting)
{
    const QString staging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
    // Clears the directory so that the report written next is the only one the adapter can find
    // there.
    QDir(staging).removeRecursively();
    ASSERT_TRUE(orvtest::writeTextFile(
        staging + QStringLiteral("/DQM_Combined_Report_verify.xml"),
        QStringLiteral("<?xml version=\"1.0\"?><combinedreport><updatetobeappliedreport><system><needs_install>"
                       "<component><filename>a.fwpkg</filename></component>"
                       "<component><filename>%1</filename></component>"
                       "<component><filename>c.zip</filename></component>"
                       "</needs_install></system></updatetobeappliedreport></combinedreport>")
            .arg(kDqmSataDriverPackages.first())
            .toUtf8()));
    // The second entry is the same driver package that the verification lists, and the third
    // differs from the listed c.zip in letter case only. Of the three entries just a.fwpkg can be
    // held back.
    const QString page = QStringLiteral(R"({"ComponentInventory": [
        {"ComponentFileName": "a.fwpkg", "DeploymentResult": "SuccessRebootRequired"},
        {"ComponentFileName": "%1", "DeploymentResult": "SuccessRebootRequired"},
        {"ComponentFileName": "C.ZIP", "DeploymentResult": "SuccessRebootRequired"}]})")
                             .arg(kDqmSataDriverPackages.first());
    const struct {
        const char* label;
        bool activateAll;
        bool offline;
        const char* results;
    } cases[] = {
        // File names match exactly: C.ZIP is not the pending c.zip.
        {"after a deployment", false, false, "SuccessRebootRequired|Success|Success"},
        {"all", true, false, "Success|Success|Success"},
        {"offline", false, true, "Success|Success|Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CZQDQMAdapter adapter(staging, staging, nullptr, nullptr, c.offline, true);
        // Has to come before the activation, because reading the verification report is what fills
        // the adapter's list of pending files. Without it the first case would turn a.fwpkg into
        // Success too.
        ASSERT_EQ(orvtest::readDryRunReport(adapter, true), 0);
        // The report names three files but only two are pending: the package from
        // kDqmSataDriverPackages is left out. That is why its entry becomes Success even after a
        // plain deployment.
        ASSERT_EQ(adapter.getPendingComponentFiles(),
                  (QStringList{QStringLiteral("a.fwpkg"), QStringLiteral("c.zip")}));
        // Parsed again for each case, since the activation changes the record and the next case
        // needs its entries pending once more.
        CZQToolsSystemInventoryNS record = inventoryPageOf(page.toUtf8().constData());
        // Also 0 in the first case, where one entry is still waiting, so the result does not say
        // that everything has been activated.
        EXPECT_EQ(adapter.updateActivationResults(record, c.activateAll), 0);
        QStringList results;
        for (const HSharedPtr& entry : entriesOf(record))
            results << textOf(*entry, "DeploymentResult");
        EXPECT_EQ(results.join(QLatin1Char('|')), QLatin1String(c.results));
    }
}
