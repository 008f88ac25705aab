// The HTTP client against the simulator's HTTPS listener: request text and
// headers as the listener received them, responses by Content-Length and
// chunked, keep-alive, authentication, and answers bent by faults.
#include "fileopens.h"
#include "httpsfixture.h"
#include "orvctl/clock.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/debuglog.h"
#include "orvctl/errors.h"
#include "orvctl/httpclient.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"
#include "orvctl/url.h"
#include "testclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zqsrv;
using namespace std::string_literals;

namespace {

std::string pattern(size_t size)
{
    std::string out(size, 0);
    for (size_t i = 0; i < size; ++i)
        out[i] = char(i % 251);
    return out;
}

std::string text(const String& s)
{
    return std::string(s.Data(), s.Length());
}

class HttpClientTest : public orvtest::HttpsListenerTest
{
protected:
    int setUrl(HttpClient& client, const std::string& text)
    {
        URL url;
        EXPECT_TRUE(URL::Parse(url, text.c_str())) << text;
        return client.SetURL(url);
    }
    // One exchange: the send result when it fails, else the receive result.
    int exchange(HttpClient& client, const char* method, const char* uri, HttpResponse& response,
                 const std::string& body = std::string(), const HttpHeaders* headers = nullptr)
    {
        HttpRequest request;
        request.Method = method;
        request.URI = uri;
        if (!body.empty())
            request.Body.Assign(body.data(), uint32_t(body.size()));
        if (headers)
            request.Headers.SetAll(*headers);
        const int rc = client.SendRequest(request);
        return rc != 0 ? rc : client.ReceiveResponse(response);
    }
    void armFault(Json::Value fault)
    {
        fault["cmd"] = "fault";
        fault["op"] = "https";
        ASSERT_TRUE(sim().command(fault)["ok"].asBool());
    }
    void armRaw(const std::string& raw)
    {
        Json::Value fault;
        fault["kind"] = "raw";
        fault["text"] = raw;
        armFault(fault);
    }
};

}  // namespace

TEST_F(HttpClientTest, SetUrlChecksTheHostAndTheScheme)
{
    struct Case {
        const char* url;
        int rc;
    };
    const Case cases[] = {{"ftp://localhost/", kInvalidDataFormat},
                          {"a:", kInvalidServerName},
                          {"https://localhost", 0},
                          {"HTTPS://localhost:8443", 0},
                          {"http://localhost", 0},
                          {"localhost:443", 0}};
    for (const Case& c : cases) {
        HttpClient client;
        EXPECT_EQ(setUrl(client, c.url), c.rc) << c.url;
        EXPECT_EQ(client.LastResult(), c.rc);
    }
    // Without a URL nothing is sent.
    HttpClient client;
    HttpRequest request;
    request.Method = "GET";
    request.URI = "/";
    EXPECT_EQ(client.SendRequest(request), kNotConnected);
}

TEST_F(HttpClientTest, SendsItsFixedHeadersAndKeepsTheConnectionWhileTheServerAllows)
{
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    HttpResponse response;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(exchange(client, "get", "/redfish/v1", response), 0);
        EXPECT_EQ(response.StatusCode, 200u);
        EXPECT_EQ(text(response.StatusText), "OK");
        EXPECT_NE(text(response.Body).find("\"RootService\""), std::string::npos);
        EXPECT_EQ(response.Result, 0);  // never touched by the client
    }
    auto records = sim().httpsConnections(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].handshakes, 1);
    ASSERT_EQ(records[0].requests.size(), 3u);
    const orvtest::HttpsRequestRecord& r = records[0].requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.uri, "/redfish/v1");
    const std::vector<std::pair<std::string, std::string>> fixed = {{"Host", "localhost:" + std::to_string(port())},
                                                                    {"Accept", "*/*"},
                                                                    {"Accept-Encoding", "identity"},
                                                                    {"Connection", "Keep-Alive"},
                                                                    {"User-Agent", "zevazidi/1.6.0.0 (VMware)"}};
    EXPECT_EQ(r.headers, fixed);

    // A server that closes: every request on a connection of its own.
    setState(R"({"https_keep_alive": false})");
    HttpClient closing;
    ASSERT_EQ(setUrl(closing, url()), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(exchange(closing, "GET", "/redfish/v1", response), 0);
        EXPECT_EQ(text(response.Headers.Get("Connection")), "close");
    }
    records = sim().httpsConnections();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(orvtest::ControllerSimulator::handshakes(records), 2);
}

TEST_F(HttpClientTest, AddressUrlsAndPlainHttp)
{
    HttpClient tls;
    ASSERT_EQ(setUrl(tls, url("127.0.0.1")), 0);
    HttpResponse response;
    ASSERT_EQ(exchange(tls, "GET", "/redfish/v1", response), 0);
    auto records = sim().httpsConnections(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasSni);
    EXPECT_EQ(records[0].requests.at(0).header("Host"), "127.0.0.1:" + std::to_string(port()));

    // "http" is plain TCP: the listener sees no TLS handshake.
    HttpClient plain;
    ASSERT_EQ(setUrl(plain, "http://localhost:" + std::to_string(port())), 0);
    EXPECT_NE(exchange(plain, "GET", "/redfish/v1", response), 0);
    records = sim().httpsConnections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].handshakes, 0);
    EXPECT_FALSE(records[0].handshakeError.empty());
}

// Each refused certificate has a result of its own, not the -7 of a server
// that is not there, and one log line naming the certificate and why.
TEST_F(HttpClientTest, RefusesServersItCannotVerifyWithTheReason)
{
    struct Case {
        const char* certificate;
        const char* host;
        int rc;
        const char* reason;  // in the log line
    };
    const Case cases[] = {
        {"otherhost", "localhost", kCertificateNameMismatch, "hostname mismatch"},
        {"otherhost", "127.0.0.1", kCertificateNameMismatch, "IP address mismatch"},
        {"untrusted", "localhost", kCannotValidateChain, "unable to get local issuer certificate"},
        {"expired", "localhost", kCertificateExpired, "certificate has expired"},
        {"notyetvalid", "localhost", kCertificateNotYetValid, "certificate is not yet valid"},
        {"selfsigned", "localhost", kSelfSignedCertificate, "self-signed certificate"},
    };
    static std::vector<std::string> lines;
    SetLogHook([](uint32_t, const char* text) { lines.emplace_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " / " + c.host);
        setState(std::string(R"({"https_certificate": ")") + c.certificate + "\"}");
        lines.clear();
        HttpClient client;
        ASSERT_EQ(setUrl(client, url(c.host)), 0);
        HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), c.rc);
        EXPECT_EQ(client.LastResult(), c.rc);
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0] + " / " + lines.back());
        const std::string& line = lines[0];
        EXPECT_NE(line.find(std::string("the certificate of ") + c.host + ":" + std::to_string(port()) +
                            " was refused: " + c.reason),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(std::string("subject \"O=Orv Test, CN=https-") + c.certificate + "\""), std::string::npos)
            << line;
        EXPECT_NE(line.find("issuer \"O="), std::string::npos) << line;
    }
    SetLogHook(nullptr);
    EXPECT_EQ(orvtest::ControllerSimulator::handshakes(sim().httpsConnections()), 0);
}

TEST_F(HttpClientTest, BodiesByContentLengthAndChunked)
{
    struct Case {
        bool chunked;
        int chunkSize;
        size_t size;
        // The body's storage at most (0: not checked): a body that grows
        // chunk by chunk ends in storage it fills, not in twice as much.
        uint32_t storage;
    };
    const Case cases[] = {
        {false, 0, 0, 0},   {false, 0, 1, 0},  {false, 0, 5 << 20, 5 << 20}, {true, 5, 8, 0},
        {true, 4096, 0, 0}, {true, 1, 300, 0}, {true, 65536, 5 << 20, 0},    {true, 65536, 4 << 20, 4 << 20}};
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
        setState(std::string(R"({"https_framing": )") + (c.chunked ? "\"chunked\"" : "\"length\"") +
                 R"(, "https_chunk_size": )" + std::to_string(c.chunkSize ? c.chunkSize : 1) + "}");
        HttpResponse response;
        const std::string uri = "/orvsim/bulk/" + std::to_string(c.size);
        ASSERT_EQ(exchange(client, "GET", uri.c_str(), response), 0);
        EXPECT_EQ(response.Headers.Get("Transfer-Encoding").EqualsExact("chunked"), c.chunked);
        EXPECT_TRUE(text(response.Body) == pattern(c.size));
        if (c.storage != 0) {
            EXPECT_LE(response.Body.Capacity(), c.storage);
        }
    }
    // All of them on one connection.
    EXPECT_EQ(sim().httpsConnections().size(), 1u);
}

TEST_F(HttpClientTest, RequestBodiesAndHeaders)
{
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    client.AddHeader("X-Extra", "one");
    client.AddHeader("X-Extra", "two");
    HttpHeaders own;
    own.Add("Content-Type", "application/json");
    own.Add("User-Agent", "test");
    HttpResponse response;
    const std::string body = "{\"a\": 1}\r\n" + pattern(3000);
    ASSERT_EQ(exchange(client, "post", "/orvsim/echo", response, body, &own), 0);
    EXPECT_TRUE(text(response.Body) == body);
    const auto records = sim().httpsConnections();
    const orvtest::HttpsRequestRecord& r = records.at(0).requests.at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "test");
    EXPECT_EQ(r.header("X-Extra"), "two");
    EXPECT_EQ(r.length, int(body.size()));
}

TEST_F(HttpClientTest, Authentication)
{
    struct Case {
        const char* what;
        Credentials record;
        int rc;
        const char* header;
        const char* value;
    };
    Credentials basic{};
    basic.CredentialType = kCredentialUserPassword;
    basic.UserPassword = {"admin", "pa:ss\"word"};
    Credentials token{};
    token.CredentialType = kCredentialSessionToken;
    token.TokenLength = 6;
    std::memcpy(token.Token, "abc123", 7);
    Credentials emptyPassword{};
    emptyPassword.CredentialType = kCredentialUserPassword;
    emptyPassword.UserPassword = {"admin", ""};
    Credentials none{};
    const Case cases[] = {
        {"basic", basic, 0, "Authorization", "Basic YWRtaW46cGE6c3Mid29yZA=="},
        {"token", token, 0, "X-Auth-Token", "abc123"},
        {"no credentials", none, 0, "Authorization", ""},
        // An empty password has no masked form: nothing to send.
        {"empty password", emptyPassword, kAccessDenied, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().httpsConnections(true);
        HttpClient client;
        ASSERT_EQ(setUrl(client, url()), 0);
        ASSERT_EQ(client.UseCredentials(c.record), 0);
        HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), c.rc);
        const auto records = sim().httpsConnections();
        if (c.header) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].requests.at(0).header(c.header), c.value);
        } else {
            // The request line went out; the connection was closed before the headers.
            EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), kAccessDenied);
            for (const auto& r : records)
                EXPECT_TRUE(r.requests.empty());
        }
    }
    // Credentials in the URL are sent the same way.
    sim().httpsConnections(true);
    HttpClient client;
    ASSERT_EQ(setUrl(client, "https://admin:secret@localhost:" + std::to_string(port())), 0);
    HttpResponse response;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
    EXPECT_EQ(sim().httpsConnections().at(0).requests.at(0).header("Authorization"), "Basic YWRtaW46c2VjcmV0");
}

TEST_F(HttpClientTest, CertificateLoginThroughAKind8Record)
{
    struct Case {
        const char* stem;  // null: no client certificate
        int rc;
        unsigned status;
    };
    // The listener does not trust the second certificate: its handshake fails
    // after the client finished its own, so the client sees it on reading.
    const Case cases[] = {{"rsa2048", 0, 200}, {"untrusted", kIoError, 0}, {nullptr, 0, 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem ? c.stem : "none");
        sim().httpsConnections(true);
        HttpClient client;
        ASSERT_EQ(setUrl(client, url()), 0);
        if (c.stem) {
            const Credentials* record = clientCertificate(c.stem);
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(client.UseCredentials(*record), 0);
        }
        HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/html/login_cert.html", response), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Headers.Get("X-Auth-Token").IsEmpty(), c.status != 200);
        EXPECT_EQ(response.Headers.Get("Location").IsEmpty(), c.status != 200);
        const auto records = sim().httpsConnections();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].clientSubject.empty(), c.stem == nullptr);
    }
}

TEST_F(HttpClientTest, OrderOfSendAndReceive)
{
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    HttpResponse response;
    EXPECT_EQ(client.ReceiveResponse(response), kInvalidOperation);
    HttpRequest request;
    request.Method = "GET";
    request.URI = "/redfish/v1";
    ASSERT_EQ(client.SendRequest(request), 0);
    EXPECT_EQ(client.SendRequest(request), kInvalidOperation);
    ASSERT_EQ(client.ReceiveResponse(response), 0);
    EXPECT_EQ(client.ReceiveResponse(response), kInvalidOperation);
    EXPECT_EQ(client.SendRequest(request), 0);
}

// The framing cases: each answer ends the exchange with its result, and the
// next request shows where the client took the answer to end. It goes on
// the same connection when the client kept it (anything the client took
// wrongly, a byte too few or too many, then spoils that second answer); after
// a failure or an answer that ends the connection it makes a new one.
TEST_F(HttpClientTest, AnswersTheClientRefusesOrAccepts)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n";
    // What the service answers GET /redfish/v1 with: the service root.
    const std::string root =
        orvtest::readTextFile(orvtest::sourceDir() + QStringLiteral("/tests/simulator/tree/redfish/v1/index.json"))
            .toStdString();
    struct Case {
        const char* what;
        Json::Value fault;  // an armed fault of the listener, or a raw answer; null: none
        int rc;
        unsigned status;
        std::string body;  // also of a failed answer: what arrived
        bool keeps;  // the connection stays open
        const char* state = nullptr;  // the listener's state for this answer
        const char* method = "GET";
        const char* fields = nullptr;  // the answer's header fields as they were taken; null: not checked
    };
    auto kind = [](const char* k) {
        Json::Value f;
        f["kind"] = k;
        return f;
    };
    auto raw = [](const std::string& t) {
        Json::Value f;
        f["kind"] = "raw";
        f["text"] = t;
        f["keep"] = true;
        return f;
    };
    auto with = [](Json::Value f, const char* key, const Json::Value& value) {
        f[key] = value;
        return f;
    };
    const Json::Value none;
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string longHeader = "X-Long: " + std::string(70000, 'a') + "\r\n";
    const std::string mockupDate = "Date: Mon, 03 Jun 2024 10:00:00 GMT\r\n";
    const std::string mockup = "HTTP/1.0 200 OK\r\n" + mockupDate;
    const Case cases[] = {
        {"huge Content-Length", kind("length"), kInvalidDataFormat, 0, "", false},
        {"Content-Length above 32 MiB", with(kind("length"), "length", "33554433"), kInvalidDataFormat, 0, "", false},
        {"32 MiB announced, less sent", with(kind("length"), "length", "33554432"), kIoError, 0, root, false},
        {"Content-Length not a number", with(kind("length"), "length", "12abc"), kInvalidDataFormat, 0, "", false},
        {"huge chunk size", kind("chunk"), kInvalidDataFormat, 0, "", false},
        {"chunk size not hexadecimal", with(kind("chunk"), "size", "zz"), kInvalidDataFormat, 0, "", false},
        {"chunk size with a sign", with(kind("chunk"), "size", "-5"), kInvalidDataFormat, 0, "", false},
        // The body keeps what arrived, never the length announced.
        {"body shorter than Content-Length", kind("short"), kIoError, 0, root, false},
        {"header with its colon at 0", kind("colon"), kInvalidDataFormat, 0, "", false},
        {"endless header lines", kind("endless"), kInvalidDataFormat, 0, "", false},
        {"peer hangs up", kind("hangup"), kIoError, 0, "", false},
        {"HTTP/1.0 without Connection", raw("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi"), 0, 200, "hi", false},
        {"HTTP/1.0 with keep-alive", raw("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi"), 0,
         200, "hi", true},
        // HTTP/1.1 keeps a connection unless told otherwise.
        {"HTTP/1.1 without Connection", raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"), 0, 200, "hi", true},
        {"Connection: close", raw("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nhi"), 0, 200, "hi",
         false},
        {"chunks 5, 3, 0", raw(head + chunked + "5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n"), 0, 200, "abcdefgh", true},
        {"chunk extension", raw(head + chunked + "3;x=1\r\nabc\r\n0\r\n\r\n"), 0, 200, "abc", true},
        {"trailer fields after the last chunk", raw(head + chunked + "2\r\nab\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"),
         0, 200, "ab", true},
        {"chunk longer than its size", raw(head + chunked + "3\r\nabcd\r\n0\r\n\r\n"), kInvalidDataFormat, 0, "abc",
         false},
        // Names of transfer codings are case-blind; only a final "chunked" frames.
        {"\"Chunked\" is chunked", raw(head + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"), 0, 200, "abc",
         true},
        {"chunked after gzip", raw(head + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"), 0, 200, "ab",
         true},
        {"a coding that is not chunked: to the close",
         with(raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz"), "keep", false), 0, 200, "xyz", false},
        {"a transfer coding beside a length: the coding, and the connection ends",
         raw(head + "Transfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n2\r\nab\r\n0\r\n\r\n"), 0, 200, "ab",
         false},
        {"the same Content-Length twice", raw(head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nhi"), 0, 200, "hi",
         true},
        {"two Content-Lengths that differ", raw(head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nhi"),
         kInvalidDataFormat, 0, "", false},
        // Without a length the body ends at the close, whatever the Connection header says.
        {"Keep-Alive without a length: the body to the close", with(raw(head + "\r\n" + root), "keep", false), 0, 200,
         root, false},
        {"Keep-Alive without a length or a body", with(raw(head + "\r\n"), "keep", false), 0, 200, "", false},
        {"no length: the body ends at the close",
         with(raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"Id\": \"x\"}"), "keep", false), 0, 200,
         "{\"Id\": \"x\"}", false},
        {"HTTP/1.0, no length: the body ends at the close", with(raw("HTTP/1.0 200 OK\r\n\r\nhello"), "keep", false), 0,
         200, "hello", false},
        // Answers without a body, whatever their Content-Length says.
        {"204 with a Content-Length", raw("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"), 0, 204, "", true},
        {"304 with a Content-Length", raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\n\r\n"), 0, 304, "",
         true},
        {"HEAD with a Content-Length", raw(head + "Content-Length: 5000\r\n\r\n"), 0, 200, "", true, nullptr, "HEAD"},
        // Interim answers come before the final one.
        {"100 and 103 before the answer",
         raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + head +
             "Content-Length: 2\r\n\r\nhi"),
         0, 200, "hi", true},
        {"101 is never asked for", raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"), kInvalidDataFormat,
         0, "", false},
        {"status 99", raw("HTTP/1.1 099 Low\r\n\r\n"), kInvalidDataFormat, 0, "", false},
        {"status with letters", raw("HTTP/1.1 2x0 OK\r\n\r\n"), kInvalidDataFormat, 0, "", false},
        {"HTTP/1.2", raw("HTTP/1.2 200 OK\r\n\r\n"), kInvalidDataFormat, 0, "", false},
        {"header without colon", raw(head + "Broken\r\n\r\n"), kInvalidDataFormat, 0, "", false},
        // A NUL or a bare CR would cut a value or start another field; a
        // name is a token, with no white space before its colon.
        {"a NUL in a value", raw(head + "ETag: \"ab\0cd\"\r\nContent-Length: 2\r\n\r\nhi"s), kInvalidDataFormat, 0, "",
         false},
        {"a bare CR in a value", raw(head + "X-Probe: one\rX-Injected: two\r\nContent-Length: 2\r\n\r\nhi"),
         kInvalidDataFormat, 0, "", false},
        {"a NUL in a name", raw(head + "X-A\0B: 1\r\nContent-Length: 2\r\n\r\nhi"s), kInvalidDataFormat, 0, "", false},
        {"white space before the colon of Content-Length", raw(head + "Content-Length : 262\r\n\r\n" + root),
         kInvalidDataFormat, 0, "", false},
        {"a tab before a colon", raw(head + "X-A\t: 1\r\nContent-Length: 2\r\n\r\nhi"), kInvalidDataFormat, 0, "",
         false},
        // A folded line goes on with the value before it, and is no field of its own.
        {"folded lines",
         raw(head + "X-Long: first\r\n  Location: /redfish/v1/x\r\n\tand more \r\nContent-Length: 2\r\n\r\nhi"), 0, 200,
         "hi", true, nullptr, "GET",
         "Connection: Keep-Alive\r\nX-Long: first Location: /redfish/v1/x and more\r\nContent-Length: 2\r\n"},
        {"a fold before the first field", raw("HTTP/1.1 200 OK\r\n X-A: 1\r\nContent-Length: 2\r\n\r\nhi"),
         kInvalidDataFormat, 0, "", false},
        // Lines are read whole up to 64 KiB.
        {"a header line of 5000 bytes",
         raw(head + "X-Long: " + std::string(5000, 'a') + "\r\nContent-Length: 0\r\n\r\n"), 0, 200, "", true},
        {"a header line over 64 KiB", raw(head + longHeader + "Content-Length: 0\r\n\r\n"), kInvalidDataFormat, 0, "",
         false},
        {"stream ends in the headers", with(raw(head + "X-A: 1\r\n"), "keep", false), kIoError, 0, "", false},
        {"nothing at all", with(raw(""), "keep", false), kIoError, 0, "", false},
        // The listener's own framing as real services choose it.
        {"the service's body to the close", none, 0, 200, root, false, R"({"https_framing": "close"})"},
        {"HTTP/1.0, no Connection, body to the close", none, 0, 200, root, false,
         R"({"https_version": "1.0", "https_connection_header": false, "https_framing": "close"})"},
        {"HTTP/1.0 by Content-Length, no Connection", none, 0, 200, root, false,
         R"({"https_version": "1.0", "https_connection_header": false})"},
        {"HTTP/1.0 that keeps the connection", none, 0, 200, root, true, R"({"https_version": "1.0"})"},
        {"HTTP/1.1 without a Connection header", none, 0, 200, root, true, R"({"https_connection_header": false})"},
        {"chunked without a Connection header", none, 0, 200, root, true,
         R"({"https_connection_header": false, "https_framing": "chunked", "https_chunk_size": 7})"},
        // Answers as a public mockup service sends them: HTTP/1.0, no
        // Connection header, bodies to the close, writes answered 204.
        {"mockup: a resource to the close",
         with(raw(mockup + "Content-Type: application/json\r\nOData-Version: 4.0\r\n\r\n" + root), "keep", false), 0,
         200, root, false},
        {"mockup: a write answered 204", with(raw("HTTP/1.0 204 No Content\r\n" + mockupDate + "\r\n"), "keep", false),
         0, 204, "", false, nullptr, "PATCH"},
        {"mockup: a created resource to the close",
         with(raw("HTTP/1.0 201 Created\r\n" + mockupDate +
                  "Location: /redfish/v1/SessionService/Sessions/1\r\nX-Auth-Token: 5e1f\r\n\r\n{\"Id\": \"1\"}"),
              "keep", false),
         0, 201, "{\"Id\": \"1\"}", false, nullptr, "POST",
         "Date: Mon, 03 Jun 2024 10:00:00 GMT\r\nLocation: /redfish/v1/SessionService/Sessions/1\r\nX-Auth-Token: "
         "5e1f\r\n"},
        {"mockup: an error by Content-Length, then the close",
         with(raw("HTTP/1.0 404 Not Found\r\n" + mockupDate +
                  "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: 9\r\n\r\nNot Found"),
              "keep", false),
         0, 404, "Not Found", false},
    };
    const char* const defaults =
        R"({"https_framing": "length", "https_version": "1.1", "https_connection_header": true})";
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    HttpResponse first;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1", first), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setState(c.state ? c.state : defaults);
        sim().httpsConnections(true);
        if (!c.fault.isNull())
            armFault(c.fault);
        HttpResponse response;
        EXPECT_EQ(exchange(client, c.method, "/redfish/v1", response), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(response.StatusCode, c.status);
        }
        if (c.fields) {
            String fields;
            response.Headers.AppendWireText(fields);
            EXPECT_EQ(text(fields), c.fields);
        }
        EXPECT_TRUE(text(response.Body) == c.body)
            << response.Body.Length() << " bytes: " << text(response.Body).substr(0, 100);
        // The next request: on the same connection only when it was kept.
        setState(defaults);
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
        EXPECT_TRUE(text(response.Body) == root) << text(response.Body).substr(0, 100);
        const auto records = sim().httpsConnections();
        EXPECT_EQ(records.size(), c.keeps ? 0u : 1u);
    }
}

TEST_F(HttpClientTest, RequestsReachTheRedfishServiceAndCertificateSessionsAreItsOwn)
{
    Json::Value answers(Json::arrayValue);
    Json::Value scripted;
    scripted["status"] = 201;
    scripted["body"] = "{\"Id\": \"7\"}";
    answers.append(scripted);
    sim().scriptRedfish("POST", "/redfish/v1/Systems", answers);
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    ASSERT_NE(clientCertificate("rsa2048"), nullptr);
    ASSERT_EQ(client.UseCredentials(*clientCertificate("rsa2048")), 0);
    HttpResponse response;
    ASSERT_EQ(exchange(client, "POST", "/redfish/v1/Systems", response, "{}"), 0);
    EXPECT_EQ(response.StatusCode, 201u);
    EXPECT_EQ(text(response.Body), "{\"Id\": \"7\"}");

    // The certificate login's session is one the service can delete.
    ASSERT_EQ(exchange(client, "GET", "/html/login_cert.html", response), 0);
    const std::string location = text(response.Headers.Get("Location"));
    ASSERT_FALSE(location.empty());
    ASSERT_EQ(exchange(client, "DELETE", location.c_str(), response), 0);
    EXPECT_EQ(response.StatusCode, 204u);
    EXPECT_EQ(exchange(client, "DELETE", location.c_str(), response), 0);
    EXPECT_EQ(response.StatusCode, 404u);

    const Json::Value journal = sim().redfishJournal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["method"].asString(), "POST");
    EXPECT_EQ(journal[0]["body"].asString(), "{}");
    for (const Json::Value& entry : journal)
        EXPECT_EQ(entry["via"].asString(), "https");
}

// A server that takes the connection and then says nothing holds no caller:
// the connect, the handshake and every read end after their time through
// the library's clock (sped up here), with the result of their step.
TEST_F(HttpClientTest, EveryWaitEndsInItsTimeThroughTheLibrarysClock)
{
    orvtest::usePacedClock(100);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n";
    struct Case {
        const char* what;
        const char* state;  // the listener's, or null
        Json::Value fault;  // null: none
        bool full;  // to a port whose connects never complete
        int rc;
        std::string body;  // what arrived
    };
    Json::Value silent;
    silent["kind"] = "silent";
    Json::Value stalled;
    stalled["kind"] = "raw";
    stalled["text"] = head + "Content-Length: 100\r\n\r\npartial";
    stalled["keep"] = true;
    Json::Value headless;
    headless["kind"] = "raw";
    headless["text"] = head + "X-Half: 1\r\n";
    headless["keep"] = true;
    const Case cases[] = {
        {"connect", nullptr, Json::Value(), true, kCannotConnect, ""},
        {"TLS handshake", R"({"https_stall_handshake": true})", Json::Value(), false, kCannotConnect, ""},
        {"no answer", nullptr, silent, false, kIoError, ""},
        {"the headers stop", nullptr, headless, false, kIoError, ""},
        {"the body stops", nullptr, stalled, false, kIoError, "partial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setState(c.state ? c.state : R"({"https_stall_handshake": false})");
        if (!c.fault.isNull())
            armFault(c.fault);
        HttpClient client;
        ASSERT_EQ(setUrl(client, c.full ? "https://127.0.0.1:" + std::to_string(sim().httpsFullPort()) : url()), 0);
        const uint64_t before = Clock::NowMs();
        HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), c.rc);
        const uint64_t waited = Clock::NowMs() - before;
        // One wait of 15 s, on the clock: not cut short, and not repeated.
        EXPECT_GE(waited, 15000u);
        EXPECT_LT(waited, 30000u);
        EXPECT_EQ(text(response.Body), c.body);
    }
}

// A server that trickles holds no call past its limit: the whole exchange
// ends within a minute on the library's clock (sped up here), longer only
// for bodies beyond 4 MiB, by the length announced or, without one, by what
// has arrived; however often a byte comes in time for each wait. The 16 MiB
// bodies come a MiB every 8 s: past the minute, within their 252 s.
TEST_F(HttpClientTest, TheWholeExchangeEndsWithinItsLimit)
{
    constexpr uint32_t kPace = 50;
    orvtest::usePacedClock(kPace);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n";
    const std::string toClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const uint32_t big = 16u << 20;
    struct Case {
        const char* what;
        std::string text;
        uint32_t bulk;  // pattern bytes after the text
        size_t first;  // bytes sent at once
        uint32_t piece;
        int gapMs;  // on the clock
        int rc;
        uint64_t maxWaited;  // on the clock
    };
    const Case cases[] = {
        {"a byte every 4 s, the status line too", head + "Content-Length: 2\r\n\r\nhi", 0, 0, 1, 4000, kIoError, 60001},
        {"a byte every 4 s of a body to the close", toClose + "0123456789abcdefghijklmnopqrstuvwxyz", 0, toClose.size(),
         1, 4000, kIoError, 60001},
        {"a few bytes slowly, within the minute", head + "Content-Length: 4\r\n\r\nslow", 0, head.size() + 21, 2, 4000,
         0, 60000},
        {"16 MiB by Content-Length", head + "Content-Length: " + std::to_string(big) + "\r\n\r\n", big, 0, 1u << 20,
         8000, 0, 252000},
        {"16 MiB to the close", toClose, big, toClose.size(), 1u << 20, 8000, 0, 252000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value fault;
        fault["kind"] = "trickle";
        fault["text"] = c.text;
        fault["bulk"] = c.bulk;
        fault["first"] = Json::UInt64(c.first);
        fault["piece"] = c.piece;
        fault["gap_ms"] = c.gapMs / int(kPace);
        armFault(fault);
        HttpClient client;
        ASSERT_EQ(setUrl(client, url()), 0);
        const uint64_t before = Clock::NowMs();
        HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), c.rc);
        const uint64_t waited = Clock::NowMs() - before;
        EXPECT_LT(waited, c.maxWaited);
        if (c.rc != 0)
            EXPECT_GE(waited, 60000u);
        else
            EXPECT_EQ(response.Body.Length(), c.bulk ? c.bulk : 4u);
    }
}

// A kept connection is used again only while it can carry a request: not
// after the server closed it while idle, nor with bytes in it that nobody
// asked for.
TEST_F(HttpClientTest, AKeptConnectionIsCheckedBeforeItIsUsedAgain)
{
    struct Case {
        const char* what;
        Json::Value first;  // the first answer: a raw one, or null for the service's own
        bool hangUp;  // the listener closes every connection after the first answer
    };
    Json::Value extra;
    extra["kind"] = "raw";
    extra["text"] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    extra["keep"] = true;
    const Case cases[] = {{"closed by the server while idle", Json::Value(), true},
                          {"bytes after the answer", extra, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().httpsConnections(true);
        HttpClient client;
        ASSERT_EQ(setUrl(client, url()), 0);
        if (!c.first.isNull())
            armFault(c.first);
        HttpResponse response;
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
        if (c.hangUp) {
            ASSERT_TRUE(sim().command(std::string(R"({"cmd": "https_hangup"})"))["ok"].asBool());
        }
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
        EXPECT_NE(text(response.Body).find("\"RootService\""), std::string::npos);
        const auto records = sim().httpsConnections();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].requests.size(), 1u);
    }
}

// One TLS context, and so one load of the trust store, for all connections
// of a client; every later connection resumes the TLS session of the one
// before, except after a client certificate, whose session carries it.
TEST_F(HttpClientTest, OneTrustStoreLoadAndResumedSessionsForEveryConnection)
{
    // A copy of the trusted CA of this test's own, so that only this
    // process's opens of it are counted.
    const std::string trust = "/tmp/trusted-ca.pem";
    ASSERT_TRUE(orvtest::writeTextFile(
        QString::fromStdString(trust),
        orvtest::readTextFile(QString::fromStdString(orvtest::ControllerSimulator::httpsCaFile()))));
    ::setenv("SSL_CERT_FILE", trust.c_str(), 1);
    orvtest::FileOpens watch(trust);
    ASSERT_TRUE(watch.watching());
    auto opens = [&watch] { return watch.count(); };

    // Every answer closes its connection.
    setState(R"({"https_keep_alive": false})");
    sim().httpsConnections(true);
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    HttpResponse response;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
    EXPECT_EQ(opens(), 1);
    auto records = sim().httpsConnections(true);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(orvtest::ControllerSimulator::handshakes(records), 5);
    EXPECT_FALSE(records[0].resumed);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_TRUE(records[i].resumed) << i;

    // The session of a certificate login's connection is not offered
    // again: the next connection, without a certificate, is a full
    // handshake that the server sees without one.
    HttpClient certified;
    ASSERT_EQ(setUrl(certified, url()), 0);
    ASSERT_NE(clientCertificate("rsa2048"), nullptr);
    ASSERT_EQ(certified.UseCredentials(*clientCertificate("rsa2048")), 0);
    ASSERT_EQ(exchange(certified, "GET", "/html/login_cert.html", response), 0);
    EXPECT_EQ(response.StatusCode, 200u);
    Credentials none{};
    ASSERT_EQ(certified.UseCredentials(none), 0);
    ASSERT_EQ(exchange(certified, "GET", "/redfish/v1", response), 0);
    records = sim().httpsConnections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].clientSubject.empty());
    EXPECT_FALSE(records[1].resumed);
    EXPECT_TRUE(records[1].clientSubject.empty());
    EXPECT_EQ(opens(), 1) << "the second client's own load";
}

// A URI from an answer that would end or split the request line is refused
// before anything is sent, and before any connection is made.
TEST_F(HttpClientTest, RequestLinesThatWouldBreakAreRefusedBeforeAnythingIsSent)
{
    const std::string targets[] = {"/redfish/v1 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /",
                                   "/a\nb",
                                   "/a\rb",
                                   std::string("/a\0b", 4),
                                   "/a b",
                                   "/a\tb",
                                   ""};
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    for (const std::string& target : targets) {
        HttpRequest request;
        request.Method = "GET";
        request.URI.Assign(target.data(), uint32_t(target.size()));
        EXPECT_EQ(client.SendRequest(request), kInvalidParameter) << target;
        request.Method = "GET /x";
        request.URI = "/redfish/v1";
        EXPECT_EQ(client.SendRequest(request), kInvalidParameter);
    }
    EXPECT_TRUE(sim().httpsConnections().empty());
    HttpResponse response;
    EXPECT_EQ(exchange(client, "GET", "/redfish/v1?$select=Id&x=%20", response), 0);
}

// The Redfish service's answers as real services shape them, on one kept
// connection: a Link header of more than 4 KiB read whole beside the other
// headers they send, an empty 404, and a write answered 204 with only the
// created resource's Location.
TEST_F(HttpClientTest, AnswersShapedAsRealServicesSendThem)
{
    setState(R"({"service_headers": true, "empty_errors": true, "write_no_content": true})");
    HttpClient client;
    ASSERT_EQ(setUrl(client, url()), 0);
    HttpResponse response;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), 0);
    const std::string link = text(response.Headers.Get("Link"));
    EXPECT_GT(link.size(), 4096u);
    EXPECT_EQ(
        link.rfind("<https://schemas.example.com/redfish/schemas/v1/Resource00.v1_0_0.json>; rel=describedby, ", 0),
        0u);
    EXPECT_EQ(link.substr(link.size() - 40), "Resource63.v1_0_0.json>; rel=describedby");
    EXPECT_EQ(text(response.Headers.Get("Content-Type")), "application/json;charset=utf-8");
    EXPECT_EQ(text(response.Headers.Get("ETag")).rfind("W/\"", 0), 0u);
    EXPECT_EQ(text(response.Headers.Get("Cache-Control")), "no-cache");
    EXPECT_FALSE(response.Headers.Get("Allow").IsEmpty());
    EXPECT_NE(text(response.Body).find("\"RootService\""), std::string::npos);

    ASSERT_EQ(exchange(client, "GET", "/redfish/v1/Nothing", response), 0);
    EXPECT_EQ(response.StatusCode, 404u);
    EXPECT_TRUE(response.Body.IsEmpty());

    const std::string provider = R"({"Name": "Other", "Resources": [{"href": "/redfish/v1/Systems/1/other"}]})";
    HttpHeaders json;
    json.Add("Content-Type", "application/json");
    ASSERT_EQ(exchange(client, "POST", "/redfish/v1/Providers", response, provider, &json), 0);
    EXPECT_EQ(response.StatusCode, 204u);
    EXPECT_TRUE(response.Body.IsEmpty());
    EXPECT_EQ(text(response.Headers.Get("Location")), "/redfish/v1/Providers/1/");
    EXPECT_EQ(sim().httpsConnections().size(), 1u);
}
