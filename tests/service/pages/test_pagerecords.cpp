// The record classes of the controller's pages: their frame, the registry,
// the inventory's presets and JSON round trips of whole pages.
#include "orv/processstate.h"
#include "pages/operatingsystemsettingsns.h"
#include "pages/tasksettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/vmotaskqueuens.h"
#include "pages/zqtoolsdeployresultns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "qtprint.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>

namespace {

// Turns text into a JSON value so that pages can be compared by content; member order and white
// space then make no difference. A parse error is an EXPECT failure, not an ASSERT, because a
// function that returns a value cannot hold a fatal assertion. The test goes on and the text that
// did not parse is printed.
Json::Value parsed(const QString& text)
{
    Json::Value root;
    // Both ends of the parsed range must point into one buffer, so the bytes are kept in a local
    // rather than converted twice.
    const QByteArray utf8 = text.toUtf8();
    EXPECT_TRUE(Json::Reader().parse(utf8.constData(), utf8.constData() + utf8.size(), root)) << utf8.constData();
    return root;
}

// A page as the registry builds it when a page of that class is read.
HSharedPtr pageOfClass(const QString& className, const char* json)
{
    return CHIntent::fromJsonValue(parsed(QString::fromUtf8(json)), className);
}

// One class under test. make returns a new object that the caller owns; FrameOfEveryClass puts it
// straight into a QScopedPointer.
struct PageClass {
    const char* name;
    std::function<CHIntent*()> make;
};

// Each name serves three checks: it must be what className() returns, be known to
// isClassRegistered() and be accepted by createInstance(). A class added here is therefore tested
// for its registration as well.
const PageClass kPageClasses[] = {
    {"CZQToolsNS", [] { return new CZQToolsNS; }},
    {"CZQToolsSettingsNS", [] { return new CZQToolsSettingsNS; }},
    {"CZQToolsSystemInventoryNS", [] { return new CZQToolsSystemInventoryNS; }},
    {"CZQToolsDeployResultNS", [] { return new CZQToolsDeployResultNS; }},
    {"COperatingSystemSettingsNS", [] { return new COperatingSystemSettingsNS; }},
    {"CTRTaskSettingsNS", [] { return new CTRTaskSettingsNS; }},
    {"CTaskSettingsNS", [] { return new CTaskSettingsNS; }},
    {"CVMOTaskQueueNS", [] { return new CVMOTaskQueueNS; }},
};

// typeid looks at the objects behind the pointers, so a clone() that gave back a base class object
// would be found out. A null on either side counts as different, which also keeps typeid from
// throwing bad_typeid.
bool sameDynamicType(const CHIntent* a, const CHIntent* b)
{
    return a && b && typeid(*a) == typeid(*b);
}

}  // namespace

TEST(PageRecords, FrameOfEveryClass)
{
    // The flag is state shared by the whole process. It must be off here, because the inventory
    // class would otherwise start with two preset members and fail the check for an empty page.
    orvState().g_isSupportedPlatform = false;
    for (const PageClass& c : kPageClasses) {
        QScopedPointer<CHIntent> page(c.make());
        EXPECT_EQ(page->className(), c.name);
        EXPECT_FALSE(page->isActiveRecord()) << c.name;  // never stored
        EXPECT_TRUE(page->memberNames().isEmpty()) << c.name;

        // Set before clone(), so the copy has to carry it. The copy's value is changed afterwards
        // and the original is read again, which would show "changed" if the two shared their
        // members.
        page->setString("Marker", "kept");
        QScopedPointer<CHIntent> copy(page->clone());
        EXPECT_TRUE(sameDynamicType(copy.data(), page.data())) << c.name;
        bool ok = false;
        EXPECT_EQ(copy->getString("Marker", ok), "kept") << c.name;
        copy->setString("Marker", "changed");
        EXPECT_EQ(page->getString("Marker", ok), "kept") << c.name;  // a copy, not a view
        // In contrast to clone(), create() takes only the class from the page: the new object has
        // the same type but not the Marker member.
        QScopedPointer<CHIntent> fresh(page->create());
        EXPECT_TRUE(sameDynamicType(fresh.data(), page.data())) << c.name;
        EXPECT_FALSE(fresh->hasMember("Marker")) << c.name;

        // Known by name before main, as the registry builds pages it reads.
        ASSERT_TRUE(CHIntent::isClassRegistered(c.name)) << c.name;
        // The assertion above leaves the test when a name is not registered, so only registered
        // names get here.
        QScopedPointer<CHIntent> byName(CHIntent::createInstance(c.name, false));
        EXPECT_TRUE(sameDynamicType(byName.data(), page.data())) << c.name;
    }
}

TEST(PageRecords, InventoryPresetsOnlyOnASupportedPlatform)
{
    bool ok = false;
    // The flag has to be set before the object is built: the presets are there right after
    // construction, with nothing read in between.
    orvState().g_isSupportedPlatform = true;
    CZQToolsSystemInventoryNS redfish;
    EXPECT_EQ(redfish.getString("@odata.id", ok), "/redfish/v1/Systems/1/zqorv/systeminventory/");
    EXPECT_EQ(redfish.getString("@odata.context", ok), "/redfish/v1/$metadata#orv.orv/");
    // Exactly the two members checked above; a third preset would have to be added here and to the
    // round trip below.
    EXPECT_EQ(redfish.memberNames().size(), 2);
    orvState().g_isSupportedPlatform = false;
    CZQToolsSystemInventoryNS legacy;
    EXPECT_TRUE(legacy.memberNames().isEmpty());
    // A copy keeps what its source had, whatever the flag says now.
    QScopedPointer<CHIntent> copy(redfish.clone());
    EXPECT_EQ(copy->memberNames().size(), 2);
}

TEST(PageRecords, PagesRoundTripThroughJson)
{
    // Nothing here sets the platform flag. The inventory case carries both presets with the values
    // the class gives them, so it compares equal whichever way an earlier test left the flag. The
    // documents also mix in zeros, empty texts, an empty list, nested objects and an escaped quote
    // and newline.
    const struct {
        const char* className;
        const char* json;
    } cases[] = {
        {"CZQToolsNS", R"({"PollingIntervalInMinutes": 15, "StagingDirectory": "/tmp/stagingdirectory",
            "Mode": "AutoDeploy", "OperationRequestor": "ZQTeramis", "IsSelfUpdate": false, "ZQDQMPID": 0,
            "ServiceVersion": "2.5.5.0", "@odata.type": "#orv.v2_5_5.orv"})"},
        {"CZQToolsSettingsNS", R"({"UriBaseline": "https://h/spp.iso", "AdditionalBaseline": "None",
            "RequestStatus": "Staged", "OperationMode": "Online", "RebootAllowed": true, "MessageID": "ORV.2.5.5.x",
            "AdditionalMessageIDs": [{"MessageID": "A"}, {"MessageID": "B", "MessageArgs": ["1", "2"]}],
            "RebootOptions": {"Action": "Always", "DelaySeconds": 3600, "RebootMessage": "Bye, \"world\"\n"},
            "InstallationOptions": {"Rewrite": false, "Downgrade": false, "FirmwareOnly": true,
                                    "SoftwareOnly": false},
            "Schedule": {"ScheduleStatus": "Waiting", "ScheduleOptions": "", "DateTime": "2026-01-01T00:00:00Z"},
            "StageRetryCount": 3, "WaitTimeInSeconds": 0, "InstallSet": []})"},
        // Read on a supported platform, the page has the class's presets.
        {"CZQToolsSystemInventoryNS", R"({"@odata.id": "/redfish/v1/Systems/1/zqorv/systeminventory/",
            "@odata.context": "/redfish/v1/$metadata#orv.orv/", "ComponentCount": 2, "HasFailedDependencies": false, "NodeStatus": "OK",
            "ComponentInventory": [{"ComponentFileName": "a.zip", "RebootRequired": "Yes"},
                                   {"ComponentFileName": "b.vmexe", "RebootRequired": "No"}]})"},
        {"COperatingSystemSettingsNS", R"({"BaselineUri": "http://h/a.iso", "ForceInstall": true,
            "InstallType": "FirmwareAndOSDrivers", "EnableVmoQueuedUpdates": true,
            "InstallState": {"State": "Pending", "AdditionalMessageIDs": [{"MessageID": "M"}]}})"},
        {"CTRTaskSettingsNS", R"({"TaskSettings": [{"Properties": {"BaselineSettings": {"Type": "bios",
            "ProgramName": "p", "Order": 1}, "TaskResults": {"TaskState": "Pending", "MessageID": ""}}}]})"},
        {"CVMOTaskQueueNS", R"({"Members@odata.count": 1, "Members": [{"State": "Pending", "Id": "1"}]})"},
    };
    for (const auto& c : cases) {
        const HSharedPtr page = pageOfClass(c.className, c.json);
        // The page is used right below, so a null pointer ends the test here, the remaining cases
        // included.
        ASSERT_TRUE(page) << c.className;
        EXPECT_EQ(page->className(), c.className);
        const QString written = page->toJson();
        // Equality works in both directions: a member lost on reading fails, and so does one the
        // class adds by itself.
        EXPECT_EQ(parsed(written), parsed(QString::fromUtf8(c.json))) << c.className << "\n" << written.toStdString();
        // Read back through the same class, the page writes the same again.
        const HSharedPtr again = CHIntent::fromJsonValue(parsed(written), c.className);
        EXPECT_TRUE(sameDynamicType(again.data(), page.data())) << c.className;
        EXPECT_EQ(parsed(again->toJson()), parsed(written)) << c.className;
    }
}

TEST(PageRecords, PagesReadByClassPassTheirChecks)
{
    const HSharedPtr main = pageOfClass("CZQToolsNS", R"({"PollingIntervalInMinutes": 15,
        "StagingDirectory": "/tmp/s", "Mode": "AutoStage", "OperationRequestor": "Sondrel"})");
    // The cast succeeds only if the registry built the class itself and not a plain CHIntent. The
    // shared pointer still owns the page and has to outlive typedMain.
    auto* typedMain = dynamic_cast<CZQToolsNS*>(main.data());
    ASSERT_NE(typedMain, nullptr);
    EXPECT_TRUE(typedMain->validate());
    // TaskSettings is a plain text here, while the CTRTaskSettingsNS case above has a list under
    // that name; validate() is expected to accept it.
    const HSharedPtr tasks = pageOfClass("CTaskSettingsNS", R"({"TaskSettings": "anything"})");
    auto* typedTasks = dynamic_cast<CTaskSettingsNS*>(tasks.data());
    ASSERT_NE(typedTasks, nullptr);
    EXPECT_TRUE(typedTasks->validate());
}
