// The adapter's construction: both tables, the credentials kept masked and
// handed to the wrapper, the locked controller facts and the firmware
// minimum, and the end of its session.
#include "ctlcryptofixtures.h"
#include "memoryscan.h"
#include "orv/mallocblock.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"
#include "resttest.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using orvtest::ControllerSimulator;

// Reads the adapter's m_ members directly, so the tests can check state that its public methods do
// not show.
class CKOXAdapterTestAccess
{
public:
    explicit CKOXAdapterTestAccess(const CKOXAdapter& a) : adapter(a) {}
    // Every URI and data-file entry, by member name.
    QList<QPair<QString, QString>> tables() const
    {
        const CKOXAdapter& a = adapter;
        // The order is part of the contract: BothTables compares by index, so an entry added here
        // needs the same position in both of its expected lists.
        return {{"m_zqorvuri", a.m_zqorvuri},
                {"m_zqserversettingsuri", a.m_zqserversettingsuri},
                {"m_providersuri", a.m_providersuri},
                {"m_managersuri", a.m_managersuri},
                {"m_registryenuri", a.m_registryenuri},
                {"m_registryjpuri", a.m_registryjpuri},
                {"m_schemaenuri", a.m_schemaenuri},
                {"m_settingsschemaenuri", a.m_settingsschemaenuri},
                {"m_tasksettingsschemaenuri", a.m_tasksettingsschemaenuri},
                {"m_systeminventoryschemaenuri", a.m_systeminventoryschemaenuri},
                {"m_schemajpuri", a.m_schemajpuri},
                {"m_settingsschemajpuri", a.m_settingsschemajpuri},
                {"m_tasksettingsschemajpuri", a.m_tasksettingsschemajpuri},
                {"m_systeminventoryschemajpuri", a.m_systeminventoryschemajpuri},
                {"m_datetimeuri", a.m_datetimeuri},
                {"m_providerfile", a.m_providerfile},
                {"m_registryenfile", a.m_registryenfile},
                {"m_registryjpfile", a.m_registryjpfile},
                {"m_schemafile", a.m_schemafile},
                {"m_settingsschemafile", a.m_settingsschemafile},
                {"m_tasksettingsschemafile", a.m_tasksettingsschemafile},
                {"m_systeminventoryschemafile", a.m_systeminventoryschemafile},
                {"m_settingsdefaultsfile", a.m_settingsdefaultsfile},
                {"m_oemname", a.m_oemname},
                {"m_aeskeyfile", a.m_aeskeyfile}};
    }
    // Returns the three values exactly as stored, without unmasking, which is what lets a test
    // search them for clear text. getVmoCredentials would give the readable pair instead.
    QStringList keptSecrets() const
    {
        return {adapter.m_vmousername, adapter.m_vmopassword, adapter.m_privatekeypassword};
    }
    // A reference, not a copy: the results follow the adapter's current state, and the accessor
    // must not outlive it.
    const CKOXAdapter& adapter;
    // True only for the state straight after construction: nothing registered, no session, no
    // crypto object or wrapper, yet the lock descriptor is already open. The directory is fixed
    // here, so the check fits only adapters built with /opt/orv/bin.
    bool started() const
    {
        return adapter.m_virtualmediauris.isEmpty() && !adapter.m_providerregistered &&
               adapter.m_vmosessionid.isEmpty() && !adapter.m_crypto && !adapter.m_redfishlib &&
               !adapter.m_libcreated && adapter.m_lockfd >= 0 && adapter.m_appdir == QStringLiteral("/opt/orv/bin");
    }
    // Needs both the pointer and the creation flag, so a wrapper object that was allocated but not
    // marked as created does not count.
    bool hasWrapper() const { return adapter.m_redfishlib && adapter.m_libcreated; }
};

namespace {

// Adds nothing to RestTest; it gives these tests a suite name of their own.
class KoxAdapterTest : public orvtest::RestTest
{};

}  // namespace

TEST_F(KoxAdapterTest, BothTables)
{
    // Each URI in this table ends with a slash and the versions are written v2_5_5. The registry
    // has one data file per language, while each schema file serves both its en and jp URIs.
    const QList<QPair<QString, QString>> redfish = {
        {"m_zqorvuri", "/redfish/v1/systems/1/zqorv/"},
        {"m_zqserversettingsuri", "/redfish/v1/systems/1/zqserversettings/"},
        {"m_providersuri", "/redfish/v1/Providers/"},
        {"m_managersuri", "/redfish/v1/Managers/"},
        {"m_registryenuri", "/redfish/v1/registrystore/registries/en/orvreg.v2_5_5.orvreg/"},
        {"m_registryjpuri", "/redfish/v1/registrystore/registries/jp/orvreg.v2_5_5.orvreg/"},
        {"m_schemaenuri", "/redfish/v1/schemastore/en/ORV.v2_5_5.json/"},
        {"m_settingsschemaenuri", "/redfish/v1/schemastore/en/ORVSettings.v2_5_5.json/"},
        {"m_tasksettingsschemaenuri", "/redfish/v1/schemastore/en/ORVTaskSettings.v2_5_5.json/"},
        {"m_systeminventoryschemaenuri", "/redfish/v1/schemastore/en/ORVSystemInventory.v2_5_5.json/"},
        {"m_schemajpuri", "/redfish/v1/schemastore/jp/ORV.v2_5_5.json/"},
        {"m_settingsschemajpuri", "/redfish/v1/schemastore/jp/ORVSettings.v2_5_5.json/"},
        {"m_tasksettingsschemajpuri", "/redfish/v1/schemastore/jp/ORVTaskSettings.v2_5_5.json/"},
        {"m_systeminventoryschemajpuri", "/redfish/v1/schemastore/jp/ORVSystemInventory.v2_5_5.json/"},
        {"m_datetimeuri", "/redfish/v1/Managers/1/DateTime/"},
        {"m_providerfile", "../data/ORVProvider_Vor10.json"},
        {"m_registryenfile", "../data/ORVRegistryEN_Redfish_zipped.json.gz"},
        {"m_registryjpfile", "../data/ORVRegistryJP_Redfish_zipped.json.gz"},
        {"m_schemafile", "../data/ORVSchema_Redfish_zipped.json.gz"},
        {"m_settingsschemafile", "../data/ORVSettingsSchema_Redfish_zipped.json.gz"},
        {"m_tasksettingsschemafile", "../data/ORVTasksettings_Redfish_zipped.json.gz"},
        {"m_systeminventoryschemafile", "../data/ORVSystemInventorySchema_Redfish_zipped.json.gz"},
        {"m_settingsdefaultsfile", "../data/ORVSettings_Vor10.json"},
        {"m_oemname", "Zyn"},
        {"m_aeskeyfile", "/opt/orv/vital/orv_aes"}};
    // The same members in the same order as the list above. Here no URI ends with a slash,
    // versions are dotted (2.5.5) and the OEM name is shorter; the key file is the only value both
    // tables share.
    const QList<QPair<QString, QString>> legacy = {
        {"m_zqorvuri", "/rest/v1/systems/1/zqorv"},
        {"m_zqserversettingsuri", "/rest/v1/systems/1/zqserversettings"},
        {"m_providersuri", "/rest/v1/Providers"},
        {"m_managersuri", "/rest/v1/Managers"},
        {"m_registryenuri", "/rest/v1/registrystore/registries/en/orvreg.2.5.5"},
        {"m_registryjpuri", "/rest/v1/registrystore/registries/jp/orvreg.2.5.5"},
        {"m_schemaenuri", "/rest/v1/schemastore/en/orv.2.5.5"},
        {"m_settingsschemaenuri", "/rest/v1/schemastore/en/orvsettings.2.5.5"},
        {"m_tasksettingsschemaenuri", "/rest/v1/schemastore/en/orvtasksettings.2.5.5"},
        {"m_systeminventoryschemaenuri", "/rest/v1/schemastore/en/orvsysteminventory.2.5.5"},
        {"m_schemajpuri", "/rest/v1/schemastore/jp/orv.2.5.5"},
        {"m_settingsschemajpuri", "/rest/v1/schemastore/jp/orvsettings.2.5.5"},
        {"m_tasksettingsschemajpuri", "/rest/v1/schemastore/jp/orvtasksettings.2.5.5"},
        {"m_systeminventoryschemajpuri", "/rest/v1/schemastore/jp/orvsysteminventory.2.5.5"},
        {"m_datetimeuri", "/rest/v1/Managers/1/DateTime"},
        {"m_providerfile", "../data/ORVProvider.json"},
        {"m_registryenfile", "../data/ORVRegistryEN_Legacy_zipped.json.gz"},
        {"m_registryjpfile", "../data/ORVRegistryJP_Legacy_zipped.json.gz"},
        {"m_schemafile", "../data/ORVSchema_Legacy_zipped.json.gz"},
        {"m_settingsschemafile", "../data/ORVSettingsSchema_Legacy_zipped.json.gz"},
        {"m_tasksettingsschemafile", "../data/ORVTasksettings_Legacy_zipped.json.gz"},
        {"m_systeminventoryschemafile", "../data/ORVSystemInventorySchema_Legacy_zipped.json.gz"},
        {"m_settingsdefaultsfile", "../data/ORVSettings.json"},
        {"m_oemname", "Zq"},
        {"m_aeskeyfile", "/opt/orv/vital/orv_aes"}};
    // The constructor's third argument selects the table. Each adapter lives for one pass, so the
    // first is destroyed before the second is built.
    for (const bool isRedfish : {true, false}) {
        SCOPED_TRACE(isRedfish);
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), true, isRedfish);
        EXPECT_EQ(adapter.isRedfish(), isRedfish);
        const CKOXAdapterTestAccess access(adapter);
        EXPECT_TRUE(access.started());
        const auto& expected = isRedfish ? redfish : legacy;
        const auto actual = access.tables();
        // Must be an ASSERT: the loop below indexes expected with positions taken from actual, and
        // a shorter list would be read past its end.
        ASSERT_EQ(actual.size(), expected.size());
        for (int i = 0; i < actual.size(); ++i)
            EXPECT_EQ(actual[i], expected[i]) << actual[i].first.toStdString();
    }
    // Construction never reaches the controller.
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
    // An empty Redfish journal alone would not prove silence, because firmware facts can be read
    // without a Redfish request, as FirmwareMinimum shows.
    EXPECT_TRUE(ControllerSimulator::packets(sim->log(), "in").empty());
}

// Follows one pair of credentials through the adapter: handing it over logs in at once, the getter
// returns it readable, and the stored form and the logs must not show the secrets.
TEST_F(KoxAdapterTest, CredentialsAreKeptMaskedAndHandedOver)
{
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    adapter.setVmoCredentials(QString::fromLatin1(orvtest::kSimUser), QString::fromLatin1(orvtest::kSimPassword));
    EXPECT_TRUE(logText().contains("In setVmoCredentials of koxadapter"));
    EXPECT_TRUE(CKOXAdapterTestAccess(adapter).hasWrapper()) << "the hand-over creates the wrapper";
    EXPECT_EQ(sessionCount("logins"), 1);
    QString user;
    QString password;
    adapter.getVmoCredentials(user, password);
    EXPECT_EQ(user, QString::fromLatin1(orvtest::kSimUser));
    EXPECT_EQ(password, QString::fromLatin1(orvtest::kSimPassword));
    // Sets the third secret too, so that all three kept values are filled before the loop looks at
    // them.
    adapter.setVmoCertificate(QStringLiteral("/c.pem"), QStringLiteral("/k.pem"), QStringLiteral("key-pass"));
    for (const QString& kept : CKOXAdapterTestAccess(adapter).keptSecrets()) {
        // Without this, a value that was never stored would pass the search below, since an empty
        // string contains none of the secrets.
        EXPECT_FALSE(kept.isEmpty());
        // Each kept value is searched for all three secrets, not just its own, so a value stored
        // in the wrong member is caught as well.
        for (const char* secret : {orvtest::kSimUser, orvtest::kSimPassword, "key-pass"})
            EXPECT_FALSE(kept.contains(QLatin1String(secret))) << kept.toStdString();
    }
    // An empty pair masks to nothing.
    adapter.setVmoCredentials(QString(), QString());
    // Both strings still hold the earlier pair, so finding them empty shows that the getter
    // overwrites its arguments.
    adapter.getVmoCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    // The count also covers setVmoCertificate above, which likewise met an existing wrapper.
    EXPECT_EQ(sessionCount("logins"), 1) << "the hand-over to an existing wrapper sends nothing";
    EXPECT_FALSE(allLogs().contains(orvtest::kSimPassword));
    EXPECT_FALSE(allLogs().contains("key-pass"));
}

TEST_F(KoxAdapterTest, EachAdapterLogsOutAtItsEnd)
{
    // The adapter is local to the loop body, so its destructor runs at the end of each pass and
    // must log out there. A session left open would make the live count 2 in the second pass.
    for (int i = 0; i < 3; ++i) {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        adapter.setVmoCredentials(QString::fromLatin1(orvtest::kSimUser), QString::fromLatin1(orvtest::kSimPassword));
        EXPECT_EQ(sim->sessions()["live"].size(), 1u);
    }
    EXPECT_EQ(sessionCount("logins"), 3);
    EXPECT_EQ(sessionCount("logouts"), 3);
    EXPECT_EQ(sim->sessions()["live"].size(), 0u);
}

TEST_F(KoxAdapterTest, FirmwareMinimum)
{
    // The minimum is 2.30 and is itself accepted; 24 means too old. The major number decides
    // first: 3.0 passes although its minor is below 30, and 1.99 fails although its minor is
    // above.
    struct Case {
        int major;
        int minor;
        int result;
    } const cases[] = {{2, 30, 0}, {2, 31, 0}, {3, 0, 0}, {2, 29, 24}, {2, 20, 24}, {1, 99, 24}};
    // One adapter serves all cases, so the version has to be read afresh on each call; a cached
    // first answer of 0 would fail at 2.29.
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    for (const Case& c : cases) {
        // Labels a failure with the version as one number, for example 2 * 100 + 29 = 229.
        SCOPED_TRACE(c.major * 100 + c.minor);
        Json::Value state;
        state["fw_major"] = c.major;
        state["fw_minor"] = c.minor;
        sim->setState(state);
        EXPECT_EQ(adapter.checkVmoFirmwareSupported(), c.result);
    }
    QString security;
    // The simulator still reports 1.99 from the last case, so these facts stay readable on
    // firmware that is too old.
    EXPECT_EQ(adapter.getVmoSecurityState(security), 0);
    EXPECT_EQ(security, QStringLiteral("Production"));
    EXPECT_EQ(adapter.getTpmState(), 1);
    EXPECT_FALSE(CKOXAdapterTestAccess(adapter).hasWrapper()) << "the facts need no session";
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
    // No controller: the version is unreadable, which is not "too old".
    sim.reset();
    EXPECT_EQ(adapter.checkVmoFirmwareSupported(), 1);
}

TEST_F(KoxAdapterTest, ANewerGenerationIsSupportedWhateverItsVersion)
{
    // Ends the fixture's simulator first. Assigning straight away would build the new one while
    // the old one was still running.
    sim.reset();
    ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
    // Wraps the generated state in a JSON object, with the minor version set to 10 through the
    // extra argument.
    sim = std::make_unique<ControllerSimulator>(R"({"state": )" +
                                                orvtest::secureControllerState("rsa2048", R"("fw_minor": 10)") + "}");
    ASSERT_TRUE(sim->running()) << sim->startError();
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    // Both start at 0, so the values checked below can only come from the call.
    uint generation = 0;
    float version = 0;
    ASSERT_EQ(adapter.getVmoFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5u);
    // The version combines the two numbers as 1 + 10 / 100 = 1.1. The comparison allows for
    // rounding, as 1.1 has no exact float form.
    EXPECT_FLOAT_EQ(version, 1.1F);
    // 1.1 is far below the 2.30 that FirmwareMinimum requires, so the generation alone must lead
    // to acceptance here.
    EXPECT_EQ(adapter.checkVmoFirmwareSupported(), 0);
}

TEST_F(KoxAdapterTest, ACertificateBeforeAnyCredentialsCreatesTheWrapper)
{
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    // The files do not exist, so the test needs no usable certificate: it checks which hand-over
    // is chosen and that the wrapper is created.
    adapter.setVmoCertificate(QStringLiteral("/nonexistent.pem"), QStringLiteral("/nonexistent.key"), QString());
    EXPECT_TRUE(logText().contains("In setVmoCertificate of koxadapter"));
    EXPECT_TRUE(logText().contains("Passing available Vmo certificate to login"));
    EXPECT_FALSE(logText().contains("Passing available Vmo credentials to login"));
    EXPECT_TRUE(CKOXAdapterTestAccess(adapter).hasWrapper());
}

// Hands over a password and a key passphrase, makes the adapter use them, then searches the
// process's memory for either one, both while the adapter lives and after it is gone.
TEST_F(KoxAdapterTest, HandedOverSecretsLeaveNoClearCopyBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    // Built on the stack and wiped once handed over, so that only a copy the
    // adapter or its wrapper keeps can be found.
    char password[32];
    char keyPassword[32];
    // Joined at run time from two pieces, so this test does not itself put the whole secret among
    // the program's string constants.
    std::snprintf(password, sizeof password, "%s%s", "orvsim-pass", "word");
    std::snprintf(keyPassword, sizeof keyPassword, "%s%s", "key-pass", "-phrase");
    {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        QString k = QString::fromLatin1(keyPassword);
        adapter.setVmoCertificate(QStringLiteral("/nonexistent.pem"), QStringLiteral("/nonexistent.key"), k);
        // The QString is the test's own clear copy; left unwiped, it could be found by the scan
        // and blamed on the adapter.
        CGlobal::wipeText(k);
        QString u = QString::fromLatin1(orvtest::kSimUser);
        QString p = QString::fromLatin1(password);
        // The certificate call has already created the wrapper, so this hand-over sends no login.
        // The single login counted below is therefore the one that follows the 401.
        adapter.setVmoCredentials(u, p);
        CGlobal::wipeText(u);
        CGlobal::wipeText(p);
        // The re-login after a 401 logs in with the password.
        script("GET", "/redfish/v1/", {answer(401)});
        QByteArray output;
        // Returns 0 despite the scripted 401, because the call is repeated after the login. That
        // forces the masked password to be made readable once before the scan.
        EXPECT_EQ(
            adapter.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/"), output, QString()), 0);
        EXPECT_EQ(sessionCount("logins"), 1);
        for (const char* secret : {static_cast<const char*>(password), static_cast<const char*>(keyPassword)}) {
            // QString keeps its text as UTF-16, so a copy left in one has a zero byte after each
            // ASCII character and a plain byte search would miss it.
            char16_t wide[32] = {};
            for (size_t i = 0; secret[i]; ++i)
                wide[i] = char16_t(secret[i]);
            EXPECT_FALSE(orvtest::inAnonymousMemory(secret, std::strlen(secret))) << secret;
            // The length is in bytes, two per character: a 15-character secret is searched for as
            // 30 bytes.
            EXPECT_FALSE(orvtest::inAnonymousMemory(reinterpret_cast<const char*>(wide), std::strlen(secret) * 2))
                << secret;
        }
    }
    // Scans again once the adapter is destroyed, so a copy made while closing the session is found
    // too.
    EXPECT_FALSE(orvtest::inAnonymousMemory(password, std::strlen(password)));
}
