// The Redfish client against the simulator: server names, logins and
// logouts, the request as the controller's Redfish service receives it,
// replies it must refuse, the one redirect, and the readiness probe.
#include "controllersimulator.h"
#include "memoryscan.h"
#include "orvctl/credentials.h"
#include "orvctl/errors.h"
#include "orvctl/redfishclient.h"
#include "orvctl/vmo.h"
#include "redfish/localtransport.h"
#include "redfish/networktransport.h"
#include "testclock.h"
#include "testsupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <json/value.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";
constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions/";

std::string header(const Json::Value& entry, const std::string& name)
{
    for (const Json::Value& pair : entry["headers"])
        if (pair[0].asString() == name)
            return pair[1].asString();
    return "<none>";
}

int headerCount(const Json::Value& entry, const std::string& name)
{
    int n = 0;
    for (const Json::Value& pair : entry["headers"])
        n += pair[0].asString() == name;
    return n;
}

std::string methods(const Json::Value& journal)
{
    std::string out;
    for (const Json::Value& entry : journal)
        out += (out.empty() ? "" : " ") + entry["method"].asString() + " " + entry["uri"].asString();
    return out;
}

// A scripted answer: a status with header pairs, or raw reply bytes.
Json::Value answer(int status, const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    Json::Value a;
    a["status"] = status;
    a["headers"] = Json::Value(Json::arrayValue);
    for (const auto& h : headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(h.first);
        pair.append(h.second);
        a["headers"].append(pair);
    }
    return a;
}

Json::Value rawAnswer(const std::string& bytes)
{
    Json::Value a;
    a["raw"] = bytes;
    return a;
}

std::string text(const zqsrv::String& s)
{
    return std::string(s.Data(), s.Length());
}

class RedfishClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
        ASSERT_TRUE(sim.running()) << sim.startError();
    }

    // A client on the host channel, logged in with the simulator's user.
    std::unique_ptr<redfish::Client> loggedIn()
    {
        auto client = std::make_unique<redfish::Client>("local:");
        EXPECT_EQ(client->Login(kUser, kPassword), 0);
        return client;
    }
    void script(const std::string& method, const std::string& uri, const std::vector<Json::Value>& answers)
    {
        Json::Value list(Json::arrayValue);
        for (const Json::Value& a : answers)
            list.append(a);
        sim.scriptRedfish(method, uri, list);
    }
    int32_t get(redfish::Client& client, const char* uri, zqsrv::HttpResponse* response)
    {
        return client.Transaction("GET", uri, nullptr, nullptr, 0, response);
    }
    // GetPellowInfo requests the simulator received.
    int probes()
    {
        int n = 0;
        for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in"))
            n += e.command == 0x0124;
        return n;
    }
    void writeResource(const std::string& path, const std::string& body)
    {
        std::string dir = sim.dir() + "/tree";
        for (size_t from = 1; from <= path.size();) {
            const size_t to = path.find('/', from);
            dir += "/" + path.substr(from, to == std::string::npos ? std::string::npos : to - from);
            mkdir(dir.c_str(), 0755);
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
        std::ofstream(dir + "/index.json", std::ios::binary) << body;
    }

    ControllerSimulator sim;
};

}  // namespace

TEST_F(RedfishClientTest, ServerNamesChooseTheTransport)
{
    enum Kind { kNone, kLocal, kNetwork };
    struct Case {
        const char* name;
        int32_t result;
        Kind kind;
    } const cases[] = {
        {"local:", 0, kLocal},
        {"LOCAL:", 0, kLocal},
        {"kvat:", 0, kLocal},
        {"KvAt:", 0, kLocal},
        {"local:x", 0, kNetwork},
        {" local:", 0, kNetwork},
        {"https://10.0.0.1:8443", 0, kNetwork},
        {"http://10.0.0.1", 0, kNetwork},
        {"ftp://user:secret@host/path", 0, kNetwork},
        {":", 0, kNetwork},
        {"", zqsrv::kInvalidParameter, kNone},
        {nullptr, zqsrv::kInvalidParameter, kNone},
        // No SMBIOS table in the sandbox: no host interface.
        {"vnic:", zqsrv::kInvalidServerName, kNone},
        {"VNIC:", zqsrv::kInvalidServerName, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        redfish::Client client;
        EXPECT_EQ(client.LastError, -1);
        EXPECT_EQ(client.SetServerName(c.name), c.result);
        EXPECT_EQ(client.LastError, c.result);
        const redfish::Transport* transport = client.ActiveTransport();
        EXPECT_EQ(transport == nullptr, c.kind == kNone);
        EXPECT_EQ(dynamic_cast<const redfish::LocalTransport*>(transport) != nullptr, c.kind == kLocal);
        EXPECT_EQ(dynamic_cast<const redfish::NetworkTransport*>(transport) != nullptr, c.kind == kNetwork);
    }
}

// Controller commands may share the session's channel: it is handed out
// only while it is open and working, and a command on it opens no other.
TEST_F(RedfishClientTest, TheHeldChannelIsTheOpenSessionsOwn)
{
    redfish::Client none;
    EXPECT_EQ(none.HeldChannel(), nullptr);
    redfish::Client network("https://127.0.0.1:1");
    EXPECT_EQ(network.HeldChannel(), nullptr);

    redfish::Client client("local:");
    EXPECT_EQ(client.HeldChannel(), nullptr) << "no channel before the first exchange";
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    TREL::Channel* held = client.HeldChannel();
    ASSERT_NE(held, nullptr);
    sim.clearLog();
    EXPECT_EQ(Vmo::GetSecurityState(held), 3u);
    EXPECT_EQ(Vmo::GetFirmwareVersionString(held).IsEmpty(), false);
    zqsrv::HttpResponse response;
    EXPECT_EQ(get(client, "/redfish/v1", &response), 0) << "the session goes on on the same channel";
    const std::vector<SimEvent> log = sim.log();
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 0);
    int statusQueries = 0;
    for (const SimEvent& e : ControllerSimulator::packets(log, "in"))
        statusQueries += e.command == 0x0002;
    EXPECT_EQ(statusQueries, 2);

    // A channel that failed is handed out no more until the transport mends it.
    sim.armFault(R"({"kind": "hangup", "command": 284, "count": 2})");
    EXPECT_NE(get(client, "/redfish/v1", &response), 0);
    EXPECT_EQ(client.HeldChannel(), nullptr);
    sim.clearFaults();
    EXPECT_EQ(get(client, "/redfish/v1", &response), 0);
    EXPECT_EQ(client.HeldChannel(), held);

    ASSERT_EQ(client.Logout(), 0);
    EXPECT_EQ(client.HeldChannel(), nullptr) << "the logout closes the channel";
}

TEST_F(RedfishClientTest, ASecondServerNameNeedsClose)
{
    redfish::Client client("local:");
    ASSERT_NE(client.ActiveTransport(), nullptr);
    EXPECT_EQ(client.SetServerName("kvat:"), zqsrv::kNotSupported);
    client.Close();
    EXPECT_EQ(client.LastError, -1);
    EXPECT_EQ(client.ActiveTransport(), nullptr);
    EXPECT_EQ(client.SetServerName("kvat:"), 0);
}

TEST_F(RedfishClientTest, WithoutTransportEveryCallIsNotConnected)
{
    redfish::Client client;
    zqsrv::HttpResponse response;
    zqsrv::Credentials none;
    zqsrv::InitCredentials(none);
    EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kNotConnected);
    EXPECT_EQ(client.Login(&none), zqsrv::kNotConnected);
    EXPECT_EQ(get(client, "/redfish/v1", &response), zqsrv::kNotConnected);
    EXPECT_EQ(client.Logout(), zqsrv::kNotConnected);
    EXPECT_EQ(client.LastError, zqsrv::kNotConnected);
    EXPECT_EQ(sim.redfishJournal().size(), 0u);
}

TEST_F(RedfishClientTest, LocalLoginPostsTheSessionAndLogoutDeletesIt)
{
    auto client = loggedIn();
    EXPECT_EQ(client->AuthToken.Length(), 32u);
    EXPECT_EQ(text(client->Location), "/redfish/v1/SessionService/Sessions/1");
    EXPECT_TRUE(client->LogoutOnDestroy);
    zqsrv::HttpResponse response;
    ASSERT_EQ(get(*client, "/redfish/v1", &response), 0);
    EXPECT_EQ(response.StatusCode, 200u);
    EXPECT_EQ(text(response.StatusText), "OK");
    EXPECT_EQ(response.Result, 0);
    EXPECT_NE(text(response.Body).find("\"RedfishVersion\""), std::string::npos) << text(response.Body);
    EXPECT_EQ(client->Logout(), 0);
    EXPECT_TRUE(client->AuthToken.IsEmpty());
    EXPECT_TRUE(client->Location.IsEmpty());
    EXPECT_TRUE(sim.clients().empty()) << "logout closes the channel";

    const Json::Value journal = sim.redfishJournal();
    ASSERT_EQ(journal.size(), 3u) << methods(journal);
    EXPECT_EQ(methods(journal),
              std::string("POST ") + kSessions + " GET /redfish/v1 DELETE /redfish/v1/SessionService/Sessions/1");
    const Json::Value& post = journal[0];
    EXPECT_EQ(post["body"].asString(), R"({"UserName":"Administrator","Password":"orvsim-password"})");
    EXPECT_EQ(header(post, "Content-Type"), "application/json");
    EXPECT_EQ(header(post, "Content-Length"), std::to_string(post["length"].asInt()));
    EXPECT_EQ(header(post, "X-Auth-Token"), "<none>");
    EXPECT_EQ(post["status"].asInt(), 201);
    for (const Json::Value& entry : journal) {
        SCOPED_TRACE(entry["method"].asString());
        EXPECT_EQ(header(entry, "Host"), "127.0.0.1");
        EXPECT_EQ(header(entry, "Accept"), "*/*");
        EXPECT_EQ(header(entry, "Accept-Encoding"), "identity");
        EXPECT_EQ(header(entry, "Connection"), "Keep-Alive");
        EXPECT_EQ(header(entry, "User-Agent"), "zevazidi/1.6.0.0 (VMware)");
        EXPECT_EQ(header(entry, "OData-Version"), "4.0");
        EXPECT_EQ(entry["via"].asString(), "inline");
    }
    EXPECT_EQ(header(journal[1], "X-Auth-Token"), header(journal[2], "X-Auth-Token"));
    EXPECT_EQ(header(journal[1], "X-Auth-Token").size(), 32u);
    EXPECT_EQ(journal[2]["status"].asInt(), 204);
}

TEST_F(RedfishClientTest, ARequestAfterLogoutReopensTheChannel)
{
    auto client = loggedIn();
    ASSERT_EQ(client->Logout(), 0);
    zqsrv::HttpResponse response;
    EXPECT_EQ(get(*client, "/redfish/v1", &response), 0);
    EXPECT_EQ(sim.clients().size(), 1u);
    EXPECT_EQ(header(sim.redfishJournal()[2], "X-Auth-Token"), "<none>");
}

TEST_F(RedfishClientTest, TheDestructorLogsOutOnlyItsOwnSession)
{
    loggedIn().reset();
    EXPECT_EQ(methods(sim.redfishJournal(true)),
              std::string("POST ") + kSessions + " DELETE /redfish/v1/SessionService/Sessions/1");

    // A session token given as a credential is someone else's session.
    {
        redfish::Client client("local:");
        zqsrv::Credentials token;
        zqsrv::InitCredentials(token);
        token.CredentialType = zqsrv::kCredentialSessionToken;
        std::strcpy(token.Token, "0123456789abcdef0123456789abcdef");
        token.TokenLength = 32;
        ASSERT_EQ(client.Login(&token), 0);
        EXPECT_FALSE(client.LogoutOnDestroy);
        zqsrv::HttpResponse response;
        ASSERT_EQ(get(client, "/redfish/v1", &response), 0);
    }
    const Json::Value journal = sim.redfishJournal();
    EXPECT_EQ(methods(journal), "GET /redfish/v1");
    EXPECT_EQ(header(journal[0], "X-Auth-Token"), "0123456789abcdef0123456789abcdef");
}

TEST_F(RedfishClientTest, LoginByCredentialKind)
{
    struct Case {
        uint32_t kind;
        const char* token;
        int32_t result;
        const char* why;
    } const cases[] = {
        {zqsrv::kCredentialDefault, "", 0, "no credentials: no request"},
        {zqsrv::kCredentialNone, "", 0, "no credentials: no request"},
        {zqsrv::kCredentialSystemService, "", zqsrv::kNotSupported, "not a record this client can use"},
        {zqsrv::kCredentialPublicKey, "", zqsrv::kNotSupported, "a certificate login needs the network"},
        {zqsrv::kCredentialSessionToken, "", zqsrv::kNotSupported, "an empty token"},
        {zqsrv::kCredentialSessionToken, "abc", 0, "a token"},
        {42, "", zqsrv::kInvalidParameter, "an unknown kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        redfish::Client client("local:");
        zqsrv::Credentials record;
        zqsrv::InitCredentials(record);
        record.CredentialType = c.kind;
        std::strcpy(record.Token, c.token);
        record.TokenLength = uint32_t(std::strlen(c.token));
        EXPECT_EQ(client.Login(&record), c.result);
        EXPECT_EQ(text(client.AuthToken), c.result == 0 ? c.token : "");
    }
    EXPECT_EQ(sim.redfishJournal().size(), 0u);
}

TEST_F(RedfishClientTest, LoginArgumentsAndStates)
{
    redfish::Client client("local:");
    EXPECT_EQ(client.Login(nullptr, kPassword), zqsrv::kInvalidParameter);
    EXPECT_EQ(client.Login("", kPassword), zqsrv::kInvalidParameter);
    EXPECT_EQ(client.Login(kUser, nullptr), zqsrv::kInvalidParameter);
    EXPECT_EQ(client.Login(static_cast<const zqsrv::Credentials*>(nullptr)), zqsrv::kInvalidParameter);
    // An empty password is taken, but has no masked form to log in with.
    EXPECT_EQ(client.Login(kUser, ""), zqsrv::kAccessDenied);
    EXPECT_EQ(sim.redfishJournal().size(), 0u) << "nothing is sent for it";

    EXPECT_EQ(client.Login(kUser, "wrong"), zqsrv::kHttpErrorStatus);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kNotSupported) << "already logged in";
    EXPECT_EQ(sim.redfishJournal().size(), 2u);
}

TEST_F(RedfishClientTest, ThePasswordLeavesNoClearCopyBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    // The needle is put together on the stack, so only a copy the login
    // made can be found.
    char needle[32];
    std::snprintf(needle, sizeof needle, "%s%s", "\"Password\":\"orvsim", "-password\"");
    {
        redfish::Client client("local:");
        ASSERT_EQ(client.Login(kUser, kPassword), 0);
        EXPECT_FALSE(orvtest::inAnonymousMemory(needle, std::strlen(needle))) << "the login body or request text";
        std::snprintf(needle, sizeof needle, "%s%s", "orvsim-pass", "word");
        EXPECT_FALSE(orvtest::inAnonymousMemory(needle, std::strlen(needle))) << "an unmasked copy";
    }
    // The scan does find what is there.
    const std::string kept = std::string(needle) + std::string(32, '.');
    EXPECT_TRUE(orvtest::inAnonymousMemory(needle, std::strlen(needle)));
}

TEST_F(RedfishClientTest, TheSessionTokenIsGoneAfterLogout)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    char token[40] = {};
    {
        auto client = loggedIn();
        ASSERT_EQ(client->AuthToken.Length(), 32u);
        std::memcpy(token, client->AuthToken.Data(), 32);
        zqsrv::HttpResponse response;
        ASSERT_EQ(get(*client, "/redfish/v1", &response), 0);
        EXPECT_TRUE(orvtest::inAnonymousMemory(token, 32)) << "held while the session lasts";
        EXPECT_EQ(client->Logout(), 0);
    }
    EXPECT_FALSE(orvtest::inAnonymousMemory(token, 32));
}

TEST_F(RedfishClientTest, UserNamesAndPasswordsAreJsonEscaped)
{
    struct Case {
        const char* user;
        const char* password;
        const char* body;
    } const cases[] = {
        {"a\"b", "p", R"({"UserName":"a\"b","Password":"p"})"},
        {"back\\slash", "p\"w", R"({"UserName":"back\\slash","Password":"p\"w"})"},
        {"tab\tnl\n", "cr\r", R"({"UserName":"tab\tnl\n","Password":"cr\r"})"},
        {"ctl\x01\x1f", "\x7f\xc3\xa9", "{\"UserName\":\"ctl\\u0001\\u001f\",\"Password\":\"\x7f\xc3\xa9\"}"},
        {"} , \"Password\": \"x", "y", R"({"UserName":"} , \"Password\": \"x","Password":"y"})"},
    };
    Json::Value users;
    for (const Case& c : cases)
        users[c.user] = c.password;
    Json::Value state;
    state["users"] = users;
    sim.setState(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        {
            redfish::Client client("local:");
            EXPECT_EQ(client.Login(c.user, c.password), 0) << "the service read back the same texts";
        }
        const Json::Value journal = sim.redfishJournal(true);
        ASSERT_EQ(journal.size(), 2u) << methods(journal);
        EXPECT_EQ(journal[0]["body"].asString(), c.body);
    }
}

TEST_F(RedfishClientTest, BodiesAndTheirHeaders)
{
    struct Case {
        std::string body;
        const char* contentType;  // null: none given
        std::string sent;
    } const cases[] = {
        {"{\n}", nullptr, "{\r\n}"},    {"{\r\n}", nullptr, "{\r\n}"},
        {"{\n\r}", nullptr, "{\n\r}"},  {"{\n}", "application/json", "{\n}"},
        {"{\n}", "text/plain", "{\n}"}, {"\n\n", nullptr, "\r\n\r\n"},
        {"{}", nullptr, "{}"},
    };
    auto client = loggedIn();
    sim.redfishJournal(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        zqsrv::HttpHeaders headers;
        if (c.contentType)
            headers.Set("Content-Type", c.contentType, true);
        zqsrv::HttpResponse response;
        std::string body = c.body;
        EXPECT_EQ(client->Transaction("PATCH", "/redfish/v1", c.contentType ? &headers : nullptr, body.data(),
                                      body.size(), &response),
                  zqsrv::kHttpErrorStatus);
        EXPECT_EQ(body, c.body) << "the caller's bytes are read, never changed";
        EXPECT_EQ(response.StatusCode, 405u) << "the answer is still there";
        const Json::Value journal = sim.redfishJournal(true);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0]["body"].asString(), c.sent);
        EXPECT_EQ(header(journal[0], "Content-Length"), std::to_string(c.sent.size()));
        EXPECT_EQ(header(journal[0], "Content-Type"), c.contentType ? c.contentType : "application/json");
        EXPECT_EQ(headerCount(journal[0], "Content-Type"), 1);
    }
}

TEST_F(RedfishClientTest, TransactionArguments)
{
    auto client = loggedIn();
    zqsrv::HttpResponse response;
    const char body[] = "{}";
    struct Case {
        const char* method;
        const char* uri;
        const void* body;
        uint64_t length;
        zqsrv::HttpResponse* response;
    } const cases[] = {
        {nullptr, "/redfish/v1", nullptr, 0, &response}, {"", "/redfish/v1", nullptr, 0, &response},
        {"GET", nullptr, nullptr, 0, &response},         {"GET", "", nullptr, 0, &response},
        {"POST", "/redfish/v1", body, 0, &response},     {"POST", "/redfish/v1", nullptr, 2, &response},
        {"GET", "/redfish/v1", nullptr, 0, nullptr},     {"POST", "/redfish/v1", body, uint64_t(1) << 40, &response},
    };
    sim.redfishJournal(true);
    for (const Case& c : cases)
        EXPECT_EQ(client->Transaction(c.method, c.uri, nullptr, c.body, c.length, c.response),
                  zqsrv::kInvalidParameter);
    EXPECT_EQ(sim.redfishJournal().size(), 0u);
}

TEST_F(RedfishClientTest, CallerHeadersAndTheFixedOnes)
{
    auto client = loggedIn();
    sim.redfishJournal(true);
    zqsrv::HttpHeaders headers;
    headers.Set("Accept-Encoding", "gzip", true);
    headers.Set("Host", "elsewhere", true);
    headers.Set("X-Auth-Token", "forged", true);
    headers.Set("OData-Version", "3.0", true);
    headers.Set("If-Match", "\"e1\"", true);
    zqsrv::HttpResponse response;
    ASSERT_EQ(client->Transaction("get", "/redfish/v1", &headers, nullptr, 0, &response), 0);
    client->SkipODataVersion = true;
    ASSERT_EQ(client->Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response), 0);
    const Json::Value journal = sim.redfishJournal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["method"].asString(), "GET");
    EXPECT_EQ(header(journal[0], "Accept-Encoding"), "gzip") << "kept when the caller set it";
    EXPECT_EQ(header(journal[0], "Host"), "127.0.0.1");
    EXPECT_EQ(header(journal[0], "X-Auth-Token"), text(client->AuthToken));
    EXPECT_EQ(headerCount(journal[0], "X-Auth-Token"), 1);
    EXPECT_EQ(header(journal[0], "OData-Version"), "4.0");
    EXPECT_EQ(header(journal[0], "If-Match"), "\"e1\"");
    EXPECT_EQ(header(journal[1], "OData-Version"), "<none>");
}

TEST_F(RedfishClientTest, RepliesThatAreNotHttp11Responses)
{
    struct Case {
        std::string raw;
        int32_t result;
        unsigned status;
        std::string body;
    } const cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 0, 200, "body"},
        {"HTTP/1.1 200 OK\nA: b\n\nlf", 0, 200, "lf"},
        {"HTTP/1.1 200 OK\rA: b\r\rcr", 0, 200, "cr"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 0, 200, ""},
        {"HTTP/1.1 999 Odd\r\nA: b\r\n\r\n", zqsrv::kHttpErrorStatus, 999, ""},
        {"HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n{}", zqsrv::kHttpErrorStatus, 404, "{}"},
        {"HTTP/1.1 204 No Content\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"http/1.1 200 OK\r\nA: b\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 099 Low\r\nA: b\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 1000 High\r\nA: b\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 abc\r\nA: b\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", zqsrv::kInvalidDataFormat, 0, ""},
        {"HTTP/1.1 200", zqsrv::kInvalidDataFormat, 0, ""},
        {"garbage", zqsrv::kInvalidDataFormat, 0, ""},
    };
    auto client = loggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        script("GET", "/redfish/v1/odd", {rawAnswer(c.raw)});
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(*client, "/redfish/v1/odd", &response), c.result);
        EXPECT_EQ(response.Result, c.result);
        EXPECT_EQ(client->LastError, c.result);
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(text(response.Body), c.body);
    }
}

TEST_F(RedfishClientTest, HeadersOfAReplyKeepTheirOrderAndRepeats)
{
    auto client = loggedIn();
    script("GET", "/redfish/v1/odd",
           {rawAnswer("HTTP/1.1 200 Fine  \r\nSet-Cookie: a=1\r\nX:   spaced\r\nSet-Cookie: b=2\r\nY:\r\n"
                      "Z: c:d\r\n\r\n{}")});
    zqsrv::HttpResponse response;
    ASSERT_EQ(get(*client, "/redfish/v1/odd", &response), 0);
    EXPECT_EQ(text(response.StatusText), "Fine  ");
    std::vector<std::string> pairs;
    for (uint32_t i = 0; i < response.Headers.Count(); ++i)
        pairs.push_back(text(response.Headers.At(i).Name) + "=" + text(response.Headers.At(i).Value));
    EXPECT_EQ(pairs, (std::vector<std::string>{"Set-Cookie=a=1", "X=spaced", "Set-Cookie=b=2", "Y=", "Z=c:d"}));
}

// A NUL cut a value short, a folded line became a field of its own (a
// continuation reading "X-Auth-Token: ..." became the token) and a name with
// white space before its colon was taken: the field lines now refuse or join
// them as the HTTP client does.
TEST_F(RedfishClientTest, FieldLinesOfAReplyAreTakenWhole)
{
    const struct {
        std::string head;
        int32_t result;
        std::vector<std::string> pairs;
    } cases[] = {
        {std::string("ETag: \"ab\0cd\"\r\n", 15), zqsrv::kInvalidDataFormat, {}},
        {"X-Long: first\r\n  X-Auth-Token: stolen\r\n", 0, {"X-Long=first X-Auth-Token: stolen"}},
        {"X-Long: first\r\n\tsecond\r\nA: b\r\n", 0, {"X-Long=first second", "A=b"}},
        {"  X-Auth-Token: stolen\r\n", zqsrv::kInvalidDataFormat, {}},
        {"Location : /redfish/v1/x\r\n", zqsrv::kInvalidDataFormat, {}},
        {"A b: c\r\n", zqsrv::kInvalidDataFormat, {}},
        {": empty name\r\n", zqsrv::kInvalidDataFormat, {}},
    };
    auto client = loggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        script("GET", "/redfish/v1/odd", {rawAnswer("HTTP/1.1 200 OK\r\n" + c.head + "\r\n{}")});
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(*client, "/redfish/v1/odd", &response), c.result);
        std::vector<std::string> pairs;
        for (uint32_t i = 0; i < response.Headers.Count(); ++i)
            pairs.push_back(text(response.Headers.At(i).Name) + "=" + text(response.Headers.At(i).Value));
        EXPECT_EQ(pairs, c.pairs);
    }
}

// A Location is resolved against the URI of the request it answers.
TEST_F(RedfishClientTest, OneRedirectToTheAbsolutePath)
{
    struct Case {
        const char* location;
        int32_t result;
        const char* requests;
    } const cases[] = {
        {"https://10.1.2.3/redfish/v1", 0, "GET /redfish/v1/old GET /redfish/v1"},
        {"//host:8443/redfish/v1?x=1", 0, "GET /redfish/v1/old GET /redfish/v1?x=1"},
        {"/redfish/v1", 0, "GET /redfish/v1/old GET /redfish/v1"},
        {"SessionService", 0, "GET /redfish/v1/old GET /redfish/v1/SessionService"},
        {"../v1/./SessionService/", 0, "GET /redfish/v1/old GET /redfish/v1/SessionService/"},
        {"https://10.1.2.3/redfish/v1/x/../SessionService", 0, "GET /redfish/v1/old GET /redfish/v1/SessionService"},
        // Followed: the service has no such resource.
        {"?$top=1", zqsrv::kHttpErrorStatus, "GET /redfish/v1/old GET /redfish/v1/old?$top=1"},
        {"https://10.1.2.3", zqsrv::kHttpErrorStatus, "GET /redfish/v1/old"},
        {"", zqsrv::kHttpErrorStatus, "GET /redfish/v1/old"},
        // A target that would end the request line is never sent.
        {"/redfish/v1 HTTP/1.0", zqsrv::kInvalidParameter, "GET /redfish/v1/old"},
    };
    auto client = loggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        sim.redfishJournal(true);
        script("GET", "/redfish/v1/old", {answer(308, {{"Location", c.location}})});
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(*client, "/redfish/v1/old", &response), c.result);
        EXPECT_EQ(methods(sim.redfishJournal()), c.requests);
    }
    // A redirect to a redirect is not followed.
    sim.redfishJournal(true);
    const Json::Value again = answer(308, {{"Location", "https://h/redfish/v1/old"}});
    script("GET", "/redfish/v1/old", {again, again});
    zqsrv::HttpResponse response;
    EXPECT_EQ(get(*client, "/redfish/v1/old", &response), zqsrv::kHttpErrorStatus);
    EXPECT_EQ(response.StatusCode, 308u);
    EXPECT_EQ(methods(sim.redfishJournal()), "GET /redfish/v1/old GET /redfish/v1/old");
}

// URIs taken from controller answers ("@odata.id", Location) go onto the
// request line: one that could end it, or split it, is refused before
// anything is sent.
TEST_F(RedfishClientTest, RequestTargetsThatWouldBreakTheRequestLineAreNeverSent)
{
    auto client = loggedIn();
    sim.redfishJournal(true);
    const char* const targets[] = {
        "/redfish/v1/Systems/1 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /redfish/v1",
        "/redfish/v1\nX: y",
        "/redfish/v1\rX: y",
        "/redfish/v1/a b",
        "/redfish/v1/a\tb",
        "/redfish/v1/\x7f",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(*client, target, &response), zqsrv::kInvalidParameter);
        EXPECT_EQ(client->Transaction("PATCH", target, nullptr, "{}", 2, &response), zqsrv::kInvalidParameter);
    }
    zqsrv::HttpResponse response;
    EXPECT_EQ(client->Transaction("GE T", "/redfish/v1", nullptr, nullptr, 0, &response), zqsrv::kInvalidParameter);
    EXPECT_EQ(sim.redfishJournal().size(), 0u);
    // Everything an answer may carry in a URI still goes.
    EXPECT_EQ(get(*client, "/redfish/v1/?$expand=.&$select=Id,Name%20x", &response), 0);
    EXPECT_EQ(methods(sim.redfishJournal()), "GET /redfish/v1/?$expand=.&$select=Id,Name%20x");
}

TEST_F(RedfishClientTest, SessionLocationsAsTheLoginAnswersThem)
{
    struct Case {
        const char* location;
        const char* stored;
        int32_t logout;
    } const cases[] = {
        {"https://10.0.0.1:443/redfish/v1/SessionService/Sessions/7", "/redfish/v1/SessionService/Sessions/7", 0},
        {"/redfish/v1/SessionService/Sessions/8", "/redfish/v1/SessionService/Sessions/8", 0},
        {"https://10.0.0.1", "", zqsrv::kNotSupported},
        {"", "", zqsrv::kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        script("POST", kSessions,
               {answer(201, {{"X-Auth-Token", "feedfacefeedfacefeedfacefeedface"}, {"Location", c.location}})});
        script("DELETE", c.stored, {answer(204)});
        redfish::Client client("local:");
        ASSERT_EQ(client.Login(kUser, kPassword), 0);
        EXPECT_EQ(text(client.AuthToken), "feedfacefeedfacefeedfacefeedface");
        EXPECT_EQ(text(client.Location), c.stored);
        EXPECT_EQ(client.Logout(), c.logout);
        const Json::Value journal = sim.redfishJournal(true);
        EXPECT_EQ(journal.size(), c.logout == 0 ? 2u : 1u) << methods(journal);
    }
}

TEST_F(RedfishClientTest, LargeRequestsAndRepliesGoThroughBlobs)
{
    const std::string big = "{\"Pad\":\"" + std::string(9000, 'x') + "\"}";
    writeResource("/redfish/v1/Big", big);
    auto client = loggedIn();
    sim.redfishJournal(true);
    zqsrv::HttpResponse response;
    ASSERT_EQ(get(*client, "/redfish/v1/big", &response), 0);
    EXPECT_EQ(text(response.Body), big);
    EXPECT_EQ(client->Transaction("PATCH", "/redfish/v1", nullptr, big.data(), big.size(), &response),
              zqsrv::kHttpErrorStatus);
    const Json::Value journal = sim.redfishJournal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["via"].asString(), "inline");
    EXPECT_EQ(journal[1]["via"].asString(), "blob");
    EXPECT_EQ(journal[1]["body"].asString(), big);
    EXPECT_EQ(sim.blobs().size(), 0u) << "no temporary blob is left";
}

TEST_F(RedfishClientTest, ReadinessProbeResetsOnceAndMapsWhatStays)
{
    struct Case {
        const char* fault;  // for GetPellowInfo; empty: none
        int32_t result;
        int probes;
    } const cases[] = {
        {"", 0, 1},
        {R"({"kind": "noreply", "command": 292})", 0, 2},
        {R"({"kind": "noreply", "command": 292, "count": 2})", zqsrv::kIoError, 2},
        {R"({"kind": "error", "command": 292, "code": 4294901764})", zqsrv::kAccessDenied, 1},
        {R"({"kind": "error", "command": 292, "code": 1})", zqsrv::kIoError, 1},
        {R"({"kind": "status", "command": 292, "word": 100})", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim.clearFaults();
        sim.clearLog();
        sim.redfishJournal(true);
        if (*c.fault)
            sim.armFault(c.fault);
        redfish::Client client("local:");
        EXPECT_EQ(client.Login(kUser, kPassword), c.result);
        EXPECT_EQ(probes(), c.probes);
        EXPECT_EQ(sim.redfishJournal().size(), c.result == 0 ? 1u : 0u) << "no login without a ready channel";
    }
}

TEST_F(RedfishClientTest, ChannelFailuresBecomeLibraryCodes)
{
    {
        // Every channel busy: the device layer never gets a channel.
        sim.hold({0, 1, 2, 3});
        redfish::Client client("local:");
        EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kIoError);
        zqsrv::HttpResponse response;
        EXPECT_EQ(get(client, "/redfish/v1", &response), zqsrv::kIoError);
        EXPECT_EQ(response.Result, zqsrv::kIoError);
        sim.hold({0, 1, 2, 3}, false);
        EXPECT_EQ(get(client, "/redfish/v1", &response), 0) << "a later request opens the channel";
    }
    {
        struct Case {
            const char* fault;  // on the blob command
            int32_t result;
            const char* why;
        } const cases[] = {
            {R"({"kind": "status", "word": 222})", zqsrv::kGeneralFailure,
             "the controller's status, not the channel's"},
            {R"({"kind": "hangup"})", 0, "the command's reset and retry mends a hang-up"},
            {R"({"kind": "noreply", "count": 2})", zqsrv::kIoError, "no answer after the reset either"},
            {R"({"kind": "inline_beyond"})", zqsrv::kInvalidDataFormat, "an inline reply longer than its packet"},
            {R"({"kind": "error", "code": 4294901764})", zqsrv::kAccessDenied, "access denied"},
        };
        auto client = loggedIn();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            sim.clearFaults();
            std::string fault = c.fault;
            fault.insert(fault.size() - 1, R"(, "command": 284)");
            sim.armFault(fault);
            zqsrv::HttpResponse response;
            EXPECT_EQ(get(*client, "/redfish/v1", &response), c.result);
            EXPECT_EQ(response.Result, c.result);
        }
    }
    sim.stop();
    redfish::Client client("local:");
    EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kDriverNotInstalled);
}
