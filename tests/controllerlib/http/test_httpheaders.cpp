// The header list: order, repeatable names, replacing and the wire size.
#include "orvctl/httpheaders.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using zqsrv::HttpHeaders;

namespace {

std::vector<std::pair<std::string, std::string>> pairs(const HttpHeaders& h)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (uint32_t i = 0; i < h.Count(); ++i)
        out.emplace_back(h.At(i).Name.Data(), h.At(i).Value.Data());
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(LibraryHeaders, SetReplacesAppendsOrKeepsByNameAndFlag)
{
    struct Case {
        const char* name;
        const char* value;
        bool replace;
        Pairs expected;
    } const cases[] = {
        {"Accept-Encoding",
         "identity",
         false,
         {{"Host", "h"}, {"Accept-Encoding", "gzip"}, {"Connection", "Keep-Alive"}}},
        {"accept-encoding",
         "  identity",
         true,
         {{"Host", "h"}, {"Accept-Encoding", "identity"}, {"Connection", "Keep-Alive"}}},
        {"Connection",
         "close",
         true,
         {{"Host", "h"}, {"Accept-Encoding", "gzip"}, {"Connection", "Keep-Alive"}, {"Connection", "close"}}},
        {"Connection", "close", false, {{"Host", "h"}, {"Accept-Encoding", "gzip"}, {"Connection", "Keep-Alive"}}},
        {"X-New",
         " \tv",
         false,
         {{"Host", "h"}, {"Accept-Encoding", "gzip"}, {"Connection", "Keep-Alive"}, {"X-New", "v"}}},
    };
    for (const Case& c : cases) {
        HttpHeaders h;
        h.Add("Host", "h");
        h.Add("Accept-Encoding", "gzip");
        h.Add("Connection", "Keep-Alive");
        h.Set(c.name, c.value, c.replace);
        EXPECT_EQ(pairs(h), c.expected) << c.name << " " << c.replace;
    }
}

TEST(LibraryHeaders, AddStripsLeadingWhiteSpaceAndNeverReplaces)
{
    HttpHeaders h;
    h.Add("  \tX-Name", " \r\n\v\fvalue ");
    h.Add("X-Name", "second");
    EXPECT_EQ(pairs(h), (Pairs{{"X-Name", "value "}, {"X-Name", "second"}}));
    h.Add(nullptr, nullptr);
    EXPECT_EQ(h.Count(), 3u);
}

TEST(LibraryHeaders, FindComparesWholeNamesIgnoringCase)
{
    HttpHeaders h;
    h.Add("Content-Type", "application/json");
    h.Add("Set-Cookie", "a=1");
    h.Add("set-cookie", "b=2");
    EXPECT_EQ(h.Find(0, "content-type"), 0u);
    EXPECT_EQ(h.Find(0, "Content-Typ"), h.Count());
    EXPECT_EQ(h.Find(0, "Content-Type-X"), h.Count());
    EXPECT_EQ(h.Find(0, "SET-COOKIE"), 1u);
    EXPECT_EQ(h.Find(2, "Set-Cookie"), 2u);
    EXPECT_EQ(h.Find(3, "Set-Cookie"), h.Count());
    EXPECT_EQ(h.Find(0, nullptr), h.Count());
    EXPECT_STREQ(h.Get("SET-COOKIE").Data(), "a=1");
    EXPECT_STREQ(h.Get("Missing").Data(), "");
}

TEST(LibraryHeaders, RepeatableNames)
{
    struct Case {
        const char* name;
        bool repeat;
    } const cases[] = {
        {"Cookie", true}, {"set-cookie", true}, {"CONNECTION", true}, {"Server-Timing", true}, {"via", true},
        {"Host", false},  {"Cookies", false},   {"", false},          {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpHeaders::AllowsRepeat(c.name), c.repeat) << (c.name ? c.name : "(null)");
}

TEST(LibraryHeaders, TextSizeMatchesTheWireText)
{
    HttpHeaders h;
    EXPECT_EQ(h.TextSize(), 0u);
    h.Add("Host", "127.0.0.1");
    EXPECT_EQ(h.TextSize(), 17u);
    h.Add("Accept", "");
    zqsrv::String wire;
    h.AppendWireText(wire);
    EXPECT_STREQ(wire.Data(), "Host: 127.0.0.1\r\nAccept: \r\n");
    EXPECT_EQ(h.TextSize(), wire.Length());
}

TEST(LibraryHeaders, SetAllAndManyPairsKeepOrderAcrossGrowth)
{
    HttpHeaders defaults;
    for (int i = 0; i < 200; ++i)
        defaults.Add(("X-H" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    HttpHeaders h;
    h.Add("X-H5", "old");
    h.SetAll(defaults);
    ASSERT_EQ(h.Count(), 200u);
    EXPECT_STREQ(h.At(0).Name.Data(), "X-H5");
    EXPECT_STREQ(h.At(0).Value.Data(), "5");
    EXPECT_STREQ(h.At(199).Name.Data(), "X-H199");
    h.SetAll(h);
    EXPECT_EQ(h.Count(), 200u);
    h.Clear();
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(h.TextSize(), 0u);
}

TEST(LibraryHeaders, ResponseClearEmptiesEverythingButTheResult)
{
    zqsrv::HttpResponse r;
    r.StatusCode = 200;
    r.StatusText.Assign("OK");
    r.Headers.Add("A", "b");
    r.Body.Assign("{}");
    r.Result = -12;
    r.Clear();
    EXPECT_EQ(r.StatusCode, 0u);
    EXPECT_EQ(r.StatusText.Length(), 0u);
    EXPECT_EQ(r.Headers.Count(), 0u);
    EXPECT_EQ(r.Body.Length(), 0u);
    zqsrv::HttpRequest q;
    q.Method.Assign("GET");
    q.Headers.Add("Host", "x");
}

}  // namespace
