// The dry run's inventory on the agent's SystemInventory page: the entries,
// counts and reboot need built from needs-install components, and the check
// that every inventoried package is in the staging directory.
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "globalloggertest.h"
#include "orv/chintent.h"
#include "qtprint.h"
#include "resources/zqtoolssysteminventoryns.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");

CZQToolsSystemInventoryNS pageOf(const char* json)
{
    CZQToolsSystemInventoryNS page;
    const HSharedPtr read = CHIntent::fromJson(QString::fromUtf8(json));
    if (read)
        page.copyMembers(*read);
    return page;
}

// The component records of a needs_install element's content.
HIntentList componentsOf(const QString& xml)
{
    const HSharedPtr report =
        CHIntent::fromXml(QStringLiteral("<?xml version=\"1.0\"?>\n<needs_install>%1</needs_install>").arg(xml));
    return report ? EngineReportFields::recordsAt(*report, QStringLiteral("component")) : HIntentList();
}

QString text(const CHIntent& record, const char* name)
{
    bool ok = false;
    return record.getStringValue(QLatin1String(name), ok);
}

class InventoryTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        if (IsSkipped())
            return;
        QDir(kStaging).removeRecursively();
    }
    CZQDQMAdapter engine{kStaging, kStaging, nullptr, nullptr, false, true};
};

}  // namespace

TEST_F(InventoryTest, EntriesCountsAndRebootNeedOfTheComponents)
{
    const struct {
        const char* label;
        const char* components;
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
        int softwareAndDriver = 7;
        int firmware = 7;
        bool reboot = false;
        EXPECT_TRUE(engine.parseInventoryComponent(components, entries, softwareAndDriver, firmware, reboot));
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
    EXPECT_TRUE(engine.parseInventoryComponent(componentsOf(QStringLiteral("<component/>")), entries, softwareAndDriver,
                                               firmware, reboot));
    EXPECT_TRUE(reboot);
}

TEST_F(InventoryTest, EntryMembersFromTheComponent)
{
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
        EXPECT_EQ(entry.memberNames().size(), 6);
        EXPECT_EQ(text(entry, "ComponentFileName"), QLatin1String(want[i].fileName));
        EXPECT_EQ(text(entry, "ComponentName"), QLatin1String(want[i].name));
        EXPECT_EQ(text(entry, "ComponentType"), QLatin1String(want[i].type));
        EXPECT_EQ(text(entry, "VersionInBaseline"), QLatin1String(want[i].version));
        EXPECT_EQ(text(entry, "InstalledVersion"), QLatin1String(want[i].installed));
        EXPECT_EQ(text(entry, "RebootRequired"), QLatin1String(want[i].reboot));
    }
    // The entries are records of their own, not the report's.
    entries.first()->setStringValue(QStringLiteral("ComponentName"), QStringLiteral("changed"));
    EXPECT_EQ(text(*components.first(), "name"), QStringLiteral("System ROM"));
}

TEST_F(InventoryTest, NothingToInstallWritesOnlyTheCount)
{
    CZQToolsSystemInventoryNS page = pageOf(R"({"ComponentCount": 5, "HasFailedDependencies": true,
        "NodeStatus": "Success", "ComponentInventory": [{"ComponentFileName": "a.zip"}]})");
    EXPECT_EQ(engine.getInventoryResults(page), 0);
    bool ok = false;
    EXPECT_EQ(page.getLongLongValue(QStringLiteral("ComponentCount"), ok), 0);
    EXPECT_TRUE(page.getBoolValue(QStringLiteral("HasFailedDependencies"), ok));
    EXPECT_EQ(text(page, "NodeStatus"), QStringLiteral("Success"));
    EXPECT_EQ(page.listSize(QStringLiteral("ComponentInventory")), 1);

    // A count of another kind on the page takes the number.
    CZQToolsSystemInventoryNS textCount = pageOf(R"({"ComponentCount": "5"})");
    EXPECT_EQ(engine.getInventoryResults(textCount), 0);
    EXPECT_EQ(textCount.memberType(QStringLiteral("ComponentCount")), QMetaType::LongLong);
    EXPECT_EQ(textCount.getLongLongValue(QStringLiteral("ComponentCount"), ok), 0);
    EXPECT_NE(logText().indexOf("In CZQDQMAdapter::getInventoryResults():"), -1);
}

TEST_F(InventoryTest, StagedFilesAgainstTheInventory)
{
    const char* const inventory = R"({"ComponentInventory": [
        {"ComponentFileName": "zq-bios-2.90.fwpkg"}, {"ComponentFileName": "zq-nic-4.1.zip"},
        {"ComponentFileName": "ORVane-2.6.0-12.zip"}]})";
    const struct {
        const char* label;
        const char* page;
        QStringList staged;  // entries of the staging directory; "dir/" a folder
        bool noFolder;
        QStringList ignored;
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
        QDir(kStaging).removeRecursively();
        if (!c.noFolder) {
            ASSERT_TRUE(QDir().mkpath(kStaging));
        }
        for (const QString& name : c.staged) {
            const QString path = kStaging + QLatin1Char('/') + name;
            ASSERT_TRUE(name.endsWith(QLatin1Char('/')) ? QDir().mkpath(path)
                                                        : orvtest::writeTextFile(path, "package"));
        }
        const QByteArray logBefore = logText();
        EXPECT_EQ(engine.compareComponents(pageOf(c.page), c.ignored), c.result);
        const QByteArray logged = logText().mid(logBefore.size());
        EXPECT_NE(logged.indexOf(c.logged), -1) << logged.toStdString();
    }
}

TEST_F(InventoryTest, StagedFileCheckStopsAtTheFirstMissing)
{
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + QStringLiteral("/c.zip"), "package"));
    const CZQToolsSystemInventoryNS page = pageOf(R"({"ComponentInventory": [
        {"ComponentFileName": "a.zip"}, {"ComponentFileName": "b.zip"}, {"ComponentFileName": "c.zip"}]})");
    EXPECT_EQ(engine.compareComponents(page, {}), 1);
    const QByteArray log = logText();
    EXPECT_NE(log.indexOf("component names :a.zip"), -1);
    EXPECT_EQ(log.indexOf("component names :b.zip"), -1);
    EXPECT_EQ(log.count("one or more components are missing in staging directory"), 1);
    EXPECT_EQ(log.indexOf("all the components are present"), -1);
}
