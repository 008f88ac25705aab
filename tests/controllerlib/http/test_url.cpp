// URL splitting and the IP-literal test.
#include "orvctl/url.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string str(const zqsrv::String& s)
{
    return std::string(s.Data(), s.Length());
}

TEST(LibraryUrl, SplitsIntoItsParts)
{
    struct Case {
        const char* text;
        bool ok;
        const char *scheme, *user, *password, *host;
        uint32_t port;
        const char *path, *query, *fragment;
    } const cases[] = {
        {"https://admin:se:cret@10.0.0.5:8443/redfish/v1?a=1&b=2#top", true, "https", "admin", "se:cret", "10.0.0.5",
         8443, "/redfish/v1", "?a=1&b=2", "#top"},
        {"bmc.example:443", true, "", "", "", "bmc.example", 443, "", "", ""},
        {"bmc.example", true, "", "", "", "bmc.example", 0, "", "", ""},
        {"x:", true, "x", "", "", "", 0, "", "", ""},
        {"https://host/path#frag?notquery", true, "https", "", "", "host", 0, "/path", "", "#frag?notquery"},
        {"https://user@host", true, "https", "user", "", "host", 0, "", "", ""},
        {"https://host?q", true, "https", "", "", "host", 0, "", "?q", ""},
        {"local:", true, "local", "", "", "", 0, "", "", ""},
        {"host/a@b", true, "", "", "", "host", 0, "/a@b", "", ""},
        {"https://h:1/", true, "https", "", "", "h", 1, "/", "", ""},
        {"https://h:65535", true, "https", "", "", "h", 65535, "", "", ""},
        // failures keep what was parsed before them
        {":443", false, "", "", "", "", 0, "", "", ""},
        {"https://h:65536/", false, "https", "", "", "h", 0, "", "", ""},
        {"https://h:99999999999999999999", false, "https", "", "", "h", 0, "", "", ""},
        {"https://h:80a/", false, "https", "", "", "h", 0, "", "", ""},
        {"https://h:/", false, "https", "", "", "h", 0, "", "", ""},
        {"https://h:0", false, "https", "", "", "h", 0, "", "", ""},
        {"https://[fe80::1]:443/", false, "https", "", "", "[fe80", 0, "", "", ""},
        {"", true, "", "", "", "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        zqsrv::URL url;
        url.Port = 77;
        url.Path.Assign("stale");
        EXPECT_EQ(zqsrv::URL::Parse(url, c.text), c.ok) << c.text;
        EXPECT_EQ(str(url.Scheme), c.scheme) << c.text;
        EXPECT_EQ(str(url.UserName), c.user) << c.text;
        EXPECT_EQ(str(url.Password), c.password) << c.text;
        EXPECT_EQ(str(url.Host), c.host) << c.text;
        EXPECT_EQ(url.Port, c.port) << c.text;
        EXPECT_EQ(str(url.Path), c.path) << c.text;
        EXPECT_EQ(str(url.Query), c.query) << c.text;
        EXPECT_EQ(str(url.Fragment), c.fragment) << c.text;
    }
}

TEST(LibraryUrl, NullTextParsesAsEmpty)
{
    zqsrv::URL url;
    EXPECT_TRUE(zqsrv::URL::Parse(url, nullptr));
    EXPECT_EQ(url.Host.Length(), 0u);
}

TEST(LibraryUrl, IpLiteralTest)
{
    struct Case {
        const char* host;
        bool literal;
    } const cases[] = {
        {"192.168.0.1", true}, {"fe80::1", true}, {"[fe80::1%25]", true}, {"::", true},       {"bmc.example", false},
        {"12345", false},      {"", false},       {nullptr, false},       {"1.2.3.x", false}, {"abcd", false},
        {"a.b:c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zqsrv::URL::IsIpLiteral(c.host), c.literal) << (c.host ? c.host : "(null)");
}

}  // namespace
