// The session wrapper against the simulator through the real library: its
// login paths, the dispatcher and both result tables, the re-login rule,
// the headers each request carries, the compressed PUT, secrets kept out of
// logs and memory, and the controller facts.
#include "ctlcryptofixtures.h"
#include "memoryscan.h"
#include "orv/mallocblock.h"
#include "orvctl/errors.h"
#include "rest/redfishlib.h"
#include "resttest.h"
#include "smbiosfixture.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

using orvtest::ControllerSimulator;

namespace {

constexpr const char* kUri = "/redfish/v1/Systems/1/zqorv/";

class RedfishLibTest : public orvtest::RestTest
{
protected:
    std::unique_ptr<CRedfishLib> anonymous(bool isRedfish = true)
    {
        return std::make_unique<CRedfishLib>(QString(), QString(), isRedfish, QString(), QString(), QString());
    }
    std::unique_ptr<CRedfishLib> withPassword(bool isRedfish = true)
    {
        return std::make_unique<CRedfishLib>(orvtest::kSimUser, orvtest::kSimPassword, isRedfish, QString(), QString(),
                                             QString());
    }
    int call(CRedfishLib& lib, const QString& operation, const QString& content, QByteArray& output,
             const QString& link = kUri)
    {
        return lib.executeRedfishCall(operation, link, content, output, 0);
    }
};

}  // namespace

TEST_F(RedfishLibTest, EveryStatusHasItsResult)
{
    struct Case {
        int status;
        const char* body;
        int get;
        int post;
    } const cases[] = {
        {200, "{\"a\":1}", 0, 0}, {200, "[]", 22, 0}, {200, "", 22, 0}, {201, "{}", 0, 0}, {204, "", 19, 19},
        {302, "{}", 31, 31},      {400, "{}", 20, 20}, {404, "{}", 71, 71}, {405, "{}", 31, 31}, {412, "{}", 16, 16},
        {415, "{}", 96, 96},      {500, "{}", 17, 17}, {503, "{}", 31, 31}, {999, "{}", 31, 31},
    };
    auto lib = anonymous();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        script("GET", kUri, {answer(c.status, c.body)});
        script("POST", kUri, {answer(c.status, c.body)});
        QByteArray output;
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), c.get);
        EXPECT_EQ(output, QByteArray(c.body));
        output = "stale";
        EXPECT_EQ(call(*lib, kRedfishOpRawPost, QStringLiteral("{}"), output), c.post);
        EXPECT_EQ(output, QByteArray(c.body));
    }
    EXPECT_EQ(count("GET"), int(std::size(cases)));
    EXPECT_EQ(count("POST"), int(std::size(cases)));
}

TEST_F(RedfishLibTest, StatusTableAndLibraryTable)
{
    // No status line parsed is status 0.
    EXPECT_EQ(CRedfishLib::validateOutput(kRedfishOpRawGet, 0, "{}"), 31);
    EXPECT_EQ(CRedfishLib::validateOutput(kRedfishOpRawGet, 200, "x{"), 0);
    // Only the exact name gets 22.
    EXPECT_EQ(CRedfishLib::validateOutput(QStringLiteral("RawGet"), 200, "[]"), 0);
    for (const QString& op : {kRedfishOpZqGooey, kRedfishOpDownloadComp, QStringLiteral("ZQGOOEY")})
        EXPECT_EQ(CRedfishLib::validateOutput(op, 404, ""), 0) << op.toStdString();
    struct Case {
        int code;
        int result;
    } const cases[] = {{0, 0}, {-5, 121}, {-8, 122}, {-1, 1}, {-12, 1}, {-34, 1}, {3, 1}, {-35, 1}, {-9, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CRedfishLib::mapClientError(c.code), c.result) << c.code;
}
