// The generic REST operation: the record as the body, the result of the
// retried call unchanged, and the controller's MessageId of a failed call
// kept (or left alone) for the commands to publish.
#include "orv/chintent.h"
#include "orv/processstate.h"
#include "rest/controllererrorbody.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"
#include "resttest.h"

#include <QString>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

using orvtest::ControllerSimulator;

namespace {

constexpr const char* kPageUri = "/redfish/v1/systems/1/zqorv/settings/";
// A page of the management product: a failed rawget of it must leave the kept message id alone,
// unlike a failed call on the page above.
constexpr const char* kBaselineUri = "/redfish/v1/systems/1/ZqServerSettings/firmwaredriverbaselinesettings/";

class KoxAdapterRestTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The base may have skipped the test, and the rest of this function would still run; the
        // adapter then stays null, which the reset in TearDown allows.
        if (!IsSkipped())
            adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    }
    void TearDown() override
    {
        // The fixture's members outlive TearDown(), so without this reset the adapter would still
        // exist while the base clears up.
        adapter.reset();
        RestTest::TearDown();
    }
    // The body has a single member, so its text is the same in every process, whatever order the
    // record gives its members, and a test can compare it literally.
    int perform(const QString& op, const char* uri, QByteArray* response = nullptr)
    {
        QByteArray own;
        CHIntent body;
        body.setStringValue(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
        return adapter->performRestOperation(op, QString::fromLatin1(uri), response ? *response : own, body);
    }
    // The ids become the answer's entries in the order given, so the first of the list is the one
    // a test expects to be kept.
    static Json::Value errorWith(int status, const std::vector<std::string>& ids)
    {
        return ControllerSimulator::errorAnswer(status, ids);
    }
    // The same answer to all three attempts of a failing call.
    void scriptFailure(const std::string& method, const char* uri, const Json::Value& a)
    {
        script(method, uri, {a, a, a});
    }

    std::unique_ptr<CKOXAdapter> adapter;
};

}  // namespace

TEST_F(KoxAdapterRestTest, TheRecordIsTheBodyAndTheFirstMessageIdIsKept)
{
    // Two ids in one answer: the first must be kept, while the second is looked for in the
    // response to show that the body reaches the caller whole.
    scriptFailure("PATCH", kPageUri, errorWith(400, {"ORV.2.5.InvalidValue", "Base.1.0.PropertyValueNotInList"}));
    QByteArray response;
    EXPECT_EQ(perform(QStringLiteral("rawpatch"), kPageUri, &response), 20);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("ORV.2.5.InvalidValue"));
    EXPECT_TRUE(response.contains("PropertyValueNotInList")) << "the whole answer for the caller";
    EXPECT_TRUE(logText().contains(QByteArray("Performing rawpatch onto ") + kPageUri));
    EXPECT_TRUE(logText().contains("Vmo Error Msg ID is ORV.2.5.InvalidValue"));
    const Json::Value sent = requests();
    ASSERT_EQ(sent.size(), 3u) << "400 is retried";
    // The record built in perform() is sent as compact JSON with nothing added.
    EXPECT_EQ(sent[0]["body"].asString(), "{\"Mode\":\"AutoDeploy\"}");
    EXPECT_EQ(pauses(), 3);

    // Successes keep it; a failure without an id keeps it as well.
    script("PATCH", kPageUri, {answer(200, "{}")});
    EXPECT_EQ(perform(QStringLiteral("rawpatch"), kPageUri), 0);
    scriptFailure("PATCH", kPageUri, answer(412, "precondition failed"));
    EXPECT_EQ(perform(QStringLiteral("rawpatch"), kPageUri), 16);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("ORV.2.5.InvalidValue"));
    // Until the next command or cycle starts.
    adapter->resetVmoErrorMessageId();
    // Neither a success nor a failure without an id has cleared it, so the reset is what empties
    // it.
    EXPECT_TRUE(orvState().g_vmoErrorMessageId.isEmpty());
}

TEST_F(KoxAdapterRestTest, BadErrorBodiesChangeNothing)
{
    // A known earlier id tells "left alone" from "emptied", which an empty start could not.
    orvState().g_vmoErrorMessageId = QStringLiteral("Earlier.Id");
    // The rows end in three ways. A body that can't be read as a whole, or has no error object,
    // logs nothing more. An error object without a usable first entry logs "No error details". An
    // entry whose MessageId is missing or a number logs an empty id, which is not kept. The deeply
    // nested row ends in a brace so that it isn't just another "no brace" row.
    struct Case {
        const char* name;
        std::string body;
        const char* message;  // logged beyond "Performing", or null
    } const cases[] = {
        {"no brace", "Bad Request", nullptr},
        {"not JSON", "{\"error\": {\"@Message.ExtendedInfo\": [", nullptr},
        {"no error object", R"({"message": "x"})", nullptr},
        {"error not an object", R"({"error": "x"})", nullptr},
        {"info missing", R"({"error": {"code": "x"}})", "No error details in response"},
        {"info empty", R"({"error": {"@Message.ExtendedInfo": []}})", "No error details in response"},
        {"info not a list", R"({"error": {"@Message.ExtendedInfo": {"MessageId": "Not.A.List"}}})",
         "No error details in response"},
        {"MessageId a number", R"({"error": {"@Message.ExtendedInfo": [{"MessageId": 42}]}})", "Vmo Error Msg ID is\n"},
        {"entry without MessageId", R"({"error": {"@Message.ExtendedInfo": [{"Message": "m"}]}})",
         "Vmo Error Msg ID is\n"},
        {"deep nesting", std::string(100000, '[') + "{", nullptr},
        // Arrays the record model has no member kind for made its reader throw.
        {"nested array", R"({"error": {"@Message.ExtendedInfo": [{"MessageId": "X.1"}], "x": [[1]]}})", nullptr},
        {"mixed array", R"({"error": {"@Message.ExtendedInfo": [{"MessageId": "X.1"}, 1, "t"]}})", nullptr},
        // jsoncpp took comments for white space.
        {"comment after", R"({"error": {"@Message.ExtendedInfo": [{"MessageId": "X.1"}]}} // x)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scriptFailure("POST", kPageUri, answer(400, c.body));
        // Several rows expect the same messages, so only the text logged from this point on may be
        // searched; otherwise an earlier row could satisfy a later one.
        const int before = logText().size();
        EXPECT_EQ(perform(QStringLiteral("rawpost"), kPageUri), 20);
        EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("Earlier.Id"));
        const QByteArray added = logText().mid(before);
        EXPECT_TRUE(added.contains("HTTP status: 400")) << "the failure itself is logged";
        if (c.message) {
            EXPECT_TRUE(added.contains(c.message)) << added.constData();
        } else {
            // A null message stands for silence about the id: neither of the two lines may appear.
            EXPECT_FALSE(added.contains("No error details")) << added.constData();
            EXPECT_FALSE(added.contains("Vmo Error Msg ID")) << added.constData();
        }
    }
}

// The record model keeps one kind of a list's values: it turned
// [{"MessageId": "X.1"}, "t"] into ["t"] and the entry was lost.
TEST_F(KoxAdapterRestTest, OnlyTheFirstEntryCountsAmongOtherValues)
{
    // The first element of the list decides. With an entry in front, X.1 is kept whatever follows;
    // with a text in front, the entries behind it are not searched and the earlier id stays.
    const struct {
        const char* name;
        std::string info;
        const char* kept;  // or null: the earlier id stays, "No error details"
    } cases[] = {
        {"an entry before a text", R"([{"MessageId": "X.1"}, "t"])", "X.1"},
        {"an entry before texts and entries", R"([{"MessageId": "X.1"}, "t", {"MessageId": "Y.2"}, "u"])", "X.1"},
        {"a text before entries", R"(["t", {"MessageId": "X.1"}, {"MessageId": "Y.2"}])", nullptr},
        {"only texts", R"(["X.1"])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because the rows that keep X.1 overwrite it.
        orvState().g_vmoErrorMessageId = QStringLiteral("Earlier.Id");
        scriptFailure("POST", kPageUri, answer(400, R"({"error": {"@Message.ExtendedInfo": )" + c.info + "}}"));
        const int before = logText().size();
        EXPECT_EQ(perform(QStringLiteral("rawpost"), kPageUri), 20);
        const QByteArray added = logText().mid(before);
        if (c.kept) {
            EXPECT_EQ(orvState().g_vmoErrorMessageId, QString::fromUtf8(c.kept));
        } else {
            EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("Earlier.Id"));
            EXPECT_TRUE(added.contains("No error details in response")) << added.constData();
        }
    }
}

// The HTTP client ends a body at a NUL; the host channel hands it whole.
TEST_F(KoxAdapterRestTest, ANulEndsNoErrorBodyButNulsAtTheEndArePadding)
{
    // A body that yields X.1 as it stands. Its first ten characters are the opening brace, the
    // quoted name, the colon and a space, so the split below puts the NUL just before the inner
    // object.
    const std::string body = R"({"error": {"@Message.ExtendedInfo": [{"MessageId": "X.1"}]}})";
    struct Case {
        const char* name;
        // A std::string counts its characters, so a NUL appended as a char becomes part of the
        // text and doesn't end it.
        std::string text;
        const char* kept;
    } const cases[] = {
        // jsoncpp ended the text at a NUL and ignored the rest.
        {"NUL then more", body + '\0' + "{}", "Earlier.Id"},
        {"NUL inside", body.substr(0, 10) + '\0' + body.substr(10), "Earlier.Id"},
        {"NULs at the end", body + "  " + '\0' + '\0', "X.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvState().g_vmoErrorMessageId = QStringLiteral("Earlier.Id");
        // Called directly, because the body has to arrive with its NULs. The size is given for the
        // same reason: a QByteArray built from the pointer alone would stop at the first one.
        keepControllerMessageId(QByteArray(c.text.data(), int(c.text.size())));
        EXPECT_EQ(orvState().g_vmoErrorMessageId, QString::fromLatin1(c.kept));
    }
}

TEST_F(KoxAdapterRestTest, ReadsOfTheManagementProductsPagesNeverTouchTheId)
{
    script("GET", kBaselineUri,
           {errorWith(500, {"TR.1.0.Busy"}), errorWith(500, {"TR.1.0.Busy"}), errorWith(500, {"TR.1.0.Busy"})});
    EXPECT_EQ(perform(QStringLiteral("rawget"), kBaselineUri), 17);
    // The answers did carry an id, so it is the combination of a read and this page that keeps it
    // out.
    EXPECT_TRUE(orvState().g_vmoErrorMessageId.isEmpty());
    EXPECT_EQ(pauses(), 3) << "retried like any call";
    // A PATCH of the same page is looked at, and so is a read written in another case.
    scriptFailure("PATCH", kBaselineUri, errorWith(400, {"TR.1.0.Refused"}));
    EXPECT_EQ(perform(QStringLiteral("rawpatch"), kBaselineUri), 20);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("TR.1.0.Refused"));
    scriptFailure("GET", kBaselineUri, errorWith(400, {"TR.1.0.Other"}));
    // The upper-case operation is still sent as a GET, for it meets the scripted answers, but it
    // isn't taken for the exempt read, so its id is kept.
    EXPECT_EQ(perform(QStringLiteral("RAWGET"), kBaselineUri), 20);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("TR.1.0.Other"));
}

TEST_F(KoxAdapterRestTest, TheLastAttemptsAnswerCounts)
{
    script("DELETE", kPageUri,
           {errorWith(500, {"First.Id"}), errorWith(500, {"Second.Id"}), errorWith(404, {"Third.Id"})});
    QByteArray response;
    // 71 belongs to the 404 of the third attempt; the 500s before it would have given 17. Result
    // and id must come from the same, last answer.
    EXPECT_EQ(perform(QStringLiteral("rawdelete"), kPageUri, &response), 71);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("Third.Id"));
    EXPECT_EQ(count("DELETE", kPageUri), 3);
    // perform() hands over its record for every operation, so the empty body shows that a DELETE
    // drops it.
    EXPECT_EQ(requests()[0]["body"].asString(), "") << "DELETE carries no body";
}

TEST_F(KoxAdapterRestTest, PatchAndPutOfAResource)
{
    CHIntent item;
    item.setStringValue(QStringLiteral("State"), QStringLiteral("Complete"));
    const char* task = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";
    script("PATCH", task, {answer(200, "{}")});
    scriptFailure("PUT", task, errorWith(400, {"Base.1.0.ReadOnly"}));
    EXPECT_EQ(adapter->patchResource(item, QString::fromLatin1(task)), 0);

    // putResource() gives the caller no answer body, so the id kept below is the only trace of
    // what the controller said.
    EXPECT_EQ(adapter->putResource(item, QString::fromLatin1(task)), 20);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("Base.1.0.ReadOnly"));
    const Json::Value sent = requests();
    // One PATCH that succeeded and three attempts of the refused PUT; the PUTs therefore start at
    // index 1.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["method"].asString(), "PATCH");
    EXPECT_EQ(sent[1]["method"].asString(), "PUT");
    for (const Json::Value& e : sent)
        EXPECT_EQ(e["body"].asString(), "{\"State\":\"Complete\"}");
}

// Every attempt of a retried write sends the record's own UTF-8, text
// outside ASCII included, whether the request goes inline or in a blob.
TEST_F(KoxAdapterRestTest, EveryAttemptSendsTheRecordsUtf8)
{
    // One character of two bytes and one of three, so the text has 8 characters but 10 bytes. The
    // long value has 10 + 9000 + 10 = 9020 bytes, with such characters at both ends of the
    // request's text.
    const std::string name = "Ger\xc3\xa4t \xe2\x82\xac";
    for (const std::string& value : {name, name + std::string(9000, 'x') + name}) {
        SCOPED_TRACE(value.size());
        CHIntent record;
        record.setStringValue(QStringLiteral("Name"), QString::fromStdString(value));
        record.setLongLongValue(QStringLiteral("Count"), 2);
        // Empties the journal for each value, so that the three entries expected below are this
        // value's attempts alone.
        sim->redfishJournal(true);
        scriptFailure("PUT", kPageUri, errorWith(400, {"Base.1.0.ReadOnly"}));
        QByteArray response;
        EXPECT_EQ(
            adapter->performRestOperation(QStringLiteral("rawput"), QString::fromLatin1(kPageUri), response, record),
            20);
        const Json::Value sent = requests();
        ASSERT_EQ(sent.size(), 3u);
        // The members' order is the record's hash order, which differs from
        // process to process: the body is compared as JSON.
        for (const Json::Value& e : sent) {
            Json::Value body;
            ASSERT_TRUE(Json::Reader().parse(e["body"].asString(), body)) << e["body"].asString();
            // Exactly the two members set above: a retry may neither lose one nor add one.
            EXPECT_EQ(body.getMemberNames().size(), 2u);
            EXPECT_EQ(body["Name"].asString(), value);
            EXPECT_EQ(body["Count"].asInt(), 2);
            // The 10-byte value must travel inline and the 9020-byte one in a blob. The 4000
            // merely tells the two values of this test apart.
            EXPECT_EQ(e["via"].asString(), value.size() > 4000 ? "blob" : "inline");
        }
    }
}

TEST_F(KoxAdapterRestTest, TheAdapterHasNoSessionOfItsOwnToDelete)
{
    // The adapter answers 1 by itself; the empty journal shows that no request was tried.
    EXPECT_EQ(adapter->deleteSession(), 1);
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}

TEST_F(KoxAdapterRestTest, WithoutTheLockNothingIsSentAndTheIdStays)
{
    // The adapter from SetUp already has its lock file open and would go on working. It has to be
    // replaced after the path has changed, since the constructor is what opens the file.
    adapter.reset();
    orvState().g_logDir.setPath(QStringLiteral("/opt/orv/absent"));
    adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    orvState().g_vmoErrorMessageId = QStringLiteral("Earlier.Id");
    // 1 is the result of the lock that failed. There was no answer, so there is nothing to take an
    // id from.
    EXPECT_EQ(perform(QStringLiteral("rawpatch"), kPageUri), 1);
    EXPECT_EQ(orvState().g_vmoErrorMessageId, QStringLiteral("Earlier.Id"));
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}

// The call's records keep a '%' of the link or the operation as it is: the
// status went into an operation's own "%1" once, and its "%2" stayed.
TEST_F(KoxAdapterRestTest, TheCallsRecordsKeepTheirTextWithAPercentInIt)
{
    // "%1" is a place marker for QString::arg(), so a message put together by repeated arg() calls
    // could fill in the address itself; "%25" has the same form with a two-digit number.
    const QByteArray uri = "/redfish/v1/Systems/1/a%1b%25/";
    script("GET", uri.toStdString(), {answer(200, "{}")});
    QByteArray response;
    // The result doesn't matter here, only the lines that the call logs.
    perform(kRedfishOpRawGet, uri.constData(), &response);
    // Called directly to get an operation name with markers in it into the log without sending a
    // request; status 204 gives the 19 expected below.
    CRedfishLib::validateOutput(QStringLiteral("x%1y%3"), 204, QByteArray());
    const QByteArray log = logText();
    const QByteArray records[] = {
        "Performing rawget onto " + uri,
        "In executeRedfishCall(), the operation is rawget the link is " + uri,
        "In validateOutput(),operation=rawget httpreturncode = 200",
        "Return value from validateOutput() is 0",
        "In validateOutput(),operation=x%1y%3 httpreturncode = 204",
        "Return value from validateOutput() is 19",
    };
    // The separator in front and the line end behind make each comparison cover the whole message,
    // so leftover or inserted text at either end would fail it.
    for (const QByteArray& record : records)
        EXPECT_TRUE(log.contains(":: " + record + "\n")) << record.constData() << "\n" << log.right(1500).constData();
}
