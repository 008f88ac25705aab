// The audit log against the controller simulator's blackbox recorder:
// records, code types, splitting, the log-text buffers and recovery from
// failures.
#include "audit/auditlog.h"
#include "controllersimulator.h"
#include "logging/loggerprivate.h"
#include "orv/globallogging.h"
#include "orv/logger.h"
#include "orv/orvversion.h"
#include "orv/processstate.h"
#include "orvctl/blackboxfeeder.h"
#include "orvctl/kvat.h"
#include "qtprint.h"
#include "testclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// 36 characters. With its terminator and the two leading bytes of a buffer record, the text starts
// at offset 39, which the tests write as 2 + kGuid.size() + 1.
const QByteArray kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

struct DataRecord {
    int code;
    QByteArray bytes;
};

QByteArray bytesOf(const Json::Value& record)
{
    return QByteArray::fromHex(QByteArray::fromStdString(record["hex"].asString()));
}

// Both terminators belong to the record: "first" gives 36 + 1 + 5 + 1 = 43 bytes.
QByteArray eventRecord(const QByteArray& text)
{
    return kGuid + '\0' + text + '\0';
}

// The frame costs 40 bytes in all, so a piece of 935 bytes makes a record of 975.
QByteArray bufferRecord(char status, const QByteArray& text)
{
    return QByteArray(1, '\0') + status + eventRecord(text);
}

class AuditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
        ASSERT_TRUE(sim.running());
        CGlobal::initLogging("orv");
        ASSERT_NE(orvState().g_logger, nullptr);
    }
    // Runs while sim still exists, since members are destroyed after TearDown(); the logger's
    // audit log can thus still reach the recorder when it closes.
    void TearDown() override { CGlobal::releaseGlobalLogger(); }
    QByteArray logText() const { return orvtest::readTextFile(orvState().g_logFilePath); }

    // What the recorder took in, and forgets it when asked.
    Json::Value records(bool clear = false) { return sim.blackbox(clear)["records"]; }
    void clearRecords() { sim.blackbox(true); }
    // Leaves out the set-up requests and the records that the recorder refused. It does not clear,
    // so it can be called repeatedly for the same records.
    QList<DataRecord> dataRecords()
    {
        QList<DataRecord> out;
        for (const Json::Value& r : records())
            if (r["op"].asString() == "log" && r["result"].asInt() == 0)
                out << DataRecord{r["code"].asInt(), bytesOf(r)};
        return out;
    }
    // Counts requests whatever their result, unlike dataRecords(), so refused ones are included.
    int callCount(const char* op)
    {
        int n = 0;
        for (const Json::Value& r : records())
            n += r["op"].asString() == op;
        return n;
    }
    void holdAllChannels(bool busy) { sim.hold({0, 1, 2, 3}, busy); }

    orvtest::ControllerSimulator sim;
};

}  // namespace

TEST_F(AuditTest, InstallResultGivesAnEventAndABufferRecord)
{
    // One call, two records: the event is made of the component and the wording for result 1,
    // while the buffer record carries the first argument unchanged, with status 3 because it fits
    // in one piece.
    orvState().g_logger->auditEvent("pkg-1.2 installed", 1, "Component pkg-1.2:", true, AuditTarget::kAll);
    const QList<DataRecord> records = dataRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].code, 3);
    EXPECT_EQ(records[0].bytes, eventRecord("Component pkg-1.2: Installation Success, Reboot Required"));
    EXPECT_EQ(records[1].code, 1);
    EXPECT_EQ(records[1].bytes, bufferRecord(3, "pkg-1.2 installed"));

    // Results pick their code types; an unknown result writes nothing.
    clearRecords();
    // Results 0 and 2 share code 2 and the failure -4 takes code 4. Result 9 and the call for the
    // syslog add no record, so five calls leave three codes.
    orvState().g_logger->auditEvent("ok", 0, "", false, AuditTarget::kAll);
    orvState().g_logger->auditEvent("failed", -4, "", false, AuditTarget::kAll);
    orvState().g_logger->auditEvent("uptodate", 2, "", false, AuditTarget::kAll);
    orvState().g_logger->auditEvent("odd", 9, "", false, AuditTarget::kAll);
    orvState().g_logger->auditEvent("syslog only", 0, "", false, AuditTarget::kSyslog);
    QList<int> codes;
    for (const DataRecord& r : dataRecords())
        codes << r.code;
    EXPECT_EQ(codes, (QList<int>{2, 4, 2}));
    EXPECT_TRUE(logText().contains("[WARN] :: ")) << "odd result";
    EXPECT_TRUE(logText().contains(" :: Log to Blackbox failed\n"));
}

TEST_F(AuditTest, DescriptorsOfCodeAndFields)
{
    // A failure, so the code described is 4, the one that result -4 gets in the test above.
    orvState().g_logger->auditEvent("m", -1, "", false, AuditTarget::kBlackbox);
    QList<QByteArray> codeDescriptors, fieldDescriptors;
    for (const Json::Value& r : records()) {
        if (r["op"].asString() == "describe_code")
            codeDescriptors << bytesOf(r);
        if (r["op"].asString() == "describe_field")
            fieldDescriptors << bytesOf(r);
    }
    ASSERT_EQ(codeDescriptors.size(), 1);
    const QByteArray& d = codeDescriptors[0];
    // 8 bytes of header, 18 of name and 70 of zero padding.
    ASSERT_EQ(d.size(), 96);
    // Without the cast a signed char would make this byte negative and the comparison would fail.
    EXPECT_EQ(uchar(d[0]), 0x84);
    EXPECT_GE(uchar(d[1]), 1);
    EXPECT_EQ(d[2], 4);
    EXPECT_EQ(d[4], 1);  // critical
    EXPECT_EQ(d[6], 1);
    EXPECT_EQ(d.mid(8, 18), QByteArray("ORV Critical Event"));
    EXPECT_EQ(d.mid(26), QByteArray(70, '\0'));
    ASSERT_EQ(fieldDescriptors.size(), 2);
    EXPECT_EQ(uchar(fieldDescriptors[1][0]), 0x8C);
    EXPECT_EQ(uchar(fieldDescriptors[1][3]), 1);
    EXPECT_EQ(uchar(fieldDescriptors[1][4]), 0x11);  // type 1, severity 1
    // The length is given because the expected bytes include the terminator, where a plain literal
    // would stop.
    EXPECT_EQ(fieldDescriptors[1].mid(8, 11), QByteArray("Event Data\0", 11));
}

TEST_F(AuditTest, TextIsSplitIntoPiecesWithStatusBytes)
{
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady());
    struct Case {
        int length;
        QList<char> statuses;
    };
    // 935 bytes fit in one piece and 936 do not; 2000 become 935, 935 and 130. Status 1 marks the
    // first of several pieces, 2 a middle one and 3 the last or sole one. Empty text still sends a
    // record.
    for (const Case& c : {Case{935, {3}}, Case{936, {1, 3}}, Case{2000, {1, 2, 3}}, Case{0, {3}}}) {
        SCOPED_TRACE(c.length);
        clearRecords();
        const QByteArray text(c.length, 'x');
        // The 7 passed here arrives as code 6, so the argument is not simply copied into the
        // record; the 8 of the next test stays 8.
        ASSERT_TRUE(audit.sendBuffer(QString::fromLatin1(text), 7));
        const QList<DataRecord> records = dataRecords();
        ASSERT_EQ(records.size(), c.statuses.size());
        QByteArray joined;
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].code, 6);  // on demand
            EXPECT_EQ(records[i].bytes[1], c.statuses[i]);
            EXPECT_LE(records[i].bytes.size(), 975);
            // Takes off the 39 bytes before the text and the terminator after it, so the pieces
            // can be joined and compared with the input.
            joined += records[i].bytes.mid(2 + kGuid.size() + 1).chopped(1);
        }
        EXPECT_EQ(joined, text);
    }
}

TEST_F(AuditTest, NonAsciiTextIsSplitByBytesAndNotDropped)
{
    CAuditLog audit;
    // 700 two-byte and 100 three-byte characters: 1700 bytes, 800 characters.
    const QString text = QString(700, QChar(0xE9)) + QString(100, QChar(0x20AC));
    ASSERT_TRUE(audit.sendBuffer(text, 8));
    const QList<DataRecord> records = dataRecords();
    // The two-byte characters end at even offsets, so the first piece stops at 934 bytes rather
    // than 935, and 766 are left for the second.
    ASSERT_EQ(records.size(), 2);
    QByteArray joined;
    for (const DataRecord& r : records) {
        EXPECT_EQ(r.code, 8);
        EXPECT_LE(r.bytes.size(), kBlackboxMaxRecordSize);
        const QByteArray piece = r.bytes.mid(2 + kGuid.size() + 1).chopped(1);
        // Decoding replaces a cut character by U+FFFD, so the bytes would not come back the same.
        EXPECT_EQ(QString::fromUtf8(piece).toUtf8(), piece) << "a character was cut";
        joined += piece;
    }
    EXPECT_EQ(QString::fromUtf8(joined), text);
    // With a limit of 2, "a" and the first half of the next character would fill the piece; the
    // cut moves back to before that character.
    EXPECT_EQ(CAuditLog::splitUtf8(QByteArray("a\xC3\xA9"), 2), (QList<QByteArray>{"a", "\xC3\xA9"}));
}

TEST_F(AuditTest, SharedBufferIsSentPastTheThresholdUnderTheModeCode)
{
    for (unsigned char automatic : {0, 1}) {
        SCOPED_TRACE(int(automatic));
        // The mode is set before the logger is made anew, so each round begins with an empty
        // buffer and its own mode.
        orvState().g_automaticMode = automatic;
        CGlobal::releaseGlobalLogger();
        CGlobal::initLogging("orv");
        orvState().g_logger->flushAudit();  // sets the audit log up
        clearRecords();
        // Code 6 alone never sends, however much it holds.
        for (int i = 0; i < 7; ++i)
            orvState().g_logger->log(orvState().g_logFilePath, LogLevel::Info, "a.cpp", 1, QString(100, 'd'),
                                     LogDestination::OnDemand);
        EXPECT_TRUE(dataRecords().isEmpty());
        // The warning is short by itself. It is the text gathered above that takes the buffer past
        // the threshold, and it all goes out together.
        orvState().g_logger->log(orvState().g_logFilePath, LogLevel::Warn, "a.cpp", 2, "the warning",
                                 LogDestination::None);
        const QList<DataRecord> records = dataRecords();
        ASSERT_EQ(records.size(), 2);  // more than 935 bytes of text: two pieces
        QByteArray sent;
        for (const DataRecord& r : records) {
            EXPECT_EQ(r.code, automatic ? 7 : 6);
            sent += r.bytes.mid(2 + kGuid.size() + 1).chopped(1);
        }
        EXPECT_TRUE(sent.startsWith("ORV Version: " ORV_VERSION_TEXT ".ZQTOOLS_SVN_BRANCH.ZQTOOLS_SVN_VERSION.x64   "));
        // Counted in the joined text, because the border between the two pieces may fall inside
        // one of the runs.
        EXPECT_EQ(sent.count(QByteArray(100, 'd')), 7);
        EXPECT_TRUE(sent.endsWith(":: the warning\n\n"));
        // Sent and cleared: the next warning stays below the threshold.
        clearRecords();
        orvState().g_logger->log(orvState().g_logFilePath, LogLevel::Error, "a.cpp", 3, "an error",
                                 LogDestination::None);
        EXPECT_TRUE(dataRecords().isEmpty());
        // A flush sends what is there regardless of the threshold, which shows that the error was
        // kept and not dropped.
        orvState().g_logger->flushAudit();
        ASSERT_EQ(dataRecords().size(), 1);
        EXPECT_TRUE(dataRecords()[0].bytes.contains("[ERROR] :: "));
    }
}

TEST_F(AuditTest, FailedSetUpIsRetriedByTheNextEvent)
{
    // Every channel busy: the blackbox channel exists, but no request
    // reaches the controller.
    holdAllChannels(true);
    orvState().g_logger->auditEvent("first", 0, "", false, AuditTarget::kAll);
    EXPECT_TRUE(dataRecords().isEmpty());
    EXPECT_TRUE(logText().contains(" :: ZQORV Allocation class Failed\n"));
    EXPECT_TRUE(logText().contains(" :: Log to Blackbox failed\n"));

    // Log text waits in its buffer while the blackbox is away, bounded.
    const QString big(4000, 'w');
    // 1.6 million characters in all, logged while nothing can be sent.
    for (int i = 0; i < 400; ++i)
        orvState().g_logger->log(orvState().g_logFilePath, LogLevel::Warn, "a.cpp", i, big, LogDestination::None);
    orvState().g_logger->flushAudit();
    EXPECT_TRUE(dataRecords().isEmpty());

    holdAllChannels(false);
    orvState().g_logger->auditEvent("second", 0, "", false, AuditTarget::kAll);
    // The event brings just its own record: "first" is not sent later, and the waiting log text
    // needs the flush below.
    ASSERT_EQ(dataRecords().size(), 1);
    EXPECT_EQ(dataRecords()[0].bytes, eventRecord("second"));

    clearRecords();
    orvState().g_logger->flushAudit();
    QByteArray sent;
    for (const DataRecord& r : dataRecords())
        sent += r.bytes.mid(2 + kGuid.size() + 1).chopped(1);
    EXPECT_LE(sent.size(), CLoggerPrivate::kAuditBufferLimit);
    // The lower bound guards against a trimming that throws away far more than it has to.
    EXPECT_GT(sent.size(), CLoggerPrivate::kAuditBufferLimit / 2);
    // Trimming must spare the version line at the head and take the oldest text behind it.
    EXPECT_TRUE(sent.startsWith("ORV Version: "));
    // The last message comes out in lines of 100 characters, 4000 / 100 = 40 of them, and has to
    // survive whole.
    QByteArray newest = " :: [a.cpp:399] :: ";
    for (int i = 0; i < 40; ++i)
        newest += QByteArray(100, 'w') + "\n";
    EXPECT_TRUE(sent.endsWith(newest + "\n"));
}

TEST_F(AuditTest, InvalidHandleLeadsToANewFeeder)
{
    CAuditLog audit;
    ASSERT_EQ(callCount("register"), 0) << "registered with the first record";
    // The set-up gets as far as describing a field and is told that its handle is invalid; it has
    // to begin again and still deliver the event in the same call.
    sim.setBlackboxResult("describe_field", 5);
    EXPECT_TRUE(audit.logEvent("after", 0, "", false, 2));
    // One allocation and one registration from the first attempt, and one of each from the repeat.
    EXPECT_EQ(callCount("allocate"), 2);
    EXPECT_EQ(callCount("register"), 2);
    ASSERT_EQ(dataRecords().size(), 1);
    const Json::Value feeders = sim.blackbox()["feeders"];
    ASSERT_EQ(feeders.size(), 2u);
    // The field described again belongs to the new class and feeder.
    int fieldsOfNewFeeder = 0;
    // Matching the handle leaves out the refused description, which was sent for the first feeder.
    for (const Json::Value& r : records())
        if (r["op"].asString() == "describe_field" && r["handle"] == feeders[1]["handle"]) {
            ++fieldsOfNewFeeder;
            EXPECT_EQ(uchar(bytesOf(r)[1]), feeders[1]["class"].asUInt());
        }
    // Both fields are described again, not just the one that was refused.
    EXPECT_EQ(fieldsOfNewFeeder, 2);
    EXPECT_TRUE(logText().contains(":: UploadFieldDescriptor: Invalid handle; calling InitFeeders\n"));
}

TEST_F(AuditTest, CleanupUnregistersAndTerminates)
{
    {
        CAuditLog audit;
        ASSERT_TRUE(audit.logEvent("set up", 0, "", false, AuditTarget::kBlackbox));
        ASSERT_TRUE(audit.isReady());
        // Makes sure that the connection was seen, so that the wait for 0 clients below proves a
        // closing.
        EXPECT_TRUE(sim.waitForClients(1));
    }
    EXPECT_EQ(callCount("unregister"), 1);
    EXPECT_TRUE(sim.blackbox()["feeders"].empty());
    EXPECT_TRUE(sim.waitForClients(0)) << "the blackbox channel is closed";
    // The fixture's logger is still alive here, but it has sent no record and so holds no start of
    // the library.
    EXPECT_FALSE(IsKvatInitialized());
    EXPECT_TRUE(logText().contains(" :: In cleanup of AuditLog\n"));
}

TEST_F(AuditTest, SetUpRunAgainHoldsOneStartOfTheLibrary)
{
    holdAllChannels(true);
    {
        CAuditLog audit;
        EXPECT_FALSE(audit.sendBuffer("waits", 7));  // runs the set-up
        // A new audit log reports ready before it has connected; it is the failed set-up that
        // turns this to false.
        EXPECT_FALSE(audit.isReady());
        EXPECT_FALSE(audit.sendBuffer("waits", 7));  // runs the set-up again
        EXPECT_FALSE(audit.logEvent("waits too", 0, "", false, 2));
    }
    // Had a repeated set-up added a start without ending the one before, the library would still
    // count as initialized after the destructor.
    EXPECT_FALSE(IsKvatInitialized()) << "every start was ended";
    holdAllChannels(false);
    CAuditLog audit;
    EXPECT_TRUE(audit.sendBuffer("goes", 7));
    EXPECT_TRUE(audit.isReady());
}

// The blackbox's channel waits for the first record: an audit log that is
// sent none (a refused command's) never connects and leaves no request,
// and the first record goes right after the set-up it needs.
TEST_F(AuditTest, TheBlackboxIsSetUpWithTheFirstRecord)
{
    sim.clearLog();
    {
        CAuditLog audit;
        // Ready means here that no set-up has failed, not that a channel is open.
        EXPECT_TRUE(audit.isReady());
    }
    // The logger's own audit log is made, and nothing waits for it.
    EXPECT_TRUE(orvState().g_logger->flushAudit());
    EXPECT_EQ(orvtest::ControllerSimulator::count(sim.log(), "connect"), 0);
    EXPECT_EQ(records().size(), 0u);
    EXPECT_FALSE(IsKvatInitialized());

    orvState().g_logger->auditEvent("first", 0, "", false, AuditTarget::kBlackbox);
    std::vector<std::string> ops;
    for (const Json::Value& r : records())
        ops.push_back(r["op"].asString());
    // The order is fixed by what each step needs: the descriptors name the class and feeder made
    // first, and the record comes last. Just the one code in use is described.
    const std::vector<std::string> expected{"allocate", "register", "describe_code", "describe_field", "describe_field",
                                            "set_code", "log"};
    EXPECT_EQ(ops, expected);
    ASSERT_EQ(dataRecords().size(), 1);
    EXPECT_EQ(dataRecords()[0].bytes, eventRecord("first"));
    // The set-up and the record share a single connection.
    EXPECT_EQ(orvtest::ControllerSimulator::count(sim.log(), "connect"), 1);
}
