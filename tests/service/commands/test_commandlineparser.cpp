// Command lines as the driver hands them over: the command index and the
// parameter records they give, or the refusal and what it printed.
#include "commands/command.h"
#include "commands/commandlineparser.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A plain copy of one parameter record, so that whole lists can be compared with ==.
struct Param {
    std::string name;
    std::string value;
    int index;
    bool operator==(const Param& o) const { return name == o.name && value == o.value && index == o.index; }
};

// GoogleTest finds this through the namespace of Param, so it has to stay beside the struct. A
// failed comparison then prints records like {MODE=ondemand #2} instead of raw bytes.
void PrintTo(const Param& p, std::ostream* os)
{
    *os << "{" << p.name << "=" << p.value << " #" << p.index << "}";
}

// The defaults describe a refused line: parseLine fills index and params only when the parser
// holds a command.
struct Outcome {
    bool accepted = false;
    int index = -1;
    std::vector<Param> params;
    bool hasParameterMember = false;
    std::string printed;
};

// Copies the records in their order. When the command has no "parameters" member the result is
// empty and *hasMember is not written, so callers must set it to false beforehand.
std::vector<Param> readParams(const HSharedPtr& command, bool* hasMember)
{
    std::vector<Param> params;
    bool ok = false;
    const HSharedPtr list = command->getHIntent(QStringLiteral("parameters"), ok);
    if (!ok || !list)
        return params;
    *hasMember = list->hasMember(QStringLiteral("parameter"));
    for (const HSharedPtr& p : list->getHIntentList(QStringLiteral("parameter"), ok))
        params.push_back({p->getString(QStringLiteral("parameter_name"), ok).toStdString(),
                          p->getString(QStringLiteral("parameter_value"), ok).toStdString(),
                          p->getInt(QStringLiteral("parameter_index"), ok)});
    return params;
}

// Runs one line through a parser the caller may reuse. It also checks the rule that holds for
// every line: the parser has a command exactly when parse() returned true. Tests that ignore most
// of the outcome still rely on that check.
Outcome parseLine(CCommandLineParser& parser, const QString& line)
{
    Outcome out;
    // Only parse() runs under the capture, so out.printed holds the parser's own words and nothing
    // from the checks below.
    testing::internal::CaptureStdout();
    out.accepted = parser.parse(line);
    out.printed = testing::internal::GetCapturedStdout();
    const HSharedPtr command = parser.getCommand();
    EXPECT_EQ(out.accepted, !command.isNull()) << line.toStdString();
    if (command) {
        bool ok = false;
        out.index = command->getInt(QStringLiteral("command_index"), ok);
        EXPECT_EQ(command->className(), QStringLiteral("command"));
        EXPECT_FALSE(command->getString(QStringLiteral("command_name"), ok).isEmpty());
        out.params = readParams(command, &out.hasParameterMember);
    }
    return out;
}

// For the tests that need no memory between lines: each call gets a new parser.
Outcome parseLine(const QString& line)
{
    CCommandLineParser parser(nullptr);
    return parseLine(parser, line);
}

// The fixture directories of the file cases.
const QString kWork = QStringLiteral("/tmp/cmdtest");
// The blank in the name is deliberate: it shows that the file commands take the rest of the line
// as one path instead of splitting it.
const QString kCertificate = QStringLiteral("/tmp/cmdtest/with blank.pem");
const QString kSettingsFile = QStringLiteral("/tmp/cmdtest/settings.dat");
// A regular file used as a directory in the export cases, since nothing can be created below it.
const QString kNotADirectory = QStringLiteral("/tmp/cmdtest/plainfile");

class CommandLineTest : public testing::Test
{
protected:
    // The files are written before each test because the parser checks that the file to import or
    // the certificate exists.
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        CGlobal::initLogging(QStringLiteral("orv"));
        ASSERT_TRUE(orvtest::writeTextFile(kCertificate, "cert"));
        ASSERT_TRUE(orvtest::writeTextFile(kSettingsFile, "[<MODE>]OnDemand"));
        ASSERT_TRUE(orvtest::writeTextFile(kNotADirectory, "x"));
    }
    void TearDown() override { CGlobal::releaseGlobalLogger(); }
    static QByteArray logText() { return orvtest::readTextFile(orvState().g_logFilePath); }
};

struct AcceptCase {
    const char* line;
    int index;
    std::vector<Param> params;
};

// A std::string and not a character array, because one case below appends it to another message
// with "+".
const std::string kModeMessage =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n";

}  // namespace

TEST_F(CommandLineTest, AcceptedLinesGiveTheirIndexAndParameters)
{
    // Names come back in upper case, except under VERSION. A value ends at the next "=":
    // "VmoPassword=pa=ss" gives "pa". SET gives each key its own index, keeps a repeated key as
    // two records and may rewrite a value: "yes" becomes "True" and "all,firmware" becomes "ALL".
    // Under CONFIGURE the value of "serversettings=x" is dropped. DEPLOYFINISH skips "other"
    // because only its last piece is read.
    const std::vector<AcceptCase> cases = {
        // Command words in any case, either prefix.
        {"-status", 2, {}},
        {"/status", 2, {}},
        {"-STATUS", 2, {}},
        {"/Status", 2, {}},
        {"-?", 1, {}},
        {"/?", 1, {}},
        {"-help", 1, {}},
        {"-status   ", 2, {}},
        // Blanks after the word go with the trimming.
        {"-status    serversettings", 2, {{"SERVERSETTINGS", "", -1}}},
        // Key=value commands.
        {"-status serversettings", 2, {{"SERVERSETTINGS", "", -1}}},
        {"-stage simulate", 3, {{"SIMULATE", "", -1}}},
        {"-stage vmousername=admin VmoPassword=pa=ss", 3, {{"VMOUSERNAME", "admin", -1}, {"VMOPASSWORD", "pa", -1}}},
        {"-deploy offlinehighsecurity noautoverify simulate vmocertificate=/c.pem",
         4,
         {{"OFFLINEHIGHSECURITY", "", -1},
          {"NOAUTOVERIFY", "", -1},
          {"SIMULATE", "", -1},
          {"VMOCERTIFICATE", "/c.pem", -1}}},
        {"-deployreboot noautoverify", 5, {{"NOAUTOVERIFY", "", -1}}},
        {"-clearstaging vmousername=a", 11, {{"VMOUSERNAME", "a", -1}}},
        {"-activate force", 12, {{"FORCE", "", -1}}},
        {"-verify FORCE=now", 17, {{"FORCE", "now", -1}}},
        // SET: index per key, values checked and rewritten.
        {"-set mode=autodeploy pollingintervalinminutes=60",
         6,
         {{"MODE", "autodeploy", 2}, {"POLLINGINTERVALINMINUTES", "60", 1}}},
        {"-set mode=ondemand mode=AutoStage", 6, {{"MODE", "ondemand", 2}, {"MODE", "AutoStage", 2}}},
        {"-set rebootallowed=yes", 6, {{"REBOOTALLOWED", "True", 23}}},
        {"-set force=all,firmware", 6, {{"FORCE", "ALL", 4}}},
        {"-set vmousername= vmopassword=x=y", 6, {{"VMOUSERNAME", "", 25}, {"VMOPASSWORD", "x", 26}}},
        {"-set installstageoccurredmode=stagedinautomode", 6, {{"INSTALLSTAGEOCCURREDMODE", "stagedinautomode", 21}}},
        // Files.
        {"-addcertificate /tmp/cmdtest/with blank.pem", 27, {{"FILENAME", "/tmp/cmdtest/with blank.pem", -1}}},
        {"-importconfig   /tmp/cmdtest/settings.dat  ", 7, {{"FILENAME", "/tmp/cmdtest/settings.dat", -1}}},
        {"-exportconfig", 8, {{"FILENAME", "", -1}}},
        {"-exportconfig /tmp/cmdtest/out.dat", 8, {{"FILENAME", "/tmp/cmdtest/out.dat", -1}}},
        {"-importkeys dir=/tmp/cmdtest", 22, {{"IMPORTKEYS", "/tmp/cmdtest", -1}}},
        {"-importkeys DIR=/tmp/cmdtest/settings.dat", 22, {{"IMPORTKEYS", "/tmp/cmdtest/settings.dat", -1}}},
        // VERSION keeps the option as typed.
        {"-version", 15, {}},
        {"-version short", 15, {{"short", "", -1}}},
        {"-version SHORT", 15, {{"SHORT", "", -1}}},
        // Return codes: the last piece decides.
        {"-deployfinish", 16, {}},
        {"-deployfinish orvreturncode=0", 16, {{"ORVRETURNCODE", "0", -1}}},
        {"-deployfinish other orvreturncode=3", 16, {{"ORVRETURNCODE", "3", -1}}},
        // CONFIGURE.
        {"-configure options=bios,localstorage", 20, {{"OPTIONS", "bios,localstorage", -1}}},
        {"-configure serversettings=x stage options=LocalStorage",
         20,
         {{"SERVERSETTINGS", "", -1}, {"STAGE", "", -1}, {"OPTIONS", "LocalStorage", -1}}},
        // No parameters.
        {"-deregister", 10, {}},
        {"-isselfupdate", 19, {}},
        {"-importconfigfromkpf", 23, {}},
        {"-clearvmocreds", 26, {}},
        {"-clearcertificate", 28, {}},
    };
    for (const AcceptCase& c : cases) {
        const Outcome out = parseLine(QString::fromUtf8(c.line));
        EXPECT_TRUE(out.accepted) << c.line;
        EXPECT_EQ(out.index, c.index) << c.line;
        EXPECT_EQ(out.params, c.params) << c.line;
        // A command without parameters has no list member at all.
        EXPECT_EQ(out.hasParameterMember, !c.params.empty()) << c.line;
        // An accepted line prints nothing, even when SET has rewritten a value.
        EXPECT_EQ(out.printed, "") << c.line;
    }
}

TEST_F(CommandLineTest, RefusedLinesPrintOnlyTheSettingsMessages)
{
    // The printed text is compared whole, so an empty string demands silence. Two blanks between
    // parameters are refused, although blanks right after the command word are not. In "-set
    // mode=auto pollingintervalinminutes=1" the walk ends at the bad mode, so the range message
    // for 1 never appears; "foo=1 mode=auto" prints both messages because an unknown key lets the
    // walk go on.
    const struct {
        const char* line;
        std::string printed;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"status", ""},
        {" -status", ""},
        {"--status", ""},
        {"-", ""},
        {"-nosuchcommand", ""},
        {"-help now", ""},
        // Inner steps only.
        {"-register", ""},
        {"-start", ""},
        {"-stop", ""},
        {"-status foo", ""},
        {"-status serversettings  vmousername=a", ""},
        {"-deployreboot simulate", ""},
        {"-clearstaging vmocertificate=/c.pem", ""},
        {"-set", ""},
        {"-set mode", "Invalid options: mode needs a value (mode=<value>)\n"},
        {"-set mode=", kModeMessage},
        // Internal keys are no keys of the command line.
        {"-set requeststatus=x", "Invalid options: requeststatus is not a settings key\n"},
        // A word without "=" is not repeated: it may be a password.
        {"-set rebootmessage=Hello world", "Invalid options: Settings are given as key=value\n"},
        // An unknown key does not stop the walk; a bad value does.
        {"-set foo=1 mode=auto", "Invalid options: foo is not a settings key\n" + std::string(kModeMessage)},
        {"-set mode=auto pollingintervalinminutes=1", kModeMessage},
        {"-set pollingintervalinminutes=1", "Invalid options: Value given is out of range (2-1440)\n"},
        {"-set installstageoccurredmode=sometime", ""},
        {"-version long", ""},
        {"-version short please", ""},
        {"-configure", ""},
        {"-configure options=raid", ""},
        {"-configure options", ""},
        {"-configure serversettings reboot", ""},
        {"-importkeys", ""},
        {"-importkeys dir=/tmp/cmdtest/missing", ""},
        {"-importkeys folder=/tmp/cmdtest", ""},
        {"-importkeys dir", ""},
        {"-addcertificate", ""},
        {"-addcertificate /tmp/cmdtest/missing.pem",
         "Invalid options: The file /tmp/cmdtest/missing.pem does not exist\n"},
        {"-importconfig /tmp/cmdtest/missing.dat",
         "Invalid options: The file /tmp/cmdtest/missing.dat does not exist\n"},
        {"-exportconfig /tmp/cmdtest/plainfile/out.dat", ""},
        {"-deployfinish orvreturncode", ""},
        {"-deployfinish orvreturncode=3 other", ""},
        {"-deregister now", ""},
        {"-clearcertificate x", ""},
    };
    for (const auto& c : cases) {
        const Outcome out = parseLine(QString::fromUtf8(c.line));
        EXPECT_FALSE(out.accepted) << c.line;
        EXPECT_EQ(out.printed, c.printed) << c.line;
    }
}

TEST_F(CommandLineTest, RefusalsAreLoggedWithTheirReason)
{
    parseLine(QString());
    parseLine(QStringLiteral("   "));
    parseLine(QStringLiteral("-nosuchcommand x"));
    parseLine(QStringLiteral("-register"));
    // The second line keeps its three blanks in the message, which makes five together with the
    // ones around it. An unknown word is logged in upper case and without its parameters. Four
    // lines were parsed but the closing trace is counted three times, so one refusal leaves
    // without reaching it.
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains(":: No command provided\n"));
    EXPECT_TRUE(log.contains(":: Command     is invalid\n"));
    EXPECT_TRUE(log.contains(":: Command NOSUCHCOMMAND is invalid\n"));
    EXPECT_EQ(log.count(":: at the end of the parseSingleCommand status is false\n"), 3);
}

TEST_F(CommandLineTest, ExportIntoAMissingDirectoryCreatesItWhileParsing)
{
    const QString target = QStringLiteral("/tmp/cmdtest/new/deeper/out.dat");
    // The directory must be missing at the start, or the checks below would hold without the
    // parser creating anything.
    ASSERT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/cmdtest/new")));
    // Parsing has a side effect here: it creates both missing levels, "new" and "deeper", but not
    // the file. The path it logs is that of the directory.
    const Outcome out = parseLine(QStringLiteral("-exportconfig ") + target);
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.params, (std::vector<Param>{{"FILENAME", target.toStdString(), -1}}));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/tmp/cmdtest/new/deeper")).isDir());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(logText().contains(":: Absolute path of the file is /tmp/cmdtest/new/deeper\n"));
    EXPECT_TRUE(logText().contains(":: Successfully created the location provided\n"));

    // Under the install root too, where the creation runs from the root and
    // the working directory comes back.
    const QString workingDirectory = QDir::currentPath();
    // The file name has a blank, so the directory has to be taken from the whole rest of the line.
    const Outcome inRoot = parseLine(QStringLiteral("-exportconfig /opt/orv/tmp/exports/a b.dat"));
    EXPECT_TRUE(inRoot.accepted);
    EXPECT_TRUE(QFileInfo(QStringLiteral("/opt/orv/tmp/exports")).isDir());
    EXPECT_EQ(QDir::currentPath(), workingDirectory);
}

TEST_F(CommandLineTest, ExportBelowAFileIsRefusedAndSaysSo)
{
    // "plainfile" is a regular file, so "sub" cannot be created below it. The refusal prints
    // nothing, and the log is the only place that gives the reason.
    const Outcome out = parseLine(QStringLiteral("-exportconfig /tmp/cmdtest/plainfile/sub/out.dat"));
    EXPECT_FALSE(out.accepted);
    EXPECT_TRUE(logText().contains(":: Could not create the provided location\n"));
}

TEST_F(CommandLineTest, AReusedParserStartsEveryParseAfresh)
{
    CCommandLineParser parser(nullptr);
    ASSERT_TRUE(parseLine(parser, QStringLiteral("-set mode=ondemand")).accepted);
    // Held across the next parses to show that the parser starts a new record each time instead of
    // emptying the one it handed out.
    const HSharedPtr first = parser.getCommand();

    // A failed parse of a known word leaves no command behind ...
    EXPECT_FALSE(parseLine(parser, QStringLiteral("-status foo")).accepted);
    EXPECT_TRUE(parser.getCommand().isNull());
    // ... and the record handed out before keeps its content.
    bool ok = false;
    EXPECT_EQ(first->getInt(QStringLiteral("command_index"), ok), 6);
    bool hasMember = false;
    EXPECT_EQ(readParams(first, &hasMember), (std::vector<Param>{{"MODE", "ondemand", 2}}));

    // The parameter index starts at -1 again after SET.
    const Outcome next = parseLine(parser, QStringLiteral("-stage simulate"));
    EXPECT_EQ(next.params, (std::vector<Param>{{"SIMULATE", "", -1}}));
    // Nor does a failed parse that never reaches a validator.
    for (const char* line : {"-bogus", "status", ""}) {
        // Each round first leaves a command in the parser, so there is something to forget. The
        // check that it is gone sits inside parseLine, which compares the result with
        // getCommand().
        ASSERT_TRUE(parseLine(parser, QStringLiteral("-stage")).accepted);
        EXPECT_FALSE(parseLine(parser, QString::fromUtf8(line)).accepted) << line;
    }
}

TEST_F(CommandLineTest, ControllerQueueReturnCodeIsValidatedLikeDeployFinish)
{
    // The text is split at blanks and the last piece has to be the return code. "x
    // orvreturncode=1" therefore passes, while "orvreturncode=1 x" ends in "x" and "OrvReturnCode=
    // 7" ends in "7", and both are refused. An empty text passes without records.
    const struct {
        const char* text;
        bool accepted;
        std::vector<Param> params;
    } cases[] = {
        {"", true, {}},
        {"orvreturncode=7", true, {{"ORVRETURNCODE", "7", -1}}},
        {"OrvReturnCode= 7", false, {}},
        {"orvreturncode", false, {}},
        {"x orvreturncode=1", true, {{"ORVRETURNCODE", "1", -1}}},
        {"orvreturncode=1 x", false, {}},
    };
    for (const auto& c : cases) {
        // The command is built directly with index 25 and an empty word, so the text reaches the
        // validator without the parser's splitting of the line.
        CCommand command(25, QString(), QString::fromUtf8(c.text), nullptr);
        EXPECT_EQ(command.validateParameters(), c.accepted) << c.text;
        // Reset for each case, because readParams does not write it when there are no parameters.
        bool hasMember = false;
        if (c.accepted)
            EXPECT_EQ(readParams(command.commandRecord(), &hasMember), c.params) << c.text;
        else
            EXPECT_FALSE(command.commandRecord()->hasMember(QStringLiteral("command_name"))) << c.text;
    }
    EXPECT_TRUE(logText().contains(":: Inside validateParametersVmoQueuedUpdateCommand rest of the command x "
                                   "orvreturncode=1\n"));
}

TEST_F(CommandLineTest, IndexesWithoutAValidatorAreRefusedSilently)
{
    // Having a row in the executor factory does not make an index valid here: 9, 13, 14, 18 and 21
    // have rows there, yet no validator accepts them. 0 and 24 are gaps, and 29 lies just past the
    // last command. A new index needs both a row and a validator before a command line can reach
    // it.
    for (int index : {-1, 0, 9, 13, 14, 18, 21, 24, 29, 1000}) {
        CCommand command(index, QStringLiteral("X"), QString(), nullptr);
        testing::internal::CaptureStdout();
        // The parameter text is empty, so the refusal comes from the index alone.
        EXPECT_FALSE(command.validateParameters()) << index;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << index;
    }
}
