// Provider registration against the simulator through the real library on
// both trees: the exact plan from an empty controller, the second call,
// rollback and the recovery file, recovery, the provider lookup and the
// deregistration.
#include "orv/chintent.h"
#include "orv/processstate.h"
#include "rest/koxadapter.h"
#include "resttest.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kAppDir = "/opt/orv/bin";
constexpr const char* kRecoveryFile = "/opt/orv/data/ORVRegisterSequence.json";
constexpr const char* kDeregistered =
    "Internal error occurred while ORV provider registration, ORV provider deregistered successfully";
constexpr const char* kNotDeregistered =
    "Internal error occurred while ORV provider registration, but not able to deregister ORV provider";

struct Upload {
    std::string uri;
    const char* file;  // the plain data file the gzip body unpacks to
};

struct Tree {
    bool isRedfish;
    std::string providers, provider, agent, type;
    std::vector<std::string> pages;  // agent, settings, systeminventory, tasksettings
    std::vector<Upload> uploads;  // registries, then schemas Japanese first
};

Tree redfishTree()
{
    const std::string r = "/redfish/v1/registrystore/registries/";
    const std::string s = "/redfish/v1/schemastore/";
    const std::string a = "/redfish/v1/systems/1/zqorv/";
    return {true,
            "/redfish/v1/Providers/",
            "/redfish/v1/Providers/1/",
            a,
            "#ORV.v2_5_5.ORV",
            {a, a + "settings/", a + "systeminventory/", a + "tasksettings/"},
            {{r + "en/orvreg.v2_5_5.orvreg/", "ORVRegistryEN_Redfish.json"},
             {r + "jp/orvreg.v2_5_5.orvreg/", "ORVRegistryJP_Redfish.json"},
             {s + "jp/ORV.v2_5_5.json/", "ORVSchema_Redfish.json"},
             {s + "en/ORV.v2_5_5.json/", "ORVSchema_Redfish.json"},
             {s + "jp/ORVSettings.v2_5_5.json/", "ORVSettingsSchema_Redfish.json"},
             {s + "en/ORVSettings.v2_5_5.json/", "ORVSettingsSchema_Redfish.json"},
             {s + "jp/ORVTaskSettings.v2_5_5.json/", "ORVTasksettings_Redfish.json"},
             {s + "en/ORVTaskSettings.v2_5_5.json/", "ORVTasksettings_Redfish.json"},
             {s + "jp/ORVSystemInventory.v2_5_5.json/", "ORVSystemInventorySchema_Redfish.json"},
             {s + "en/ORVSystemInventory.v2_5_5.json/", "ORVSystemInventorySchema_Redfish.json"}}};
}

Tree legacyTree()
{
    const std::string r = "/rest/v1/registrystore/registries/";
    const std::string s = "/rest/v1/schemastore/";
    const std::string a = "/rest/v1/systems/1/zqorv";
    return {false,
            "/rest/v1/Providers",
            "/rest/v1/Providers/1",
            a,
            "ORV.2.5.5",
            {a, a + "/settings", a + "/systeminventory", a + "/tasksettings"},
            {{r + "en/orvreg.2.5.5", "ORVRegistryEN_Legacy.json"},
             {r + "jp/orvreg.2.5.5", "ORVRegistryJP_Legacy.json"},
             {s + "jp/orv.2.5.5", "ORVSchema_Legacy.json"},
             {s + "en/orv.2.5.5", "ORVSchema_Legacy.json"},
             {s + "jp/orvsettings.2.5.5", "ORVSettingsSchema_Legacy.json"},
             {s + "en/orvsettings.2.5.5", "ORVSettingsSchema_Legacy.json"},
             {s + "jp/orvtasksettings.2.5.5", "ORVTasksettings_Legacy.json"},
             {s + "en/orvtasksettings.2.5.5", "ORVTasksettings_Legacy.json"},
             {s + "jp/orvsysteminventory.2.5.5", "ORVSystemInventorySchema_Legacy.json"},
             {s + "en/orvsysteminventory.2.5.5", "ORVSystemInventorySchema_Legacy.json"}}};
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

Json::Value dataFile(const char* name)
{
    return parse(orvtest::readTextFile(orvtest::sourceDir() + QStringLiteral("/data/") + QString::fromLatin1(name))
                     .toStdString());
}

std::string registrationError(CKOXAdapter& adapter, bool overwrite = false)
{
    try {
        adapter.registerProvider(overwrite);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

class RegistrationTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        t = tree();
        orvState().g_isSupportedPlatform = t.isRedfish;
        adapter = std::make_unique<CKOXAdapter>(QString::fromLatin1(kAppDir), false, t.isRedfish);
    }
    virtual Tree tree() const { return redfishTree(); }

    // "METHOD uri" of every request since the journal was last cleared.
    std::vector<std::string> journal()
    {
        std::vector<std::string> lines;
        for (const Json::Value& e : requests())
            lines.push_back(e["method"].asString() + " " + e["uri"].asString());
        return lines;
    }
    std::vector<std::string> uploadLines(size_t from = 0) const
    {
        std::vector<std::string> lines;
        for (size_t i = from; i < t.uploads.size(); ++i)
            lines.push_back("PUT " + t.uploads[i].uri);
        return lines;
    }
    // The whole plan of a registration from an empty controller.
    std::vector<std::string> plan() const
    {
        std::vector<std::string> lines{"POST " + t.providers};
        for (const std::string& page : t.pages)
            lines.push_back("PUT " + page);
        const std::vector<std::string> uploads = uploadLines();
        lines.insert(lines.end(), uploads.begin(), uploads.end());
        return lines;
    }
    // Scripted failures of every attempt of a retried request.
    void fail(const std::string& method, const std::string& uri, int status = 500)
    {
        script(method, uri, std::vector<Json::Value>(3, answer(status, "{}")));
    }
    Json::Value registeredProviders() { return sim->providers()["providers"]; }
    // A plain GET of a page: 0 with content, 19 empty, 71 missing.
    int pageResult(const std::string& uri)
    {
        QByteArray output;
        return adapter->executeRedfishCall(QStringLiteral("rawget"), QString::fromStdString(uri), output, QString());
    }
    static bool recoveryFileExists() { return QFileInfo::exists(QString::fromLatin1(kRecoveryFile)); }
    static std::string recoveryFile()
    {
        return orvtest::readTextFile(QString::fromLatin1(kRecoveryFile)).toStdString();
    }
    static void writeRecoveryFile(const std::string& text)
    {
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(kRecoveryFile), QByteArray::fromStdString(text)));
    }

    Tree t;
    std::unique_ptr<CKOXAdapter> adapter;
};

class RegistrationTrees : public RegistrationTest, public ::testing::WithParamInterface<bool>
{
protected:
    Tree tree() const override { return GetParam() ? redfishTree() : legacyTree(); }
};

std::string treeName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Redfish" : "Legacy";
}

}  // namespace

TEST_P(RegistrationTrees, FromEmptyExactlyThePlanThenNothing)
{
    ASSERT_EQ(adapter->registerProvider(false), 0);
    EXPECT_EQ(journal(), plan());

    // Every gzip PUT carries the unchanged data file and the provider header.
    const Json::Value entries = requests();
    for (size_t i = 0; i < t.uploads.size(); ++i) {
        const Json::Value& e = entries[Json::ArrayIndex(1 + t.pages.size() + i)];
        SCOPED_TRACE(t.uploads[i].uri);
        EXPECT_EQ(header(e, "Content-Encoding"), "gzip");
        EXPECT_EQ(header(e, "Content-Type"), "application/json");
        EXPECT_EQ(header(e, "X-MXLD-KOX-PROVIDER-ID"), t.isRedfish ? "ORV-PROVIDER" : "ZQORV-PROVIDER");
        EXPECT_EQ(parse(e["unpacked"].asString()), dataFile(t.uploads[i].file));
    }
    EXPECT_EQ(sim->stores().size(), t.uploads.size());

    // The provider is the data file's.
    const Json::Value providers = registeredProviders();
    ASSERT_EQ(providers.size(), 1U);
    EXPECT_FALSE(providers[0]["duplicate"].asBool());
    EXPECT_EQ(providers[0]["Resources"],
              dataFile(t.isRedfish ? "ORVProvider_Vor10.json" : "ORVProvider.json")["Resources"]);
    EXPECT_FALSE(recoveryFileExists());

    // A second call in the process sends nothing.
    sim->redfishJournal(true);
    ASSERT_EQ(adapter->registerProvider(false), 0);
    EXPECT_TRUE(journal().empty());

    // Overwriting keeps the agent's provider and its pages: the lookup, one
    // read of each page, and the registries and schemas again. No second
    // provider, no page written.
    ASSERT_EQ(adapter->registerProvider(true), 0);
    std::vector<std::string> expected{"GET " + t.providers, "GET " + t.provider};
    for (const std::string& page : t.pages)
        expected.push_back("GET " + page);
    const std::vector<std::string> uploads = uploadLines();
    expected.insert(expected.end(), uploads.begin(), uploads.end());
    EXPECT_EQ(journal(), expected);
    EXPECT_NE(logText().indexOf("Overwriting ORV registration"), -1);
    ASSERT_EQ(registeredProviders().size(), 1U);
    EXPECT_FALSE(registeredProviders()[0]["duplicate"].asBool());
}

// Before the fix the overwriting registration posted a second provider and
// wrote every page afresh: a Mode changed since went back to its default,
// and a later DEREGISTER left the agent registered. Now a page the
// controller holds with content stays; one it holds empty or misses is made
// from its defaults. Without an agent provider the registration is whole.
TEST_P(RegistrationTrees, OverwritingKeepsTheProviderAndThePagesWithContent)
{
    ASSERT_EQ(adapter->registerProvider(true), 0);
    ASSERT_EQ(registeredProviders().size(), 1U);
    CHIntent change;
    change.setString(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
    ASSERT_EQ(adapter->patchZQToolsProperty(change, QStringLiteral("Mode"), 3), 0);
    const std::string settingsPage = t.pages[1];
    const std::string tree = t.isRedfish ? "redfish" : "rest";
    sim->setAgentPage(tree, "settings", Json::Value());

    CKOXAdapter second(QString::fromLatin1(kAppDir), false, t.isRedfish);
    sim->redfishJournal(true);
    ASSERT_EQ(second.registerProvider(true), 0);
    EXPECT_EQ(count("POST"), 0);
    std::vector<std::string> written;
    for (const std::string& line : journal())
        if (line.rfind("PUT " + t.agent, 0) == 0)
            written.push_back(line);
    EXPECT_EQ(written, std::vector<std::string>{"PUT " + settingsPage});
    const Json::Value pages = sim->agentPages(tree)["pages"];
    EXPECT_EQ(pages[""]["Mode"].asString(), "AutoDeploy");
    EXPECT_EQ(pages["settings"], dataFile(t.isRedfish ? "ORVSettings_Vor10.json" : "ORVSettings.json"));
    ASSERT_EQ(registeredProviders().size(), 1U);

    // One DEREGISTER removes the agent whole.
    ASSERT_EQ(second.deregisterProvider(), 0);
    EXPECT_EQ(registeredProviders().size(), 0U);
    sim->redfishJournal(true);
    ASSERT_EQ(second.registerProvider(true), 0);
    const std::vector<std::string> whole = journal();
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.front(), "GET " + t.providers);
    EXPECT_EQ(std::vector<std::string>(whole.begin() + 1, whole.end()), plan());
}

// A service that answers every write 204 and no body, the created provider
// named only by its Location: the same registration, each page read back
// after its write.
TEST_P(RegistrationTrees, WritesAnsweredWithoutContentRegisterTheSame)
{
    Json::Value state;
    state["write_no_content"] = true;
    sim->setState(state);
    ASSERT_EQ(adapter->registerProvider(false), 0);
    std::vector<std::string> expected{"POST " + t.providers};
    for (const std::string& page : t.pages) {
        expected.push_back("PUT " + page);
        expected.push_back("GET " + page);
    }
    const std::vector<std::string> uploads = uploadLines();
    expected.insert(expected.end(), uploads.begin(), uploads.end());
    EXPECT_EQ(journal(), expected);
    const Json::Value entries = requests();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["status"].asInt(), 204);
    EXPECT_EQ(registeredProviders().size(), 1U);
    EXPECT_EQ(sim->stores().size(), t.uploads.size());
    EXPECT_FALSE(recoveryFileExists());
    EXPECT_EQ(adapter->deregisterProvider(), 0);
    EXPECT_EQ(registeredProviders().size(), 0U);
}

TEST_P(RegistrationTrees, LookupFindsTheAgentAndTheManagementProductInAnyProvider)
{
    QString provider = QStringLiteral("stale");
    QString resource;
    QString type;
    QString serverSettings;
    // Nothing registered: found nothing, and that is no failure.
    ASSERT_EQ(adapter->findProviderUri(provider, resource, type, serverSettings), 0);
    EXPECT_EQ(provider, QStringLiteral("stale"));

    ASSERT_EQ(adapter->registerProvider(false), 0);
    const std::string settingsHref =
        t.isRedfish ? "/redfish/v1/systems/1/zqserversettings/" : "/rest/v1/systems/1/zqserversettings";
    QByteArray output;
    ASSERT_EQ(adapter->executeRedfishCall(
                  QStringLiteral("rawpost"), QString::fromStdString(t.providers), output,
                  QString::fromStdString(R"({"Name":"Teramis","Resources":[{"href":")" + settingsHref + R"("}]})")),
              0);
    sim->redfishJournal(true);
    provider.clear();
    ASSERT_EQ(adapter->findProviderUri(provider, resource, type, serverSettings), 0);
    EXPECT_EQ(provider.toStdString(), t.provider);
    EXPECT_EQ(resource.toStdString(), t.agent);
    EXPECT_EQ(type.toStdString(), t.type);
    EXPECT_EQ(serverSettings.toStdString(), settingsHref);
    // The list, then each provider until both are known.
    EXPECT_EQ(journal().size(), 3U);
}

// Scripted provider lists: entries that cannot be used are skipped.
TEST_F(RegistrationTest, LookupSkipsMalformedEntries)
{
    const std::string list = t.providers;
    const struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> served;  // URI, body
        int result;
        const char* provider;
        const char* resource;
        const char* serverSettings;
    } cases[] = {
        {"members without links, a number, a text",
         {{list, R"({"Members":[{"Id":"1"},{"@odata.id":5},"/p/x/",{"@odata.id":"/p/2/"}]})"},
          {"/p/2/", R"({"@odata.id":"/p/2/","Resources":[{"href":"/redfish/v1/systems/1/zqorv/","Type":"T"}]})"}},
         0,
         "/p/2/",
         "/redfish/v1/systems/1/zqorv/",
         ""},
        {"resources without href or with a number, one resource as an object",
         {{list, R"({"Members":[{"@odata.id":"/p/1/"},{"@odata.id":"/p/2/"}]})"},
          {"/p/1/", R"({"Resources":[{"Type":"T"},{"href":7},{"href":"/redfish/v1/systems/1/zqserversettings/"}]})"},
          {"/p/2/", R"({"Resources":{"href":"/REDFISH/V1/SYSTEMS/1/ZQORV/","Type":"T"}})"}},
         0,
         "/p/2/",
         "/REDFISH/V1/SYSTEMS/1/ZQORV/",
         "/redfish/v1/systems/1/zqserversettings/"},
        {"an agent resource without a type ends its provider's walk",
         {{list, R"({"Members":[{"@odata.id":"/p/1/"}]})"},
          {"/p/1/", R"({"@odata.id":"/p/1/","Resources":[{"href":"/redfish/v1/systems/1/zqorv/"},)"
                    R"({"href":"/redfish/v1/systems/1/zqserversettings/"}]})"}},
         0,
         "",
         "",
         ""},
        {"a provider naming no link of its own is known by the list's",
         {{list, R"({"Members":[{"@odata.id":"/p/1/"}]})"},
          {"/p/1/", R"({"Resources":[{"href":"/redfish/v1/systems/1/zqorv/","Type":"T"}]})"}},
         0,
         "/p/1/",
         "/redfish/v1/systems/1/zqorv/",
         ""},
        {"no members", {{list, R"({"Name":"Providers"})"}}, 0, "", "", ""},
        {"a list that is no JSON object", {{list, "[]"}, {list, "[]"}, {list, "[]"}}, 22, "", "", ""},
        {"a provider that is cut off",
         {{list, R"({"Members":[{"@odata.id":"/p/1/"}]})"}, {"/p/1/", R"({"Resources":[{"href")"}},
         1,
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& served : c.served)
            script("GET", served.first, {answer(200, served.second)});
        QString provider;
        QString resource;
        QString type;
        QString serverSettings;
        EXPECT_EQ(adapter->findProviderUri(provider, resource, type, serverSettings), c.result);
        EXPECT_EQ(provider.toStdString(), c.provider);
        EXPECT_EQ(resource.toStdString(), c.resource);
        EXPECT_EQ(serverSettings.toStdString(), c.serverSettings);
        // Only a lookup that read the list may count as "none registered".
        if (c.result != 0) {
            for (const auto& served : c.served)
                script("GET", served.first, {answer(200, served.second)});
            EXPECT_EQ(adapter->deregisterProvider(), c.result);
        }
    }
    EXPECT_EQ(count("DELETE"), 0);
}

TEST_P(RegistrationTrees, DeregisterDeletesTheProviderAndItsPages)
{
    // Nothing to deregister: success without a DELETE.
    EXPECT_EQ(adapter->deregisterProvider(), 0);
    EXPECT_EQ(count("DELETE"), 0);

    ASSERT_EQ(adapter->registerProvider(false), 0);
    for (const std::string& page : t.pages)
        EXPECT_EQ(pageResult(page), 0) << page;
    sim->redfishJournal(true);
    ASSERT_EQ(adapter->deregisterProvider(), 0);
    EXPECT_EQ(journal().back(), "DELETE " + t.provider);
    EXPECT_EQ(registeredProviders().size(), 0U);
    for (const std::string& page : t.pages)
        EXPECT_EQ(pageResult(page), 71) << page;

    // A DELETE answered 204 went through as well; other refusals did not.
    const struct {
        int status;
        int result;
    } answers[] = {{204, 0}, {200, 0}, {404, 71}, {400, 20}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.status);
        ASSERT_EQ(adapter->registerProvider(true), 0);
        const std::string made = registeredProviders()[0]["tree"].asString() == "redfish"
                                     ? registeredProviders()[0]["@odata.id"].asString()
                                     : registeredProviders()[0]["links"]["self"]["href"].asString();
        // Refusals are tried three times.
        script("DELETE", made,
               std::vector<Json::Value>(a.result == 0 ? 1 : 3, answer(a.status, a.status == 204 ? "" : "{}")));
        EXPECT_EQ(adapter->deregisterProvider(), a.result);
        // The scripted answer left the provider; a real DELETE removes it.
        ASSERT_EQ(adapter->deregisterProvider(), 0);
        EXPECT_EQ(registeredProviders().size(), 0U);
    }
}

// Before the fix an unreadable provider list counted as "none registered":
// DEREGISTER reported success and the rollback claimed the provider gone
// while it stayed.
TEST_P(RegistrationTrees, AnUnreadableProviderListIsAFailedDeregistration)
{
    ASSERT_EQ(adapter->registerProvider(false), 0);
    fail("GET", t.providers);
    EXPECT_EQ(adapter->deregisterProvider(), 17);
    // A provider that cannot be read fails it too.
    fail("GET", t.provider, 404);
    EXPECT_EQ(adapter->deregisterProvider(), 71);
    EXPECT_EQ(count("DELETE"), 0);
    EXPECT_EQ(registeredProviders().size(), 1U);
}

TEST_P(RegistrationTrees, RollbackByFailingPage)
{
    const struct Case {
        size_t page;  // index into t.pages
        int sequence;
        const char* failing;  // "", "delete" or "list": what fails besides the page
        const char* thrown;
    } cases[] = {
        {0, 5, "", kDeregistered},          {1, 4, "", kDeregistered},          {3, 2, "", kDeregistered},
        {0, 5, "delete", kNotDeregistered}, {1, 4, "delete", kNotDeregistered}, {3, 2, "delete", kNotDeregistered},
        {1, 4, "list", kNotDeregistered},
    };
    int posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sequence) + " " + c.failing);
        CKOXAdapter fresh(QString::fromLatin1(kAppDir), false, t.isRedfish);
        const Json::Value before = registeredProviders();
        // The provider this case's POST makes.
        ++posted;
        const std::string made =
            t.providers + (t.isRedfish ? "" : "/") + std::to_string(posted) + (t.isRedfish ? "/" : "");
        fail("PUT", t.pages[c.page]);
        const std::string failing = c.failing;
        if (failing == "delete")
            fail("DELETE", made);
        if (failing == "list")
            fail("GET", t.providers);
        sim->redfishJournal(true);
        const std::string thrown = registrationError(fresh);
        EXPECT_EQ(thrown, c.thrown);
        const std::vector<std::string> lines = journal();
        // No page after the failed one, no registry or schema.
        for (size_t later = c.page + 1; later < t.pages.size(); ++later)
            EXPECT_EQ(count("PUT", t.pages[later]), 0) << t.pages[later];
        EXPECT_EQ(count("PUT", t.uploads[0].uri), 0);
        const Json::Value after = registeredProviders();
        if (thrown == kDeregistered) {
            EXPECT_FALSE(recoveryFileExists());
            EXPECT_EQ(after.size(), before.size());
            EXPECT_EQ(lines.back(), "DELETE " + made);
        } else {
            EXPECT_EQ(recoveryFile(), "{\"RegisterSequence\":" + std::to_string(c.sequence) + "}");
            EXPECT_EQ(after.size(), before.size() + 1);
            EXPECT_NE(logText().indexOf("Recovery file /opt/orv/data/ORVRegisterSequence.json is created"), -1);
            QFile::remove(QString::fromLatin1(kRecoveryFile));
            if (failing == "list") {
                EXPECT_EQ(count("DELETE"), 0);
            }
        }
        // The provider left behind goes before the next case.
        if (after.size() > before.size()) {
            EXPECT_EQ(fresh.deregisterProvider(), 0);
        }
        EXPECT_EQ(registeredProviders().size(), before.size());
    }
}

// A settings PUT and the DELETE failing leave the recovery file; the next
// call resends the registries and schemas and removes it.
TEST_P(RegistrationTrees, TheNextCallResendsAndRemovesTheRecoveryFile)
{
    fail("PUT", t.pages[1]);
    fail("DELETE", t.provider);
    EXPECT_EQ(registrationError(*adapter), kNotDeregistered);
    EXPECT_EQ(recoveryFile(), "{\"RegisterSequence\":4}");
    EXPECT_EQ(registeredProviders().size(), 1U);

    sim->redfishJournal(true);
    adapter->recoverRegistration();
    EXPECT_EQ(journal(), uploadLines());
    EXPECT_FALSE(recoveryFileExists());
    EXPECT_NE(logText().indexOf("ORV Message Catalog or schema registration is success during recovery attempt"), -1);
    sim->redfishJournal(true);
    adapter->recoverRegistration();
    EXPECT_TRUE(journal().empty());
}

TEST_F(RegistrationTest, RecoveryBySequenceValue)
{
    const struct Case {
        const char* file;
        size_t firstUpload;  // 0: registries and schemas, 2: schemas only
        bool removed;
        const char* logged;
    } cases[] = {
        {"{\"RegisterSequence\":1}", 2, true, "success during recovery attempt"},
        {"{\"RegisterSequence\":2}", 0, true, "success during recovery attempt"},
        {"{\"RegisterSequence\":4}", 0, true, "success during recovery attempt"},
        {"{\"RegisterSequence\":5}", 0, true, "success during recovery attempt"},
        // Without a value of 1 the registries go too.
        {"{\"RegisterSequence\":\"x\"}", 0, true, "success during recovery attempt"},
        {"{\"Other\":1}", 0, true, "success during recovery attempt"},
        // Unreadable: nothing sent, the file stays.
        {"{\"RegisterSequence\":", 10, false, "Failed to read from file ../data/ORVRegisterSequence.json"},
        {"[1]", 10, false, "Failed to read from file ../data/ORVRegisterSequence.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeRecoveryFile(c.file);
        sim->redfishJournal(true);
        adapter->recoverRegistration();
        EXPECT_EQ(journal(), uploadLines(c.firstUpload));
        EXPECT_EQ(recoveryFileExists(), !c.removed);
        EXPECT_NE(logText().indexOf(c.logged), -1);
        QFile::remove(QString::fromLatin1(kRecoveryFile));
    }
}

TEST_F(RegistrationTest, RecoveryKeepsItsFileWhenTheRegistriesFail)
{
    writeRecoveryFile("{\"RegisterSequence\":2}");
    // The uploads are not retried: one refusal each.
    script("PUT", t.uploads[1].uri, {answer(500, "{}")});
    adapter->recoverRegistration();
    EXPECT_EQ(journal(), std::vector<std::string>({"PUT " + t.uploads[0].uri, "PUT " + t.uploads[1].uri}));
    EXPECT_TRUE(recoveryFileExists());
    EXPECT_NE(logText().indexOf("ORV Message Catalog registration failed"), -1);
    EXPECT_NE(logText().indexOf(QByteArray("Failed to register schema for ") + t.uploads[1].uri.c_str()), -1);

    // Failing schemas do not keep it.
    sim->redfishJournal(true);
    script("PUT", t.uploads[4].uri, {answer(400, "{}")});
    adapter->recoverRegistration();
    const std::vector<std::string> all = uploadLines();
    EXPECT_EQ(journal(), std::vector<std::string>(all.begin(), all.begin() + 5));
    EXPECT_FALSE(recoveryFileExists());
}

// A schema refused at its Japanese location leaves its English location and
// every later schema unsent; the registration itself still succeeds.
TEST_F(RegistrationTest, UploadFailuresStopTheirPlanButNotTheRegistration)
{
    script("PUT", t.uploads[4].uri, {answer(400, "{}")});
    script("PUT", t.uploads[0].uri, {answer(500, "{}")});
    ASSERT_EQ(adapter->registerProvider(false), 0);
    std::vector<std::string> expected = plan();
    // The English registry's failure skips the Japanese one; the schemas stop at the refused one.
    expected.erase(expected.begin() + 6);
    expected.resize(expected.size() - 5);
    EXPECT_EQ(journal(), expected);
    EXPECT_NE(logText().indexOf(QByteArray("Failed to PUT values to ") + t.uploads[0].uri.c_str() + " registries"), -1);
    EXPECT_NE(logText().indexOf("Failed to PUT values to /redfish/v1/schemastore/en/ORV.v2_5_5.json/ schemas"), -1);
    EXPECT_FALSE(recoveryFileExists());
}

TEST_F(RegistrationTest, BrokenOrMissingUploadFilesSendWhatTheyCan)
{
    // Not gzip: the controller refuses it (400, which the compressed PUT
    // reports as 1) and the plan stops there.
    ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/opt/orv/data/ORVSettingsSchema_Redfish_zipped.json.gz"),
                                       "{\"plain\": true}"));
    EXPECT_EQ(adapter->registerSchemas(), 1);
    const std::vector<std::string> all = uploadLines();
    EXPECT_EQ(journal(), std::vector<std::string>(all.begin() + 2, all.begin() + 5));
    EXPECT_EQ(sim->stores().size(), 2U);

    // A missing file sends nothing of its line and ends the plan.
    sim->redfishJournal(true);
    ASSERT_TRUE(QFile::remove(QStringLiteral("/opt/orv/data/ORVRegistryJP_Redfish_zipped.json.gz")));
    EXPECT_NE(adapter->registerMessageRegistries(), 0);
    EXPECT_EQ(journal(), std::vector<std::string>({"PUT " + t.uploads[0].uri}));
}

TEST_F(RegistrationTest, AFailedPostEndsWithTheAccessCheckMessage)
{
    // This host keeps no daemon pid files: the controller's advice.
    const std::string notRunning =
        "Communication to Vmo failed. If Vmo is configured in any of the higher security modes, then use orv -set "
        "vmousername=<username> to set the Vmo credentials (the password is asked for). If Vmo is in CAC mode, then "
        "use orv -addcertificate <path_to_certificate_file> to set the certificate details";
    // A missing provider file sends no POST at all.
    ASSERT_TRUE(QFile::remove(QStringLiteral("/opt/orv/data/ORVProvider_Vor10.json")));
    EXPECT_EQ(registrationError(*adapter), notRunning);
    EXPECT_EQ(count("POST"), 0);
    EXPECT_EQ(count("PUT"), 0);

    // A refused POST: nothing after it.
    ASSERT_TRUE(orvtest::writeTextFile(
        QStringLiteral("/opt/orv/data/ORVProvider_Vor10.json"),
        orvtest::readTextFile(orvtest::sourceDir() + QStringLiteral("/data/ORVProvider_Vor10.json"))));
    fail("POST", t.providers, 400);
    EXPECT_EQ(registrationError(*adapter), notRunning);
    EXPECT_EQ(count("POST"), 3);
    EXPECT_EQ(count("PUT"), 0);
    EXPECT_EQ(registeredProviders().size(), 0U);
}

// The marker of an unfinished registration stays while anything failed to
// go through. The next start's finish sends the pages that are empty and
// the uploads, writes no page that holds content and makes no second
// provider; then nothing is left to finish, and none once the provider is
// removed either.
TEST_P(RegistrationTrees, WhatDidNotGoThroughIsSentWhenTheRegistrationIsFinished)
{
    const QString marker = QStringLiteral("/opt/orv/vital/orv_registration.pending");
    script("PUT", t.uploads[4].uri, {answer(500, "{}")});
    script("PUT", t.pages[2], {answer(500, "{}"), answer(500, "{}"), answer(500, "{}")});
    ASSERT_EQ(adapter->registerProvider(false), 0);
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(pageResult(t.pages[2]), 19) << "the inventory is still empty";

    CKOXAdapter next(QString::fromLatin1(kAppDir), false, t.isRedfish);
    sim->redfishJournal(true);
    EXPECT_EQ(next.finishRegistration(), 0);
    std::vector<std::string> writes;
    for (const std::string& line : journal())
        if (line.rfind("GET ", 0) != 0)
            writes.push_back(line);
    std::vector<std::string> expected{"PUT " + t.pages[2]};
    const std::vector<std::string> uploads = uploadLines();
    expected.insert(expected.end(), uploads.begin(), uploads.end());
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(pageResult(t.pages[2]), 0);
    EXPECT_EQ(sim->stores().size(), 10u);
    EXPECT_EQ(registeredProviders().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(marker));

    sim->redfishJournal(true);
    EXPECT_EQ(next.finishRegistration(), 0);
    EXPECT_TRUE(journal().empty());

    ASSERT_TRUE(orvtest::writeTextFile(marker, "2.5.5\n"));
    EXPECT_EQ(next.deregisterProvider(), 0);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(BothTrees, RegistrationTrees, ::testing::Bool(), treeName);
