// The dry run's inventory on the agent's SystemInventory page: the entries,
// counts and reboot need built from needs-install components, and the check
// that every inventoried package is in the staging directory.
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

#include <gtest/gtest.h>

namespace {

using orvtest::inventoryPageOf;
using orvtest::textOf;

// A real absolute path, not a temporary one. The tests delete it and build it up again, and the
// adapter gets it as its first two arguments, so two test processes running at once on one machine
// would take each other's files away.
const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");

// The component records of a needs_install element's content.
HIntentList componentsOf(const QString& xml)
{
    // The wrapping needs_install element gives the text the single root that XML demands, so a
    // case can list several sibling components or a lone one. The XML declaration has to stay at
    // the very start of the document, so nothing may be put before it.
    const HSharedPtr report =
        CHIntent::fromXml(QStringLiteral("<?xml version=\"1.0\"?>\n<needs_install>%1</needs_install>").arg(xml));
    // recordsAt hands back a list for one component as well as for several, so callers need not
    // tell the two apart. A text that does not parse gives an empty list instead of a null pointer
    // to follow.
    return report ? EngineReportFields::recordsAt(*report, QStringLiteral("component")) : HIntentList();
}

// GoogleTest builds a new fixture object for each test, so each starts with an adapter that has
// read no report. What the adapter learns from a report stays in it until the test ends; a test
// therefore reads its report first, if it wants one, and asks for the inventory afterwards.
class InventoryTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        // The base runs first because it may decide to skip the test, and the check that follows
        // needs that decision.
        GlobalLoggerTest::SetUp();
        // A skip raised in the base's SetUp ends that function but not this one. Without the
        // return, the removal below would still delete the staging directory on a machine where
        // the test is not meant to run.
        if (IsSkipped())
            return;
        // The directory is left absent, not empty, so a test that needs it has to create it. A
        // directory that is already missing is no error for removeRecursively.
        QDir(kStaging).removeRecursively();
    }
    // The last two arguments say online and debranded. With them the adapter takes a report whose
    // name starts with DQM_Combined_Report_ and looks for it in the staging directory alone, so
    // kReportName further down has to keep that form.
    CZQDQMAdapter engine{kStaging, kStaging, nullptr, nullptr, false, true};
};

}  // namespace

TEST_F(InventoryTest, EntriesCountsAndRebootNeedOfTheComponents)
{
    // Types and reboot texts are compared as whole words without regard to case and without
    // trimming. Firmware, Driver, Firmware gives 1 and 2; "Firmware " with its blank is counted in
    // neither number. For the reboot need "required" and "YES" count, while "Yes " and "true" do
    // not.
    const struct {
        const char* label;
        const char* components;
        // Software and drivers share one number: a lone SOFTWARE component gives 1 here just as a
        // lone Driver does.
        int softwareAndDriver;
        int firmware;
        bool reboot;
    } cases[] = {
        {"two firmware and a driver",
         "<component><typeofcomponent>Firmware</typeofcomponent></component>"
         "<component><typeofcomponent>Driver</typeofcomponent></component>"
         "<component><typeofcomponent>Firmware</typeofcomponent></component>",
         1, 2, false},
        {"types without regard to case",
         "<component><typeofcomponent>firmware</typeofcomponent></component>"
         "<component><typeofcomponent>SOFTWARE</typeofcomponent></component>",
         1, 1, false},
        {"other types count in the total only",
         "<component><typeofcomponent>Bundle</typeofcomponent></component>"
         "<component><typeofcomponent>Firmware </typeofcomponent></component><component/>",
         0, 0, false},
        {"\"required\" on one component",
         "<component><reboot_required>No</reboot_required></component>"
         "<component><reboot_required>required</reboot_required></component>"
         "<component><reboot_required>No</reboot_required></component>",
         0, 0, true},
        {"\"Yes\"", "<component><reboot_required>YES</reboot_required></component>", 0, 0, true},
        {"\"Yes\" and a blank is no",
         "<component><reboot_required>Yes </reboot_required></component>"
         "<component><reboot_required>true</reboot_required></component>",
         0, 0, false},
        // Every component without reboot_required: the entries are still given.
        {"no reboot_required anywhere", "<component><filename>a.zip</filename></component>", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HIntentList components = componentsOf(QLatin1String(c.components));
        HIntentList entries;
        // Both counts start at 7, a number that no case expects, to show that the call sets them
        // from scratch. If it added to what it was given, the first case would end with 8 and 9
        // instead of 1 and 2.
        int softwareAndDriver = 7;
        int firmware = 7;
        // This has to start as false for each case. The call can raise the flag but does not lower
        // it, so a value carried over from the "required" case would make the later cases fail.
        bool reboot = false;
        EXPECT_TRUE(engine.parseInventoryComponent(components, entries, softwareAndDriver, firmware, reboot));
        // One entry comes back for each component handed in, also for a Bundle that neither of the
        // two counts takes up. The total is therefore not the sum of the two counts.
        EXPECT_EQ(entries.size(), components.size());
        EXPECT_EQ(softwareAndDriver, c.softwareAndDriver);
        EXPECT_EQ(firmware, c.firmware);
        EXPECT_EQ(reboot, c.reboot);
    }

    // The flag is only ever set.
    HIntentList entries;
    int softwareAndDriver = 0;
    int firmware = 0;
    bool reboot = true;
    // The EngineReportFields tests expect no record from a lone empty element, so the list passed
    // here holds nothing that asks for a reboot. The call still succeeds, and the flag set by the
    // caller survives it, so one flag can be carried through several calls.
    EXPECT_TRUE(engine.parseInventoryComponent(componentsOf(QStringLiteral("<component/>")), entries, softwareAndDriver,
                                               firmware, reboot));
    EXPECT_TRUE(reboot);
}

TEST_F(InventoryTest, EntryMembersFromTheComponent)
{
    // The three components differ in what they leave out: the first has each element, the second
    // has an empty installedversion and no type, and the third has nothing but a name.
    const HIntentList components = componentsOf(QStringLiteral(
        "<component><filename>zq-bios-2.90.fwpkg</filename><name>System ROM</name><version>2.90</version>"
        "<installedversion>2.80</installedversion><reboot_required>Required</reboot_required>"
        "<typeofcomponent>firmware</typeofcomponent></component>"
        "<component><filename>zq-nic-4.1.zip</filename><name>NIC</name><version>4.1</version>"
        "<installedversion></installedversion><reboot_required>No</reboot_required></component>"
        "<component><name>Nameless</name></component>"));
    HIntentList entries;
    int softwareAndDriver = 0;
    int firmware = 0;
    bool reboot = false;
    ASSERT_TRUE(engine.parseInventoryComponent(components, entries, softwareAndDriver, firmware, reboot));
    // This must stop the test on a wrong size, because the loop below uses the entry's position as
    // the index into want, which has three rows.
    ASSERT_EQ(entries.size(), 3);
    const struct {
        const char* fileName;
        const char* name;
        const char* type;
        const char* version;
        const char* installed;
        const char* reboot;
    } want[] = {
        {"zq-bios-2.90.fwpkg", "System ROM", "firmware", "2.90", "2.80", "Required"},
        {"zq-nic-4.1.zip", "NIC", "", "4.1", "NotInstalled", "No"},
        {"", "Nameless", "", "", "NotInstalled", ""},
    };
    for (int i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const CHIntent& entry = *entries.at(i);
        // The entry has the same six members whatever the component lacked, so the nameless third
        // one has six as well. A seventh member added to the entries has to be counted here.
        EXPECT_EQ(entry.memberNames().size(), 6);
        EXPECT_EQ(textOf(entry, "ComponentFileName"), QLatin1String(want[i].fileName));
        EXPECT_EQ(textOf(entry, "ComponentName"), QLatin1String(want[i].name));
        EXPECT_EQ(textOf(entry, "ComponentType"), QLatin1String(want[i].type));
        EXPECT_EQ(textOf(entry, "VersionInBaseline"), QLatin1String(want[i].version));
        EXPECT_EQ(textOf(entry, "InstalledVersion"), QLatin1String(want[i].installed));
        EXPECT_EQ(textOf(entry, "RebootRequired"), QLatin1String(want[i].reboot));
    }
    // The entries are records of their own, not the report's.
    entries.first()->setStringValue(QStringLiteral("ComponentName"), QStringLiteral("changed"));
    // Had the entry shared the component's record or text, this would read "changed" after the
    // line above.
    EXPECT_EQ(textOf(*components.first(), "name"), QStringLiteral("System ROM"));
}

TEST_F(InventoryTest, NothingToInstallWritesOnlyTheCount)
{
    // The page comes with values that differ from what an adapter without a report could supply,
    // so any member that the call touches beyond the count would show.
    CZQToolsSystemInventoryNS page = inventoryPageOf(R"({"ComponentCount": 5, "HasFailedDependencies": true,
        "NodeStatus": "Success", "ComponentInventory": [{"ComponentFileName": "a.zip"}]})");
    // No report has been read by this adapter, so it has neither components nor findings. That is
    // a success with the result 0, not an error.
    EXPECT_EQ(engine.getInventoryResults(page), 0);
    bool ok = false;
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("ComponentCount"), ok), 0);
    EXPECT_TRUE(page.getBoolValue(QStringLiteral("HasFailedDependencies"), ok));
    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("Success"));
    // The old list with its one entry stays beside a count of 0. The length of the list therefore
    // does not tell how many components there are to install; ComponentCount does.
    EXPECT_EQ(page.listSize(QStringLiteral("ComponentInventory")), 1);

    // A count of another kind on the page takes the number.
    CZQToolsSystemInventoryNS textCount = inventoryPageOf(R"({"ComponentCount": "5"})");
    EXPECT_EQ(engine.getInventoryResults(textCount), 0);
    // The kind is checked apart from the value, because the page came with the text "5" and a
    // number must have taken the place of that text, not a "0" written as text.
    EXPECT_EQ(textCount.memberType(QStringLiteral("ComponentCount")), QMetaType::LongLong);
    EXPECT_EQ(textCount.getLongLongValue(QStringLiteral("ComponentCount"), ok), 0);
    EXPECT_NE(logText().indexOf("In CZQDQMAdapter::getInventoryResults():"), -1);
}

TEST_F(InventoryTest, StagedFilesAgainstTheInventory)
{
    // The rows that have an inventory to check share these three packages, so they differ in what
    // is staged and what is ignored, and a changed result can be put down to those two.
    const char* const inventory = R"({"ComponentInventory": [
        {"ComponentFileName": "zq-bios-2.90.fwpkg"}, {"ComponentFileName": "zq-nic-4.1.zip"},
        {"ComponentFileName": "ORVane-2.6.0-12.zip"}]})";
    const struct {
        const char* label;
        const char* page;
        QStringList staged;  // entries of the staging directory; "dir/" a folder
        // When set, the staging directory does not exist at all. Such rows keep staged empty,
        // since writing a file would bring the directory into being.
        bool noFolder;
        // Names that need not be staged. They are matched without regard to case, so
        // orvane-2.6.0-12.ZIP excuses the inventory's ORVane-2.6.0-12.zip. With all three names
        // ignored the check succeeds even without a directory.
        QStringList ignored;
        // 0 when each inventoried name is staged or ignored. 1 covers both a missing package and
        // an inventory that is absent, empty or not a list of records; the logged text tells these
        // two apart.
        int result;
        const char* logged;
    } cases[] = {
        {"all staged",
         inventory,
         {QStringLiteral("zq-bios-2.90.fwpkg"), QStringLiteral("zq-nic-4.1.zip"), QStringLiteral("ORVane-2.6.0-12.zip"),
          QStringLiteral("x64/")},
         false,
         {},
         0,
         "all the components are present in staging directory"},
        {"staged under another letter case",
         inventory,
         {QStringLiteral("ZQ-BIOS-2.90.FWPKG"), QStringLiteral("zq-nic-4.1.zip"),
          QStringLiteral("orvane-2.6.0-12.zip")},
         false,
         {},
         0,
         "all the components are present in staging directory"},
        {"a folder of that name counts",
         inventory,
         {QStringLiteral("zq-bios-2.90.fwpkg/"), QStringLiteral("zq-nic-4.1.zip"),
          QStringLiteral("ORVane-2.6.0-12.zip")},
         false,
         {},
         0,
         "all the components are present in staging directory"},
        {"one missing",
         inventory,
         {QStringLiteral("zq-bios-2.90.fwpkg"), QStringLiteral("ORVane-2.6.0-12.zip")},
         false,
         {},
         1,
         "one or more components are missing in staging directory"},
        {"the agent's package missing but ignored",
         inventory,
         {QStringLiteral("zq-bios-2.90.fwpkg"), QStringLiteral("zq-nic-4.1.zip")},
         false,
         {QStringLiteral("orvane-2.6.0-12.ZIP")},
         0,
         "Skipping component since it is present in exclusion list"},
        {"no staging directory", inventory, {}, true, {}, 1, "one or more components are missing in staging directory"},
        {"no staging directory, all ignored",
         inventory,
         {},
         true,
         {QStringLiteral("zq-bios-2.90.fwpkg"), QStringLiteral("zq-nic-4.1.zip"),
          QStringLiteral("ORVane-2.6.0-12.zip")},
         0,
         "all the components are present in staging directory"},
        // An entry without a file name is no file, also when an empty name
        // is passed to ignore (the main page's name before any self-update).
        {"an entry without a file name",
         R"({"ComponentInventory": [{"ComponentName": "x"}]})",
         {QStringLiteral("zq-bios-2.90.fwpkg")},
         false,
         {QString()},
         1,
         "one or more components are missing in staging directory"},
        {"no inventory",
         "{}",
         {QStringLiteral("a.zip")},
         false,
         {},
         1,
         "Failed to read ComponentInventory from systeminventory"},
        {"an empty inventory",
         R"({"ComponentInventory": []})",
         {QStringLiteral("a.zip")},
         false,
         {},
         1,
         "Failed to read ComponentInventory from systeminventory"},
        {"an inventory of another kind",
         R"({"ComponentInventory": ["a.zip"]})",
         {QStringLiteral("a.zip")},
         false,
         {},
         1,
         "Failed to read ComponentInventory from systeminventory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Files left by the row before would satisfy this one: the first row stages all three
        // packages, and the "one missing" row would then find its missing package.
        QDir(kStaging).removeRecursively();
        if (!c.noFolder) {
            ASSERT_TRUE(QDir().mkpath(kStaging));
        }
        for (const QString& name : c.staged) {
            const QString path = kStaging + QLatin1Char('/') + name;
            // A name that ends in a slash becomes a folder, any other name a small file. The
            // content does not matter, since the check goes by the names; even a folder named like
            // a package passes.
            ASSERT_TRUE(name.endsWith(QLatin1Char('/')) ? QDir().mkpath(path)
                                                        : orvtest::writeTextFile(path, "package"));
        }
        // The log grows through the whole test and several rows expect the same message. Cutting
        // off what was there before the call keeps an earlier row's message from passing for this
        // one's.
        const QByteArray logBefore = logText();
        EXPECT_EQ(engine.compareComponents(inventoryPageOf(c.page), c.ignored), c.result);
        const QByteArray logged = logText().mid(logBefore.size());
        EXPECT_NE(logged.indexOf(c.logged), -1) << logged.toStdString();
    }
}

TEST_F(InventoryTest, StagedFileCheckStopsAtTheFirstMissing)
{
    // SetUp has removed the staging directory, and this call succeeds all the same, so
    // writeTextFile makes the folder that it needs. The one staged file is the last in the
    // inventory, which puts two missing ones before it.
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + QStringLiteral("/c.zip"), "package"));
    const CZQToolsSystemInventoryNS page = inventoryPageOf(R"({"ComponentInventory": [
        {"ComponentFileName": "a.zip"}, {"ComponentFileName": "b.zip"}, {"ComponentFileName": "c.zip"}]})");
    EXPECT_EQ(engine.compareComponents(page, {}), 1);
    const QByteArray log = logText();
    // The names are logged as they are checked, so the log shows how far the loop came: a.zip was
    // looked at, b.zip was not.
    EXPECT_NE(log.indexOf("component names :a.zip"), -1);
    EXPECT_EQ(log.indexOf("component names :b.zip"), -1);
    // Two of the three packages are missing, yet the message appears once, because the check ends
    // at the first of them. The log therefore names the first missing package and does not list
    // the others.
    EXPECT_EQ(log.count("one or more components are missing in staging directory"), 1);
    EXPECT_EQ(log.indexOf("all the components are present"), -1);
}

// --- The whole dry run: a combined report read by the adapter ---

namespace {

// The name serves twice: as the file in the test data and as the name in the staging directory. It
// has to match the pattern that a debranded adapter searches for.
const QString kReportName = QStringLiteral("DQM_Combined_Report_inventory.xml");

// An earlier run's page: its lists stay where this run writes none.
const char* const kEarlierPage = R"({"NodeStatus": "Success", "ComponentCount": 1,
    "FailedDependencyComponents": [{"ComponentFileName": "old.zip"}],
    "FailedDependencyVerificationFailedComponents": [{"ComponentFileName": "old.zip"}],
    "ComponentInventory": [{"ComponentFileName": "old.zip"}]})";

// The ok of the read is dropped here, so the tests judge the returned list by its size and by what
// its records hold.
HIntentList recordsOf(const CHIntent& page, const char* name)
{
    bool ok = false;
    return page.getHIntentListValue(QLatin1String(name), ok);
}

}  // namespace

TEST_F(InventoryTest, DryRunReportBecomesTheInventory)
{
    // QFile::copy does not create the folder of its target, and SetUp has removed it.
    ASSERT_TRUE(QDir().mkpath(kStaging));
    ASSERT_TRUE(QFile::copy(orvtest::testDataDir() + QStringLiteral("/engine/") + kReportName,
                            kStaging + QLatin1Char('/') + kReportName));
    int needsInstallCount = 0;
    // Reading comes before getInventoryResults, which gets nothing but the page and takes the
    // components and findings from the adapter. Without this step the page would get a count of 0.
    ASSERT_EQ(orvtest::readDryRunReport(engine, false, &needsInstallCount), 0);
    ASSERT_EQ(needsInstallCount, 4);

    CZQToolsSystemInventoryNS page = inventoryPageOf(kEarlierPage);
    // The result 79 goes with a refused signature, not with failed dependencies as such: in
    // DryRunWithoutFindingsWritesNoFindingLists a report with a failed dependency but no refused
    // signature gives 0. The page is filled in either way.
    EXPECT_EQ(engine.getInventoryResults(page), 79);
    bool ok = false;
    EXPECT_TRUE(page.getBoolValue(QStringLiteral("HasFailedDependencies"), ok));
    EXPECT_FALSE(page.getBoolValue(QStringLiteral("HasOmittedComponents"), ok));
    // A false value alone does not show that the member was written. ok does, since the earlier
    // page had no HasOmittedComponents.
    EXPECT_TRUE(ok);
    EXPECT_EQ(textOf(page, "NodeStatus"), QStringLiteral("ReadyToDeploy"));
    // "Yes" on the first; "Yes " on another is no.
    EXPECT_TRUE(page.getBoolValue(QStringLiteral("RebootRequiredAfterDeploy"), ok));
    for (const char* name : {"ComponentCount", "SoftwareAndDriverComponentCount", "FirmwareComponentCount"})
        EXPECT_EQ(page.memberType(QLatin1String(name)), QMetaType::LongLong) << name;
    // The total exceeds the sum of the two counts below by one: Firmware, Driver, firmware and
    // Bundle give 1 and 2, and the Bundle appears in the total alone.
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("ComponentCount"), ok), 4);
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("SoftwareAndDriverComponentCount"), ok), 1);
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("FirmwareComponentCount"), ok), 2);

    const HIntentList entries = recordsOf(page, "ComponentInventory");
    ASSERT_EQ(entries.size(), 4);
    QStringList files;
    QStringList types;
    for (const HSharedPtr& entry : entries) {
        files << textOf(*entry, "ComponentFileName");
        types << textOf(*entry, "ComponentType");
    }
    EXPECT_EQ(
        files,
        (QStringList{QStringLiteral("ZQ-bios-U46-2.90.fwpkg"), QStringLiteral("ZQ-nic-ixgben-1.15.1-1OEM.800.1.0.zip"),
                     QStringLiteral("ZQ-raid-p408-7.2.fwpkg"), QStringLiteral("ZQ-tools-bundle-3.1.zip")}));
    // The inventory section's type where it lists the file.
    EXPECT_EQ(types, (QStringList{QStringLiteral("Firmware"), QStringLiteral("Driver"), QStringLiteral("firmware"),
                                  QStringLiteral("Bundle")}));
    EXPECT_EQ(textOf(*entries.at(1), "InstalledVersion"), QStringLiteral("NotInstalled"));
    // The blank at the end is kept in the entry's text, although the same text does not count as a
    // yes for the page's reboot flag.
    EXPECT_EQ(textOf(*entries.at(2), "RebootRequired"), QStringLiteral("Yes "));

    const HIntentList failed = recordsOf(page, "FailedDependencyComponents");
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(textOf(*failed.at(1), "ComponentFileName"), QStringLiteral("ZQ-ssd-fw-4.4.fwpkg"));
    EXPECT_EQ(textOf(*failed.at(1), "ReasonForFailedDependency"),
              QStringLiteral("The installed controller firmware is too old"));
    const HIntentList refused = recordsOf(page, "FailedDependencyVerificationFailedComponents");
    // A component with a refused signature is in both lists: ZQ-cpld-1.2.fwpkg is the first of the
    // two failed dependencies and the one entry here.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(textOf(*refused.at(0), "ComponentFileName"), QStringLiteral("ZQ-cpld-1.2.fwpkg"));
    EXPECT_EQ(textOf(*refused.at(0), "VersionInBaseline"), QStringLiteral("1.2"));

    // The page holds copies: the adapter's findings stay as read.
    failed.first()->setStringValue(QStringLiteral("ComponentFileName"), QStringLiteral("changed"));
    EXPECT_EQ(textOf(*engine.getFailedDependencyComponents().first(), "ComponentFileName"),
              QStringLiteral("ZQ-cpld-1.2.fwpkg"));
    // Both of the adapter's lists are asked, because a refused component is one record shared by
    // the two. A change that got through to the adapter would show in each of them.
    EXPECT_EQ(textOf(*engine.getSignatureFailedComponents().first(), "ComponentFileName"),
              QStringLiteral("ZQ-cpld-1.2.fwpkg"));
}

// A dry run that finds nothing to install but refuses a component's
// signature: the inventory says so, and its result fails the stage.
TEST_F(InventoryTest, ARefusedSignatureWithNothingToInstall)
{
    ASSERT_TRUE(QDir().mkpath(kStaging));
    // The report has no needs_install element at all. What makes the component a refused signature
    // is its reason text, which equals kDqmSignatureFailureReason.
    ASSERT_TRUE(orvtest::writeTextFile(
        kStaging + QLatin1Char('/') + kReportName,
        "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><name>localhost</name>"
        "<has_failed_dependencies>1</has_failed_dependencies></system></updatetobeappliedreport>"
        "<faileddependencyreport><system><component><filename>ZQ-sig.zip</filename><name>n</name>"
        "<version>1</version><failed_dependencies_list><failed_dependency>" +
            kDqmSignatureFailureReason.toUtf8() +
            "</failed_dependency></failed_dependencies_list></component></system></faileddependencyreport>"
            "</combinedreport>\n"));
    // Starting at -1 makes the 0 below a value that the read has written, not one left from here.
    int needsInstallCount = -1;
    ASSERT_EQ(orvtest::readDryRunReport(engine, false, &needsInstallCount), 0);
    EXPECT_EQ(needsInstallCount, 0);
    CZQToolsSystemInventoryNS page = inventoryPageOf(R"({"ComponentCount": 3})");
    EXPECT_EQ(engine.getInventoryResults(page), 79);
    bool ok = false;
    // The count is set to 0, as with an adapter that has read nothing. The difference is that
    // findings exist here, so the flag and the two finding lists are written as well.
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("ComponentCount"), ok), 0);
    EXPECT_TRUE(page.getBoolValue(QStringLiteral("HasFailedDependencies"), ok));
    EXPECT_EQ(recordsOf(page, "FailedDependencyVerificationFailedComponents").size(), 1);
    EXPECT_EQ(textOf(*recordsOf(page, "FailedDependencyComponents").value(0), "ComponentFileName"),
              QStringLiteral("ZQ-sig.zip"));
}

TEST_F(InventoryTest, DryRunWithoutFindingsWritesNoFindingLists)
{
    // Both rows have the same single Software component to install. They differ in the
    // failed-dependency flag and in the section that lists the failures; neither of them has a
    // refused signature.
    const struct {
        const char* label;
        const char* flag;  // the system element's failed-dependency flag
        const char* failedReport;  // after the needs-install section
        bool hasFailedDependencies;
    } cases[] = {
        {"no findings", "false", "", false},
        {"failed dependencies without a signature failure", "yes",
         "<faileddependencyreport><system><component><filename>x.zip</filename></component></system>"
         "</faileddependencyreport>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(kStaging).removeRecursively();
        // The two texts go in with one arg call, which replaces %1 and %2 in a single pass, so a
        // percent sign inside the first could not be taken for a marker.
        ASSERT_TRUE(orvtest::writeTextFile(
            kStaging + QLatin1Char('/') + kReportName,
            QStringLiteral("<?xml version=\"1.0\"?><combinedreport><updatetobeappliedreport><system>"
                           "<needs_install><component><filename>a.zip</filename><typeofcomponent>Software"
                           "</typeofcomponent><reboot_required>No</reboot_required></component></needs_install>"
                           "<has_failed_dependencies>%1</has_failed_dependencies></system></updatetobeappliedreport>"
                           "%2</combinedreport>")
                .arg(QLatin1String(c.flag), QLatin1String(c.failedReport))
                .toUtf8()));
        // A new adapter for each row instead of the fixture's own, because failed dependencies add
        // up over the reports that one adapter reads.
        CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
        ASSERT_EQ(orvtest::readDryRunReport(adapter, false), 0);
        CZQToolsSystemInventoryNS page = inventoryPageOf(kEarlierPage);
        EXPECT_EQ(adapter.getInventoryResults(page), 0);
        bool ok = false;
        EXPECT_EQ(page.getBoolValue(QStringLiteral("HasFailedDependencies"), ok), c.hasFailedDependencies);
        EXPECT_FALSE(page.getBoolValue(QStringLiteral("RebootRequiredAfterDeploy"), ok));
        EXPECT_EQ(page.getLongLongValue(QStringLiteral("SoftwareAndDriverComponentCount"), ok), 1);
        EXPECT_EQ(recordsOf(page, "ComponentInventory").size(), 1);
        const HIntentList failed = recordsOf(page, "FailedDependencyComponents");
        ASSERT_EQ(failed.size(), 1);
        // A list is replaced when the report has something for it and otherwise left alone. With
        // x.zip reported the page names x.zip; without a finding it still names old.zip from the
        // earlier page. An old entry here does not mean that this run found it.
        EXPECT_EQ(textOf(*failed.first(), "ComponentFileName"),
                  QLatin1String(c.hasFailedDependencies ? "x.zip" : "old.zip"));
        const HIntentList refused = recordsOf(page, "FailedDependencyVerificationFailedComponents");
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(textOf(*refused.first(), "ComponentFileName"), QStringLiteral("old.zip"));
    }
}
