// The Redfish client over HTTPS against the simulator's listener: URLs and
// the host interface from SMBIOS, password and certificate logins, the TLS
// connections as the listener recorded them, servers it must not trust.
#include "httpsfixture.h"
#include "memoryscan.h"
#include "orvctl/errors.h"
#include "orvctl/redfishclient.h"
#include "redfish/networktransport.h"
#include "smbiosfixture.h"
#include "testsupport.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <vector>

using orvtest::HttpsConnectionRecord;
using orvtest::SmbiosFixture;

namespace {

constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";

std::string text(const zqsrv::String& s)
{
    return std::string(s.Data(), s.Length());
}

std::string requests(const HttpsConnectionRecord& connection)
{
    std::string out;
    for (const auto& r : connection.requests)
        out += (out.empty() ? "" : " ") + r.method + " " + r.uri;
    return out;
}

class NetworkTransportTest : public orvtest::HttpsListenerTest
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::HttpsListenerTest::SetUp();
    }
    // Login, one GET and logout; the GET's result.
    int32_t session(redfish::Client& client)
    {
        EXPECT_EQ(client.Login(kUser, kPassword), 0);
        zqsrv::HttpResponse response;
        const int32_t r = client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response);
        EXPECT_EQ(client.Logout(), 0);
        return r;
    }
};

}  // namespace

TEST_F(NetworkTransportTest, PasswordSessionOverOneKeptConnection)
{
    redfish::Client client(url("127.0.0.1").c_str());
    ASSERT_NE(dynamic_cast<redfish::NetworkTransport*>(client.ActiveTransport()), nullptr);
    EXPECT_EQ(session(client), 0);
    EXPECT_TRUE(client.AuthToken.IsEmpty());

    const Json::Value journal = sim().redfishJournal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["body"].asString(), R"({"UserName":"Administrator","Password":"orvsim-password"})");
    for (const Json::Value& entry : journal)
        EXPECT_EQ(entry["via"].asString(), "https");
    const std::vector<HttpsConnectionRecord> connections = sim().httpsConnections();
    ASSERT_EQ(connections.size(), 1u) << "keep-alive holds one connection";
    const HttpsConnectionRecord& c = connections[0];
    EXPECT_EQ(c.handshakes, 1);
    EXPECT_FALSE(c.hasSni) << "no server name for an address";
    EXPECT_EQ(c.clientSubject, "");
    EXPECT_EQ(requests(c), "POST /redfish/v1/SessionService/Sessions/ GET /redfish/v1 "
                           "DELETE /redfish/v1/SessionService/Sessions/1");
    const auto& get = c.requests.at(1);
    EXPECT_EQ(get.header("X-Auth-Token").size(), 32u);
    EXPECT_EQ(get.header("OData-Version"), "4.0");
    // The port is not HTTPS's own, so the Host names it.
    EXPECT_EQ(get.header("Host"), "127.0.0.1:" + std::to_string(port()));
    EXPECT_EQ(c.requests.at(0).header("Content-Type"), "application/json");
    EXPECT_EQ(c.requests.at(0).header("X-Auth-Token"), "");
}

TEST_F(NetworkTransportTest, ThePasswordLeavesNoClearCopyBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    // Put together on the stack, so only a copy the login made is found.
    char needle[32];
    std::snprintf(needle, sizeof needle, "%s%s", "orvsim-pass", "word");
    redfish::Client client(url("127.0.0.1").c_str());
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    EXPECT_FALSE(orvtest::inAnonymousMemory(needle, std::strlen(needle)));
}

TEST_F(NetworkTransportTest, UrlsAreAlwaysHttpsWithoutTheirCredentials)
{
    struct Case {
        std::string name;
        bool sni;
    } const cases[] = {
        {url("127.0.0.1"), false},
        {url("localhost"), true},
        {"http://127.0.0.1:" + std::to_string(port()), false},
        {"ftp://127.0.0.1:" + std::to_string(port()) + "/ignored", false},
        {"https://someone:secret@localhost:" + std::to_string(port()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().httpsConnections(true);
        redfish::Client client(c.name.c_str());
        EXPECT_EQ(session(client), 0);
        const std::vector<HttpsConnectionRecord> connections = sim().httpsConnections();
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].handshakes, 1);
        EXPECT_EQ(connections[0].hasSni, c.sni);
        if (c.sni) {
            EXPECT_EQ(connections[0].sni, "localhost");
        }
        for (const auto& r : connections[0].requests)
            EXPECT_EQ(r.header("Authorization"), "") << "the URL's user name and password are dropped";
    }
}

TEST_F(NetworkTransportTest, VnicNamesTheHostInterfaceOfSmbios)
{
    ASSERT_TRUE(SmbiosFixture::writeBuilt([&](SmbiosFixture& f) {
        f.addTpm(0);
        f.addHostInterface({SmbiosFixture::redfishOverIp(QByteArray("\x7f\x00\x00\x01", 4), quint16(port()))});
        f.addEnd();
    }));
    redfish::Client client("vnic:");
    ASSERT_EQ(client.LastError, 0);
    ASSERT_NE(dynamic_cast<redfish::NetworkTransport*>(client.ActiveTransport()), nullptr);
    EXPECT_EQ(session(client), 0);
    const std::vector<HttpsConnectionRecord> connections = sim().httpsConnections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_FALSE(connections[0].hasSni);
    EXPECT_EQ(requests(connections[0]), "POST /redfish/v1/SessionService/Sessions/ GET /redfish/v1 "
                                        "DELETE /redfish/v1/SessionService/Sessions/1");
}

TEST_F(NetworkTransportTest, NoPasswordGoesToAServerItCannotTrust)
{
    struct Case {
        const char* certificate;
        int rc;
    };
    const Case cases[] = {{"untrusted", zqsrv::kCannotValidateChain},
                          {"otherhost", zqsrv::kCertificateNameMismatch},
                          {"expired", zqsrv::kCertificateExpired}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        setState(std::string(R"({"https_certificate": ")") + c.certificate + "\"}");
        sim().httpsConnections(true);
        redfish::Client client(url("127.0.0.1").c_str());
        EXPECT_EQ(client.Login(kUser, kPassword), c.rc);
        EXPECT_EQ(client.LastError, c.rc);
        EXPECT_FALSE(client.ActiveTransport()->IsReady());
        EXPECT_EQ(sim().redfishJournal().size(), 0u);
        for (const HttpsConnectionRecord& connection : sim().httpsConnections())
            EXPECT_TRUE(connection.requests.empty());
    }
}

TEST_F(NetworkTransportTest, AFailedUrlStillMakesATransportThatReportsIt)
{
    // No host: the HTTP client refuses the URL, the name is still taken.
    redfish::Client client("https://:8443/x");
    ASSERT_EQ(client.LastError, 0);
    ASSERT_NE(client.ActiveTransport(), nullptr);
    EXPECT_FALSE(client.ActiveTransport()->IsReady());
    zqsrv::HttpResponse response;
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response), zqsrv::kNotConnected);
    EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kNotConnected);
}

TEST_F(NetworkTransportTest, CertificateLoginThroughTheLoginPage)
{
    // A connection per request, so each shows what the client presented.
    setState(R"({"https_keep_alive": false})");
    const zqsrv::Credentials* certificate = clientCertificate("rsa2048");
    ASSERT_NE(certificate, nullptr);
    redfish::Client client(url().c_str());
    ASSERT_EQ(client.Login(certificate), 0);
    EXPECT_EQ(client.AuthToken.Length(), 32u);
    EXPECT_EQ(text(client.Location), "/redfish/v1/SessionService/Sessions/1");
    EXPECT_TRUE(client.LogoutOnDestroy);
    zqsrv::HttpResponse response;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response), 0);
    EXPECT_EQ(client.Logout(), 0);

    const std::vector<HttpsConnectionRecord> connections = sim().httpsConnections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(requests(connections[0]), "GET /html/login_cert.html");
    EXPECT_NE(connections[0].clientSubject, "");
    EXPECT_EQ(requests(connections[1]), "GET /redfish/v1");
    EXPECT_EQ(requests(connections[2]), "DELETE /redfish/v1/SessionService/Sessions/1");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(connections[i].clientSubject, "") << "the certificate is for the login page only";
        EXPECT_EQ(connections[i].requests.at(0).header("X-Auth-Token").size(), 32u) << i;
    }
}

TEST_F(NetworkTransportTest, CertificateSessionLocationsEndInLowerCase)
{
    struct Case {
        const char* location;
        const char* stored;
    } const cases[] = {
        {"https://127.0.0.1/redfish/v1/SessionService/Sessions/ABC", "/redfish/v1/SessionService/Sessions/abc"},
        {"/Redfish/V1/Sessions/XY/", "/Redfish/V1/Sessions/xy/"},
        {"/ABC", "/ABC"},
        {"/ABC/", "/ABC/"},
        {"NoSlash", "NoSlash"},
        {"Top/ABC", "Top/abc"},
    };
    const zqsrv::Credentials* certificate = clientCertificate("rsa2048");
    ASSERT_NE(certificate, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        Json::Value fault;
        fault["cmd"] = "fault";
        fault["op"] = "https";
        fault["kind"] = "raw";
        fault["text"] = std::string("HTTP/1.1 200 OK\r\nX-Auth-Token: 0123\r\nLocation: ") + c.location +
                        "\r\nContent-Length: 0\r\n\r\n";
        sim().command(fault);
        redfish::Client client(url().c_str());
        client.LogoutOnDestroy = false;
        ASSERT_EQ(client.Login(certificate), 0);
        EXPECT_EQ(text(client.Location), c.stored);
    }
}
