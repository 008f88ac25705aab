// The page writers against the simulator through the real library on both
// trees: where each writes and with which method and header, PUT only after
// the page's check, one-member patches by type code, pages made from the
// default files, and failed writes that change nothing.
#include "pages/tasksettingsns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "pagetest.h"

#include <QDir>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

using orvtest::jsonOf;
using orvtest::PageUris;

namespace {

// Base of all the writer tests. It makes no adapter, so a test picks the tree itself, and it keeps
// the expected requests in step with the way the simulator answers writes.
class PageWriterTest : public orvtest::PageTest
{
protected:
    // The result owns the record. In a call such as putZQToolsNS(*record(main)) the temporary
    // lives until the whole expression ends, which covers the write.
    static HSharedPtr record(const Json::Value& value) { return orvtest::recordOf(value); }
    void answerWritesWithoutContent(bool on)
    {
        // The flag and the simulator's state must change together, because writeLines works out
        // the expected journal from the flag. Setting the state directly would leave the two
        // apart.
        noContent = on;
        Json::Value state;
        state["write_no_content"] = on;
        sim->setState(state);
    }
    // A write's requests: the write, and the page read back after a 204.
    std::vector<std::string> writeLines(const std::string& method, const std::string& uri) const
    {
        std::vector<std::string> lines{method + " " + uri};
        // After a 200 the list is just "PUT uri"; after a 204 it is "PUT uri", "GET uri", in that
        // order.
        if (noContent)
            lines.push_back("GET " + uri);
        return lines;
    }
    // The body of the one request since the journal was cleared.
    Json::Value onlyBody()
    {
        // Usable only while writes are answered with content, as a 204 adds a GET and makes two
        // requests. The count is checked with EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        const Json::Value entries = requests();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? Json::Value() : orvtest::parseJson(entries[0]["body"].asString());
    }

    bool noContent = false;
};

// A controller answers a write with 200 and a small body, or with 204 and
// none (the simulator's "write_no_content"); every writer works either way.
class PageWriterAnswers : public PageWriterTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        PageWriterTest::SetUp();
        // Runs after the base set-up, which has to have the simulator ready, and not at all when
        // that set-up skipped the test.
        if (!IsSkipped())
            answerWritesWithoutContent(GetParam());
    }
};

// The first half of the parameter is the tree, true for Redfish, and the second is the answer to a
// write, true for 204 without a body.
class PageWriterTrees : public PageWriterTest, public ::testing::WithParamInterface<std::tuple<bool, bool>>
{
protected:
    void SetUp() override
    {
        PageWriterTest::SetUp();
        if (!IsSkipped())
            answerWritesWithoutContent(std::get<1>(GetParam()));
    }
    bool isRedfish() const { return std::get<0>(GetParam()); }
};

std::string treeName(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info)
{
    // Gives four distinct names: Legacy, LegacyNoContent, Redfish and RedfishNoContent.
    return std::string(std::get<0>(info.param) ? "Redfish" : "Legacy") + (std::get<1>(info.param) ? "NoContent" : "");
}

std::string answerName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "NoContent" : "WithContent";
}

}  // namespace

// Walks all the writers through one table and compares the whole journal after each call, so a
// write to a wrong URI, a second write or an unexpected read fails the case.
TEST_P(PageWriterTrees, EachWriterWritesItsPageOnceWithTheProviderHeader)
{
    // The local hides the method of the same name, hence the "this->" on the right.
    const bool isRedfish = this->isRedfish();
    const PageUris uris = urisOf(isRedfish);
    auto adapter = makeAdapter(isRedfish);
    fillAgentPages(uris.tree, isRedfish);
    Json::Value baseline;
    baseline["InstallType"] = "FirmwareOnly";
    // The baseline page starts with InstallType alone, so the Mode found on it at the end can only
    // have come from the patch.
    sim->setProductPage(uris.tree, "firmwaredriverbaselinesettings", baseline);
    // An explicit empty object, since a default Json::Value is null and not a page.
    sim->setProductPage(uris.tree, "tasksettings", Json::Value(Json::objectValue));

    const HSharedPtr main = record(agentPage());
    const HSharedPtr settings = record(settingsPage(isRedfish));
    const HSharedPtr tasks = record(taskSettingsPage());
    Json::Value inventoryJson;
    inventoryJson["ComponentCount"] = 3;
    const HSharedPtr inventory = record(inventoryJson);
    Json::Value trJson;
    trJson["TaskSettings"] = Json::Value(Json::arrayValue);
    const HSharedPtr trTasks = record(trJson);
    // The lambdas capture by reference, so the adapter and the records above must outlive the
    // table. Two of the writers, putZQToolsSystemInventoryNS and putSystemInventory, go to the
    // same URI.
    struct Case {
        const char* name;
        std::function<int()> write;
        std::string method, uri;
    } const cases[] = {
        {"putZQToolsNS", [&] { return adapter->putZQToolsNS(*main); }, "PUT", uris.agent},
        {"putZQToolsSettingsNS", [&] { return adapter->putZQToolsSettingsNS(*settings); }, "PUT", uris.settings},
        {"putTaskSettingsNS", [&] { return adapter->putTaskSettingsNS(*tasks); }, "PUT", uris.taskSettings},
        {"putZQToolsSystemInventoryNS", [&] { return adapter->putZQToolsSystemInventoryNS(*inventory); }, "PUT",
         uris.systemInventory},
        {"putSystemInventory", [&] { return adapter->putSystemInventory(*inventory); }, "PUT", uris.systemInventory},
        {"patchTRTaskSettingsNS", [&] { return adapter->patchTRTaskSettingsNS(*trTasks); }, "PATCH",
         uris.trTaskSettings},
        {"patchZQToolsProperty", [&] { return adapter->patchZQToolsProperty(*main, QStringLiteral("Mode"), 3); },
         "PATCH", uris.agent},
        {"patchZQToolsSettingsProperty",
         [&] { return adapter->patchZQToolsSettingsProperty(*settings, QStringLiteral("RequestStatus"), 3); }, "PATCH",
         uris.settings},
        {"patchTaskSettingsProperty",
         [&] { return adapter->patchTaskSettingsProperty(*tasks, QStringLiteral("Type"), 3); }, "PATCH",
         uris.taskSettings},
        {"patchBaselineSettingsProperty",
         [&] { return adapter->patchBaselineSettingsProperty(*main, QStringLiteral("Mode"), 3); }, "PATCH",
         uris.baseline},
    };
    // The provider id in the header depends on the tree, unlike the header's name.
    const std::string provider = isRedfish ? "ORV-PROVIDER" : "ZQORV-PROVIDER";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearJournal();
        EXPECT_EQ(c.write(), 0);
        EXPECT_EQ(journalLines(), writeLines(c.method, c.uri));
        const Json::Value entries = requests();
        ASSERT_FALSE(entries.empty());
        // Entry 0 is the write itself; after a 204 the read back follows it as entry 1.
        EXPECT_EQ(header(entries[0], "X-MXLD-KOX-PROVIDER-ID"), provider);
        EXPECT_EQ(entries[0]["status"].asInt(), noContent ? 204 : 200);
    }
    // What went out is what the controller now holds.
    const Json::Value pages = sim->agentPages(uris.tree)["pages"];
    // Still equal to the whole record after the later Mode patch, because that patch took its
    // value from the same record.
    EXPECT_EQ(pages[""], jsonOf(*main));
    EXPECT_EQ(pages["settings"], jsonOf(*settings));
    EXPECT_EQ(pages["systeminventory"], inventoryJson);
    // "OnDemand" is the Mode of the main record, which the baseline patch was given as its source.
    EXPECT_EQ(sim->agentPages(uris.tree)["product"]["firmwaredriverbaselinesettings"]["Mode"], "OnDemand");
    EXPECT_EQ(sim->agentPages(uris.tree)["flags"].size(), 0u);
}

// Covers the way from the data files to the controller and back: create each page, compare what
// the caller holds, then read the pages into new records.
TEST_P(PageWriterTrees, PagesMadeFromTheShippedDefaultsPassAndReadBack)
{
    const bool isRedfish = this->isRedfish();
    const PageUris uris = urisOf(isRedfish);
    auto adapter = makeAdapter(isRedfish);
    // The agent counts as registered but none of its pages is filled in, so what is read back
    // below comes from the create calls.
    sim->setAgentRegistered(uris.tree, true);
    CZQToolsNS main;
    ASSERT_EQ(adapter->createZQToolsNS(main), 0);
    CZQToolsSettingsNS settings;
    ASSERT_EQ(adapter->createZQToolsSettingsNS(settings), 0);
    CTaskSettingsNS tasks;
    ASSERT_EQ(adapter->createTaskSettingsNS(tasks), 0);
    std::vector<std::string> expected;
    // The order follows the three create calls above, and writeLines puts in the read back after
    // each PUT when the answers are 204.
    for (const std::string& uri : {uris.agent, uris.settings, uris.taskSettings})
        for (const std::string& line : writeLines("PUT", uri))
            expected.push_back(line);
    EXPECT_EQ(journalLines(), expected);

    // The caller keeps the defaults it wrote.
    Json::Value expectedMain = agentPage();
    // These two are set by the agent over the values in ORV.json, so the file's page has to be
    // adjusted before comparing.
    expectedMain["StagingDirectory"] = "/tmp/stagingdirectory";
    expectedMain["ServiceVersion"] = "2.5.5.0";
    EXPECT_EQ(jsonOf(main), expectedMain);
    EXPECT_EQ(jsonOf(settings), settingsPage(isRedfish));
    EXPECT_EQ(jsonOf(tasks), taskSettingsPage());
    // The settings defaults are the tree's own: typed by "@odata.type" or "Type".
    EXPECT_EQ(simPage(uris.tree, "settings").isMember("@odata.type"), isRedfish);

    // New records, so that nothing left from the create calls can pass for a value read from the
    // controller.
    CZQToolsNS mainRead;
    CZQToolsSettingsNS settingsRead;
    CTaskSettingsNS tasksRead;
    EXPECT_EQ(adapter->getZQToolsNS(mainRead), 0);
    EXPECT_EQ(adapter->getZQToolsSettingsNS(settingsRead), 0);
    EXPECT_EQ(adapter->getTaskSettingsNS(tasksRead), 0);
    EXPECT_EQ(jsonOf(mainRead), expectedMain);
    EXPECT_EQ(jsonOf(settingsRead), settingsPage(isRedfish));
}

// Two trees times two kinds of answer: each test of the suite runs four times.
INSTANTIATE_TEST_SUITE_P(Trees, PageWriterTrees, ::testing::Combine(::testing::Bool(), ::testing::Bool()), treeName);

// The codes name the form a member is sent in: 0 boolean, 1 integer, 2 real, 3 string, 4 long
// integer, 5 record, 6 list of records. One source record holds all the members, and a patch must
// carry the named one alone.
TEST_P(PageWriterAnswers, OneMemberPatchByTypeCode)
{
    auto adapter = makeAdapter(true);
    fillAgentPages("redfish");
    CHIntent source;
    source.setBool(QStringLiteral("IsSelfUpdate"), true);
    source.setInteger(QStringLiteral("ZQDQMPID"), 4242);
    source.setDouble(QStringLiteral("Ratio"), 2.5);
    source.setString(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
    // The text "NULL" stands for no value: under code 3 it goes out as a JSON null and not as a
    // string.
    source.setString(QStringLiteral("Verify"), QStringLiteral("NULL"));
    // Above 2147483647, the largest 32-bit integer, so it shows that code 4 keeps the full width.
    source.setLongLong(QStringLiteral("Big"), 5000000000LL);
    CHIntent options;
    options.setString(QStringLiteral("Action"), QStringLiteral("Always"));
    options.setInteger(QStringLiteral("DelaySeconds"), 120);
    // The record and the list each get a copy of options of their own, so neither shares an object
    // with the local or with the other.
    source.setHIntent(QStringLiteral("RebootOptions"), HSharedPtr(new CHIntent(options)), false);
    source.setHIntentList(QStringLiteral("AdditionalMessageIDs"), {HSharedPtr(new CHIntent(options))}, false);
    // ZQDQMPID appears under three codes on purpose: an integer may be widened, to 4242.0 under
    // code 2 and to a long 4242 under code 4. The opposite direction is refused, as
    // APatchNotBuiltSendsNothing shows.
    struct Case {
        const char* member;
        int code;
        const char* body;  // exactly as sent
    } const cases[] = {
        {"IsSelfUpdate", 0, R"({"IsSelfUpdate":true})"},
        {"ZQDQMPID", 1, R"({"ZQDQMPID":4242})"},
        {"Ratio", 2, R"({"Ratio":2.5})"},
        {"ZQDQMPID", 2, R"({"ZQDQMPID":4242.0})"},
        {"Mode", 3, R"({"Mode":"AutoDeploy"})"},
        {"Verify", 3, R"({"Verify":null})"},
        {"Big", 4, R"({"Big":5000000000})"},
        {"ZQDQMPID", 4, R"({"ZQDQMPID":4242})"},
        {"RebootOptions", 5, R"({"RebootOptions":{"Action":"Always","DelaySeconds":120}})"},
        {"AdditionalMessageIDs", 6, R"({"AdditionalMessageIDs":[{"Action":"Always","DelaySeconds":120}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.code));
        clearJournal();
        ASSERT_EQ(adapter->patchZQToolsProperty(source, QString::fromLatin1(c.member), c.code), 0);
        EXPECT_EQ(journalLines(), writeLines("PATCH", orvtest::redfishUris().agent));
        const Json::Value entries = requests();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0]["method"].asString(), "PATCH");
        // Members of a record come out in any order: compare values.
        EXPECT_EQ(orvtest::parseJson(entries[0]["body"].asString()), orvtest::parseJson(c.body));
        // The records under codes 5 and 6 have two members, whose order in the text may vary. For
        // the others the text itself is compared, which pins the spelling, such as 4242.0 rather
        // than 4242.
        if (c.code != 5 && c.code != 6) {
            EXPECT_EQ(entries[0]["body"].asString(), c.body);
        }
    }
    // The page took each member and kept the rest.
    const Json::Value page = simPage("redfish", "");
    EXPECT_EQ(page["Mode"], "AutoDeploy");
    EXPECT_TRUE(page["Verify"].isNull());
    // No case patches the polling interval, so it must still have the value the page was filled
    // with.
    EXPECT_EQ(page["PollingIntervalInMinutes"], agentPage()["PollingIntervalInMinutes"]);
}

INSTANTIATE_TEST_SUITE_P(Answers, PageWriterAnswers, ::testing::Bool(), answerName);

// A write answered 204 names no page: it counts only when the page read back
// holds what was written, and the product's pages are written the same way.
TEST_F(PageWriterTest, AWriteAnsweredWithoutContentIsDoneOnlyWhenThePageHoldsIt)
{
    const PageUris uris = orvtest::redfishUris();
    auto adapter = makeAdapter(true);
    fillAgentPages("redfish");
    Json::Value main = agentPage();
    main["Mode"] = "AutoStage";
    // The controller answers 204 but keeps the page it had.
    script("PUT", uris.agent, {answer(204)});
    // "AutoStage" was sent, but the page read back still says "OnDemand", so the write counts as
    // failed with 1 in spite of the 204.
    EXPECT_EQ(adapter->putZQToolsNS(*record(main)), 1);
    EXPECT_EQ(journalLines(), (std::vector<std::string>{"PUT " + uris.agent, "GET " + uris.agent}));
    EXPECT_NE(logText().indexOf("A write answered 204 is not in the page read back (0): rawput of"), -1);
    // A page read back with more members than were written holds them all.
    clearJournal();
    // Here too the scripted 204 changes nothing on the page. The patch repeats the RequestStatus
    // the page already has, so the read back finds it and the result is 0; other members on the
    // page do no harm.
    script("PATCH", uris.settings, {answer(204)});
    CHIntent patch;
    patch.setString(QStringLiteral("RequestStatus"), settingsPage()["RequestStatus"].asString().c_str());
    EXPECT_EQ(adapter->patchZQToolsSettingsProperty(patch, QStringLiteral("RequestStatus"), 3), 0);
    // The page cannot be read back: not done.
    clearJournal();
    script("PATCH", uris.settings, {answer(204)});
    // The read back fails on every attempt, so nothing confirms the write. The caller gets 1, the
    // same as for a page that does not match, and not the code of the failed read.
    answerEveryAttempt("GET", uris.settings, answer(500, "{}"));
    EXPECT_EQ(adapter->patchZQToolsSettingsProperty(patch, QStringLiteral("RequestStatus"), 3), 1);

    // From here the simulator applies a write and then answers 204, in contrast to the scripted
    // answers above, which left the page alone.
    answerWritesWithoutContent(true);
    Json::Value product;
    product["InstallType"] = "FirmwareOnly";
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    // The value differs from the one already stored; otherwise the check below would pass without
    // the write having landed.
    product["InstallType"] = "DriverOnly";
    EXPECT_EQ(adapter->putResource(*record(product), QString::fromStdString(uris.baseline)), 0);
    EXPECT_EQ(sim->agentPages("redfish")["product"]["firmwaredriverbaselinesettings"]["InstallType"], "DriverOnly");
}

// Each case must fail while the patch is being built, before a request exists. The page and the
// simulator are in order, so nothing but the member or its code can be the reason.
TEST_F(PageWriterTest, APatchNotBuiltSendsNothing)
{
    auto adapter = makeAdapter(true);
    fillAgentPages("redfish");
    CHIntent source;
    // The text "true" looks like a boolean but is a string, and code 0 must not convert it.
    source.setString(QStringLiteral("Text"), QStringLiteral("true"));
    // 1LL << 40 is 1099511627776. Cut to 32 bits it would become 0, so code 1 has to refuse it
    // instead of sending a wrong number.
    source.setLongLong(QStringLiteral("Huge"), 1LL << 40);
    source.setDouble(QStringLiteral("Real"), 1.5);
    source.setBool(QStringLiteral("Flag"), true);
    source.setInteger(QStringLiteral("Number"), 7);
    CHIntent child;
    child.setInteger(QStringLiteral("A"), 1);
    source.setHIntent(QStringLiteral("Record"), HSharedPtr(new CHIntent(child)), false);
    // Besides the wrong types, the table holds a member the source lacks, an empty name, and the
    // codes -1 and 7 on either side of the known range 0 to 6.
    struct Case {
        const char* member;
        int code;
    } const cases[] = {
        {"Missing", 3},
        {"Mode", 7},
        {"Text", -1},
        // A member of another type is never sent in another form.
        {"Text", 0},
        {"Text", 1},
        {"Text", 2},
        {"Text", 4},
        {"Text", 5},
        {"Text", 6},
        {"Number", 0},
        {"Number", 3},
        {"Flag", 1},
        {"Flag", 3},
        {"Real", 1},
        {"Real", 4},
        {"Record", 3},
        {"Record", 6},
        {"Huge", 1},
        {"", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.code));
        EXPECT_EQ(adapter->patchZQToolsSettingsProperty(source, QString::fromLatin1(c.member), c.code), 1);
        CHIntent patch;
        // Asks the builder directly as well: its false is what the writer above turns into 1.
        EXPECT_FALSE(adapter->buildPropertyPatch(source, patch, QString::fromLatin1(c.member), c.code));
    }
    // Looked at once after the loop, so a request from any of the cases would show up here.
    EXPECT_TRUE(requests().empty());
}

// A PUT runs the page's check first, and a refusal gives 1, a log entry and no request. One member
// is spoiled in each of two otherwise valid pages, so the refusal can be put down to it.
TEST_F(PageWriterTest, PagesThatFailTheirCheckAreNotSent)
{
    auto adapter = makeAdapter(true);
    fillAgentPages("redfish");
    const Json::Value pagesBefore = sim->agentPages("redfish")["pages"];
    Json::Value main = agentPage();
    main["PollingIntervalInMinutes"] = 1441;
    Json::Value settings = settingsPage();
    // A member of a nested record, so the check has to reach below the page's top level.
    settings["RebootOptions"]["DelaySeconds"] = 59;
    EXPECT_EQ(adapter->putZQToolsNS(*record(main)), 1);
    EXPECT_NE(logText().indexOf("Failed to put into zqorv name space"), -1);
    EXPECT_NE(logText().indexOf("PollingIntervalInMinutes value 1441 is invalid"), -1);
    EXPECT_EQ(adapter->putZQToolsSettingsNS(*record(settings)), 1);
    EXPECT_NE(logText().indexOf("Failed to put into orv settings name space"), -1);
    // A record of the page's own class is checked as it is.
    CZQToolsNS typed;
    // The main page's bad interval again, now in a CZQToolsNS instead of a plain record; the
    // outcome must not depend on which of the two the caller passes.
    typed.assign(*record(main));
    EXPECT_EQ(adapter->putZQToolsNS(typed), 1);
    // Covers the three refused writes above and has to stay before the task settings, which are
    // sent.
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(sim->agentPages("redfish")["pages"], pagesBefore);
    // The task settings' check always passes.
    Json::Value tasks;
    // A string in place of the list, which a check of the structure would turn down; the write
    // still returns 0.
    tasks["TaskSettings"] = "not even a list";
    EXPECT_EQ(adapter->putTaskSettingsNS(*record(tasks)), 0);
}

// Both writes pass the agent's own checks and are turned down by the controller, so the result is
// a code from the request, 17 or 20, and not the 1 of a page that was never sent.
TEST_F(PageWriterTest, AFailedWriteLeavesThePageAsItWas)
{
    const PageUris uris = orvtest::redfishUris();
    auto adapter = makeAdapter(true);
    fillAgentPages("redfish");
    const Json::Value before = sim->agentPages("redfish")["pages"];
    Json::Value main = agentPage();
    main["Mode"] = "AutoStage";
    // All attempts must fail: with a single 500 the retry would write the page and the comparison
    // with the earlier state would not hold.
    answerEveryAttempt("PUT", uris.agent, answer(500, "{}"));
    EXPECT_EQ(adapter->putZQToolsNS(*record(main)), 17);
    // A 400 that carries a message id. It ends in 20, where the 500 above ended in 17.
    answerEveryAttempt("PATCH", uris.settings, sim->errorAnswer(400, {"Base.1.0.PropertyValueNotInList"}));
    CHIntent patch;
    patch.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staging"));
    EXPECT_EQ(adapter->patchZQToolsSettingsProperty(patch, QStringLiteral("RequestStatus"), 3), 20);
    // Three attempts for each write, so the 400 is retried just like the 500.
    EXPECT_EQ(count("PUT"), 3);
    EXPECT_EQ(count("PATCH"), 3);
    EXPECT_EQ(sim->agentPages("redfish")["pages"], before);
    // The controller's own word on it is kept for the commands.
    EXPECT_NE(logText().indexOf("Vmo Error Msg ID is Base.1.0.PropertyValueNotInList"), -1);
}

// Goes from missing files through broken and invalid ones to a usable file. The refused cases come
// first because they share one check that nothing was sent, and the last step needs the journal
// still empty.
TEST_F(PageWriterTest, DefaultFilesThatCannotServe)
{
    // An installation of its own: the defaults beside its bin directory.
    const QString root = QStringLiteral("/tmp/orvapp");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
    const QString data = root + QStringLiteral("/data/");
    // The adapter is given the bin directory and finds the data beside it: /tmp/orvapp/bin leads
    // to /tmp/orvapp/data/ORV.json, as the log lines below confirm.
    CKOXAdapter adapter(root + QStringLiteral("/bin"), false, true);
    sim->setAgentRegistered("redfish", true);

    // Missing files.
    CZQToolsNS main;
    EXPECT_EQ(adapter.createZQToolsNS(main), 1);
    EXPECT_NE(logText().indexOf("Failed to read initial values from /tmp/orvapp/data/ORV.json"), -1);
    CZQToolsSettingsNS settings;
    EXPECT_EQ(adapter.createZQToolsSettingsNS(settings), 1);
    EXPECT_NE(logText().indexOf("Failed to read initial values from /tmp/orvapp/data/ORVSettings_Vor10.json"), -1);
    CTaskSettingsNS tasks;
    EXPECT_EQ(adapter.createTaskSettingsNS(tasks), 1);
    EXPECT_NE(logText().indexOf("Failed to read initial values from /tmp/orvapp/data/ORVTasksettings.json"), -1);

    // Broken files: cut off, an array, bytes after the object.
    const std::string page = orvtest::compactJson(agentPage());
    // The last text starts with a complete, valid object, so a parser that stopped at the closing
    // brace would accept it; the whole file has to be one object.
    for (const std::string& text : {page.substr(0, page.size() - 3), "[" + page + "]", page + "x"}) {
        ASSERT_TRUE(orvtest::writeTextFile(data + QStringLiteral("ORV.json"), QByteArray::fromStdString(text)));
        EXPECT_EQ(adapter.createZQToolsNS(main), 1) << text;
    }
    // A default page that fails its check is not sent; the caller keeps it.
    Json::Value bad = agentPage();
    bad["Mode"] = "Sometimes";
    ASSERT_TRUE(orvtest::writeTextFile(data + QStringLiteral("ORV.json"),
                                       QByteArray::fromStdString(orvtest::compactJson(bad))));
    // This file parses, so the 1 comes from the page's check. The record was filled before that
    // check, which is why the bad Mode can be read from it below.
    EXPECT_EQ(adapter.createZQToolsNS(main), 1);
    bool ok = false;
    EXPECT_EQ(main.getString(QStringLiteral("Mode"), ok), QStringLiteral("Sometimes"));
    EXPECT_TRUE(requests().empty());

    // Whatever the file says, and of whatever type, these two are the agent's own.
    Json::Value odd = agentPage();
    // A number where the page has a string: the agent must replace the member and its type, not
    // merely fill in a missing one.
    odd["StagingDirectory"] = 5;
    odd["ServiceVersion"] = "1.0.0.0";
    ASSERT_TRUE(orvtest::writeTextFile(data + QStringLiteral("ORV.json"),
                                       QByteArray::fromStdString(orvtest::compactJson(odd))));
    ASSERT_EQ(adapter.createZQToolsNS(main), 0);
    // Relies on the journal having been empty until this create, and on the simulator answering
    // with content, so that the PUT is the only entry.
    const Json::Value sent = onlyBody();
    EXPECT_EQ(sent["StagingDirectory"], "/tmp/stagingdirectory");
    EXPECT_EQ(sent["ServiceVersion"], "2.5.5.0");
}
