// The inventory of the status report, made in this process against the
// simulator: which part the request status calls for, its title, result
// lines and sections as the page and the counts give them, and what an
// inventory page of the wrong shape does.
#include "reporttest.h"

#include <algorithm>

namespace {

using orvtest::ReportTest;

// The report's lines after its settings block (from the first empty line).
std::vector<std::string> inventoryOf(const std::string& out)
{
    // The compact form has the dots between label and value removed, so the expected lines can be
    // written as "label: value".
    std::vector<std::string> all = ReportTest::compactLines(out);
    // The empty line itself is kept, which is why both titles below begin with an empty string.
    // Without any empty line the search stops at the end and the result is an empty list; that is
    // what the cases expecting {} compare with.
    const auto first = std::find(all.begin(), all.end(), std::string());
    return std::vector<std::string>(first, all.end());
}

// Fills in every member the sections can show, so a line missing from the report was left out by
// the report and not for want of data. ComponentType picks the section and is never printed
// itself.
Json::Value component(const char* file, const char* type)
{
    Json::Value c;
    c["ComponentFileName"] = file;
    c["ComponentName"] = std::string("Name of ") + file;
    // The tests write the types as "firmware", "Driver" and "SOFTWARE", and each is expected in
    // its section, so letter case must not matter.
    c["ComponentType"] = type;
    c["DeploymentResult"] = "Success";
    c["InstalledVersion"] = "2.0";
    c["PreviousInstalledVersion"] = "1.0";
    c["RebootRequired"] = "No";
    c["VersionInBaseline"] = "2.0";
    return c;
}

// The title after a deployment or during an installation. The rules are as long as the text
// between them, 20 characters.
const std::vector<std::string> kShortTitle{"", "--------------------", "[ INVENTORY REPORT ]", "--------------------",
                                           ""};
// The title for results that come from staging, also used for direct deploy. Its text has 71
// characters and so do the rules; a change of the wording changes both numbers.
const std::vector<std::string> kLongTitle{"", std::string(71, '-'),
                                          "[ INVENTORY REPORT ] <The report is based on the staging results alone>",
                                          std::string(71, '-'), ""};

// Lets the expected reports be put together from blocks. The left side is taken by value and
// appended to, so constants such as kLongTitle stay as they are, and a chain of + keeps the blocks
// in reading order.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A section's component lines as splitComponentsByType leaves them.
std::vector<std::string> split(int number, const char* file, bool afterDeploy)
{
    // The number starts again at 1 in each section, so with one driver and one firmware component
    // both are "Component 1)".
    std::vector<std::string> out{"", "Component " + std::to_string(number) + ")", "",
                                 std::string("ComponentFileName: ") + file,
                                 std::string("ComponentName: Name of ") + file};
    // The two lines that depend on afterDeploy are left out for staged components even though
    // component() gives them values: the result and the previous version are shown only once a
    // deployment is done.
    if (afterDeploy)
        out.push_back("DeploymentResult: Success");
    out.push_back("InstalledVersion: 2.0");
    if (afterDeploy)
        out.push_back("PreviousInstalledVersion: 1.0");
    out.push_back("VersionInBaseline: 2.0");
    out.push_back("RebootRequired: No");
    return out;
}

TEST_F(ReportTest, TheInventoryFollowsTheRequestStatusAndThePage)
{
    // The page that the other variants are copied from. Json::Value copies by content, so changing
    // a variant leaves this one alone.
    Json::Value deployed = orvtest::parseJson(R"({"IsInstallerSuccess": true, "NodeStatus": "Success",
        "HasFailedDependencies": false, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": true,
        "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1})");
    // Firmware is put first in the list on purpose of contrast: the report is expected to print
    // the software and driver section first, whatever the order on the page.
    deployed["ComponentInventory"] = list({component("fw.zip", "firmware"), component("drv.zip", "Driver")});
    Json::Value staged = deployed;
    // The only difference from the deployed page. The "Installing" case uses the deployed page,
    // with this member present, and still expects the staged result lines: the request status
    // decides about the line, not just the page.
    staged.removeMember("IsInstallerSuccess");
    Json::Value threeFirmware = staged;
    // Three firmware components, but both section counts at zero. The report is expected to print
    // neither section, which shows that it goes by the counts and does not look through the list
    // first.
    threeFirmware["ComponentCount"] = 3;
    threeFirmware["SoftwareAndDriverComponentCount"] = 0;
    threeFirmware["FirmwareComponentCount"] = 0;
    threeFirmware["ComponentInventory"] =
        list({component("a.zip", "firmware"), component("b.zip", "firmware"), component("c.zip", "firmware")});
    // The first entry has only a file name and an unknown member, the second a type that fits no
    // section. Direct deploy puts both under one "Components" heading, skips members an entry
    // lacks, does not print Extra, and leaves out the two section counts although the page has
    // them.
    Json::Value direct = staged;
    direct["ComponentInventory"] = list(
        {orvtest::parseJson(R"({"ComponentFileName": "x.zip", "Extra": "1"})"), component("odd.zip", "Bootloader")});
    // The page names a failed dependency, but with a component count of 0 the report stops after
    // the result lines, so f.zip is not listed.
    Json::Value none = orvtest::parseJson(R"({"ComponentCount": 0, "HasFailedDependencies": true,
        "FailedDependencyComponents": [{"ComponentFileName": "f.zip", "ReasonForFailedDependency": "a,b"}]})");
    // Result lines come in this fixed order, with JSON booleans shown as Yes or No.
    const std::vector<std::string> deployedResults{"ComponentCount: 2",
                                                   "HasFailedDependencies: No",
                                                   "HasOmittedComponents: No",
                                                   "IsInstallerSuccess: Yes",
                                                   "NodeStatus: Success",
                                                   "RebootRequiredAfterDeploy: Yes",
                                                   "SoftwareAndDriverComponentCount: 1",
                                                   "FirmwareComponentCount: 1"};
    // NodeStatus is missing here although the staged page still holds "Success";
    // IsInstallerSuccess is left out in the same way.
    const std::vector<std::string> stagedResults{"ComponentCount: 2",
                                                 "HasFailedDependencies: No",
                                                 "HasOmittedComponents: No",
                                                 "RebootRequiredAfterDeploy: Yes",
                                                 "SoftwareAndDriverComponentCount: 1",
                                                 "FirmwareComponentCount: 1"};
    // Two rows hold a count of 2^40, 1099511627776, too large for 32 bits. With an empty list the
    // number is printed in full and no section follows, so the report must not run a loop of that
    // length; with no list at all there is no inventory. A negative count is printed as it is.
    const struct {
        const char* label;
        const char* status;
        Json::Value page;
        bool directDeploy;
        // Matters for the status Scheduled: with RetryStageAtScheduleTime there is nothing staged
        // to show and the inventory is left out, while the same page with Success gives the full
        // staged report.
        const char* messageId;  // of AdditionalMessageIDs
        // An empty list means that nothing follows the settings block, not even the title.
        std::vector<std::string> shown;
    } cases[] = {
        {"after a deployment", "InstalledPendingReboot", deployed, false, "ORV.2.5.5.Success",
         kShortTitle + deployedResults + std::vector<std::string>{"", "SOFTWARE AND DRIVER COMPONENTS"} +
             split(1, "drv.zip", true) + std::vector<std::string>{"", "FIRMWARE COMPONENTS"} +
             split(1, "fw.zip", true)},
        {"staged", "Staged", staged, false, "ORV.2.5.5.Success",
         kLongTitle + stagedResults + std::vector<std::string>{"", "SOFTWARE AND DRIVER COMPONENTS"} +
             split(1, "drv.zip", false) + std::vector<std::string>{"", "FIRMWARE COMPONENTS"} +
             split(1, "fw.zip", false)},
        {"staged in lower case", "staged", staged, false, "ORV.2.5.5.Success",
         kLongTitle + stagedResults + std::vector<std::string>{"", "SOFTWARE AND DRIVER COMPONENTS"} +
             split(1, "drv.zip", false) + std::vector<std::string>{"", "FIRMWARE COMPONENTS"} +
             split(1, "fw.zip", false)},
        {"installing over an earlier deployment's page", "Installing", deployed, false, "ORV.2.5.5.Success",
         kShortTitle + stagedResults + std::vector<std::string>{"", "SOFTWARE AND DRIVER COMPONENTS"} +
             split(1, "drv.zip", false) + std::vector<std::string>{"", "FIRMWARE COMPONENTS"} +
             split(1, "fw.zip", false)},
        {"scheduled", "Scheduled", staged, false, "ORV.2.5.5.Success",
         kLongTitle + stagedResults + std::vector<std::string>{"", "SOFTWARE AND DRIVER COMPONENTS"} +
             split(1, "drv.zip", false) + std::vector<std::string>{"", "FIRMWARE COMPONENTS"} +
             split(1, "fw.zip", false)},
        {"scheduled to retry the staging", "Scheduled", staged, false, "ORV.2.5.5.RetryStageAtScheduleTime", {}},
        {"idle", "Idle", deployed, false, "ORV.2.5.5.Success", {}},
        {"stage failed", "StageFailed", deployed, false, "ORV.2.5.5.Success", {}},
        {"the sections follow the counts", "Staged", threeFirmware, false, "ORV.2.5.5.Success",
         kLongTitle + std::vector<std::string>{"ComponentCount: 3", "HasFailedDependencies: No",
                                               "HasOmittedComponents: No", "RebootRequiredAfterDeploy: Yes",
                                               "SoftwareAndDriverComponentCount: 0", "FirmwareComponentCount: 0"}},
        {"direct deploy: the page's objects as they are", "Activated", direct, true, "ORV.2.5.5.Success",
         kLongTitle + std::vector<std::string>{"ComponentCount: 2",
                                               "HasFailedDependencies: No",
                                               "HasOmittedComponents: No",
                                               "NodeStatus: Success",
                                               "RebootRequiredAfterDeploy: Yes",
                                               "",
                                               "Components",
                                               "",
                                               "Component 1)",
                                               "",
                                               "ComponentFileName: x.zip",
                                               "",
                                               "Component 2)",
                                               "",
                                               "ComponentFileName: odd.zip",
                                               "ComponentName: Name of odd.zip",
                                               "DeploymentResult: Success",
                                               "InstalledVersion: 2.0",
                                               "PreviousInstalledVersion: 1.0",
                                               "VersionInBaseline: 2.0",
                                               "RebootRequired: No"}},
        {"no components: the result lines only", "Staged", none, false, "ORV.2.5.5.Success",
         kLongTitle + std::vector<std::string>{"ComponentCount: 0", "HasFailedDependencies: Yes"}},
        {"no count, an omission", "Staged", orvtest::parseJson(R"({"HasOmittedComponents": true})"), false,
         "ORV.2.5.5.Success", kLongTitle + std::vector<std::string>{"HasOmittedComponents: Yes"}},
        {"a negative count", "Staged", orvtest::parseJson(R"({"ComponentCount": -3})"), false, "ORV.2.5.5.Success",
         kLongTitle + std::vector<std::string>{"ComponentCount: -3"}},
        {"a count of 2^40 without its list",
         "Staged",
         orvtest::parseJson(R"({"ComponentCount": 1099511627776})"),
         false,
         "ORV.2.5.5.Success",
         {}},
        {"a count of 2^40 with an empty list", "Staged",
         orvtest::parseJson(R"({"ComponentCount": 1099511627776, "ComponentInventory": []})"), false,
         "ORV.2.5.5.Success", kLongTitle + std::vector<std::string>{"ComponentCount: 1099511627776"}},
        {"nothing on the page", "Staged", orvtest::parseJson(R"({"Type": "x"})"), false, "ORV.2.5.5.Success", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the page of the case before. report() then calls useTree(true) and so reads
        // fresh pages, without which a case could see its predecessor's inventory.
        sim->setAgentPage("redfish", "systeminventory", c.page);
        // Built anew each time, so that no status, flag or message is carried from one case to the
        // next.
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        settings["DirectDeploy"] = c.directDeploy;
        settings["AdditionalMessageIDs"] = list({entry(c.messageId, {})});
        setSettings(settings);
        // The whole tail of the report is compared, so an unexpected extra section fails just as a
        // missing line does.
        EXPECT_EQ(inventoryOf(report()), c.shown);
    }
}

// The failed dependencies: each reason of the list on a line of its own,
// empty ones too.
TEST_F(ReportTest, FailedDependenciesListEachMissingItem)
{
    // The component has an empty VersionInBaseline and no name, installed version or reboot flag.
    // The expected lines differ for the two: the empty baseline version gets no line, while the
    // absent members get their label with an empty value. HasOmittedComponents is absent too and,
    // as a result line, is simply skipped.
    sim->setAgentPage("redfish", "systeminventory", orvtest::parseJson(R"({"ComponentCount": 1,
        "HasFailedDependencies": true, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 0,
        "ComponentInventory": [{"ComponentFileName": "s.zip", "ComponentType": "SOFTWARE", "VersionInBaseline": ""}],
        "FailedDependencyComponents": [
            {"ComponentFileName": "s.zip", "ComponentName": "S", "VersionInBaseline": "3",
             "ReasonForFailedDependency": "libfoo,libbar"},
            {"ComponentFileName": "t.zip", "ReasonForFailedDependency": ",,"},
            {"ComponentName": "U"}]})"));
    setSettings(orvtest::parseJson(R"({"RequestStatus": "Staged"})"));
    // Kept as printed, because the last check needs the dots that inventoryOf() strips.
    const std::string out = report();
    // What compactLines() leaves of a reason's label. The printed label is 30 blanks and 10 dots,
    // so the colon stands at position 40, just far enough for the line to count as a field line
    // and lose its dots.
    const std::string blanks(30, ' ');
    // The text ",," splits at two commas into three empty reasons, hence three lines with nothing
    // after the colon. U has no reason member and gets neither the heading nor a reason line. An
    // empty line precedes only the first failed component; the second and third follow directly on
    // the one before.
    const std::vector<std::string> expected =
        kLongTitle +
        std::vector<std::string>{"ComponentCount: 1",
                                 "HasFailedDependencies: Yes",
                                 "SoftwareAndDriverComponentCount: 1",
                                 "FirmwareComponentCount: 0",
                                 "",
                                 "SOFTWARE AND DRIVER COMPONENTS",
                                 "",
                                 "Component 1)",
                                 "",
                                 "ComponentFileName: s.zip",
                                 "ComponentName: ",
                                 "InstalledVersion: ",
                                 "RebootRequired: ",
                                 "",
                                 "FAILED DEPENDENCY COMPONENTS",
                                 "",
                                 "Component 1)",
                                 "",
                                 "ComponentFileName: s.zip",
                                 "ComponentName: S",
                                 "VersionInBaseline: 3",
                                 ("ReasonForFailedDependency: Following components or libraries are not installed on "
                                  "the system"),
                                 blanks + ": libfoo",
                                 blanks + ": libbar",
                                 "Component 2)",
                                 "",
                                 "ComponentFileName: t.zip",
                                 ("ReasonForFailedDependency: Following components or libraries are not installed on "
                                  "the system"),
                                 blanks + ": ",
                                 blanks + ": ",
                                 blanks + ": ",
                                 "Component 3)",
                                 "",
                                 "ComponentName: U"};
    EXPECT_EQ(inventoryOf(out), expected);
    // The label of a reason is 30 blanks filled up with 10 dots.
    EXPECT_NE(out.find(blanks + "..........: libfoo"), std::string::npos) << out;
}

// An inventory page that cannot be read after the settings block: the block
// stays and the interface's error ends the report; a member of another type
// ends it too. A component of another type is logged and left out.
TEST_F(ReportTest, AnInventoryOfTheWrongShapeEndsTheReportAfterTheSettings)
{
    const struct {
        const char* label;
        Json::Value page;  // null: every read fails
        // Null where the text of the error is the adapter's own; the test then asks only that
        // there is one. The other texts name the member that had the wrong type.
        const char* error;
    } cases[] = {
        // The adapter's access error of an agent page that cannot be read.
        {"unreadable", Json::Value(), nullptr},
        {"a count as text", orvtest::parseJson(R"({"ComponentCount": "2"})"),
         "Type mismatch when reading field ComponentCount from Vmo"},
        {"a flag as text", orvtest::parseJson(R"({"HasOmittedComponents": "Yes"})"),
         "Type mismatch when reading field HasOmittedComponents from Vmo"},
        {"the components not a list", orvtest::parseJson(R"({"ComponentCount": 1, "ComponentInventory": {"a": 1}})"),
         "Type mismatch when reading field ComponentInventory from Vmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the failures that the unreadable case has set up, which would otherwise hit the
        // reads of the next case.
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        // A null page only marks the row. The simulator gets an empty object for it, and the
        // failing requests below make it unreadable.
        sim->setAgentPage("redfish", "systeminventory", c.page.isNull() ? Json::Value(Json::objectValue) : c.page);
        setSettings(orvtest::parseJson(R"({"RequestStatus": "Staged"})"));
        // Needed here because reportError(), unlike report(), works on the pages as the interface
        // holds them and does not ask for fresh ones.
        useTree(true);
        // Only reads of the inventory fail. The settings page must stay readable, since the status
        // line checked below is made from it.
        if (c.page.isNull())
            failRequests("GET", kInventory, serverError(), 1000);
        std::string printed;
        // Returns the message of a std::runtime_error and hands over what was printed up to then;
        // an exception of another type is not caught there and would fail the test.
        const std::string error = reportError(printed);
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error, "");
        // Shows that the settings block was printed before the error: the Deploy part carries the
        // RequestStatus set above.
        EXPECT_EQ(valueOf(printed, "Task Status"), "Bios:N/A; LocalStorage:N/A; Deploy:Staged");
        // Not even the title may be out, so the report has to read and check the inventory's
        // members before it prints the first line of that part.
        EXPECT_EQ(printed.find("INVENTORY REPORT"), std::string::npos) << printed;
    }
    sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
    // The count announces one software or driver component, but the only entry has a type that
    // belongs to neither section.
    Json::Value page = orvtest::parseJson(R"({"ComponentCount": 1, "SoftwareAndDriverComponentCount": 1})");
    page["ComponentInventory"] = list({component("boot.zip", "Bootloader")});
    sim->setAgentPage("redfish", "systeminventory", page);
    const std::string out = report();
    // The heading still appears because it follows the count, but the section under it stays
    // empty. This differs from direct deploy, where a component of the same type is listed.
    EXPECT_EQ(out.find("Component 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("SOFTWARE AND DRIVER COMPONENTS"), std::string::npos) << out;
    // The log entry is the only place where the component left out is named, so it is checked
    // along with the output.
    EXPECT_TRUE(logText().contains("Component boot.zip is not Software or Driver or Firmware"));
}

}  // namespace
