/*
 * Exercises two records derived from CHIntent, first as freshly built objects and then through the
 * registry that hands out instances by class name. Members are reached by string key, so a
 * misspelt or retyped one shows up here and not at compile time. The registry belongs to the
 * process and no test takes an entry out again, so a name registered by one test is still there
 * for those that run later. The last tests copy a parsed JSON entry into a component and check how
 * its texts turn into numbers and back.
 */
#include "orv/chintent.h"
#include "orv/orvversion.h"
#include "orv/processstate.h"
#include "resources/vmoinstallsetcomponent.h"
#include "rest/orvvmodetails.h"

#include <gtest/gtest.h>

#include <QDebug>

namespace {

// Sorting makes the result independent of the order in which memberNames() lists the members.
// Since each name is paired with its type, a single comparison catches a missing, an extra or a
// retyped member.
QList<QPair<QString, int>> membersOf(const CHIntent& r)
{
    QList<QPair<QString, int>> out;
    QStringList names = r.memberNames();
    names.sort();
    for (const QString& n : names)
        out.append({n, r.memberType(n)});
    return out;
}

// A Qt message handler is a plain function pointer and cannot capture, so the collected lines have
// to live outside the test. Whoever installs collect() clears them first.
QStringList debugLines;
void collect(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    debugLines.append(msg);
}

}  // namespace

TEST(RecordClasses, VmoDetailsDefaults)
{
    CORVVmoDetails d;
    bool ok = false;
    EXPECT_EQ(d.className(), "CORVVmoDetails");
    EXPECT_TRUE(d.isActiveRecord());
    EXPECT_EQ(d.getString("vmoname", ok), "localvmo");
    EXPECT_EQ(d.getString("orvversionDB", ok), ORV_VERSION_TEXT);
    EXPECT_EQ(d.memberType("providertype"), int(QMetaType::LongLong));
    EXPECT_EQ(d.getLongLong("providertype", ok), 0);
    // The type check shows that the member exists as a string, which an empty value alone would
    // not prove.
    for (const char* name : {"passphrase", "username", "password", "certificatepath", "privatekeypath",
                             "privatekeypassword", "attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(d.memberType(name), int(QMetaType::QString)) << name;
        EXPECT_EQ(d.getString(name, ok), "") << name;
    }
    // The two ids start at -1, unlike providertype with its 0, so an unset id differs from an id
    // of 0.
    EXPECT_EQ(d.getLongLong("h_id", ok), -1);
    EXPECT_EQ(d.getLongLong("attachable_id", ok), -1);
    // Nine strings from the loop above, plus vmoname, orvversionDB, providertype, h_id and
    // attachable_id. A member added to the record fails here until the test accounts for it.
    EXPECT_EQ(d.memberNames().size(), 9 + 5);
}

TEST(RecordClasses, InstallSetComponentDefaultsAndClone)
{
    CVMOInstallSetComponent c;
    bool ok = false;
    EXPECT_EQ(c.className(), "CVMOInstallSetComponent");
    EXPECT_FALSE(c.isActiveRecord());
    EXPECT_EQ(c.adapter(), nullptr);
    // In the sorted order that membersOf() produces; a new member has to be inserted at its
    // alphabetical place, not appended.
    const QList<QPair<QString, int>> expected = {
        {"action", QMetaType::LongLong},
        {"activates", QMetaType::LongLong},
        {"criticality", QMetaType::LongLong},
        {"deviceGUID", QMetaType::QString},
        {"filename", QMetaType::QString},
        {"id", QMetaType::QString},
        {"installed_version", QMetaType::QString},
        {"locked", QMetaType::Bool},
        {"name", QMetaType::QString},
        {"sequence_name", QMetaType::QString},
        {"size", QMetaType::LongLong},
        {"targetGUIDs", QMetaType::QStringList},
        {"type", QMetaType::QString},
        {"updatableby", QMetaType::QStringList},
        {"uri", QMetaType::QString},
        {"version", QMetaType::QString},
        {"waittime", QMetaType::LongLong},
    };
    EXPECT_EQ(membersOf(c), expected);
    EXPECT_EQ(c.getLongLong("waittime", ok), 0);
    EXPECT_FALSE(c.getBool("locked", ok));

    // No object stands behind this pointer. The test just compares it, so constructing, cloning
    // and destroying the record must not dereference it.
    auto* adapter = reinterpret_cast<CKOXAdapter*>(0x1234);
    CVMOInstallSetComponent withAdapter(adapter);
    withAdapter.setString("version", "1.2");
    // clone() hands over ownership through the base type; the cast below proves that the derived
    // class survives the copy.
    QScopedPointer<CHIntent> copy(withAdapter.clone());
    auto* typed = dynamic_cast<CVMOInstallSetComponent*>(copy.data());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->adapter(), adapter);
    EXPECT_EQ(typed->getString("version", ok), "1.2");
    // Writing to the copy and then reading the original shows that the two do not share their
    // values: "9" must not appear in withAdapter.
    typed->setString("version", "9");
    EXPECT_EQ(withAdapter.getString("version", ok), "1.2");
    // Unlike clone(), create() yields the same class in its default state: neither the adapter nor
    // the version "1.2" is carried over.
    QScopedPointer<CHIntent> fresh(withAdapter.create());
    EXPECT_EQ(dynamic_cast<CVMOInstallSetComponent*>(fresh.data())->adapter(), nullptr);
    EXPECT_EQ(fresh->getString("version", ok), "");
}

// The test registers nothing itself. The entries must already exist, put there by the two global
// registrar objects.
TEST(RecordClasses, RegisteredBeforeMain)
{
    EXPECT_TRUE(CHIntent::isClassRegistered("CVMOInstallSetComponent"));
    EXPECT_TRUE(CHIntent::isClassRegistered("CORVVmoDetails"));
    // Class names are looked up with case taken into account.
    EXPECT_FALSE(CHIntent::isClassRegistered("corvvmodetails"));
    // The registry holds the registrar's own prototype object, not an equal copy of it.
    EXPECT_EQ(g_vmoInstallSetComponentRegistrar.prototype(), CHIntent::registeredPrototype("CVMOInstallSetComponent"));
    EXPECT_EQ(g_orvVmoDetailsRegistrar.prototype(), CHIntent::registeredPrototype("CORVVmoDetails"));
    EXPECT_EQ(CHIntent::registeredPrototype("CORVVmoDetails"), CHIntent::registeredPrototype("CORVVmoDetails"));
    EXPECT_TRUE(CHIntent::registeredPrototype("Unknown").isNull());
    // The component record's registration is the first of the process.
    EXPECT_EQ(g_vmoInstallSetComponentRegistrar.sequence(), 1);
    EXPECT_EQ(g_orvVmoDetailsRegistrar.sequence(), 2);
}

TEST(RecordClasses, CreateInstanceByName)
{
    bool ok = false;
    QScopedPointer<CHIntent> d(CHIntent::createInstance("CORVVmoDetails", false));
    ASSERT_NE(dynamic_cast<CORVVmoDetails*>(d.data()), nullptr);
    EXPECT_EQ(d->getString("vmoname", ok), "localvmo");
    // An instance must be independent of the prototype it came from, otherwise "changed" would
    // become the default of instances made later.
    d->setString("vmoname", "changed");
    EXPECT_EQ(CHIntent::registeredPrototype("CORVVmoDetails")->getString("vmoname", ok), "localvmo");

    // The flag settles what an unknown name gives: with true a plain CHIntent that carries the
    // name and has no members, with false a null pointer.
    QScopedPointer<CHIntent> plain(CHIntent::createInstance("NotAClass", true));
    ASSERT_NE(plain.data(), nullptr);
    EXPECT_EQ(plain->className(), "NotAClass");
    EXPECT_TRUE(plain->memberNames().isEmpty());
    EXPECT_EQ(CHIntent::createInstance("NotAClass", false), nullptr);
    EXPECT_EQ(CHIntent::createInstance("CorvVmoDetails", false), nullptr);
}

TEST(RecordClasses, SecondRegistrationKeepsTheFirst)
{
    HSharedPtr first = CHIntent::registeredPrototype("CORVVmoDetails");
    HSharedPtr other(new CHIntent("Impostor"));
    // Registering a name that is taken is silently ignored, so prototype pointers obtained earlier
    // stay the current ones.
    CHIntent::registerClass("CORVVmoDetails", other);
    EXPECT_EQ(CHIntent::registeredPrototype("CORVVmoDetails"), first);

    CHIntent::registerClass("TestOnlyClass", other);
    // The prototype calls itself "Impostor", so this shows that createInstance() renames what it
    // makes.
    QScopedPointer<CHIntent> made(CHIntent::createInstance("TestOnlyClass", false));
    ASSERT_NE(made.data(), nullptr);
    EXPECT_EQ(made->className(), "TestOnlyClass");  // the name it was made by
}

TEST(RecordClasses, PrintRegisteredClasses)
{
    debugLines.clear();
    // The handler is global to the process. It is swapped in for one call and the previous one put
    // back, or messages of later tests would end up in debugLines.
    QtMessageHandler old = qInstallMessageHandler(collect);
    CHIntent::printRegisteredClasses();
    qInstallMessageHandler(old);
    // QDebug puts quotes around a QString, hence the escaped ones. contains() matches a whole line
    // and tolerates further classes, such as one registered by another test.
    EXPECT_TRUE(debugLines.contains("\"CORVVmoDetails\" = \"CORVVmoDetails\"")) << debugLines.join('|').toStdString();
    EXPECT_TRUE(debugLines.contains("\"CVMOInstallSetComponent\" = \"CVMOInstallSetComponent\""));
}

// Holds as long as no test that ran earlier in the process has filled these members of orvState().
TEST(StartupGlobals, EmptyWhenMainStarts)
{
    EXPECT_TRUE(orvState().g_vmoErrorMessageId.isEmpty());
    for (const QDir* dir :
         {&orvState().g_logDir, &orvState().g_legacyInstallDir, &orvState().g_tempDir, &orvState().g_applicationDir})
        EXPECT_EQ(dir->path(), ".");  // an empty path is the current directory
    EXPECT_TRUE(orvState().g_logFilePath.isEmpty());
}

TEST(RecordClasses, RepositoryEntryFillsTheComponent)
{
    // The size is above 4294967295, the largest 32-bit value, so it would be cut if it passed
    // through an int.
    const HSharedPtr entry = CHIntent::fromJson(QStringLiteral(R"({
        "Id": "fw-42", "Name": "System ROM", "Filename": "rom_1.2.zip", "Version": "1.2",
        "Locked": true, "ComponentType": "Firmware",
        "@odata.id": "/redfish/v1/UpdateService/ComponentRepository/fw-42/",
        "Activates": "afterreboot", "UpdatableBy": ["Bmc", "Uefi", "runtimeagent"],
        "Criticality": "Critical", "SizeBytes": 5000000000, "DeviceClass": "a1b2"})"));
    ASSERT_TRUE(entry);
    CVMOInstallSetComponent c;
    // Set beforehand so that the last check can tell an untouched member from a cleared one.
    c.setString("sequence_name", "seq");
    CVMOInstallSetComponent::copyRepositoryEntry(*entry, c);
    bool ok = false;
    // The component's id is the repository's with a "C" in front: "fw-42" becomes "Cfw-42".
    EXPECT_EQ(c.getStringValue("id", ok), "Cfw-42");
    EXPECT_EQ(c.getStringValue("uri", ok), "/redfish/v1/UpdateService/ComponentRepository/fw-42/");
    EXPECT_EQ(c.getStringValue("type", ok), "Firmware");
    EXPECT_TRUE(c.getBoolValue("locked", ok));
    EXPECT_EQ(c.getLongLongValue("activates", ok), 2);
    EXPECT_EQ(c.getLongLongValue("criticality", ok), 3);
    EXPECT_EQ(c.getLongLongValue("size", ok), 5000000000LL);
    // "Bmc" and "runtimeagent" are translated, "Uefi" passes unchanged, and the order of the list
    // is kept.
    EXPECT_EQ(c.getStringListValue("updatableby", ok), QStringList({"VMO", "Uefi", "DQM/ORV"}));
    EXPECT_EQ(c.getStringValue("deviceGUID", ok), "a1b2");
    EXPECT_TRUE(c.getStringListValue("targetGUIDs", ok).isEmpty());  // no "Targets"
    EXPECT_EQ(c.getStringValue("sequence_name", ok), "seq");  // not from the repository
}

TEST(RecordClasses, RepositoryEntryOfWrongKindsOrEmptyLeavesMembers)
{
    const HSharedPtr entry = CHIntent::fromJson(QStringLiteral(R"({
        "Id": "", "Name": 7, "Locked": "true", "UpdatableBy": "Bmc", "Targets": [],
        "SizeBytes": "12", "Version": "2.0"})"));
    ASSERT_TRUE(entry);
    CVMOInstallSetComponent c;
    // Values that differ from the defaults show that a source member of the wrong kind leaves the
    // target alone instead of resetting it.
    c.setString("name", "kept");
    c.setStringList("updatableby", {"kept"});
    CVMOInstallSetComponent::copyRepositoryEntry(*entry, c);
    bool ok = false;
    // An empty "Id" is skipped as a whole; it does not turn into a lone "C".
    EXPECT_EQ(c.getStringValue("id", ok), "");
    EXPECT_EQ(c.getStringValue("name", ok), "kept");
    EXPECT_FALSE(c.getBoolValue("locked", ok));
    EXPECT_EQ(c.getStringListValue("updatableby", ok), QStringList({"kept"}));
    // Text is not converted to a number: "12" leaves the default 0, just as the text "true" leaves
    // locked false.
    EXPECT_EQ(c.getLongLongValue("size", ok), 0);
    // A usable member is still copied when others in the same entry are not.
    EXPECT_EQ(c.getStringValue("version", ok), "2.0");
}

TEST(RecordClasses, ActivationAndCriticalityTexts)
{
    // Both functions run over the same texts, so a word of one vocabulary must give 0 in the
    // other. 0 also stands for empty and unknown text, and letter case does not matter.
    struct Case {
        const char* text;
        int activates;
        int criticality;
    } cases[] = {
        {"Immediately", 1, 0}, {"AFTERREBOOT", 2, 0}, {"AfterDeviceReset", 3, 0}, {"afterhardpowercycle", 4, 0},
        {"optional", 0, 1},    {"Recommended", 0, 2}, {"CRITICAL", 0, 3},         {"", 0, 0},
        {"Later", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVMOInstallSetComponent::activatesFromString(c.text), c.activates) << c.text;
        EXPECT_EQ(CVMOInstallSetComponent::criticalityFromString(c.text), c.criticality) << c.text;
    }
    EXPECT_EQ(CVMOInstallSetComponent::activatesToString(4), "AfterHardPowerCycle");
    EXPECT_EQ(CVMOInstallSetComponent::criticalityToString(1), "Optional");
    // The numbers with a text are 1 to 4 here and 1 to 3 for criticality; the values tried lie
    // just outside, including the 0 that unknown text produces.
    for (int n : {0, 5, -1})
        EXPECT_EQ(CVMOInstallSetComponent::activatesToString(n), "unknown") << n;
    for (int n : {0, 4})
        EXPECT_EQ(CVMOInstallSetComponent::criticalityToString(n), "unknown") << n;
}
