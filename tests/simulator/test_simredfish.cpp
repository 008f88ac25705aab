// The simulator's Redfish sessions and journal as the real client meets
// them: the session limit, the token-required switch, the end of all
// sessions with its counts, gzip bodies, arrival and reply times with the
// channel, and error bodies built from MessageIds.
#include "controllersimulator.h"
#include "orvctl/errors.h"
#include "orvctl/redfishclient.h"
#include "testclock.h"
#include "testsupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <memory>
#include <string>
#include <thread>
#include <zlib.h>

using orvtest::ControllerSimulator;

namespace {

// The one account the logins here use; the same user with another password counts as a failed
// login.
constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";

// The tests create their own clients, because several need two clients with separate sessions, or
// one destroyed at a chosen point. What the client saw is then compared with the simulator's
// records: the session counts and the journal, which has one entry per request in order of
// arrival.
class SimulatorRedfishTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
        ASSERT_TRUE(sim.running()) << sim.startError();
    }
    void set(const char* key, const Json::Value& value)
    {
        Json::Value state;
        state[key] = value;
        sim.setState(state);
    }
    // Returns the client's own result, not the HTTP status: 0 for success and kHttpErrorStatus
    // when the controller answered with an error. The status itself is in response.
    static int32_t get(redfish::Client& client, const char* uri, zqsrv::HttpResponse& response)
    {
        return client.Transaction("GET", uri, nullptr, nullptr, 0, &response);
    }
    // Built from pointer and length, so a body with zero bytes is not cut short.
    static std::string body(const zqsrv::HttpResponse& response)
    {
        return std::string(response.Body.Data(), response.Body.Length());
    }
    ControllerSimulator sim;
};

}  // namespace

TEST_F(SimulatorRedfishTest, SessionsAreCountedAndCanAllEnd)
{
    {
        // The inner block destroys both clients before the last check, so that what they do on
        // destruction is already in the counts.
        redfish::Client a("local:");
        ASSERT_EQ(a.Login(kUser, kPassword), 0);
        redfish::Client b("local:");
        // A wrong password adds to failed_logins only; logins stays at 1 and no session appears.
        EXPECT_EQ(b.Login(kUser, "wrong"), zqsrv::kHttpErrorStatus);
        Json::Value s = sim.sessions();
        EXPECT_EQ(s["logins"].asInt(), 1);
        EXPECT_EQ(s["failed_logins"].asInt(), 1);
        ASSERT_EQ(s["live"].size(), 1u);
        EXPECT_EQ(s["live"][0]["user"].asString(), kUser);
        EXPECT_FALSE(s["live"][0].isMember("token")) << "tokens are not handed out";
        sim.endAllSessions();
        // sessions() returns a snapshot, so it is read again after the change. The one ended
        // session is a's.
        s = sim.sessions();
        EXPECT_EQ(s["live"].size(), 0u);
        EXPECT_EQ(s["ended"].asInt(), 1);
    }
    // The client's logout finds no session any more: no logout counted.
    EXPECT_EQ(sim.sessions()["logouts"].asInt(), 0);
}

TEST_F(SimulatorRedfishTest, ALoginAboveTheLimitGetsAnErrorBody)
{
    set("session_limit", 1);
    redfish::Client a("local:");
    ASSERT_EQ(a.Login(kUser, kPassword), 0);
    redfish::Client b("local:");
    // With a limit of 1, a's live session fills the only place, so b is refused although its
    // password is right. This counts under refused_logins, apart from the failed logins.
    EXPECT_EQ(b.Login(kUser, kPassword), zqsrv::kHttpErrorStatus);
    const Json::Value journal = sim.redfishJournal();
    // Exactly two entries: a's login, then b's. The refused login was sent once and not repeated.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1]["status"].asInt(), 503);
    EXPECT_EQ(sim.sessions()["refused_logins"].asInt(), 1);
    // The logout frees the place, which is why the same login of b now succeeds.
    EXPECT_EQ(a.Logout(), 0);
    EXPECT_EQ(b.Login(kUser, kPassword), 0) << "room again";
}

TEST_F(SimulatorRedfishTest, UnderTheSwitchEveryRequestNeedsALiveToken)
{
    set("require_token", true);
    zqsrv::HttpResponse response;
    redfish::Client anonymous("local:");
    // The refusal must carry an error document as well as the 401, so the test looks for the
    // member that holds the messages.
    EXPECT_EQ(get(anonymous, "/redfish/v1", response), zqsrv::kHttpErrorStatus);
    EXPECT_EQ(response.StatusCode, 401u);
    EXPECT_NE(body(response).find("@Message.ExtendedInfo"), std::string::npos);

    redfish::Client client("local:");
    ASSERT_EQ(client.Login(kUser, kPassword), 0) << "a login needs no token";
    EXPECT_EQ(get(client, "/redfish/v1", response), 0);
    // The sessions end on the controller's side only, so the client goes on sending a token that
    // is no longer live. The 401 reaches the caller, which shows that the client does not log in
    // again by itself.
    sim.endAllSessions();
    EXPECT_EQ(get(client, "/redfish/v1", response), zqsrv::kHttpErrorStatus);
    EXPECT_EQ(response.StatusCode, 401u);
    set("require_token", false);
    EXPECT_EQ(get(anonymous, "/redfish/v1", response), 0);
}

TEST_F(SimulatorRedfishTest, TheJournalHasTimesAndTheChannel)
{
    redfish::Client client("local:");
    zqsrv::HttpResponse response;
    ASSERT_EQ(get(client, "/redfish/v1", response), 0);
    ASSERT_EQ(get(client, "/redfish/v1", response), 0);
    const Json::Value journal = sim.redfishJournal();
    ASSERT_EQ(journal.size(), 2u);
    for (const Json::Value& e : journal) {
        EXPECT_TRUE(e["channel"].isInt());
        // Greater or equal, because both times may fall on the same clock reading.
        EXPECT_GE(e["replied"].asDouble(), e["arrived"].asDouble());
        EXPECT_GT(e["arrived"].asDouble(), 0.0);
    }
    // Two requests of one client share a channel and run one after the other, so the second cannot
    // arrive before the first was answered.
    EXPECT_EQ(journal[0]["channel"], journal[1]["channel"]);
    EXPECT_GE(journal[1]["arrived"].asDouble(), journal[0]["replied"].asDouble());
}

TEST_F(SimulatorRedfishTest, AGzipBodyIsKeptAsSentAndUnpacked)
{
    const std::string document = R"({"Name":"schema","Items":[1,2,3]})";
    // Ample room for the 33 bytes of the document, so a single deflate call with Z_FINISH can
    // complete the stream; Z_STREAM_END confirms that it did.
    std::string packed(256, '\0');
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16 for a gzip header and trailer. Plain
    // 15 would give a zlib stream, which is not what Content-Encoding names.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib's input pointer is not const by default, though deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
    z.avail_in = uInt(document.size());
    z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    z.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to the bytes produced; the padding would otherwise be sent and spoil the
    // length and hex comparisons.
    packed.resize(z.total_out);
    deflateEnd(&z);

    zqsrv::HttpHeaders headers;
    headers.Add("Content-Encoding", "gzip");
    headers.Add("Content-Type", "application/json");
    redfish::Client client("local:");
    zqsrv::HttpResponse response;
    // The result is not checked: the subject is what the journal records, whatever the answer.
    client.Transaction("PUT", "/redfish/v1/schemastore/en/x/", &headers, packed.data(), packed.size(), &response);
    const std::string notGzip = "{\"plain\":true}";
    client.Transaction("PUT", "/redfish/v1/schemastore/en/y/", &headers, notGzip.data(), notGzip.size(), &response);
    const Json::Value journal = sim.redfishJournal();
    ASSERT_EQ(journal.size(), 2u);
    std::string hex;
    static const char kHex[] = "0123456789abcdef";
    // The bytes must be unsigned, or values from 0x80 up could give a negative index. For 0x8b,
    // the shift gives 8 and the mask 11, so "8b" is added.
    for (const unsigned char c : packed)
        hex += std::string{kHex[c >> 4], kHex[c & 15]};
    EXPECT_EQ(journal[0]["body_hex"].asString(), hex);
    EXPECT_EQ(journal[0]["unpacked"].asString(), document);
    // The length is that of the packed bytes as sent, not of the unpacked document.
    EXPECT_EQ(journal[0]["length"].asUInt(), packed.size());
    // A body that cannot be unpacked leaves unpacked null, but its raw bytes are still recorded.
    EXPECT_TRUE(journal[1]["unpacked"].isNull()) << "named gzip, but it is not";
    EXPECT_FALSE(journal[1]["body_hex"].asString().empty());
}

TEST_F(SimulatorRedfishTest, ScriptedErrorBodiesCarryTheGivenMessageIds)
{
    Json::Value answers(Json::arrayValue);
    // The ids must come back as separate messages in the order given here.
    answers.append(ControllerSimulator::errorAnswer(400, {"First.1.0.Id", "Second.1.0.Id"}));
    sim.scriptRedfish("PATCH", "/redfish/v1/x/", answers);
    redfish::Client client("local:");
    zqsrv::HttpResponse response;
    EXPECT_EQ(client.Transaction("PATCH", "/redfish/v1/x/", nullptr, "{}", 2, &response), zqsrv::kHttpErrorStatus);
    EXPECT_EQ(response.StatusCode, 400u);
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = body(response);
    // newCharReader() hands over ownership of the reader, so the unique_ptr frees it, also when an
    // assertion ends the test early.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << text;
    const Json::Value& info = parsed["error"]["@Message.ExtendedInfo"];
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0]["MessageId"].asString(), "First.1.0.Id");
    EXPECT_EQ(info[1]["MessageId"].asString(), "Second.1.0.Id");
}

TEST_F(SimulatorRedfishTest, ARepeatedAnswerStays)
{
    Json::Value answers(Json::arrayValue);
    Json::Value a;
    a["status"] = 200;
    a["body"] = "{\"fixed\":true}";
    // The list holds one answer, yet three requests get it: repeat keeps it in place instead of
    // letting it be used up.
    a["repeat"] = true;
    answers.append(a);
    sim.scriptRedfish("PATCH", "/redfish/v1/x/", answers);
    redfish::Client client("local:");
    for (int i = 0; i < 3; ++i) {
        zqsrv::HttpResponse response;
        EXPECT_EQ(client.Transaction("PATCH", "/redfish/v1/x/", nullptr, "{}", 2, &response), 0);
        EXPECT_EQ(body(response), "{\"fixed\":true}");
    }
}

// A held request gets no answer at all, so the client's waits run out;
// with "apply" each was carried out all the same. Once the rule is gone the
// next one is answered again.
TEST_F(SimulatorRedfishTest, AHeldRequestIsNeverAnsweredAndCarriedOutOnlyWhenAsked)
{
    for (const bool apply : {false, true}) {
        SCOPED_TRACE(apply ? "applied" : "not applied");
        // Both passes share one simulator, so the journal and the sessions are emptied first;
        // otherwise the second pass would count what the first one left.
        sim.redfishJournal(true);
        sim.endAllSessions();
        Json::Value hold;
        hold["cmd"] = "request_hold";
        hold["method"] = "POST";
        hold["uri"] = "/redfish/v1/SessionService/Sessions/";
        // A null count sets no limit, so every further attempt of the client is held too.
        hold["count"] = Json::Value();
        hold["apply"] = apply;
        ASSERT_TRUE(sim.command(hold)["ok"].asBool());
        {
            // The client is gone before the journal is read, so no entry can be added during the
            // checks.
            redfish::Client held("local:");
            EXPECT_NE(held.Login(kUser, kPassword), 0);
        }
        const Json::Value journal = sim.redfishJournal();
        // At least one, because the client may try more than once before it gives up.
        ASSERT_GE(journal.size(), 1u);
        for (const Json::Value& e : journal) {
            EXPECT_TRUE(e["held"].asBool());
            EXPECT_EQ(e["applied"].asBool(), apply);
            EXPECT_TRUE(e["status"].isNull());
            EXPECT_TRUE(e["replied"].isNull());
        }
        // Each applied login opened a session the client never heard of. Three attempts, for
        // example, would leave three live sessions; without apply there are none.
        EXPECT_EQ(sim.sessions()["live"].size(), apply ? journal.size() : 0u);

        ASSERT_TRUE(sim.command(std::string(R"({"cmd": "clear_request_faults"})"))["ok"].asBool());
        redfish::Client next("local:");
        EXPECT_EQ(next.Login(kUser, kPassword), 0);
    }
}

// A request held for its release waits unanswered and not carried out; the
// release carries it out and answers the client that waits for it.
TEST_F(SimulatorRedfishTest, AHeldRequestWaitsForItsRelease)
{
    // The client's receive limit in real time: the release comes well within it.
    orvtest::usePacedClock(1);
    Json::Value task;
    task["Id"] = "1";
    task["State"] = "Pending";
    Json::Value queue(Json::arrayValue);
    queue.append(task);
    sim.setTaskQueue(queue);
    const std::string uri = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";
    // The hold has to be in place before the thread starts, or the PATCH could be carried out and
    // answered at once.
    sim.holdRequest("PATCH", uri, 0, false, true);
    // Emptied so that a held entry found below can only be this PATCH.
    sim.redfishJournal(true);
    int status = 0;
    // Transaction blocks until the answer comes, so it needs its own thread while the test looks
    // at the waiting request. The thread uses uri and status by reference; status is read only
    // after join().
    std::thread patching([&] {
        redfish::Client held("local:");
        zqsrv::HttpResponse answer;
        const std::string body = R"({"State": "InProgress"})";
        held.Transaction("PATCH", uri.c_str(), nullptr, body.data(), body.size(), &answer);
        status = int(answer.StatusCode);
    });
    bool arrived = false;
    // Waits up to about 5 seconds, 500 rounds of 10 ms, for the request to show up in the journal.
    // Releasing before it arrived would find nothing to release.
    for (int i = 0; i < 500 && !arrived; ++i) {
        for (const Json::Value& e : sim.redfishJournal())
            arrived |= e["held"].asBool();
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrived);
    // Still Pending although the request has arrived: the hold comes before the change, not just
    // before the reply.
    EXPECT_EQ(sim.agentPages()["queue"][0]["State"], "Pending");
    // Returns how many waiting requests were let go: this one, and 0 when asked again at the end.
    EXPECT_EQ(sim.releaseRequests(), 1);
    patching.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sim.agentPages()["queue"][0]["State"], "InProgress");
    EXPECT_EQ(sim.releaseRequests(), 0);
}

// The queue status reads the repository as one expanded collection, which a
// controller lists from its components; the simulator had none to give.
TEST_F(SimulatorRedfishTest, TheComponentRepositoryListsItsComponents)
{
    redfish::Client client("local:");
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    // Fetches a collection and returns it parsed. It uses EXPECT, because ASSERT cannot be used in
    // a lambda that returns a value.
    const auto collection = [&](const char* uri) {
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(client, uri, response), 0);
        EXPECT_EQ(response.StatusCode, 200u);
        Json::Value parsed;
        EXPECT_TRUE(Json::Reader().parse(body(response), parsed)) << body(response);
        return parsed;
    };
    Json::Value empty = collection("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
    EXPECT_EQ(empty["Members@odata.count"].asInt(), 0);
    // An empty repository still lists Members as an empty array, not as null or a missing member.
    EXPECT_EQ(empty["Members"], Json::Value(Json::arrayValue));

    Json::Value nic;
    nic["Name"] = "NIC firmware";
    nic["Filename"] = "nicfw.zip";
    // The first argument becomes the last part of the component's link, here /1/.
    sim.setRepositoryComponent("1", nic);
    Json::Value bmc;
    bmc["Filename"] = "bmc.fwpkg";
    sim.setRepositoryComponent("2", bmc);
    const Json::Value expanded = collection("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
    ASSERT_EQ(expanded["Members@odata.count"].asInt(), 2);
    EXPECT_EQ(expanded["Members"][0]["Name"].asString(), "NIC firmware");
    EXPECT_EQ(expanded["Members"][0]["@odata.id"].asString(), "/redfish/v1/UpdateService/ComponentRepository/1/");
    EXPECT_EQ(expanded["Members"][1]["Filename"].asString(), "bmc.fwpkg");
    const Json::Value plain = collection("/redfish/v1/UpdateService/ComponentRepository");
    ASSERT_EQ(plain["Members"].size(), 2u);
    // Without $expand a member holds its link and nothing else; comparing the whole list of names
    // would catch a Filename that slipped in.
    EXPECT_EQ(plain["Members"][1].getMemberNames(), std::vector<std::string>{"@odata.id"});
}
