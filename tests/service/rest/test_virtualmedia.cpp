// Virtual media against the simulator through the real library on both
// trees: the device search and its cache, status, insert (the maker's Oem
// object only for a DVD), the connection limit, eject, and what the search
// skips.
#include "rest/koxadapter.h"
#include "rest/restresult.h"
#include "resttest.h"

#include <QString>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char* kImage = "http://depot.example/sp/baseline.iso";

// What differs between the two trees. The URIs are compared as whole strings with the simulator's
// journal, so they have to match to the last slash.
struct Tree {
    bool isRedfish;
    const char* managers;
    const char* floppy;  // device 1
    const char* dvd;  // device 2
    // The key below "Oem" in the body of a DVD insert.
    const char* oem;
};
const Tree kRedfish{true, "/redfish/v1/Managers/", "/redfish/v1/Managers/1/VirtualMedia/1/",
                    "/redfish/v1/Managers/1/VirtualMedia/2/", "Zyn"};
// The URIs of this tree have no slash at the end, those of the Redfish tree do.
const Tree kLegacy{false, "/rest/v1/Managers", "/rest/v1/Managers/1/VirtualMedia/1",
                   "/rest/v1/Managers/1/VirtualMedia/2", "Zq"};

// GoogleTest finds this by argument lookup when it prints a parameter, so it has to stay in the
// namespace of Tree. Without it a failure would show the bytes of the struct.
void PrintTo(const Tree& tree, std::ostream* os)
{
    *os << (tree.isRedfish ? "Redfish" : "Legacy");
}

// Bodies compared as parsed values do not depend on the order of members or on spacing. Text that
// does not parse is reported, but the test goes on with what the reader left.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// The base fixture works on the Redfish tree; the tests that run on both trees derive from it and
// override tree().
class VirtualMediaTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        // tree() is virtual, and SetUp() runs on the finished object, so a derived fixture's
        // override already decides here. In a constructor it would not.
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, tree().isRedfish);
    }
    virtual const Tree& tree() const { return kRedfish; }
    // The journal's requests of one method, in order.
    Json::Value sent(const std::string& method)
    {
        // Filters the journal without changing it, so a test may call this repeatedly and see the
        // requests added since.
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : requests())
            if (e["method"].asString() == method)
                out.append(e);
        return out;
    }
    // Queues a single 200 answer for one GET of the URI; a test that reads the URI again has to
    // serve it again.
    void serve(const std::string& uri, const std::string& body) { script("GET", uri, {answer(200, body)}); }
    // Three equal answers are the default, so that a read which is tried again meets the same
    // refusal and not the simulator's own page.
    void refuse(const std::string& uri, int status, int times = 3)
    {
        script("GET", uri, std::vector<Json::Value>(size_t(times), answer(status, "{}")));
    }

    std::unique_ptr<CKOXAdapter> adapter;
};

// Each tree, with changes answered 200 and the device, or 204 and nothing
// (the simulator's "write_no_content").
class VirtualMediaTrees : public VirtualMediaTest, public ::testing::WithParamInterface<std::tuple<Tree, bool>>
{
protected:
    // The state can be set only once the base has set up the simulator, and the skip has to be
    // checked again because the base's early return ends only the base's SetUp().
    void SetUp() override
    {
        VirtualMediaTest::SetUp();
        if (IsSkipped())
            return;
        Json::Value state;
        state["write_no_content"] = noContent();
        sim->setState(state);
    }
    // Already used by the base's SetUp(), so the adapter is built for the tree of the parameter.
    const Tree& tree() const override { return std::get<0>(GetParam()); }
    bool noContent() const { return std::get<1>(GetParam()); }
};

}  // namespace

TEST_P(VirtualMediaTrees, WalkStatusInsertAndEject)
{
    const Tree& t = tree();
    QString uri;
    // The media type in any case matches the device's "DVD".
    ASSERT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("dvd")), 0);
    EXPECT_EQ(uri.toStdString(), t.dvd);
    Json::Value gets = sent("GET");
    // The five reads are the managers, the one manager, its media collection and the two devices.
    // The floppy comes first in the collection, so it is read and passed over before the DVD
    // matches.
    ASSERT_EQ(gets.size(), 5U);
    EXPECT_EQ(gets[0]["uri"].asString(), t.managers);
    EXPECT_EQ(gets[3]["uri"].asString(), t.floppy);
    EXPECT_EQ(gets[4]["uri"].asString(), t.dvd);

    EXPECT_FALSE(adapter->getVirtualMediaStatus(QStringLiteral("DVD")));
    ASSERT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 0);
    EXPECT_TRUE(adapter->getVirtualMediaStatus(QStringLiteral("DVD")));
    ASSERT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 0);
    EXPECT_FALSE(adapter->getVirtualMediaStatus(QStringLiteral("DVD")));

    const Json::Value patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 2U);
    Json::Value insert;
    insert["Image"] = kImage;
    // The key comes from the tree, so a body with the other tree's key fails the comparison.
    insert["Oem"][t.oem]["BootOnNextServerReset"] = false;
    EXPECT_EQ(patches[0]["uri"].asString(), t.dvd);
    EXPECT_EQ(parse(patches[0]["body"].asString()), insert);
    EXPECT_EQ(patches[1]["uri"].asString(), t.dvd);
    // Compared as raw text: the member has to be there with an explicit null, as a body without it
    // would not ask for an eject.
    EXPECT_EQ(patches[1]["body"].asString(), "{\"Image\":null}");
    for (const Json::Value& p : patches)
        EXPECT_NE(header(p, "X-MXLD-KOX-PROVIDER-ID"), "<none>");

    // Shows that the simulator really answered the way the parameter asked for; otherwise both
    // variants could run the same path.
    for (const Json::Value& p : patches)
        EXPECT_EQ(p["status"].asInt(), noContent() ? 204 : 200);
    // The search ran once: afterwards only the device itself is read, also
    // after each change answered 204.
    gets = sent("GET");
    // Five reads for the search and one for each of the three status calls make 8. With 204 the
    // insert and the eject each read the device once more to see the change, which makes 10.
    EXPECT_EQ(gets.size(), 5U + 3U + (noContent() ? 2U : 0U));
    EXPECT_EQ(count("GET", t.managers), 1);
    // The list counts from 0, so devices[1] is device 2, the DVD.
    const Json::Value devices = sim->virtualMedia()["devices"];
    EXPECT_FALSE(devices[1]["Inserted"].asBool());
    EXPECT_TRUE(devices[1]["Image"].isNull());
}

// Before the cache knew media types, a floppy image after a DVD search went
// into the DVD drive.
TEST_P(VirtualMediaTrees, EachMediaTypeFindsItsOwnDeviceAndASecondSearchSendsNothing)
{
    const Tree& t = tree();
    QString uri;
    // The DVD search comes first on purpose: what it leaves in the cache must not decide where the
    // floppy image goes.
    ASSERT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    ASSERT_EQ(adapter->insertVirtualMedia(QStringLiteral("http://depot.example/cfg.img"), QStringLiteral("Floppy")), 0);
    const Json::Value patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ(patches[0]["uri"].asString(), t.floppy);
    // Only "Image" for anything but a DVD.
    EXPECT_EQ(patches[0]["body"].asString(), "{\"Image\":\"http://depot.example/cfg.img\"}");
    const Json::Value devices = sim->virtualMedia()["devices"];
    EXPECT_TRUE(devices[0]["Inserted"].asBool());
    EXPECT_FALSE(devices[1]["Inserted"].asBool());

    // Empties the journal, so that the searches below are counted without the requests made so
    // far.
    sim->redfishJournal(true);
    // Both types appear in two spellings, since a cached device has to be found regardless of case
    // just like one found by a fresh search.
    const struct {
        const char* type;
        const char* device;
    } searches[] = {{"DVD", t.dvd}, {"dvd", t.dvd}, {"Floppy", t.floppy}, {"FLOPPY", t.floppy}};
    for (const auto& s : searches) {
        ASSERT_EQ(adapter->getVirtualMediaUri(uri, QString::fromLatin1(s.type)), 0) << s.type;
        EXPECT_EQ(uri.toStdString(), s.device) << s.type;
    }
    // No request at all: all four searches were answered from the cache.
    EXPECT_EQ(requests().size(), 0U);
}

TEST_P(VirtualMediaTrees, ConnectionLimitGives28)
{
    const Tree& t = tree();
    Json::Value state;
    // With a limit of 0 the very first insert is already one too many, so no other connection has
    // to be opened first.
    state["virtual_media_limit"] = 0;
    sim->setState(state);
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")),
              RestResult::kConnectionLimit);
    // The refused insert must leave the drive as it was.
    EXPECT_FALSE(sim->virtualMedia()["devices"][1]["Inserted"].asBool());

    // Another 400 stays 20.
    script("PATCH", t.floppy,
           std::vector<Json::Value>(
               3, orvtest::ControllerSimulator::errorAnswer(400, {"Base.1.0.PropertyValueNotInList"})));
    // The limit is still 0, but the scripted answers replace the simulator's own. The status is
    // 400 here as well, so it is the message in the answer that separates the connection limit
    // from the general result 20.
    EXPECT_EQ(adapter->insertVirtualMedia(QStringLiteral("http://depot.example/cfg.img"), QStringLiteral("Floppy")),
              20);
}

TEST_P(VirtualMediaTrees, WithoutADeviceOfTheTypeNothingIsSent)
{
    // The simulator keeps only a floppy drive, so a search for a DVD reads everything and matches
    // nothing.
    Json::Value devices(Json::arrayValue);
    Json::Value floppy;
    floppy["Id"] = "1";
    floppy["MediaTypes"].append("Floppy");
    devices.append(floppy);
    sim->setVirtualMediaDevices(devices);
    // Filled beforehand to show that a failed search clears the caller's string instead of leaving
    // an old URI in it.
    QString uri = QStringLiteral("stale");
    EXPECT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 1);
    EXPECT_TRUE(uri.isEmpty());
    EXPECT_FALSE(adapter->getVirtualMediaStatus(QStringLiteral("DVD")));
    // Insert and eject hand on the 1 of the failed search and stop before any PATCH, which the
    // count below confirms.
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 1);
    EXPECT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 1);
    EXPECT_EQ(sent("PATCH").size(), 0U);
    // The log is searched for the exact text, so a change of wording in the library has to be made
    // here too.
    EXPECT_NE(logText().indexOf("Not able to retreive the virtual media path"), -1);
    EXPECT_NE(logText().indexOf("Unable to get Virtual Media path"), -1);
}

// Two trees times two kinds of answer give four runs of each test.
INSTANTIATE_TEST_SUITE_P(BothTrees, VirtualMediaTrees,
                         ::testing::Combine(::testing::Values(kRedfish, kLegacy), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Tree, bool>>& p) {
                             // Gives names such as "RedfishNoContent" or plain "Legacy".
                             // GoogleTest requires them to be unique and made of letters, digits
                             // and underscores.
                             return std::string(std::get<0>(p.param).isRedfish ? "Redfish" : "Legacy") +
                                    (std::get<1>(p.param) ? "NoContent" : "");
                         });

// A change answered 204 is done only when the device shows it.
TEST_F(VirtualMediaTest, AChangeAnsweredWithoutContentCountsOnlyWhenTheDeviceShowsIt)
{
    QString uri;
    ASSERT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    // The controller answers 204 and leaves the device as it was.
    script("PATCH", kRedfish.dvd, {answer(204)});
    // The scripted 204 never reaches the simulator's drive, so the read after it still shows the
    // drive empty and the insert returns 1 despite the good status.
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 1);
    EXPECT_NE(logText().indexOf("A change answered 204 is not shown by the device (0)"), -1);
    // The one scripted answer is used up, so the same call now reaches the simulator and succeeds.
    // It also loads the drive for the eject below.
    ASSERT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 0);
    script("PATCH", kRedfish.dvd, {answer(204)});
    // The counterpart: the image is still in the drive after the 204, so the eject does not count
    // as done.
    EXPECT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 1);
    // Another image than the one asked for is no insert either.
    ASSERT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 0);
    // The whole list is read, changed and set again because setVirtualMediaDevices() takes the
    // complete list, not a single device.
    Json::Value devices = sim->virtualMedia()["devices"];
    devices[1]["Inserted"] = true;
    devices[1]["Image"] = "http://depot.example/other.iso";
    sim->setVirtualMediaDevices(devices);
    script("PATCH", kRedfish.dvd, {answer(204)});
    // "Inserted" is true this time, so only comparing the image with the one asked for can give
    // the 1.
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 1);
}

// Scripted trees: what the search skips, and what it returns when nothing
// matched.
TEST_F(VirtualMediaTest, SearchSkipsWhatItCannotReadOrUse)
{
    const std::string m = "/redfish/v1/Managers/";
    // Each case is a small tree of its own: the pages it serves, the URIs it refuses, and the
    // result and URI expected from a search for a DVD.
    const struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> served;  // URI, body
        std::vector<std::string> refused;  // URIs answering 404 three times
        // 0 is a match and 1 a search that read what it could and matched nothing. 71 comes from a
        // 404, and it is returned only if no later device matches: the same unreadable device
        // gives 0 when a usable one follows it.
        int result;
        // Empty for each case that fails, since the search then leaves no URI behind.
        const char* found;
    } cases[] = {
        {"manager without VirtualMedia, then one with",
         {{m, R"({"Members":[{"@odata.id":"/m/9/"},{"@odata.id":"/m/8/"}]})"},
          {"/m/9/", R"({"Id":"9"})"},
          {"/m/8/", R"({"VirtualMedia":{"@odata.id":"/m/8/vm/"}})"},
          {"/m/8/vm/", R"({"Members":[{"@odata.id":"/m/8/vm/1/"}]})"},
          {"/m/8/vm/1/", R"({"MediaTypes":["CD","DVD"]})"}},
         {},
         0,
         "/m/8/vm/1/"},
        {"a device that cannot be read, then one that can",
         {{m, R"({"Members":[{"@odata.id":"/m/1/"}]})"},
          {"/m/1/", R"({"VirtualMedia":{"@odata.id":"/m/1/vm/"}})"},
          {"/m/1/vm/", R"({"Members":[{"@odata.id":"/m/1/vm/gone/"},{"@odata.id":"/m/1/vm/2/"}]})"},
          {"/m/1/vm/2/", R"({"MediaTypes":["DVD"]})"}},
         {"/m/1/vm/gone/"},
         0,
         "/m/1/vm/2/"},
        {"single objects for lists, entries without links or with a number, a text MediaTypes",
         {{m, R"({"Members":[{"@odata.id":9},{"@odata.id":"/m/1/"}]})"},
          {"/m/1/", R"({"VirtualMedia":{"@odata.id":"/m/1/vm/"}})"},
          {"/m/1/vm/", R"({"Members":{"@odata.id":"/m/1/vm/3/"}})"},
          {"/m/1/vm/3/", R"({"MediaTypes":"dvd"})"}},
         {},
         0,
         "/m/1/vm/3/"},
        {"no device of the type",
         {{m, R"({"Members":[{"@odata.id":"/m/1/"}]})"},
          {"/m/1/", R"({"VirtualMedia":{"@odata.id":"/m/1/vm/"}})"},
          {"/m/1/vm/", R"({"Members":[{"@odata.id":"/m/1/vm/1/"}]})"},
          {"/m/1/vm/1/", R"({"MediaTypes":["Floppy"]})"}},
         {},
         1,
         ""},
        {"only an unreadable device: its result",
         {{m, R"({"Members":[{"@odata.id":"/m/1/"}]})"},
          {"/m/1/", R"({"VirtualMedia":{"@odata.id":"/m/1/vm/"}})"},
          {"/m/1/vm/", R"({"Members":[{"@odata.id":"/m/1/vm/gone/"}]})"}},
         {"/m/1/vm/gone/"},
         71,
         ""},
        {"the managers cannot be read", {}, {m}, 71, ""},
        {"a VirtualMedia link that is no text",
         {{m, R"({"Members":[{"@odata.id":"/m/1/"}]})"},
          {"/m/1/", R"({"VirtualMedia":{"@odata.id":{"href":"/m/1/vm/"}}})"}},
         {},
         1,
         ""},
        {"members that are no records", {{m, R"({"Members":"none"})"}}, {}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new adapter for each case has an empty cache; a shared one would answer from the case
        // before and read none of the scripted pages.
        CKOXAdapter fresh(QStringLiteral("/opt/orv/bin"), false, true);
        for (const auto& s : c.served)
            serve(s.first, s.second);
        for (const std::string& uri : c.refused)
            refuse(uri, 404);
        QString uri;
        EXPECT_EQ(fresh.getVirtualMediaUri(uri, QStringLiteral("DVD")), c.result);
        EXPECT_EQ(uri.toStdString(), c.found);
    }
}

// A service that pages its collections: the search reads every page, and a
// next link that leads back ends it.
TEST_F(VirtualMediaTest, PagedCollectionsAreReadToTheirLastPage)
{
    Json::Value state;
    // One member to a page: the single manager still fits on one page, while the two devices take
    // two.
    state["page_size"] = 1;
    sim->setState(state);
    QString uri;
    ASSERT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    EXPECT_EQ(uri.toStdString(), kRedfish.dvd);
    std::vector<std::string> gets;
    for (const Json::Value& e : sent("GET"))
        gets.push_back(e["uri"].asString());
    // The order matters too: the second page of the collection is fetched before the first device
    // is read, so the members are gathered first and examined afterwards.
    EXPECT_EQ(gets, (std::vector<std::string>{
                        kRedfish.managers, "/redfish/v1/Managers/1/", "/redfish/v1/Managers/1/VirtualMedia/",
                        "/redfish/v1/Managers/1/VirtualMedia/?$skip=1", kRedfish.floppy, kRedfish.dvd}));

    const std::string m = "/redfish/v1/Managers/";
    serve(m, R"({"Members":[{"@odata.id":"/m/1/"}],"Members@odata.nextLink":"/m/next"})");
    // The page names itself as the next one. A search that followed each link blindly would never
    // come to an end here.
    serve("/m/next", R"({"Members":[],"Members@odata.nextLink":"/m/next"})");
    serve("/m/1/", R"({"VirtualMedia":{"@odata.id":"/m/1/vm/"}})");
    serve("/m/1/vm/", R"({"Members":[{"@odata.id":"/m/1/vm/1/"}]})");
    serve("/m/1/vm/1/", R"({"MediaTypes":["DVD"]})");
    // The fixture's adapter already has the DVD in its cache and would not read the scripted
    // pages.
    CKOXAdapter fresh(QStringLiteral("/opt/orv/bin"), false, true);
    ASSERT_EQ(fresh.getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    EXPECT_EQ(uri.toStdString(), "/m/1/vm/1/");
    // Read once for the link from the first page; its link to itself is not followed.
    EXPECT_EQ(count("GET", "/m/next"), 1);
}

// "Inserted" counts only as a real true.
TEST_F(VirtualMediaTest, StatusReadsOnlyABooleanInserted)
{
    QString uri;
    // The search is done up front so that the cache holds the device. Each status call below then
    // makes only the device read, which gets the scripted body.
    ASSERT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    const struct {
        const char* body;
        bool inserted;
    } cases[] = {
        {R"({"Inserted":true})", true}, {R"({"Inserted":false})", false}, {R"({"Inserted":"yes"})", false},
        {R"({"Inserted":1})", false},   {R"({"Image":"x"})", false},
    };
    for (const auto& c : cases) {
        serve(kRedfish.dvd, c.body);
        EXPECT_EQ(adapter->getVirtualMediaStatus(QStringLiteral("DVD")), c.inserted) << c.body;
    }
    // A device that cannot be read is not inserted.
    refuse(kRedfish.dvd, 500);
    // The call returns only a bool, so a failed read looks the same as an empty drive; the log
    // line checked next is what tells them apart. A status of 500 gives code 17 there.
    EXPECT_FALSE(adapter->getVirtualMediaStatus(QStringLiteral("DVD")));
    EXPECT_NE(logText().indexOf("GET REST call error code = 17 for /redfish/v1/Managers/1/VirtualMedia/2/"), -1);
}

// The tests' own look at the simulator's media: a DVD just inserted is seen,
// by its media type alone, and gone once ejected. (A look that looped over a
// member of the temporary answer always said no.)
TEST_F(VirtualMediaTest, TheTestsSeeADvdJustInserted)
{
    // Asked of the simulator directly, not through the adapter. The check before the insert would
    // catch a look that always says yes, the one after it a look that always says no.
    EXPECT_FALSE(sim->mediaInserted("DVD"));
    ASSERT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD")), 0);
    EXPECT_TRUE(sim->mediaInserted("DVD"));
    // The other drive stays empty, which shows that the look goes by media type and not by whether
    // anything at all is inserted.
    EXPECT_FALSE(sim->mediaInserted("Floppy"));
    ASSERT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 0);
    EXPECT_FALSE(sim->mediaInserted("DVD"));
}
