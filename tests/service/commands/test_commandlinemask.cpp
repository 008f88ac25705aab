// Controller credentials on the command line never reach a log file, while
// the parameter records keep them for the credential handling.
#include "commands/command.h"
#include "commands/commandlinemask.h"
#include "commands/commandlineparser.h"
#include "orv/globallogging.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

// Both strings must not occur for any other reason in a file under the searched directories, since
// a single hit counts as a leak.
const QString kPassword = QStringLiteral("S3cr3t!pw");
const QString kUser = QStringLiteral("opsadmin");

class CommandLineMaskTest : public testing::Test
{
protected:
    // Debug output is switched on because the parser's traces of the command line are part of what
    // must be masked. The logger check is fatal, as the pointer is used on the next line.
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        CGlobal::initLogging(QStringLiteral("orv"));
        ASSERT_NE(orvState().g_logger, nullptr);
        orvState().g_logger->setDebugEnabled(true);
    }
    void TearDown() override { CGlobal::releaseGlobalLogger(); }

    // Every file under the log directory and the temporary ones, in any case;
    // the logger wraps long records, so line breaks are ignored.
    static QStringList filesHolding(const QString& text)
    {
        QStringList found;
        for (const QString& root : {orvState().g_logDir.absolutePath(), QStringLiteral("/tmp")}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                // The source tree holds the searched words as literals, this test among them, so
                // it would match on every run.
                const QString path = it.next();
                // A clone or build tree under /tmp is bound into the sandbox.
                if (path.startsWith(orvtest::sourceDir() + '/') || path.startsWith(orvtest::buildDir() + '/'))
                    continue;
                if (orvtest::readTextFile(path).replace('\n', QByteArray()).toLower().contains(text.toLower().toUtf8()))
                    found.append(path);
            }
        }
        return found;
    }
};

}  // namespace

TEST_F(CommandLineMaskTest, MasksCredentialValuesAndUriCredentials)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"-set vmousername=admin vmopassword=pw", "-set vmousername=<********> vmopassword=<********>"},
        {"-status VmoPassword=pw serversettings", "-status VmoPassword=<********> serversettings"},
        {"-stage VMOUSERNAME=a=b", "-stage VMOUSERNAME=<********>"},
        {"-status vmopassword=", "-status vmopassword="},
        {"-vmopassword=pw", "-vmopassword=<********>"},
        {"-set baselineuri=http://u:pw@host/b.iso mode=x", "-set baselineuri=http://<********>host/b.iso mode=x"},
        {"-importconfig HTTPS://u:p@w@host/f", "-importconfig https://<********>host/f"},
        {"-set baselineuri=http://host/b.iso", "-set baselineuri=http://host/b.iso"},
        // Blanks are kept as they were.
        {"-set  mode=x   vmopassword=pw ", "-set  mode=x   vmopassword=<********> "},
        {"-vmocertificate=/c.pem", "-vmocertificate=/c.pem"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskCommandLineText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The process's arguments are masked one by one: a credential value runs to
// the end of its argument, blanks and all.
TEST_F(CommandLineMaskTest, AnArgumentIsMaskedWholeWhateverItHolds)
{
    // The secrets are the blank-separated pieces of the masked values: "a  b=c" gives "a" and
    // "b=c". Credentials inside a URI add none, and neither does an empty value. The second row
    // holds the command word and the credential in one argument, and the value still runs to the
    // end.
    const struct {
        QStringList arguments;
        const char* masked;
        QStringList secrets;
    } cases[] = {
        {{"-set", "vmopassword=SECRET PW123"}, "-set vmopassword=<********>", {"SECRET", "PW123"}},
        {{"-deployfinish vmopassword=SECRET PW123"}, "-deployfinish vmopassword=<********>", {"SECRET", "PW123"}},
        {{"-status", "VmoPassword=pw", "serversettings"}, "-status VmoPassword=<********> serversettings", {"pw"}},
        {{"-set", "VMOUSERNAME=a  b=c", "mode=x"}, "-set VMOUSERNAME=<********> mode=x", {"a", "b=c"}},
        {{"-set", "baselineuri=http://u:pw@h/b.iso x"}, "-set baselineuri=http://<********>h/b.iso x", {}},
        {{"-set", "vmopassword="}, "-set vmopassword=", {}},
        {{"-set", "vmopassword= PW123"}, "-set vmopassword=<********>", {"PW123"}},
        {{}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join('|').toStdString());
        EXPECT_EQ(maskCommandArguments(c.arguments), QString::fromUtf8(c.masked));
        // These words are what maskCommandLineText takes as its second argument, to hide pieces of
        // a value after the arguments were joined. They match in any case, as "secret" against
        // "SECRET" shows below.
        EXPECT_EQ(commandLineSecrets(c.arguments), c.secrets);
    }
    // The joined text, split where the argument was not, with those words.
    EXPECT_EQ(maskCommandLineText(QStringLiteral("-set vmopassword=SECRET PW123 mode=x"), {"secret", "pw123"}),
              QStringLiteral("-set vmopassword=<********> <********> mode=x"));
}

TEST_F(CommandLineMaskTest, NoLogFileHoldsThePassword)
{
    const QString uri = QStringLiteral("http://%1:%2@depot/b.iso").arg(kUser, kPassword);
    // Accepted and refused lines are mixed on purpose, because they are logged at different
    // places. The URI in orvreturncode shows that credentials in a URI are masked under any key,
    // not only under baselineuri.
    const QStringList lines = {
        QStringLiteral("-set vmousername=%1 vmopassword=%2").arg(kUser, kPassword),
        QStringLiteral("-status VMOPASSWORD=%1 serversettings").arg(kPassword),
        // Refused lines are logged whole.
        QStringLiteral("status vmopassword=%1").arg(kPassword),
        QStringLiteral("-status vmopassword=%1 bogus").arg(kPassword),
        QStringLiteral("-deployfinish VmoPassword=%1 orvreturncode=0").arg(kPassword),
        QStringLiteral("-deployfinish orvreturncode=%1").arg(uri),
        QStringLiteral("-set baselineuri=%1").arg(uri),
        QStringLiteral("/%1").arg(uri),
    };
    for (const QString& line : lines) {
        CCommandLineParser parser(nullptr);
        // The capture goes to a temporary file that is removed when the text is fetched, so
        // console output does not turn up in the later search of /tmp.
        testing::internal::CaptureStdout();
        parser.parse(line);
        testing::internal::GetCapturedStdout();
    }
    // Index 25 has no line to parse, so its parameter text goes straight to CCommand, whose
    // validator logs it as well.
    CCommand queued(25, QString(), QStringLiteral("vmopassword=%1 orvreturncode=1").arg(kPassword), nullptr);
    EXPECT_TRUE(queued.validateParameters());
    // Arguments that hold a blank: the part after it is no piece of its own.
    for (const QStringList& arguments :
         {QStringList{"-deployfinish", QStringLiteral("vmopassword=%1 %2").arg(kPassword, kUser), "orvreturncode=0"},
          QStringList{QStringLiteral("-status vmousername=%1 %2").arg(kPassword, kUser)}}) {
        CCommandLineParser parser(nullptr);
        testing::internal::CaptureStdout();
        parser.parse(arguments);
        testing::internal::GetCapturedStdout();
    }

    // The masked lines must be present first. With an empty log, or with debug output off, the two
    // searches at the end would pass without proving anything.
    const QByteArray log = orvtest::readTextFile(orvState().g_logFilePath);
    EXPECT_TRUE(log.contains("[DEBUG]"));
    EXPECT_TRUE(log.contains("Command without EXE name: -set vmousername=<********> vmopassword=<********>"));
    EXPECT_TRUE(log.contains("rest of the command VmoPassword=<********>"));
    EXPECT_TRUE(log.contains("Command status vmopassword=<********> is invalid"));
    EXPECT_TRUE(log.contains("baselineuri=http://<********>depot/b.iso"));
    // Comparing with an empty list makes a failure print the paths of the files that hold the
    // word.
    EXPECT_EQ(filesHolding(kPassword), QStringList());
    EXPECT_EQ(filesHolding(kUser), QStringList());
}

TEST_F(CommandLineMaskTest, ParameterRecordsKeepTheRealValues)
{
    CCommandLineParser parser(nullptr);
    ASSERT_TRUE(parser.parse(QStringLiteral("-status vmousername=%1 vmopassword=%2").arg(kUser, kPassword)));
    bool ok = false;
    // Masking works on the logged text only. The records sit under "parameters" as a list named
    // "parameter", in the order typed, and the credential handling reads the real values there.
    const HIntentList params = parser.getCommand()
                                   ->getHIntent(QStringLiteral("parameters"), ok)
                                   ->getHIntentList(QStringLiteral("parameter"), ok);
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params.at(0)->getString(QStringLiteral("parameter_value"), ok), kUser);
    EXPECT_EQ(params.at(1)->getString(QStringLiteral("parameter_value"), ok), kPassword);
}
