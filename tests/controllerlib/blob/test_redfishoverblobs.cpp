// Redfish over blobs against the simulator's Redfish service: inline and
// blob placement both ways, temporary keys, refused inline replies, the
// session handlers, the tree and scripted answers.
#include "commandchannelfixture.h"
#include "controllersimulator.h"
#include "orvctl/clock.h"
#include "orvctl/vmoblob.h"
#include "testsupport.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <json/value.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

// Sends HTTP text through the Redfish call and checks three things about it: the reply the caller
// gets, the journal of the simulated Redfish service, and the blob operations in the packet log.
// Small texts travel inside the request or reply itself, larger ones through temporary blobs, so
// the string of operation digits shows which way was taken and whether the blobs were deleted.
// Tests clear the log before a call whose operations they compare, since operations() reads all of
// it. A result of 0 means the exchange worked; the HTTP status is judged separately from the reply
// text.
class RedfishTest : public orvtest::CommandChannelTest
{
protected:
    // The reply text of one request, and its result.
    uint32_t call(const std::string& request, std::string* reply)
    {
        zqsrv::Buffer out;
        const uint32_t r = Vmo::BLOB::Redfish(channel, request.data(), request.size(), &out);
        // The length is passed along, so zero bytes do not cut the reply short. Text from an
        // earlier call is replaced, which lets the tests reuse one string and still find it empty
        // after a failure.
        reply->assign(reinterpret_cast<const char*>(out.Data), size_t(out.Length));
        return r;
    }
    static std::string request(const std::string& method, const std::string& uri, const std::string& body = "",
                               const std::string& extra = "")
    {
        // Each header in extra must bring its own line end, because the blank line that closes the
        // head is added right behind.
        std::string text = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
        if (!body.empty())
            text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }
    static std::string header(const std::string& reply, const std::string& name)
    {
        // Matches the name in the case given. The leading line end keeps a name from matching the
        // tail of a longer one.
        const size_t at = reply.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        // The four extra characters are the line end before the name and the colon and space after
        // it.
        const size_t from = at + name.size() + 4;
        return reply.substr(from, reply.find("\r\n", from) - from);
    }
    // Blob operations in the packet log, in order ("1" create ... "7").
    std::string operations()
    {
        std::string out;
        // Byte 8 of a blob command holds the operation; the length check keeps shorter packets
        // from being indexed there. One digit per operation means that "12275" reads as create,
        // two writes, the request and a delete.
        for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in"))
            if (e.command == 0x011C && e.bytes.size() > 8)
                out += char('0' + e.bytes[8]);
        return out;
    }
};

}  // namespace

TEST_F(RedfishTest, RequestsInlineUpTo3820BytesAndInABlobAbove)
{
    // The size of the request without a body, so without the two content headers that request()
    // adds for one.
    const size_t headerSize = request("PATCH", "/redfish/v1/Systems/1", "").size();
    struct Case {
        size_t size;
        const char* via;
        const char* operations;
    } const cases[] = {{3820, "inline", "7"}, {3821, "blob", "12275"}, {9000, "blob", "122275"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The body fills what the head leaves of the wanted size. The four zeros stand for the
        // digits of the length, which holds as long as the body has between 1000 and 9999 bytes;
        // the assertion on text.size() catches a case outside that.
        const std::string body(c.size - headerSize -
                                   std::string("Content-Type: application/json\r\nContent-Length: "
                                               "0000\r\n")
                                       .size(),
                               'b');
        const std::string text = request("PATCH", "/redfish/v1/Systems/1", body);
        ASSERT_EQ(text.size(), c.size);
        sim.clearLog();
        // The argument true empties the journal, so the single entry expected below belongs to
        // this call.
        sim.redfishJournal(true);
        std::string reply;
        EXPECT_EQ(call(text, &reply), 0u);
        // The simulated tree has nothing at this path. The 404 is the service's own answer, so the
        // call still returns 0.
        EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 404 ");
        const Json::Value journal = sim.redfishJournal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0]["via"].asString(), c.via);
        EXPECT_EQ(journal[0]["length"].asUInt(), body.size());
        EXPECT_EQ(operations(), c.operations) << "create, writes, the request, and the request blob's delete";
        EXPECT_TRUE(sim.blobs().empty()) << "no temporary blob is left";
    }
}

TEST_F(RedfishTest, ARequestInTwoPiecesGoesOutAsTheirConcatenation)
{
    // Every blob operation's bytes after the keys, in order: what the
    // controller is sent beside the random names.
    const auto sent = [this] {
        std::vector<std::string> out;
        // The chunk text starts at byte 124 of a write and at byte 64 of an inline request. A
        // request placed in a blob carries random keys in its message, so a fixed text stands in
        // for it; otherwise no two runs would compare equal.
        for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in"))
            if (e.command == 0x011C && e.bytes.size() > 68 && e.bytes[8] == 2)
                out.push_back(e.bytes.substr(124));
            else if (e.command == 0x011C && e.bytes.size() > 68 && e.bytes[8] == 7)
                out.push_back(e.bytes[12] == 0 ? e.bytes.substr(64) : "in a blob");
        return out;
    };
    // Every case's body has four digits of length.
    const size_t headSize = request("PUT", "/redfish/v1/Systems/1", std::string(1000, 'b')).size() - 1000;
    // The splits sit at both ends, at the border between head and body, and around multiples of
    // 3820. For 7641 bytes they fall on either side of 3820 and 7640, where a piece that ends
    // exactly with a chunk, or one byte off it, would show a mistake in the joining.
    struct Case {
        size_t size;
        std::vector<size_t> splits;  // the head's length
    } const cases[] = {
        {3820, {0, 1, headSize, 3819, 3820}},
        {3821, {0, headSize, 3820, 3821}},
        {7641, {headSize, 3819, 3820, 3821, 7640, 7641}},
        {9000, {1, headSize, 7639, 7640, 8999}},
    };
    for (const Case& c : cases) {
        std::string body;
        // The letters change with the position, so lost, repeated or swapped bytes make a
        // difference that a body of one repeated letter would hide.
        for (size_t i = headSize; i < c.size; ++i)
            body += char('a' + i % 26);
        const std::string text = request("PUT", "/redfish/v1/Systems/1", body);
        ASSERT_EQ(text.size(), c.size);
        sim.clearLog();
        sim.redfishJournal(true);
        std::string reply;
        ASSERT_EQ(call(text, &reply), 0u);
        // The one-piece call is the measure: its bytes, reply and journal entry are what every
        // split has to reproduce.
        const std::vector<std::string> whole = sent();
        const Json::Value first = sim.redfishJournal(true);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_TRUE(first[0]["body"].asString() == body) << "the one-piece request arrived whole";
        for (const size_t split : c.splits) {
            SCOPED_TRACE(std::to_string(c.size) + " split at " + std::to_string(split));
            sim.clearLog();
            zqsrv::Buffer out;
            // Both pieces point into the same text. With split 0 the head is empty, and with a
            // split equal to the size the second piece is.
            ASSERT_EQ(Vmo::BLOB::Redfish(channel, text.data(), split, text.data() + split, text.size() - split, &out),
                      0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data), size_t(out.Length)), reply);
            EXPECT_TRUE(sent() == whole) << "the same bytes in the same chunks";
            const Json::Value journal = sim.redfishJournal(true);
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_TRUE(journal[0]["body"].asString() == body);
            EXPECT_EQ(journal[0]["via"], first[0]["via"]);
            EXPECT_TRUE(sim.blobs().empty());
        }
    }
    zqsrv::Buffer out;
    const char* bytes = "GET / HTTP/1.1\r\n\r\n";
    // A null pointer is refused in either place when its length is not 0, and so is a request with
    // both lengths 0. A null head of length 0 is allowed, as the last call shows.
    EXPECT_EQ(Vmo::BLOB::Redfish(channel, nullptr, 3, bytes, 18, &out), Vmo::BLOB::kInvalidArgument);
    EXPECT_EQ(Vmo::BLOB::Redfish(channel, bytes, 18, nullptr, 3, &out), Vmo::BLOB::kInvalidArgument);
    EXPECT_EQ(Vmo::BLOB::Redfish(channel, bytes, 0, bytes, 0, &out), Vmo::BLOB::kInvalidArgument);
    EXPECT_EQ(Vmo::BLOB::Redfish(channel, nullptr, 0, bytes, 18, &out), 0u) << "an empty head";
}

TEST_F(RedfishTest, RepliesInlineUpTo4076BytesAndInTheReplyBlobAbove)
{
    // The sizes are those of the body; the reply's head counts towards the limit as well. 4200
    // bytes no longer fit inline and give "73445": the request, a query of the blob's size, two
    // reads and the delete. 20000 bytes take six reads.
    struct Case {
        size_t body;
        const char* operations;
    } const cases[] = {{100, "7"}, {3900, "7"}, {4200, "73445"}, {20000, "734444445"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Json::Value answers(Json::arrayValue);
        Json::Value answer;
        answer["status"] = 200;
        answer["body"] = std::string(c.body, 'r');
        answers.append(answer);
        // One scripted answer is queued for each case and the single call below uses it up, so no
        // answer is left over for the next case.
        sim.scriptRedfish("GET", "/redfish/v1/Big", answers);
        sim.clearLog();
        std::string reply;
        EXPECT_EQ(call(request("GET", "/redfish/v1/Big"), &reply), 0u);
        EXPECT_EQ(reply.substr(0, 16), "HTTP/1.1 200 OK\r");
        // Compares the end of the reply, because the length of the head in front of the body is
        // not fixed here.
        EXPECT_EQ(reply.substr(reply.size() - c.body), std::string(c.body, 'r'));
        EXPECT_EQ(operations(), c.operations) << "the reply blob is read, then deleted";
        EXPECT_TRUE(sim.blobs().empty());
    }
}

TEST_F(RedfishTest, TemporaryKeysAreThirtyOneRandomCapitals)
{
    std::set<std::string> seen;
    // With 26 letters in 31 places a chance repeat among 200 keys is out of the question, so a
    // repeat means that the generator is broken.
    for (int i = 0; i < 200; ++i) {
        const zqsrv::String key = Vmo::BLOB::MakeRandomKey();
        ASSERT_EQ(key.Length(), 31u);
        for (uint32_t j = 0; j < key.Length(); ++j)
            ASSERT_TRUE(key.Data()[j] >= 'A' && key.Data()[j] <= 'Z') << key.Data();
        seen.insert(key.Data());
    }
    EXPECT_EQ(seen.size(), 200u);
    // The reply key the controller is told is not the request key.
    sim.clearLog();
    std::string reply;
    // 5000 bytes do not fit inline, so the request message names a blob for the request and
    // another for the reply.
    ASSERT_EQ(call(request("POST", "/x", std::string(5000, 'p')), &reply), 0u);
    std::set<std::string> keys;
    for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in"))
        if (e.command == 0x011C && e.bytes[8] == 7) {
            // The two keys lie at bytes 32 and 84 of the message and are 31 characters long. The
            // set merges equal ones, so a size of 2 proves that they differ.
            keys.insert(e.bytes.substr(32, 31));
            keys.insert(e.bytes.substr(84, 31));
        }
    EXPECT_EQ(keys.size(), 2u);
}

TEST_F(RedfishTest, RefusedRepliesAndFailedSteps)
{
    std::string reply;
    sim.armFault(R"({"kind": "inline_beyond", "blob_op": 7, "extra": 100})");
    EXPECT_EQ(call(request("GET", "/redfish/v1/"), &reply), 0xFFFFu);
    EXPECT_EQ(channel->LastError, uint32_t(EPROTO)) << "the holder's last error says why";
    EXPECT_TRUE(reply.empty());

    // The 5000-byte request needs two writes. When the first write is refused, the operations are
    // "1255": create, one write, and two deletes, with no second write and no request sent.
    struct Case {
        const char* fault;
        uint32_t result;
        const char* operations;
    } const cases[] = {
        // The reply key is deleted whenever the exchange did not fail on
        // the channel: the controller may have made its blob.
        {R"({"kind": "status", "blob_op": 1, "word": 209})", 9, "15"},
        {R"({"kind": "status", "blob_op": 2, "word": 100})", 1, "1255"},
        {R"({"kind": "status", "blob_op": 7, "word": 101})", 6, "122755"},
        {R"({"kind": "status", "blob_op": 3, "word": 204})", 4, "1227355"},
        // A reply blob above 32 MiB is not read at all: no answer, never an
        // empty one.
        {R"({"kind": "info_length", "blob_op": 3})", 0xFFFF, "1227355"},
    };
    // A reply in a blob for each of the last two cases.
    Json::Value answers(Json::arrayValue);
    // Too long to fit inline, so the client has to ask for the blob's size with operation 3, the
    // step at which both of those cases fail.
    Json::Value big;
    big["body"] = std::string(5000, 'z');
    answers.append(big);
    answers.append(big);
    sim.scriptRedfish("POST", "/x", answers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fault of the case before must not act on this one.
        sim.clearFaults();
        sim.armFault(c.fault);
        sim.clearLog();
        EXPECT_EQ(call(request("POST", "/x", std::string(5000, 'p')), &reply), c.result);
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(operations(), c.operations);
    }
    sim.clearFaults();
    // A blob the controller made but failed to serve is still deleted.
    std::string left;
    // The names are gathered into one string so that a failure prints which blobs were left, not
    // just that there were some.
    for (const Json::Value& b : sim.blobs())
        left += b["ns"].asString() + "/" + b["key"].asString() + " ";
    EXPECT_EQ(left, "");
}

TEST_F(RedfishTest, SessionsOfTheStateUsers)
{
    std::string reply;
    ASSERT_EQ(call(request("POST", "/redfish/v1/SessionService/Sessions/",
                           R"({"UserName":"Administrator","Password":"orvsim-password"})"),
                   &reply),
              0u);
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 201 ");
    const std::string token = header(reply, "X-Auth-Token");
    ASSERT_EQ(token.size(), 32u);
    for (char ch : token)
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch)));
    const std::string location = header(reply, "Location");
    // rfind with position 0 looks at the start of the string alone, so this is a prefix check.
    EXPECT_EQ(location.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u);

    // The order matters: the first DELETE ends the session made above, and the same DELETE again
    // finds nothing and gets 404. The GET cases show that paths match regardless of letter case
    // and with or without a closing slash.
    struct Case {
        std::string text;
        const char* status;
    } const cases[] = {
        {request("POST", "/redfish/v1/SessionService/Sessions", R"({"UserName":"Administrator","Password":"x"})"),
         "401"},
        {request("POST", "/redfish/v1/SessionService/Sessions", R"({"UserName":"nobody","Password":""})"), "401"},
        {request("POST", "/redfish/v1/SessionService/Sessions", "not json"), "401"},
        {request("DELETE", location, "", "X-Auth-Token: " + token + "\r\n"), "204"},
        {request("DELETE", location), "404"},
        {request("GET", "/REDFISH/v1/sessionservice/"), "200"},
        {request("GET", "/redfish/v1"), "200"},
        {request("PATCH", "/redfish/v1/"), "405"},
        {request("GET", "/redfish/v1/../v1"), "404"},
        {request("GET", "/redfish/v1/Nothing"), "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, c.text.find('\r')));
        ASSERT_EQ(call(c.text, &reply), 0u);
        // The status code follows the nine characters of "HTTP/1.1 ".
        EXPECT_EQ(reply.substr(9, 3), c.status);
        EXPECT_NE(reply.find("\r\n\r\n"), std::string::npos);
        if (reply[9] == '4') {
            EXPECT_NE(reply.find("\"@Message.ExtendedInfo\""), std::string::npos) << "a Redfish error body";
        }
    }
    const Json::Value journal = sim.redfishJournal();
    // Ten cases ran after the login, and the successful DELETE is the fourth, with six behind it,
    // which makes it the seventh from the end. Adding or removing a case after it changes this
    // number.
    const Json::Value& del = journal[journal.size() - 7];
    EXPECT_EQ(del["method"].asString(), "DELETE");
    EXPECT_EQ(del["status"].asInt(), 204);
    // The request has no body, so it has no content headers, just these two in the order they were
    // sent.
    ASSERT_EQ(del["headers"].size(), 2u);
    EXPECT_EQ(del["headers"][0][0].asString(), "Host");
    EXPECT_EQ(del["headers"][1][0].asString(), "X-Auth-Token");
}

TEST_F(RedfishTest, ScriptedAnswersAndAChangedTree)
{
    Json::Value answers(Json::arrayValue);
    Json::Value raw;
    raw["raw"] = "garbage without a status line";
    // Answers are given out in the order they are appended: the raw text first, then the 503.
    answers.append(raw);
    Json::Value scripted;
    scripted["status"] = 503;
    // Headers are a list of name and value pairs, so an empty pair is appended and then filled.
    scripted["headers"].append(Json::Value(Json::arrayValue));
    scripted["headers"][0].append("Retry-After");
    scripted["headers"][0].append("5");
    answers.append(scripted);
    sim.scriptRedfish("GET", "/redfish/v1/Systems/1/", answers);
    std::string reply;
    // The script was set for "/redfish/v1/Systems/1/", yet it also answers this spelling. The
    // client returns the text as it came, without requiring a status line.
    ASSERT_EQ(call(request("GET", "/redfish/v1/systems/1"), &reply), 0u);
    EXPECT_EQ(reply, "garbage without a status line");
    ASSERT_EQ(call(request("GET", "/redfish/v1/Systems/1"), &reply), 0u);
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 503 ");
    EXPECT_EQ(header(reply, "Retry-After"), "5");
    ASSERT_EQ(call(request("GET", "/redfish/v1/Systems/1"), &reply), 0u);
    EXPECT_EQ(reply.substr(9, 3), "404") << "the script is used up";

    // The simulator's copy of the tree is the test's to change.
    const std::string dir = sim.dir() + "/tree/redfish/v1/Systems/1";
    ASSERT_EQ(::system(("mkdir -p " + dir).c_str()), 0);
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the request below asks for it.
    std::ofstream(dir + "/index.json") << R"({"Id": "1"})";
    ASSERT_EQ(call(request("GET", "/redfish/v1/Systems/1/"), &reply), 0u);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    // The file's text is 11 characters long and must come back unchanged as the body.
    EXPECT_EQ(reply.substr(reply.size() - 11), R"({"Id": "1"})");
}
