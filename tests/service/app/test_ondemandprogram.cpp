// The shipped program's on-demand commands against the simulator, read from
// the exit status, the console and the logs: EXPORTCONFIG succeeds, the
// commands still to come say so and fail, and the driver's refusals fail.
#include "ondemandtest.h"
#include "qtprint.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using orvtest::kPassword;
using orvtest::ProgramTest;
using orvtest::SessionRuleTest;

struct ProgramRun {
    int status = -1;
    QString out;
};

// input: what a script pipes in; without it, no terminal and nothing to
// read, so a prompt gets an empty answer.
ProgramRun runOrv(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    QProcess orv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEPHRAN"));
    orv.setProcessEnvironment(env);
    if (input.isEmpty())
        orv.setStandardInputFile(QProcess::nullDevice());
    orv.start(QStringLiteral("/opt/orv/bin/orv"), arguments);
    ProgramRun run;
    if (!input.isEmpty() && orv.waitForStarted()) {
        orv.write(input);
        orv.closeWriteChannel();
    }
    if (!orv.waitForFinished(60000)) {
        orv.kill();
        orv.waitForFinished();
        return run;
    }
    run.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    run.out = QString::fromUtf8(orv.readAllStandardOutput());
    return run;
}

}  // namespace

TEST_F(ProgramTest, ExitStatusOfTheCommands)
{
    const QString exported = QStringLiteral("/opt/orv/tmp/exported.cfg");
    const QString pair = QStringLiteral("vmousername=operator vmopassword=") + QString::fromLatin1(kPassword);
    const struct {
        const char* label;
        QStringList arguments;
        bool marker;
        int status;
        const char* out;  // a line of the console output
    } cases[] = {
        {"a real command", {"-exportconfig", exported}, false, 0, nullptr},
        {"one argument", {"-exportconfig " + exported}, false, 0, nullptr},
        {"a command still to come", {"-status", "--silent"}, false, 1, "STATUS is not available in this build of ORV."},
        {"a pair for this command only",
         {"-status " + pair},
         false,
         1,
         "STATUS is not available in this build of ORV."},
        {"a legacy request", {"-deploy"}, false, 1, "Firmware update request is not supported"},
        {"an inner step", {"-start"}, false, 1, "Command not allowed."},
        {"a word the parser does not know",
         {"-nosuchword"},
         false,
         1,
         "Command or parameter(s) is invalid or out-of-range. Use orv /help to get available commands and syntax."},
        {"the recovery marker",
         {"-exportconfig", exported},
         true,
         1,
         "ORV initialization is in progress, please retry the command later."},
        {"the marker lets the version through",
         {"-version"},
         true,
         1,
         "VERSION is not available in this build of ORV."},
        {"the installer switch", {"-set", pair, "-installer"}, false, 1, "SET is not available in this build of ORV."},
    };
    // The controller takes only the stored pair from now on.
    const ProgramRun set = runOrv({"-set " + pair});
    ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(exported);
        QFile::remove(QString::fromLatin1(orvtest::kRecoveryMarker));
        if (c.marker)
            leaveRecoveryMarker();
        const ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out.toStdString();
        if (c.out) {
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.out) + QLatin1Char('\n'))) << run.out.toStdString();
        }
        EXPECT_EQ(orvtest::readTextFile(exported).contains("[<"), !c.out) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QString::fromLatin1(kPassword))) << run.out.toStdString();
    }
    const QByteArray logs = orvtest::everyLog();
    EXPECT_TRUE(logs.contains("Detected Installer parameter, truncating it to -set vmousername="))
        << logs.toStdString();
}

// A quoted argument may hold a blank: the whole of a credential value stays
// out of the logs, wherever the command line is split.
TEST_F(ProgramTest, AQuotedPasswordWithABlankIsMaskedWhole)
{
    const QStringList lines[] = {
        {"-status", "vmopassword=Quoted Secret-77"},
        {"-deployfinish vmopassword=Quoted Secret-77 orvreturncode=0"},
        {"-deployfinish", "vmopassword=Quoted Secret-77", "orvreturncode=0"},
        {"-clearstaging", "vmousername=Quoted Secret-77", "-installer"},
    };
    for (const QStringList& arguments : lines) {
        SCOPED_TRACE(arguments.join('|').toStdString());
        const ProgramRun run = runOrv(arguments);
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("Secret-77"))) << run.out.toStdString();
    }
    const QByteArray logs = orvtest::everyLog();
    EXPECT_TRUE(logs.contains("vmopassword=<********>")) << logs.toStdString();
    EXPECT_FALSE(logs.contains("Secret-77")) << logs.toStdString();
}

// A script answers the password prompt from its own input, without a
// terminal: the pair is tested by its login and stored only when the
// controller took it, also on a controller that answers requests without a
// session.
TEST_P(SessionRuleTest, APasswordFromAPipeIsTestedByItsLogin)
{
    const char* const prompt = "Provide Vmo password for Vmo username: \n\n";
    const struct {
        const char* label;
        const char* password;
        const char* message;
        bool stored;  // and no login refused
    } cases[] = {
        {"a wrong password", orvtest::kWrongPassword,
         "Vmo cannot be accessed with the username and password supplied.\n", false},
        {"the right one", kPassword,
         "Successfully saved Vmo credentials. Use the command orv -clearvmocreds to clear stored Vmo credentials.\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int failedBefore = sim->sessions()["failed_logins"].asInt();
        const ProgramRun run = runOrv({"-set", "vmousername=operator"}, QByteArray(c.password) + "\n");
        // The rest of SET is still to come.
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(prompt) + QString::fromLatin1(c.message)))
            << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QString::fromLatin1(c.password))) << run.out.toStdString();
        // Refused at least once: the rest of the command goes on with the pair.
        EXPECT_EQ(sim->sessions()["failed_logins"].asInt() > failedBefore, !c.stored);
        EXPECT_EQ(storedPair(),
                  c.stored ? std::make_pair(QString::fromLatin1(orvtest::kUser), QString::fromLatin1(kPassword))
                           : std::make_pair(QString(), QString()));
    }
}

INSTANTIATE_TEST_SUITE_P(Controller, SessionRuleTest, ::testing::Bool(), SessionRuleTest::ruleName);
