// The host package tool's console output as it prints it (tests/data/esxcli)
// and the exit status lines of firmware packages, turned into a code and an
// update message identifier.
#include "esxclifixture.h"
#include "globalloggertest.h"
#include "install/esxclioutputparser.h"
#include "qtprint.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using orvtest::esxcliFixture;

// Every byte, NULs included.
QString allOf(const QByteArray& bytes)
{
    // The explicit size matters: without it the conversion would stop at the first NUL, and the
    // rows with NUL bytes inside a value or a header would reach the parser cut short.
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

// The start values are none that a row expects, so a getResult that fails to fill in the code or
// the text shows up as a mismatch and does not pass by chance.
struct Outcome {
    int parsed = -1;
    int result = -1;
    int code = -1;
    QString text = "unset";
};

// Takes one output through the whole sequence: reset, parse, getResult. The reset is needed
// because all rows of a test share the fixture's parser, and a message left by an earlier row
// could otherwise decide this one.
Outcome parsed(CEsxcliOutputParser& parser, const QString& output, int type)
{
    Outcome o;
    parser.reset();
    o.parsed = parser.parse(output, type);
    o.result = parser.getResult(o.code, o.text);
    return o;
}

class EsxcliOutputParserTest : public orvtest::GlobalLoggerTest
{
protected:
    CEsxcliOutputParser parser;
};

}  // namespace

TEST_F(EsxcliOutputParserTest, SoftwareInstallationOutputs)
{
    // The NULs are appended as single characters because a string literal handed to replace would
    // end at its first NUL. Both this output and the invalid UTF-8 one are damaged only in a value
    // next to the message, so the expected outcome stays that of the plain "ok" text.
    QByteArray withNul = esxcliFixture("ok");
    withNul.replace("Components Removed: ", QByteArray("Components Removed: ") + '\0' + '\0' + "x");
    QByteArray badUtf8 = esxcliFixture("ok");
    badUtf8.replace("Components Skipped: ", "Components Skipped: \xff\xfe\xc3(");
    const struct {
        const char* what;
        QByteArray output;
        int code;
        const char* text;
        const char* logged;  // an ERROR line it leaves, or ""
    } cases[] = {
        {"ok", esxcliFixture("ok"), 0, "Success", ""},
        {"ok with CRLF line ends", esxcliFixture("ok").replace("\n", "\r\n"), 0, "Success", ""},
        {"ok with NUL bytes in a value", withNul, 0, "Success", ""},
        {"ok with invalid UTF-8 in a value", badUtf8, 0, "Success", ""},
        {"reboot", esxcliFixture("reboot"), 1, "SystemResetRequired", ""},
        {"unchanged", esxcliFixture("unchanged"), 2, "Success", ""},
        // The phrase stands after a colon of the message, which stays.
        {"colon", esxcliFixture("colon"), 1, "SystemResetRequired", ""},
        {"untrusted", esxcliFixture("untrusted"), 100, "UpdateInvalidFile", ""},
        {"acceptance", esxcliFixture("acceptance"), 6, "UpdateDependencyFailure", ""},
        {"another dependency error", esxcliFixture("other-dependency"), 7, "UpdateFailed",
         "ESXCLI console output has an unknown dependency error"},
        {"no message line", esxcliFixture("other-nomessage"), 7, "UpdateFailed",
         "ESXCLI console output Message string [] does not match known values"},
        {"a traceback", esxcliFixture("other-traceback"), 7, "UpdateFailed",
         "ESXCLI console output has an unknown header string = [Traceback (most recent call last):]"},
        {"unknown command", esxcliFixture("other-unknowncommand"), 7, "UpdateFailed",
         "ESXCLI console output has an unknown header string = [Error: Unknown command or namespace"},
        {"header in lower case", esxcliFixture("other-lowercase"), 7, "UpdateFailed",
         "ESXCLI console output has an unknown header string = [installation result]"},
        {"empty", esxcliFixture("other-empty"), 7, "UpdateFailed",
         "ESXCLI console output has an unknown header string = []"},
        {"an installation error of another kind", "[InstallationError]\n   Failed to mount the bootbank: device busy\n",
         7, "UpdateFailed", "ESXCLI console output has an unknown installation error"},
        {"a header split by NUL", QByteArray("Installation") + '\0' + " Result\n   Message: Host is not changed.\n", 7,
         "UpdateFailed", "ESXCLI console output has an unknown header string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty output would be classified with code 7 and UpdateFailed, which several rows
        // expect anyway. Stopping here keeps a fixture that could not be read from passing as one
        // of them; only the row "empty" may have no bytes.
        ASSERT_FALSE(c.output.isEmpty() && QByteArray(c.what) != "empty") << "fixture missing";
        const int before = logText().size();
        const Outcome o = parsed(parser, allOf(c.output), CEsxcliOutputParser::kSoftwareOutput);
        // An output that is not understood still counts as parsed: it gives 0 here and code 7
        // below. The return value 1 of parse is for an unknown component type, which a later test
        // covers.
        EXPECT_EQ(o.parsed, 0);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.text, c.text);
        // The log file grows over all rows, so only the part behind the old size belongs to this
        // one.
        const QByteArray logged = logText().mid(before);
        // An ERROR line goes with the outcomes of code 7 only. The untrusted signer (100) and the
        // acceptance failure (6) are recognised answers of the tool and leave none, although
        // nothing was installed.
        if (*c.logged) {
            EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
            EXPECT_TRUE(logged.contains("[INFO] :: ")) << "the whole output follows";
            EXPECT_TRUE(logged.contains(":: ESXCLI console output is :")) << logged.toStdString();
        } else {
            EXPECT_FALSE(logged.contains("[ERROR]")) << logged.toStdString();
        }
    }
}

TEST_F(EsxcliOutputParserTest, FirmwareExitStatusLines)
{
    // The status is the one digit behind "Exit Status: ", matched with its capitals. "Exit Status:
    // 12" is therefore read as 1 and asks for a reboot, while "exit status: 0" counts as no status
    // at all and gives 7, just like an empty output.
    const struct {
        QString output;
        int code;
        const char* text;
    } cases[] = {
        {"Flashing...\nExit Status: 0\n", 0, "Success"},
        {"Exit Status: 1", 1, "SystemResetRequired"},
        {"Exit Status: 3", 3, "AlreadyUpToDate"},
        {"Exit Status: 4\nExit Status: 0", 4, "UpdateFailed"},  // only the first counts
        {"Exit Status: 12", 1, "SystemResetRequired"},  // one digit is read
        {"Exit Status: 5", 5, "UpdateCancelled"},
        {"exit status: 0", 7, "UpdateFailed"},
        {"", 7, "UpdateFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        const Outcome o = parsed(parser, c.output, CEsxcliOutputParser::kFirmwareOutput);
        EXPECT_EQ(o.parsed, 0);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.text, c.text);
    }
    // Checked once for the whole table: the last two rows have no status line and leave this
    // message.
    EXPECT_TRUE(logText().contains(":: ESXCLI console output does not have exit status\n"));
}

TEST_F(EsxcliOutputParserTest, ResultOnlyAfterAParseAndTheCodeTable)
{
    // The values 42 and "kept" prove that getResult before any parse returns 1 and writes to
    // neither argument, so a caller must look at its return value before using them.
    int code = 42;
    QString text = "kept";
    EXPECT_EQ(parser.getResult(code, text), 1);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(text, "kept");

    // Another component type: 1, and the outcome nothing decided.
    EXPECT_EQ(parser.parse(allOf(esxcliFixture("ok")), 2), 1);
    // Even a refused type counts as a parse for getResult, which now returns 0. Code 100 comes
    // with UpdateFailed here, with UpdateInvalidFile for an untrusted signer and with
    // InternalError from setResultCode, so the code alone does not tell the text.
    EXPECT_EQ(parser.getResult(code, text), 0);
    EXPECT_EQ(code, 100);
    EXPECT_EQ(text, "UpdateFailed");
    EXPECT_TRUE(logText().contains(":: ESXCLI console output from an unknown component type is provided\n"));
    parser.reset();
    EXPECT_EQ(parser.getResult(code, text), 1);

    // The mapping of setResultCode from a bare code to its text. Codes without a meaning of their
    // own, such as 9, -1 and 137, fall back to UpdateFailed.
    const struct {
        int code;
        const char* text;
    } table[] = {
        {0, "Success"},      {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},         {3, "AlreadyUpToDate"},
        {4, "UpdateFailed"}, {5, "UpdateCancelled"},     {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"},
        {9, "UpdateFailed"}, {100, "InternalError"},     {-1, "UpdateFailed"},           {137, "UpdateFailed"}};
    for (const auto& row : table) {
        text = "unset";
        parser.setResultCode(row.code, text);
        EXPECT_EQ(text, row.text) << row.code;
    }
    // Setting a code is no parse.
    EXPECT_EQ(parser.getResult(code, text), 1);
}

// A parse adds to the attribute lines of the last one: without a reset a
// message of the previous output decides the next.
TEST_F(EsxcliOutputParserTest, ResetForgetsThePreviousAttributes)
{
    int code = -1;
    QString text;
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("ok")), 0), 0);
    // This output has no message line and gives 7 on its own. It gives 0 below because the message
    // of "ok" is still held.
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("other-nomessage")), 0), 0);
    parser.getResult(code, text);
    EXPECT_EQ(code, 0) << "the stale message decided";
    parser.reset();
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("other-nomessage")), 0), 0);
    parser.getResult(code, text);
    EXPECT_EQ(code, 7);

    // An error block empties the attributes without a reset.
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("ok")), 0), 0);
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("untrusted")), 0), 0);
    // If the untrusted block had kept the attributes, the message of "ok" from two parses earlier
    // would give 0 here, as in the first half of the test. The 7 shows that it was dropped.
    ASSERT_EQ(parser.parse(allOf(esxcliFixture("other-nomessage")), 0), 0);
    parser.getResult(code, text);
    EXPECT_EQ(code, 7);
}
