// The session wrapper against the simulator through the real library: its
// login paths, the dispatcher and both result tables, the re-login rule,
// the headers each request carries, the compressed PUT, secrets kept out of
// logs and memory, and the controller facts.
#include "ctlcryptofixtures.h"
#include "memoryscan.h"
#include "orv/mallocblock.h"
#include "orvctl/blackboxfeeder.h"
#include "orvctl/errors.h"
#include "rest/redfishlib.h"
#include "rest/restcontentmask.h"
#include "resttest.h"
#include "smbiosfixture.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

using orvtest::ControllerSimulator;

namespace {

// A plain resource of the tree: the agent's pages have handlers of their own.
constexpr const char* kUri = "/redfish/v1/Systems/1/Probe/";

constexpr const char* kPage = R"({"Name":"ORV","Id":"zqorv"})";

class RedfishLibTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (!IsSkipped())
            writeResource(kUri, kPage);
    }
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
        {200, "{\"a\":1}", 0, 0}, {200, "[]", 22, 0},  {200, "", 22, 0},    {201, "{}", 0, 0},   {204, "", 19, 19},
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
    } const cases[] = {{0, 0},     {-5, 121},  {-8, 122},  {-1, 1},    {-12, 1},   {-34, 1},
                       {3, 1},     {-35, 123}, {-36, 123}, {-28, 123}, {-25, 123}, {-27, 123},
                       {-29, 123}, {-26, 1},   {-7, 1},    {-13, 1},   {-37, 1},   {-9, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CRedfishLib::mapClientError(c.code), c.result) << c.code;
}

// A refused certificate is told as what it is, never as a network failure.
TEST_F(RedfishLibTest, CertificateRefusalsAreToldByTheirCause)
{
    struct Case {
        int code;
        const char* problem;
    } const cases[] = {
        {zqsrv::kCertificateExpired, "the controller's certificate has expired"},
        {zqsrv::kCertificateNotYetValid, "the controller's certificate is not valid yet"},
        {zqsrv::kCertificateNameMismatch, "the controller's certificate is for another name"},
        {zqsrv::kSelfSignedCertificate, "the controller's certificate is self-signed"},
        {zqsrv::kCannotValidateChain, "the controller's certificate is not from an authority this host trusts"},
        {zqsrv::kCertificateRevoked, "the controller's certificate has been revoked"},
        {zqsrv::kCannotConnect, ""},
        {zqsrv::kIoError, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRedfishLib::certificateProblem(c.code).toStdString(), c.problem) << c.code;
}

TEST_F(RedfishLibTest, HeadersByMethodAndTree)
{
    struct Case {
        bool isRedfish;
        const char* provider;
        const char* odata;
    } const cases[] = {{true, "ORV-PROVIDER", "4.0"}, {false, "ZQORV-PROVIDER", "<none>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        sim->redfishJournal(true);
        auto lib = anonymous(c.isRedfish);
        QByteArray output;
        for (const QString& op :
             {kRedfishOpRawGet, kRedfishOpRawPost, kRedfishOpRawPatch, kRedfishOpRawPut, kRedfishOpRawDelete})
            call(*lib, op, QStringLiteral("{\"A\":1}"), output);
        const Json::Value journal = sim->redfishJournal();
        ASSERT_EQ(journal.size(), 5u);
        for (const Json::Value& e : journal) {
            const std::string method = e["method"].asString();
            SCOPED_TRACE(method);
            EXPECT_EQ(header(e, "X-MXLD-KOX-PROVIDER-ID"), method == "GET" ? "<none>" : c.provider);
            EXPECT_EQ(header(e, "OData-Version"), c.odata);
            const bool withBody = method == "POST" || method == "PATCH" || method == "PUT";
            EXPECT_EQ(e["body"].asString(), withBody ? "{\"A\":1}" : "");
        }
    }
}

// A body given as UTF-8 bytes goes out byte for byte, also in the request
// the re-login repeats, exactly as the same body given as text.
TEST_F(RedfishLibTest, ABodyGivenAsBytesGoesOutAsItStands)
{
    const QString text = QString::fromUtf8("{\"Name\":\"Ger\xc3\xa4t \xe2\x82\xac\",\"Id\":\"1\"}");
    const QByteArray bytes = text.toUtf8();
    auto lib = withPassword();
    const struct {
        QString op;
        const char* method;
    } cases[] = {{kRedfishOpRawPost, "POST"}, {kRedfishOpRawPatch, "PATCH"}, {kRedfishOpRawPut, "PUT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const QString& op = c.op;
        sim->redfishJournal(true);
        const Json::Value ok = answer(200, "{}");
        script(c.method, kUri, {ok, ok, answer(401, "{}"), ok});
        QByteArray output;
        EXPECT_EQ(lib->executeRedfishCall(op, kUri, bytes, output, 0), 0);
        EXPECT_EQ(call(*lib, op, text, output), 0);
        EXPECT_EQ(lib->executeRedfishCall(op, kUri, bytes, output, 0), 0) << "after a new login";
        const Json::Value sent = requests();
        ASSERT_EQ(sent.size(), 4u);
        for (const Json::Value& e : sent)
            EXPECT_EQ(e["body"].asString(), bytes.toStdString());
    }
}

TEST_F(RedfishLibTest, LoginPaths)
{
    {
        auto lib = anonymous();
        EXPECT_EQ(sessionCount("logins"), 0) << "a plain channel session";
        EXPECT_TRUE(logText().contains("Performing login"));
    }
    {
        auto lib = withPassword();
        EXPECT_EQ(sessionCount("logins"), 1);
        EXPECT_TRUE(logText().contains("Passing available Vmo credentials to login"));
        QByteArray output;
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output, QStringLiteral("/redfish/v1/")), 0);
        EXPECT_NE(header(requests()[0], "X-Auth-Token"), "<none>");
    }
    EXPECT_EQ(sessionCount("logouts"), 1) << "destruction logs out";
    EXPECT_EQ(sim->sessions()["live"].size(), 0u);

    // A certificate a plain channel cannot use, and a user without a
    // password: no user login is tried, the certificate's result stands.
    sim->redfishJournal(true);
    CRedfishLib certificateOnly(orvtest::kSimUser, QString(), true, QStringLiteral("/nonexistent.pem"),
                                QStringLiteral("/nonexistent.key"), QString());
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
    EXPECT_TRUE(logText().contains("Unable to login to Vmo -"));
    // With a password the user login follows the failed certificate login.
    CRedfishLib both(orvtest::kSimUser, orvtest::kSimPassword, true, QStringLiteral("/nonexistent.pem"),
                     QStringLiteral("/nonexistent.key"), QString());
    EXPECT_EQ(sessionCount("logins"), 2);
}

namespace {

// The controller's access-denied error reply to the next Redfish request.
constexpr const char* kAccessDeniedFault = R"({"kind": "error", "command": 284, "code": 4294901764})";

}  // namespace

TEST_F(RedfishLibTest, Unauthorised401LogsInAgainOnceAndNeverSendsAThirdRequest)
{
    auto lib = withPassword();
    ASSERT_EQ(sessionCount("logins"), 1);
    script("GET", kUri, {answer(401, "{\"first\":1}"), answer(401, "{\"second\":1}")});
    QByteArray output;
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 21);
    EXPECT_EQ(output, QByteArray("{\"second\":1}"));
    EXPECT_EQ(count("GET", kUri), 2);
    EXPECT_EQ(sessionCount("logins"), 3) << "two logins in the call";
    EXPECT_EQ(sessionCount("logouts"), 2) << "each Close ends the session";

    // A 401 followed by success: the repetition's answer.
    script("GET", kUri, {answer(401, "{\"no\":1}")});
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(output, QByteArray(kPage));
    EXPECT_EQ(count("GET", kUri), 4);
    EXPECT_EQ(sessionCount("logins"), 4);
}

TEST_F(RedfishLibTest, AccessDeniedLogsInAgainOnlyWithALogin)
{
    // Without credentials: no re-login, one request.
    auto anon = anonymous();
    sim->armFault(kAccessDeniedFault);
    QByteArray output = "previous";
    EXPECT_EQ(call(*anon, kRedfishOpRawGet, QString(), output), 122);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_EQ(logText().count("Performing login"), 1);
    QByteArray again;
    EXPECT_EQ(call(*anon, kRedfishOpRawGet, QString(), again), 0) << "the next call is not affected";

    // With a user and password: Close, login, the repetition.
    auto lib = withPassword();
    sim->armFault(kAccessDeniedFault);
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(sessionCount("logins"), 2);
    EXPECT_EQ(count("GET", kUri), 2) << "the denied one is not in the journal";

    // The denial goes on (the logout and the login are denied too): the
    // failed re-login leaves the first result.
    sim->armFault(R"({"kind": "error", "command": 284, "code": 4294901764, "count": 3})");
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 122);
    EXPECT_TRUE(logText().contains("[ERROR]") && logText().contains("Unable to login to Vmo\n"));
    EXPECT_EQ(count("GET", kUri), 2) << "no repetition";
}

TEST_F(RedfishLibTest, DriverMissingLogsInAgainEvenWithoutCredentials)
{
    sim.reset();
    sim = std::make_unique<ControllerSimulator>(R"({"channels": []})");
    ASSERT_TRUE(sim->running()) << sim->startError();
    auto lib = anonymous();
    QByteArray output = "previous";
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 121);
    EXPECT_TRUE(output.isEmpty());
    // The constructor's login and one re-login per run, two runs.
    EXPECT_EQ(logText().count("Performing login"), 3);
    EXPECT_EQ(logText().count("In executeRedfishCall()"), 2);
}

TEST_F(RedfishLibTest, AFailureBeforeAnAnswerNeverReportsThePreviousExchange)
{
    auto lib = anonymous();
    QByteArray output;
    ASSERT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    ASSERT_EQ(output, QByteArray(kPage));

    struct Case {
        const char* name;
        std::string fault;  // armed on the next Redfish request, or empty
        Json::Value scripted;  // the next answer, when no fault
        int result;
    } const cases[] = {
        {"hang-up mid-exchange", R"({"kind": "hangup", "command": 284, "count": 10})", Json::Value(), 1},
        {"no reply", R"({"kind": "noreply", "command": 284, "count": 10})", Json::Value(), 1},
        {"reply without headers", "", raw("HTTP/1.1 200 OK\r\n\r\n{\"a\":1}"), 1},
        {"reply cut off in its headers", "", raw("HTTP/1.1 200 OK\r\nContent-Type: appl"), 1},
        {"no status line", "", raw("garbage\r\n\r\n{}"), 1},
        {"reply claiming more than the packet", R"({"kind": "inline_beyond", "command": 284})", Json::Value(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty())
            sim->armFault(c.fault);
        else
            script("GET", kUri, {c.scripted});
        output = "previous";
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), c.result);
        EXPECT_TRUE(output.isEmpty()) << output.constData();
        sim->clearFaults();
        // The wrapper recovers for the next call.
        QByteArray next;
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), next), 0);
        EXPECT_EQ(next, QByteArray(kPage));
    }
    EXPECT_TRUE(logText().contains("Error value from Transaction is : "));
}

TEST_F(RedfishLibTest, ABodyIsReadUpToItsFirstZeroByte)
{
    auto lib = anonymous();
    const std::string body = std::string("{\"a\":1}") + '\0' + "{\"hidden\":2}";
    script("GET", kUri, {raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
    QByteArray output;
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(output, QByteArray("{\"a\":1}"));
    // A body that begins with the zero byte has no "{" left.
    script("GET", kUri, {raw(std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n") + '\0' + "{}")});
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 22);
}

TEST_F(RedfishLibTest, AnUnknownOperationSendsNothing)
{
    auto lib = withPassword();
    sim->redfishJournal(true);
    QByteArray output = "kept";
    for (const QString& op : {QStringLiteral("rawhead"), QString(), QStringLiteral("raw get")}) {
        EXPECT_EQ(call(*lib, op, QString(), output), 1) << op.toStdString();
        EXPECT_EQ(output, QByteArray("kept"));
    }
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
    EXPECT_EQ(sessionCount("logins"), 1);
    EXPECT_TRUE(logText().contains("The provided operation does not correspond to any of the existing calls"));
    // Names compare ignoring case.
    EXPECT_EQ(call(*lib, QStringLiteral("RAWGET"), QString(), output), 0);
}

namespace {

QByteArray gzip(const QByteArray& data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST_F(RedfishLibTest, TheCompressedPutCarriesItsOwnHeadersAndIsSentOnce)
{
    const QByteArray document = R"({"Registry":"orvreg","Messages":{"A":{"Message":"x"}}})";
    const QByteArray packed = gzip(document);
    ASSERT_FALSE(packed.isEmpty());
    const char* uri = "/redfish/v1/registrystore/registries/en/orvreg.v2_5_5.orvreg/";
    struct Case {
        bool isRedfish;
        const char* provider;
    } const cases[] = {{true, "ORV-PROVIDER"}, {false, "ZQORV-PROVIDER"}};
    auto lib = withPassword();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        sim->redfishJournal(true);
        script("PUT", uri, {answer(200, "{}")});
        EXPECT_EQ(lib->putCompressedContent(uri, packed.constData(), packed.size(), c.isRedfish), 0);
        const Json::Value journal = sim->redfishJournal();
        ASSERT_EQ(journal.size(), 1u);
        const Json::Value& e = journal[0];
        EXPECT_EQ(e["method"].asString(), "PUT");
        EXPECT_EQ(header(e, "X-MXLD-KOX-PROVIDER-ID"), c.provider);
        EXPECT_EQ(header(e, "Content-Encoding"), "gzip");
        EXPECT_EQ(header(e, "Content-Type"), "application/json");
        const std::vector<std::string> names = headerNames(e);
        const auto at = [&names](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
        EXPECT_LT(at("X-MXLD-KOX-PROVIDER-ID"), at("Content-Encoding"));
        EXPECT_LT(at("Content-Encoding"), at("Content-Type"));
        EXPECT_EQ(std::count(names.begin(), names.end(), "Content-Type"), 1);
        EXPECT_EQ(e["body_hex"].asString(), packed.toHex().toStdString()) << "the bytes as given";
        EXPECT_EQ(e["unpacked"].asString(), document.toStdString());
    }
    // Refused with 401: no re-login and no repetition.
    sim->redfishJournal(true);
    script("PUT", uri, {answer(401, "{}")});
    EXPECT_EQ(lib->putCompressedContent(uri, packed.constData(), packed.size(), true), 1);
    EXPECT_EQ(sim->redfishJournal().size(), 1u);
    script("PUT", uri, {answer(204)});
    EXPECT_EQ(lib->putCompressedContent(uri, packed.constData(), packed.size(), true), 19);
}

TEST_F(RedfishLibTest, SecretsInAFailedRequestsContentAreMaskedInTheLog)
{
    auto lib = withPassword();
    const QString content = QStringLiteral(
        R"({"UserName":"op","Password":"pw-alpha","passphrase":"pw-bravo","Oem":{"SessionKey":"pw-charlie",)"
        R"("X-Auth-TOKEN":"pw-delta","List":[{"privatekeypassword":"pw-echo"}]},)"
        R"("Image":"https://imguser:pw-foxtrot@images.example/dvd.iso","Note":"see ftp://a:pw-golf@h/ and )"
        R"(http://b:pw-hotel@h2:81/x"})");
    for (const QString& op : {kRedfishOpRawPost, kRedfishOpRawPatch, kRedfishOpRawPut}) {
        script(op == kRedfishOpRawPost    ? "POST"
               : op == kRedfishOpRawPatch ? "PATCH"
                                          : "PUT",
               kUri, {answer(400, "{}")});
        QByteArray output;
        EXPECT_EQ(call(*lib, op, content, output), 20);
    }
    // Not JSON: the same names and URLs are masked in the text.
    script("POST", kUri, {answer(400, "{}")});
    QByteArray output;
    call(*lib, kRedfishOpRawPost,
         QStringLiteral(R"({"Password": "pw-india", "Image": "http://u:pw-juliet@h/i.iso", broken)"), output);
    const QByteArray logs = allLogs();
    EXPECT_EQ(logs.count("Content provided for the Transaction is : "), 4);
    for (const char* secret : {"pw-alpha", "pw-bravo", "pw-charlie", "pw-delta", "pw-echo", "pw-foxtrot", "pw-golf",
                               "pw-hotel", "pw-india", "pw-juliet", "imguser", orvtest::kSimPassword})
        EXPECT_FALSE(logs.contains(secret)) << secret;
    EXPECT_TRUE(logs.contains("images.example/dvd.iso")) << "the rest stays readable";
    // The whole text (the log cuts long lines).
    const QString masked = maskRequestContentForLog(content);
    for (const char* secret :
         {"pw-alpha", "pw-bravo", "pw-charlie", "pw-delta", "pw-echo", "pw-foxtrot", "pw-golf", "pw-hotel", "imguser"})
        EXPECT_FALSE(masked.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(masked.contains(QStringLiteral("\"UserName\":\"op\""))) << masked.toStdString();
    EXPECT_TRUE(masked.contains(QStringLiteral("h2:81/x"))) << masked.toStdString();
    // The controller received the content unchanged.
    EXPECT_NE(requests()[0]["body"].asString().find("pw-alpha"), std::string::npos);
}

// Credentials in a URL's query string, or in a form-encoded text, are masked
// like those in its user information; other parameters stay readable.
TEST_F(RedfishLibTest, QueryStringCredentialsAreMaskedInTheLog)
{
    const struct {
        const char* content;
        const char* kept;
    } cases[] = {
        {R"({"Image": "https://h/i.iso?auth=pw-kilo&lang=en"})", "https://h/i.iso?auth=<********>&lang=en"},
        {R"({"Image": "https://h/i.iso?lang=en&token=pw-lima#part"})", "https://h/i.iso?lang=en&token=<********>#part"},
        {R"({"Links": ["http://h/x?Password=pw-mike;user=op"]})", "http://h/x?Password=<********>;user=op"},
        {R"({"Image": "https://u:pw-november@h/i.iso?X-Auth-Token=pw-oscar"})",
         "https://<********>@h/i.iso?X-Auth-Token=<********>"},
        {"user=op&password=pw-papa&mode=x", "user=op&password=<********>&mode=x"},
        {"passwd=pw-quebec&user=op", "passwd=<********>&user=op"},
        {R"({"Image": "https://h/i.iso?version=2&os=esxi"})", "https://h/i.iso?version=2&os=esxi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const QString masked = maskRequestContentForLog(QString::fromUtf8(c.content));
        EXPECT_TRUE(masked.contains(QString::fromUtf8(c.kept))) << masked.toStdString();
        EXPECT_FALSE(masked.contains(QStringLiteral("pw-"))) << masked.toStdString();
    }
}

TEST_F(RedfishLibTest, CredentialsLeaveNoClearCopyBehind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's memory is too large to scan";
#endif
    // Built on the stack and wiped once handed over, so that only a copy the
    // wrapper keeps can be found.
    char user[32];
    char password[32];
    std::snprintf(user, sizeof user, "%s%s", "Adminis", "trator");
    std::snprintf(password, sizeof password, "%s%s", "orvsim-pass", "word");
    {
        QString u = QString::fromLatin1(user);
        QString p = QString::fromLatin1(password);
        char key[40];
        std::snprintf(key, sizeof key, "%s-key", password);
        QString k = QString::fromLatin1(key);
        auto lib = std::make_unique<CRedfishLib>(u, p, true, QString(), QString(), k);
        CGlobal::wipeText(u);
        CGlobal::wipeText(p);
        CGlobal::wipeText(k);
        ASSERT_EQ(sessionCount("logins"), 1);
        // A re-login unmasks them once more.
        script("GET", kUri, {answer(401)});
        QByteArray output;
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
        EXPECT_EQ(sessionCount("logins"), 2);
        char16_t wide[32] = {};
        for (size_t i = 0; password[i]; ++i)
            wide[i] = char16_t(password[i]);
        EXPECT_FALSE(orvtest::inAnonymousMemory(password, std::strlen(password))) << "a UTF-8 copy";
        EXPECT_FALSE(orvtest::inAnonymousMemory(reinterpret_cast<const char*>(wide), std::strlen(password) * 2))
            << "a QString copy";
    }
    EXPECT_FALSE(orvtest::inAnonymousMemory(password, std::strlen(password)));
}

TEST_F(RedfishLibTest, SettersTakeEffectAtTheNextLogin)
{
    Json::Value state;
    state["users"]["Administrator"] = orvtest::kSimPassword;
    state["users"]["second"] = "second-password";
    sim->setState(state);
    auto lib = withPassword();
    sim->redfishJournal(true);
    // A pair with an empty half is ignored.
    lib->setVmoCredentials(QStringLiteral("second"), QString());
    lib->setVmoCredentials(QString(), QStringLiteral("second-password"));
    script("GET", kUri, {answer(401)});
    QByteArray output;
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    Json::Value logins(Json::arrayValue);
    for (const Json::Value& e : sim->redfishJournal())
        if (e["method"].asString() == "POST")
            logins.append(e["body"]);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].asString().find("\"Administrator\""), std::string::npos);

    lib->setVmoCredentials(QStringLiteral("second"), QStringLiteral("second-password"));
    sim->redfishJournal(true);
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0) << "the running session is kept";
    EXPECT_EQ(count("POST"), 0);
    script("GET", kUri, {answer(401)});
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    ASSERT_EQ(count("POST"), 1);
    for (const Json::Value& e : sim->redfishJournal()) {
        if (e["method"].asString() == "POST") {
            EXPECT_NE(e["body"].asString().find("\"second\""), std::string::npos);
        }
    }
}

namespace {

class SecureRedfishLibTest : public RedfishLibTest
{
protected:
    void SetUp() override
    {
        // Past the parents' set-up, whose simulator is not secured: this one
        // starts a secured controller after its CA is trusted.
        orvtest::GlobalLoggerTest::SetUp();  // NOLINT(bugprone-parent-virtual-call)
        if (IsSkipped())
            return;
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        orvtest::usePacedClock(100);
        sim = std::make_unique<ControllerSimulator>(R"({"state": )" + orvtest::secureControllerState("rsa2048") + "}");
        ASSERT_TRUE(sim->running()) << sim->startError();
        writeResource(kUri, kPage);
    }
    Json::Value secure(bool clear = false)
    {
        return sim->command(std::string(clear ? R"({"cmd": "secure", "clear": true})" : R"({"cmd": "secure"})"));
    }
    static QString fixture(const char* name) { return orvtest::ctlFixturePath(QString::fromLatin1(name)); }

    // The login requests the controller took in, by kind, read in clear
    // from the secure mode's transcripts (a logout shares the password
    // login's command, with operation 1).
    struct Logins {
        int password = 0;
        int certificate = 0;
    };
    Logins logins()
    {
        Logins n;
        const Json::Value transcripts = secure()["transcripts"];
        for (const Json::Value& transcript : transcripts)
            for (const Json::Value& exchange : transcript["exchanges"]) {
                const QByteArray request =
                    QByteArray::fromHex(QByteArray::fromStdString(exchange["request"].asString()));
                if (request.size() < 12)
                    continue;
                const auto byte = [&request](int i) { return uint32_t(uint8_t(request[i])); };
                const uint32_t command = byte(4) | byte(5) << 8;
                const uint32_t operation = byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24;
                n.password += command == 0x0078 && operation == 0;
                n.certificate += command == 0x014A;
            }
        return n;
    }
};

}  // namespace

TEST_F(SecureRedfishLibTest, ACertificateLogsInOnTheChannel)
{
    CRedfishLib lib(QString(), QString(), true, fixture("rsa2048.pem"), fixture("rsa2048.key.pem"),
                    QString::fromLatin1(orvtest::kFixturePassword));
    EXPECT_TRUE(logText().contains("Passing available Vmo certificate to login"));
    EXPECT_EQ(secure()["counts"]["logins"].asInt(), 1);
    QByteArray output;
    EXPECT_EQ(call(lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(output, QByteArray(kPage));

    // A new certificate without a pass phrase keeps the previous one: the
    // re-login after a 401 still opens the key.
    lib.setVmoCertificate(fixture("rsa2048.pem"), fixture("rsa2048.key.pem"), QString());
    EXPECT_TRUE(logText().contains("In setVmoCertificate of redfishlib"));
    script("GET", kUri, {answer(401)});
    EXPECT_EQ(call(lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(secure()["counts"]["logins"].asInt(), 2);
    EXPECT_EQ(secure()["counts"]["failed_logins"].asInt(), 0);
    EXPECT_FALSE(allLogs().contains(orvtest::kFixturePassword));
}

TEST_F(SecureRedfishLibTest, EveryLoginRecordReplacesTheChannelsCredentials)
{
    // The stored login of each wrapper; a certificate is the fixture stem.
    struct Login {
        const char* user;
        const char* password;
        const char* certificate;
    };
    const Login password = {orvtest::kSimUser, orvtest::kSimPassword, nullptr};
    const Login refusedCertificate = {nullptr, nullptr, "untrusted"};  // of a CA the controller does not trust
    const Login refusedCertificateAndPassword = {orvtest::kSimUser, orvtest::kSimPassword, "untrusted"};
    const struct Case {
        const char* name;
        const Login* earlier;  // a wrapper made and ended before, or null
        Login wrapper;
        int certificateLogins;
    } cases[] = {
        {"the stored password alone", nullptr, password, 0},
        {"a refused certificate, then the password", nullptr, refusedCertificateAndPassword, 1},
        {"a later wrapper with only the password", &refusedCertificate, password, 0},
    };
    const auto make = [](const Login& login) {
        QString certificate, key, keyPassword;
        if (login.certificate) {
            const std::string stem = login.certificate;
            certificate = fixture((stem + ".pem").c_str());
            key = fixture((stem + ".key.pem").c_str());
            keyPassword = QString::fromLatin1(orvtest::kFixturePassword);
        }
        return std::make_unique<CRedfishLib>(QString::fromLatin1(login.user), QString::fromLatin1(login.password), true,
                                             certificate, key, keyPassword);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As in the service: the audit log's blackbox client holds the
        // host-channel module, and its channel is up, before any wrapper.
        ASSERT_NE(InitBlackboxLibrary(), 0);
        EXPECT_GT(AllocateBlackboxClass("ORV"), 0);
        if (c.earlier)
            make(*c.earlier).reset();
        secure(true);
        auto lib = make(c.wrapper);
        QByteArray output;
        EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
        EXPECT_EQ(output, QByteArray(kPage));
        const Logins sent = logins();
        EXPECT_EQ(sent.password, 1);
        EXPECT_EQ(sent.certificate, c.certificateLogins);
        lib.reset();
        TerminateBlackboxLibrary();
    }
}

TEST_F(SecureRedfishLibTest, AWrongPasswordIsDeniedAndTriedOnceMore)
{
    CRedfishLib lib(QString::fromLatin1(orvtest::kSimUser), QStringLiteral("wrong-password"), true, QString(),
                    QString(), QString());
    EXPECT_TRUE(logText().contains("Unable to login to Vmo -8"));
    QByteArray output = "previous";
    const int result = call(lib, kRedfishOpRawGet, QString(), output);
    EXPECT_EQ(result, 122);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_TRUE(logText().contains("Unable to login to Vmo\n"));
    EXPECT_EQ(sim->redfishJournal().size(), 0u) << "nothing reaches the Redfish service";
}

TEST_F(RedfishLibTest, ControllerFactsNeedNoSession)
{
    uint generation = 0;
    float version = 0;
    ASSERT_EQ(CRedfishLib::getVmoFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 4u);
    EXPECT_FLOAT_EQ(version, 2.3F);
    Json::Value state;
    state["fw_minor"] = 20;
    sim->setState(state);
    ASSERT_EQ(CRedfishLib::getVmoFirmwareVersion(generation, version), 0);
    EXPECT_FLOAT_EQ(version, 2.2F);

    QString security;
    EXPECT_EQ(CRedfishLib::getVmoSecurityState(security), 0);
    EXPECT_EQ(security, QStringLiteral("Production")) << "below generation 5";
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}

TEST_F(RedfishLibTest, FactsOfAnUnreachableController)
{
    sim.reset();
    uint generation = 7;
    float version = 7;
    EXPECT_EQ(CRedfishLib::getVmoFirmwareVersion(generation, version), 1);
    EXPECT_EQ(generation, 7u);
    QString state;
    EXPECT_EQ(CRedfishLib::getVmoSecurityState(state), 1);
    EXPECT_TRUE(state.isEmpty());
}

TEST_F(RedfishLibTest, TrustedModuleFromTheSmbiosTable)
{
    EXPECT_EQ(CRedfishLib::getTpmState(), 1) << "no table";
    ASSERT_TRUE(orvtest::SmbiosFixture::writeBuilt([](orvtest::SmbiosFixture& f) { f.addTpm(0x01).addEnd(); }));
    EXPECT_EQ(CRedfishLib::getTpmState(), 0);
}

TEST_F(RedfishLibTest, TrustedModuleFlagOff)
{
    ASSERT_TRUE(orvtest::SmbiosFixture::writeBuilt([](orvtest::SmbiosFixture& f) { f.addTpm(0x00).addEnd(); }));
    EXPECT_EQ(CRedfishLib::getTpmState(), 1);
}

TEST_F(SecureRedfishLibTest, SecurityStates)
{
    uint generation = 0;
    float version = 0;
    ASSERT_EQ(CRedfishLib::getVmoFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5u);
    EXPECT_FLOAT_EQ(version, 1.5F);
    Json::Value state;
    struct Case {
        int value;
        const char* text;
        const char* message;
    } const cases[] = {{3, "Production", "Vmo is in Production mode"},
                       {4, "High Security", "Vmo is in High Security mode"},
                       {5, "FIPS", "Vmo is in FIPS mode"},
                       {6, "CNSA", "Vmo is in CNSA mode"},
                       {7, "", "Security State in Vmo is unknown"},
                       {0, "", "Security State in Vmo is unknown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        state["security_state"] = c.value;
        sim->setState(state);
        QString text;
        EXPECT_EQ(CRedfishLib::getVmoSecurityState(text), *c.text ? 0 : 1);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_TRUE(logText().contains(c.message));
    }
    // A state the query gives leaves an earlier one standing.
    QString earlier = QStringLiteral("Production");
    EXPECT_EQ(CRedfishLib::getVmoSecurityState(earlier), 0);
    EXPECT_EQ(earlier, QStringLiteral("Production"));
}

TEST_F(RedfishLibTest, AnEndedSessionIsRenewedByTheNextCall)
{
    Json::Value state;
    state["require_token"] = true;
    sim->setState(state);
    auto lib = withPassword();
    QByteArray output;
    ASSERT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    // The controller forgets its sessions (a reset): the next call gets
    // 401, logs in again and repeats.
    sim->endAllSessions();
    EXPECT_EQ(call(*lib, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(output, QByteArray(kPage));
    EXPECT_EQ(sessionCount("logins"), 2);
    EXPECT_EQ(sessionCount("ended"), 1);
    EXPECT_EQ(sim->sessions()["live"].size(), 1u);

    // Without credentials there is nothing to renew the session with.
    auto anon = anonymous();
    EXPECT_EQ(call(*anon, kRedfishOpRawGet, QString(), output), 21);
    EXPECT_EQ(count("GET", kUri), 3 + 2);
}

TEST_F(RedfishLibTest, ALoginAboveTheSessionLimitIsRefused)
{
    Json::Value state;
    state["session_limit"] = 1;
    state["require_token"] = true;
    sim->setState(state);
    auto first = withPassword();
    auto second = withPassword();
    EXPECT_TRUE(logText().contains("Unable to login to Vmo -12"));
    EXPECT_EQ(sessionCount("refused_logins"), 1);
    QByteArray output;
    EXPECT_EQ(call(*second, kRedfishOpRawGet, QString(), output), 21);
    EXPECT_TRUE(logText().contains("Unable to login to Vmo\n"));
    EXPECT_EQ(sessionCount("refused_logins"), 2) << "one re-login, refused too";
    EXPECT_EQ(call(*first, kRedfishOpRawGet, QString(), output), 0);
    // Once the first has gone, the second gets in.
    first.reset();
    EXPECT_EQ(call(*second, kRedfishOpRawGet, QString(), output), 0);
    EXPECT_EQ(sessionCount("logins"), 2);
}
