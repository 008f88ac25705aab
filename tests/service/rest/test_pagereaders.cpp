// The page readers against the simulator through the real library on both
// trees: the joining rule, one GET per read, the validating readers, bad
// controller answers that leave the caller's record as it was, the task
// queue, and the repair of a vanished page.
#include "orv/globalfiles.h"
#include "pages/operatingsystemsettingsns.h"
#include "pages/tasksettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/vmotaskqueuens.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "pagetest.h"

#include <QFileInfo>

#include <functional>
#include <stdexcept>

using orvtest::jsonOf;
using orvtest::PageUris;

namespace {

using Reader = std::function<int(CKOXAdapter&, CHIntent&)>;

// One row serves both trees: the address is a pointer to a member of PageUris and is resolved
// against the tree under test.
struct ReaderCase {
    const char* name;
    Reader read;
    std::string PageUris::*uri;
    // Exactly one of the two page names is set in each row. The empty string is a real name, that
    // of the agent's root page, so rows are told apart by null and never by emptiness.
    const char* simPage;  // the agent's page name, or nullptr for the management product's
    const char* productPage;
};

// Both sides have a page called "tasksettings"; the column it stands in decides which of the two a
// row expects.
const ReaderCase kReaders[] = {
    {"getZQToolsNS", [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsNS(r); }, &PageUris::agent, "", nullptr},
    {"getZQToolsSettingsNS", [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsSettingsNS(r); }, &PageUris::settings,
     "settings", nullptr},
    {"getTaskSettingsNS", [](CKOXAdapter& a, CHIntent& r) { return a.getTaskSettingsNS(r); }, &PageUris::taskSettings,
     "tasksettings", nullptr},
    {"getZQToolsSystemInventoryNS", [](CKOXAdapter& a, CHIntent& r) { return a.getZQToolsSystemInventoryNS(r); },
     &PageUris::systemInventory, "systeminventory", nullptr},
    {"getBaselineSettings", [](CKOXAdapter& a, CHIntent& r) { return a.getBaselineSettings(r); }, &PageUris::baseline,
     nullptr, "firmwaredriverbaselinesettings"},
    {"getTRTaskSettingsNS", [](CKOXAdapter& a, CHIntent& r) { return a.getTRTaskSettingsNS(r); },
     &PageUris::trTaskSettings, nullptr, "tasksettings"},
};

// A record the readers must leave alone.
CHIntent sentinel()
{
    // Both the class name and a member are set, so a reader that replaces either of them on
    // failure is noticed.
    CHIntent r(QStringLiteral("CallerRecord"));
    r.setString(QStringLiteral("Before"), QStringLiteral("kept"));
    return r;
}

class PageReaderTest : public orvtest::PageTest
{
protected:
    void fillProductPages(const std::string& tree)
    {
        Json::Value baseline;
        baseline["InstallType"] = "FirmwareOnly";
        baseline["InstallState"]["State"] = "Uninitialized";
        sim->setProductPage(tree, "firmwaredriverbaselinesettings", baseline);
        Json::Value tasks;
        // An empty list has to be made explicitly, because a default Json::Value is null and the
        // page would then hold null in place of [].
        tasks["TaskSettings"] = Json::Value(Json::arrayValue);
        sim->setProductPage(tree, "tasksettings", tasks);
    }
};

// The parameter is true for the Redfish tree and false for the legacy one. Tests that need only
// one tree use PageReaderTest directly.
class PageReaderTrees : public PageReaderTest, public ::testing::WithParamInterface<bool>
{};

// Replaces the running index in the test names, so a failure shows which tree it belongs to.
std::string treeName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Redfish" : "Legacy";
}

}  // namespace

TEST_P(PageReaderTrees, EachReaderGetsItsPageWithOneRequest)
{
    const PageUris uris = urisOf(GetParam());
    auto adapter = makeAdapter(GetParam());
    fillAgentPages(uris.tree, GetParam());
    fillProductPages(uris.tree);
    for (const ReaderCase& c : kReaders) {
        SCOPED_TRACE(c.name);
        // Cleared before each read, so that the exact comparison below also catches a second
        // request.
        clearJournal();
        CHIntent out;
        ASSERT_EQ(c.read(*adapter, out), 0);
        EXPECT_EQ(journalLines(), std::vector<std::string>{"GET " + uris.*c.uri});
        // The expected page is taken from the simulator's own store and not from the filling
        // functions, so it holds whatever the simulator really serves.
        const Json::Value expected =
            c.simPage ? simPage(uris.tree, c.simPage) : sim->agentPages(uris.tree)["product"][c.productPage];
        EXPECT_EQ(jsonOf(out), expected);
    }
    // Reads never carry the provider's header.
    EXPECT_EQ(sim->agentPages(uris.tree)["flags"].size(), 0u);
}

TEST_P(PageReaderTrees, JoiningRuleOfTheManagementProductsPages)
{
    const PageUris uris = urisOf(GetParam());
    auto adapter = makeAdapter(GetParam());
    // Redfish addresses end in a slash and legacy ones don't, so the slash comes either after the
    // page name or before it. For "tasksettings" that gives ".../zqserversettings/tasksettings/"
    // on one tree and ".../zqserversettings/tasksettings" on the other.
    const std::string base =
        GetParam() ? "/redfish/v1/systems/1/zqserversettings/" : "/rest/v1/systems/1/zqserversettings";
    const std::string sep = GetParam() ? "" : "/";
    const std::string end = GetParam() ? "/" : "";
    // Both spellings of trtasksettings lead to the page "tasksettings". A name that isn't known is
    // joined as it was written, and an empty one leaves the base address without a second slash.
    struct Case {
        const char* subPage;
        std::string uri;
    } const cases[] = {
        {"trtasksettings", base + sep + "tasksettings" + end},
        {"TrTaskSettings", base + sep + "tasksettings" + end},
        {"firmwaredriverbaselinesettings", base + sep + "firmwaredriverbaselinesettings" + end},
        {"SomethingElse", base + sep + "SomethingElse" + end},
        {"", base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subPage);
        clearJournal();
        CHIntent out = sentinel();
        // Nothing is set there: the management product's 404 is its own,
        // and it is not in use, so one attempt tells.
        EXPECT_EQ(adapter->readNamespace(QStringLiteral("zqserversettings"), &out, QString::fromLatin1(c.subPage)), 71);
        EXPECT_EQ(journalLines(), std::vector<std::string>{"GET " + c.uri});
        EXPECT_EQ(jsonOf(out), jsonOf(sentinel()));
    }
    // Page names are taken in lower case only: "ZqServerSettings" is a page
    // of the agent's.
    clearJournal();
    sim->setAgentPage(uris.tree, "", agentPage());
    CHIntent out;
    // The result is ignored, as only the address matters: the name that isn't in lower case is
    // joined to the agent's page as a sub page.
    adapter->readNamespace(QStringLiteral("ZqServerSettings"), &out, QString());
    // front() of an empty vector is undefined, so the test has to stop here if nothing was sent.
    // Only the first request is compared, since others may follow it.
    ASSERT_FALSE(journalLines().empty());
    EXPECT_EQ(journalLines().front(), "GET " + uris.agent + (GetParam() ? "ZqServerSettings/" : "/ZqServerSettings"));
}

TEST_P(PageReaderTrees, TheTaskQueueIsRedfishsOnlyAtItsExactUri)
{
    auto adapter = makeAdapter(GetParam());
    Json::Value members(Json::arrayValue);
    Json::Value task;
    task["Id"] = "7";
    task["State"] = "Pending";
    members.append(task);
    sim->setTaskQueue(members);
    // Starts with a member of its own, so that the end of the test can tell a replaced record from
    // an untouched one.
    CVMOTaskQueueNS queue;
    queue.setString(QStringLiteral("Before"), QStringLiteral("kept"));
    ASSERT_EQ(adapter->getVMOTaskQueueNS(queue), 0);
    // On the legacy tree the call succeeds without asking: it returns 0, sends nothing, logs the
    // reason and leaves the record alone. A caller can't take 0 as proof that the queue was read.
    if (!GetParam()) {
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(queue.toJson(), QStringLiteral("{\"Before\":\"kept\"}"));
        EXPECT_NE(logText().indexOf("Skip reading Vmo Task Queue as system is not a Vor10 system"), -1);
        return;
    }
    EXPECT_EQ(journalLines(), std::vector<std::string>{"GET /redfish/v1/updateService/updatetaskqueue/"});
    bool ok = false;
    EXPECT_EQ(queue.getInt(QStringLiteral("Members@odata.count"), ok), 1);
    const HIntentList listed = queue.getHIntentList(QStringLiteral("Members"), ok);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0]->getString(QStringLiteral("@odata.id"), ok),
              QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/7/"));
    // A successful read replaces the record's content and doesn't merge into it, so the earlier
    // member is gone.
    EXPECT_FALSE(queue.hasMember(QStringLiteral("Before")));
}

// Bool() yields false and true, so each TEST_P above runs once per tree.
INSTANTIATE_TEST_SUITE_P(Trees, PageReaderTrees, ::testing::Bool(), treeName);

// Answers that are not one readable page give 1 (204: 19) and leave the
// caller's record as it was, for every reader; the checked readers also
// refuse a page with a member missing or mistyped.
TEST_F(PageReaderTest, BadAnswersLeaveTheCallersRecordAsItWas)
{
    const PageUris uris = orvtest::redfishUris();
    auto adapter = makeAdapter(true);
    const std::string page = orvtest::compactJson(agentPage());
    // 2000 objects nested in each other and properly closed. The text is valid JSON, so its depth
    // is the only reason to refuse it.
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(2000, '}');
    struct Case {
        const char* what;
        Json::Value answer;
        // A 500 and a text without any brace are asked three times. Content that has a brace but
        // can't be read ends at once, as the same page would come again.
        int attempts;  // a status the retries end on is asked once
        int result;  // of the readers that pass the result on
    } const cases[] = {
        {"not JSON", answer(200, "the page is {not here"), 1, 1},
        {"no object", answer(200, "\"text\""), 3, 22},
        {"cut off", answer(200, page.substr(0, page.size() / 2)), 1, 1},
        {"an array", answer(200, "[" + page + "]"), 1, 1},
        {"bytes after the object", answer(200, page + "{}"), 1, 1},
        {"nested beyond the reader's limit", answer(200, deep), 1, 1},
        // The record model throws on these; a reader never does.
        {"nested arrays", answer(200, R"({"Members": [[1], [2]]})"), 1, 1},
        {"numbers among texts", answer(200, R"({"Members": ["a", 1]})"), 1, 1},
        {"empty", answer(204), 1, 19},
        {"a server error", answer(500, "{}"), 3, 17},
    };
    // Three of the readers check their page: those of the agent's root page, its settings and its
    // task settings. The system inventory and the two product pages pass the call's result on.
    for (const ReaderCase& r : kReaders) {
        // The checked readers give only 0, 19 or 1.
        const bool checked = r.simPage && std::string(r.simPage) != "systeminventory";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.what);
            // Exactly as many answers as attempts are scripted, so none is left over for the next
            // row, which may ask for the same address.
            script("GET", uris.*r.uri, std::vector<Json::Value>(size_t(c.attempts), c.answer));
            clearJournal();
            CHIntent out = sentinel();
            // A 500 gives 17 from getBaselineSettings() but 1 from getZQToolsNS(), and the 22 for
            // a text without an object becomes 1 in the same way. 19 stays 19 for both kinds, so
            // an empty page can be told from a bad one.
            EXPECT_EQ(r.read(*adapter, out), checked && c.result != 19 ? 1 : c.result);
            EXPECT_EQ(count("GET"), c.attempts);
            EXPECT_EQ(jsonOf(out), jsonOf(sentinel()));
            EXPECT_EQ(out.className(), QStringLiteral("CallerRecord"));
        }
    }
}

TEST_F(PageReaderTest, CheckedReadersRefuseMissingAndMistypedMembers)
{
    auto adapter = makeAdapter(true);
    // An empty page name stands for the agent's root page, and a null value means that the member
    // is taken out. A text where a number belongs is read as 0, which is why "fifteen" is logged
    // as value 0.
    struct Case {
        const char* page;
        const char* member;
        Json::Value value;  // null: the member is left out
        const char* logged;
    } const cases[] = {
        {"", "Mode", Json::Value(), "Unable to find mode in orv namespace"},
        {"", "Mode", Json::Value(5), "Mode value 5 is invalid"},
        {"", "PollingIntervalInMinutes", Json::Value("fifteen"), "PollingIntervalInMinutes value 0 is invalid"},
        {"", "OperationRequestor", Json::Value(), "Unable to find OperationRequestor in zqorv namespace"},
        {"settings", "RebootOptions", Json::Value(), "Unable to find reboot options in orv settings namespace"},
        {"settings", "RebootOptions", Json::Value("IfNeeded"),
         "Unable to find reboot options in orv settings namespace"},
        {"settings", "RequestStatus", Json::Value("Done"), "Request Status value Done is invalid"},
        {"settings", "RebootAllowed", Json::Value(), "Unable to find reboot allowed flag in orv settings namespace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + "." + c.member);
        // Each row starts from a complete page that passes the check and changes one member, so
        // nothing else can be the reason for the refusal.
        Json::Value content = std::string(c.page).empty() ? agentPage() : settingsPage();
        if (c.value.isNull())
            content.removeMember(c.member);
        else
            content[c.member] = c.value;
        sim->setAgentPage("redfish", c.page, content);
        CZQToolsNS out;
        out.setString(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
        const QString before = out.toJson();
        // Either reader can fill the same object, since both take it as a plain record; the class
        // of the object plays no part in the check.
        const int result =
            std::string(c.page).empty() ? adapter->getZQToolsNS(out) : adapter->getZQToolsSettingsNS(out);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.toJson(), before);
        // Two messages are expected for each refusal: the one that names the member and the
        // general one of the reader.
        EXPECT_NE(logText().indexOf(c.logged), -1) << c.logged;
        EXPECT_NE(logText().indexOf(std::string(c.page).empty() ? "Failed to get data from orv name space"
                                                                : "Failed to get data from orv settings name space"),
                  -1);
    }
    // One GET each: a page that was read is never read again.
    EXPECT_EQ(count("GET"), int(std::size(cases)));
}

TEST_F(PageReaderTest, EmptyPagesGive19AndTheirMessage)
{
    auto adapter = makeAdapter(true);
    // The agent is registered but none of its pages has been set, so the simulator answers with an
    // empty 204.
    sim->setAgentRegistered("redfish", true);
    struct Case {
        // The checking readers and the unchecked inventory reader share this table, because an
        // empty page gives 19 for both kinds.
        std::function<int(CHIntent&)> read;
        const char* logged;
    } const cases[] = {
        {[&](CHIntent& r) { return adapter->getZQToolsNS(r); }, "Failed to get data from orv name space"},
        {[&](CHIntent& r) { return adapter->getZQToolsSettingsNS(r); },
         "Failed to get data from orv settings name space"},
        {[&](CHIntent& r) { return adapter->getTaskSettingsNS(r); },
         "Failed to get data from orv tasksettings name space"},
        {[&](CHIntent& r) { return adapter->getZQToolsSystemInventoryNS(r); }, "Reading from SystemInventory KOX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        CHIntent out = sentinel();
        EXPECT_EQ(c.read(out), 19);
        EXPECT_EQ(jsonOf(out), jsonOf(sentinel()));
        EXPECT_NE(logText().indexOf(c.logged), -1);
    }
    // 204 is not retried: one GET each.
    EXPECT_EQ(count("GET"), int(std::size(cases)));
    // The probe needs a page that can be read, so an empty answer counts as a no.
    EXPECT_FALSE(adapter->canReadZQToolsNS());
}

// The library's own tests hold it to its 32 MiB (tests/controllerlib/blob):
// here its refusal, of reply blobs the simulator says are one byte above.
TEST_F(PageReaderTest, BodyAboveTheLibrarysLimitGives1)
{
    auto adapter = makeAdapter(true);
    sim->setAgentRegistered("redfish", true);
    Json::Value page;
    page["Pad"] = std::string(5000, 'p');  // above what an inline reply holds
    sim->setAgentPage("redfish", "systeminventory", page);
    // 33554433 is 32 * 1024 * 1024 + 1. The count of 3 covers each attempt of one call; with
    // fewer, a later attempt would get the true length and read the page.
    sim->armFault(R"({"kind": "info_length", "blob_op": 3, "length": 33554433, "count": 3})");
    CHIntent out = sentinel();
    EXPECT_EQ(adapter->getZQToolsSystemInventoryNS(out), 1);
    EXPECT_EQ(jsonOf(out), jsonOf(sentinel()));
    EXPECT_EQ(count("GET"), 3) << "refused in each of the REST call's three attempts";
    EXPECT_TRUE(sim->blobs().empty()) << "no reply blob stays behind";
}

TEST_F(PageReaderTest, ResourcesAndTheAgentsPageProbe)
{
    auto adapter = makeAdapter(true);
    sim->setAgentPage("redfish", "", agentPage());
    EXPECT_TRUE(adapter->canReadZQToolsNS());
    // The probe does not check: a page that fails its check still reads.
    Json::Value bad = agentPage();
    // With this mode getZQToolsNS() would refuse the page, so a yes from the probe shows that it
    // only asks whether the page can be read.
    bad["Mode"] = "Sometimes";
    sim->setAgentPage("redfish", "", bad);
    EXPECT_TRUE(adapter->canReadZQToolsNS());

    HSharedPtr resource;
    ASSERT_EQ(adapter->getResource(QStringLiteral("/redfish/v1/"), resource), 0);
    ASSERT_TRUE(resource);
    EXPECT_TRUE(resource->hasMember(QStringLiteral("@odata.id")));
    HSharedPtr none;
    EXPECT_EQ(adapter->getResource(QStringLiteral("/redfish/v1/NoSuchThing/"), none), 71);
    // A failed call leaves the pointer null, so it must not be followed unless the result was 0.
    EXPECT_FALSE(none);
    // "{}" is a page without members.
    script("GET", "/redfish/v1/Empty/", {answer(200, "{}")});
    // The pointer still holds the root resource from above. The empty member list shows that it
    // now points to the new page, with nothing carried over.
    ASSERT_EQ(adapter->getResource(QStringLiteral("/redfish/v1/Empty/"), resource), 0);
    EXPECT_TRUE(resource->memberNames().isEmpty());
    // Text before the object is passed over.
    script("GET", "/redfish/v1/Lead/", {answer(200, "lead {\"A\": 1}")});
    // Reading starts at the first brace. A text without one gives 22 in the table of bad answers,
    // and bytes after the object are refused, so only leading text is tolerated.
    ASSERT_EQ(adapter->getResource(QStringLiteral("/redfish/v1/Lead/"), resource), 0);
    bool ok = false;
    EXPECT_EQ(resource->getInt(QStringLiteral("A"), ok), 1);
}

// The same page read again gives a record of its own, of the reader's class
// and equal to the first, while a changed page is read anew.
TEST_F(PageReaderTest, EachReadOfAnUnchangedPageIsARecordOfItsOwn)
{
    const PageUris uris = orvtest::redfishUris();
    auto adapter = makeAdapter(true);
    sim->setAgentPage("redfish", "settings", settingsPage());
    bool ok = false;
    CZQToolsSettingsNS first;
    ASSERT_EQ(adapter->getZQToolsSettingsNS(first), 0);
    // This is the nested record itself and not a copy, so the changes below alter what the first
    // read handed out. Were anything shared between reads, they would show up in the next one.
    const HSharedPtr options = first.getHIntent(QStringLiteral("RebootOptions"), ok);
    ASSERT_TRUE(options);
    options->setLongLong(QStringLiteral("DelaySeconds"), 900);
    first.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));

    CZQToolsSettingsNS second;
    ASSERT_EQ(adapter->getZQToolsSettingsNS(second), 0);
    // The second read must equal the page and not the changed first record: a delay of 60 where
    // the first now has 900, and the page's own request status.
    EXPECT_EQ(jsonOf(second), simPage("redfish", "settings"));
    EXPECT_EQ(second.memberNames(), first.memberNames());
    EXPECT_EQ(second.className(), QStringLiteral("CZQToolsSettingsNS"));
    const HSharedPtr again = second.getHIntent(QStringLiteral("RebootOptions"), ok);
    ASSERT_TRUE(again);
    EXPECT_NE(again, options);
    // The nested record has to point to the caller's object as its parent, not to a temporary one
    // that the reader may have filled first.
    EXPECT_EQ(again->parent(), &second);
    EXPECT_EQ(again->getLongLong(QStringLiteral("DelaySeconds"), ok), 60);
    // The second record is changed as well, so the third read also shows that a repeated read
    // hands out nothing that later reads depend on.
    again->setLongLong(QStringLiteral("DelaySeconds"), 1800);
    second.removeMember(QStringLiteral("OperationMode"));
    CZQToolsSettingsNS more;
    ASSERT_EQ(adapter->getZQToolsSettingsNS(more), 0);
    EXPECT_EQ(jsonOf(more), simPage("redfish", "settings"));

    // The same bytes as a plain resource are a plain record.
    HSharedPtr resource;
    // The same address read as a resource must not take on the class that the settings reader gave
    // its record, although the bytes are the same.
    ASSERT_EQ(adapter->getResource(QString::fromStdString(uris.settings), resource), 0);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->className(), QStringLiteral("anonymous"));
    EXPECT_EQ(dynamic_cast<CZQToolsSettingsNS*>(resource.data()), nullptr);
    EXPECT_EQ(jsonOf(*resource), simPage("redfish", "settings"));

    // Only the delay changes, from 60 to 120. A reader that went by the address alone and not by
    // the content would still return 60.
    Json::Value changed = settingsPage();
    changed["RebootOptions"]["DelaySeconds"] = 120;
    sim->setAgentPage("redfish", "settings", changed);
    CZQToolsSettingsNS third;
    ASSERT_EQ(adapter->getZQToolsSettingsNS(third), 0);
    EXPECT_EQ(third.getHIntent(QStringLiteral("RebootOptions"), ok)->getLongLong(QStringLiteral("DelaySeconds"), ok),
              120);
    // Three reads of the unchanged settings page, one as a resource and one of the changed page
    // make five.
    EXPECT_EQ(count("GET"), 5) << "every read asks the controller";

    // A page that fails its check fails it on every read, with its message.
    changed["RequestStatus"] = "Done";
    sim->setAgentPage("redfish", "settings", changed);
    // Read twice, because the second read meets bytes that were already refused once: it must
    // neither let them pass nor leave out the message.
    for (int read = 0; read < 2; ++read) {
        // The log keeps the message of the pass before, so each pass expects exactly one more than
        // it found.
        const int logged = logText().count("Request Status value Done is invalid");
        CZQToolsSettingsNS refused;
        EXPECT_EQ(adapter->getZQToolsSettingsNS(refused), 1);
        EXPECT_EQ(logText().count("Request Status value Done is invalid"), logged + 1);
    }
}
