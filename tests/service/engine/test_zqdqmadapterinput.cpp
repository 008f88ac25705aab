// The engine's input file and arguments of the stage, deploy and verify
// runs, as the fake engine decrypts and journals them: one table over the
// operation, the naming, the engine version, the TPM, the installation
// options, DirectDeploy, IgnoreWarnings and the credentials, with the pages
// on the controller simulator and the TPM in the SMBIOS table. The key and
// the password reach no log, no plain file and no argument list.
#include "orv/controllerconstants.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "smbiosfixture.h"
#include "stagedenginetest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <memory>

using orvtest::FakeEngine;

namespace {

// Checks what the engine is given for a run by comparing the content, file mode and argument list
// that the fake engine journals with expected values. A Row describes one situation: prepare()
// turns it into settings, SMBIOS table, engine, version and credentials, run() starts the
// operation, and the table test then reads the journal and the log. The version has to be queried
// before the run, because the expected lines and arguments depend on it. The remaining tests call
// prepare() too, but then build the content directly or change the pages, to cover refused values,
// the debug folder and the TPM step of a deployment.
const QString kStaging = QStringLiteral("/tmp/stagingdirectory");
// Written as UTF-8 bytes. A conversion through Latin-1 on the way to the engine would lose
// characters, and the exact comparison of the input would show it.
const QString kOtherPassword = QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac");

// What the installation options of the Settings page hold.
struct Options {
    bool softwareOnly = false;
    bool firmwareOnly = false;
    bool rewrite = false;
    bool downgrade = false;
};

// Rows are filled by position, so a new or moved member shifts the values of each initializer
// below. An options value of {} leaves the four flags false, while {true, false, true, true} means
// software only with rewrite and downgrade.
struct Row {
    const char* label;
    const char* operation;
    bool debranded;
    const char* versionOutput;  // "" when the version is never read
    bool tpm;
    Options options;
    bool directDeploy;
    bool ignoreWarnings;
    const char* user;
    QString password;
    // Compared as a list, so the order counts as well.
    QStringList arguments;  // before "-inputfileenc" and the file
    // Each "@" is replaced, also one inside appended credentials, so a password used in a row must
    // not contain that character.
    QString content;  // "@" stands for the staging directory
};

// Any operation other than "Stage" and "Deploy" counts as a verification, the same fallback that
// run() uses.
QString inputFileName(const QString& operation)
{
    return operation == "Stage" ? "stageinputfile.txt"
                                : (operation == "Deploy" ? "deployinputfile.txt" : "verifyinputfile.txt");
}

// The lines that stage and verify rows share. There is no line break at the end, so a row that
// expects more lines appends them with a leading "\n".
const QString kDryRun = "SILENT=YES\nSOURCEPATH=@\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\n"
                        "REPORTDIR=@";
// Starts with two line breaks: one ends the last line before it, the other gives the empty line
// ahead of the section. Both values are filled by one arg() call, so a "%1" inside a password
// would not be replaced again.
const QString kCredentials = "\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nVMO_USERNAME=%1\n"
                             "VMO_PASSWORD=%2\n[END]";

class EngineInputTest : public orvtest::StagedEngineTest
{
protected:
    // The row's pages, TPM, engine and credentials; the adapter for it.
    CZQDQMAdapter& prepare(const Row& row)
    {
        // The journal also holds calls of earlier rows in this process, and the tests count runs
        // and calls from zero.
        orvtest::clearToolJournal();
        Json::Value settings;
        settings["DirectDeploy"] = row.directDeploy;
        settings["IgnoreWarnings"] = row.ignoreWarnings;
        // A deployment takes the TPM step when asked to.
        settings["TpmByPassFlag"] = row.tpm;
        Json::Value options;
        options["SoftwareOnly"] = row.options.softwareOnly;
        options["FirmwareOnly"] = row.options.firmwareOnly;
        options["Rewrite"] = row.options.rewrite;
        options["Downgrade"] = row.options.downgrade;
        settings["InstallationOptions"] = options;
        setSettings(settings);
        useTree(true);
        // The page must be set before it is loaded here. A test that changes it after prepare()
        // has to invalidate the namespace, or the values loaded now stay in use.
        EXPECT_EQ(kox->ensureLoaded(kNsSettings), 0);
        EXPECT_TRUE(orvtest::SmbiosFixture::writeBuilt([&row](orvtest::SmbiosFixture& f) {
            if (row.tpm)
                f.addTpm(0x01);
            f.addEnd();
        }));
        stage(row.debranded);
        // An empty string skips the query, so the adapter works with an unknown version. Otherwise
        // the output is set first, because the query runs the engine and leaves a call of its own
        // in the journal.
        if (*row.versionOutput) {
            engine->setVersionOutput(row.versionOutput);
            dqm->getDqmVersion();
        }
        adapter->setVmoCredentials(row.user, row.password);
        return *dqm;
    }

    // The row's run, as the stage, deploy and verify commands make it.
    static void run(CZQDQMAdapter& dqm, const Row& row)
    {
        // The results and output parameters are dropped, since the callers judge the run by the
        // journal and the log.
        const QString operation = row.operation;
        if (operation == "Stage") {
            HIntentList needsInstall;
            bool found = false;
            QString file;
            dqm.stage(needsInstall, found, file, 600000);
        } else if (operation == "Deploy") {
            dqm.install();
        } else {
            HIntentList components;
            dqm.verify(components);
        }
    }

    // Every plain file below the folder that holds the bytes.
    static QStringList filesHolding(const QString& folder, const QByteArray& bytes)
    {
        QStringList found;
        // Hidden files are included, because a leftover temporary file may have a name that starts
        // with a dot.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // An empty search value is contained in any file, so callers make sure that the
            // password or key is not empty first.
            if (orvtest::readTextFile(path).contains(bytes))
                found << path;
        }
        return found;
    }
};

// The SMBIOS table is read once per process: the rows with a TPM and those
// without run in processes of their own.
class EngineInputTableTest : public EngineInputTest, public ::testing::WithParamInterface<bool>
{};

}  // namespace

TEST_P(EngineInputTableTest, ContentAndArgumentsTheEngineGets)
{
    const QString credentials = kCredentials.arg(orvtest::kSimUser, orvtest::kSimPassword);
    // The rows pin rules that work together. With a TPM, 7.4 gets "-tpmbypass", 7.5 a first line
    // in the file, and 7.6, 8.2 or an unread version "-ignore_tpm". Software and firmware together
    // restrict nothing, so neither SOFTWAREONLY nor ROMONLY appears. Rewrite and downgrade show up
    // for a stage but not for a verification, and IgnoreWarnings adds its argument to the
    // deployment alone. Credentials are written for 8.1 and 8.2, but not for 8.0 or with an empty
    // password.
    const Row rows[] = {
        {"branded stage, 7.6, TPM",
         "Stage",
         false,
         "Dequimor 7.6.0",
         true,
         {},
         false,
         false,
         "",
         "",
         {"-ignore_tpm", "-overridedb"},
         kDryRun},
        {"deploy, nothing set",
         "Deploy",
         false,
         "Dequimor 7.6.0",
         false,
         {},
         false,
         false,
         "",
         "",
         {},
         "SILENT=YES\nSOURCEPATH=@"},
        {"direct deploy ignoring warnings, debranded 8.1 with credentials",
         "Deploy",
         true,
         "Dequimor 8.1.0",
         false,
         {},
         true,
         true,
         orvtest::kSimUser,
         orvtest::kSimPassword,
         {"-ignore_warnings"},
         "DEBUGLOGDIR=/opt/orv/tmp\nSILENT=YES\nSOURCEPATH=@\nONFAILEDDEPENDENCY=OMITCOMPONENT" + credentials},
        {"verify, software only, rewrite and downgrade",
         "Verify",
         false,
         "Dequimor 7.6.0",
         false,
         {true, false, true, true},
         true,
         true,
         "",
         "",
         {},
         kDryRun + "\nSOFTWAREONLY=YES"},
        {"verify, both kinds",
         "Verify",
         false,
         "Dequimor 7.6.0",
         false,
         {true, true, true, true},
         false,
         false,
         "",
         "",
         {},
         kDryRun},
        {"stage, both kinds, rewrite and downgrade",
         "Stage",
         false,
         "Dequimor 7.6.0",
         false,
         {true, true, true, true},
         false,
         true,
         "",
         "",
         {"-overridedb"},
         kDryRun + "\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES"},
        {"deploy, firmware only, TPM",
         "Deploy",
         false,
         "Dequimor 7.6.0",
         true,
         {false, true, false, false},
         false,
         false,
         "",
         "",
         {"-ignore_tpm"},
         "SILENT=YES\nSOURCEPATH=@\nROMONLY=YES"},
        {"stage, software only",
         "Stage",
         false,
         "Dequimor 7.6.0",
         false,
         {true, false, false, false},
         false,
         false,
         "",
         "",
         {"-overridedb"},
         kDryRun + "\nSOFTWAREONLY=YES"},
        {"7.5 with a TPM: the first line",
         "Stage",
         false,
         "Dequimor 7.5.2",
         true,
         {},
         false,
         false,
         "",
         "",
         {"-overridedb"},
         "TPMBYPASS=YES\n" + kDryRun},
        {"7.4 with a TPM: the first argument",
         "Stage",
         false,
         "Dequimor 7.4.1",
         true,
         {},
         false,
         false,
         "",
         "",
         {"-tpmbypass", "-overridedb"},
         kDryRun},
        {"version never read, TPM",
         "Verify",
         false,
         "",
         true,
         {},
         false,
         false,
         orvtest::kSimUser,
         orvtest::kSimPassword,
         {"-ignore_tpm"},
         kDryRun},
        {"8.1 with an empty password",
         "Deploy",
         true,
         "Dequimor 8.1.0",
         false,
         {},
         false,
         false,
         orvtest::kSimUser,
         "",
         {},
         "DEBUGLOGDIR=/opt/orv/tmp\nSILENT=YES\nSOURCEPATH=@"},
        {"8.0 with credentials",
         "Deploy",
         true,
         "Dequimor 8.0.3",
         false,
         {},
         false,
         false,
         orvtest::kSimUser,
         orvtest::kSimPassword,
         {},
         "DEBUGLOGDIR=/opt/orv/tmp\nSILENT=YES\nSOURCEPATH=@"},
        {"a password beyond Latin-1",
         "Stage",
         true,
         "Dequimor 8.2.0",
         true,
         {},
         false,
         false,
         "operator",
         kOtherPassword,
         {"-ignore_tpm", "-overridedb"},
         "DEBUGLOGDIR=/opt/orv/tmp\n" + kDryRun + kCredentials.arg("operator", kOtherPassword)},
    };
    for (const Row& row : rows) {
        // Six rows have a TPM and eight have none; each parameter value takes its own group, so
        // the table stays the same within one process.
        if (row.tpm != GetParam())
            continue;
        SCOPED_TRACE(row.label);
        prepare(row);
        // Taken after prepare(), so that the excerpt below covers the run and not the setup.
        const int from = logText().size();
        run(*dqm, row);
        const QList<QJsonObject> runs = engine->runs();
        // Has to stop the test on failure, as first() on an empty list is not allowed.
        ASSERT_EQ(runs.size(), 1);
        const QString file = kStaging + "/" + inputFileName(row.operation);
        EXPECT_EQ(runs.first()["input"].toString(), QString(row.content).replace("@", kStaging));
        EXPECT_EQ(runs.first()["input_mode"].toString(), "0600");
        // The last call, because a version query is journaled before the run. Element 0 is the
        // folder the engine ran in, hence mid(1) for the arguments.
        const QStringList call = engine->calls().last();
        EXPECT_EQ(call.mid(1), row.arguments + QStringList({"-inputfileenc", file}));

        const QByteArray log = logText().mid(from);
        // Shows that the content was logged at all; without this the checks for a missing password
        // could pass on a log that never mentions it.
        EXPECT_TRUE(log.contains("DQM input file content is ")) << log.toStdString();
        if (!row.password.isEmpty()) {
            EXPECT_FALSE(log.contains(row.password.toUtf8()));
            // Searches the log from its beginning, so a password written while prepare() handed
            // over the credentials is found too.
            EXPECT_FALSE(logText().contains(row.password.toUtf8())) << "the password in no log";
            EXPECT_TRUE(filesHolding(kStaging, row.password.toUtf8()).isEmpty());
            EXPECT_TRUE(filesHolding("/opt/orv", row.password.toUtf8()).isEmpty());
        }
        const QByteArray key = runs.first()["key"].toString().toUtf8();
        // Stops here on a wrong length, since an empty key would be found in any text and the
        // checks below would say nothing.
        ASSERT_EQ(key.size(), 32);
        EXPECT_FALSE(logText().contains(key)) << "the key in no log";
        EXPECT_FALSE(call.join(" ").toUtf8().contains(key)) << "nor among the arguments";
        EXPECT_TRUE(filesHolding(kStaging, key).isEmpty());
    }
}

// The suffixes Present and Absent give the two groups separate test names, by which each can be
// started in its own process.
INSTANTIATE_TEST_SUITE_P(TrustedModule, EngineInputTableTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Present" : "Absent"; });

// A value that holds a line break would add lines of its own (a second
// SOURCEPATH to packages nobody verified): no content, and the log names
// the key alone.
TEST_F(EngineInputTest, AValueWithALineBreakGivesNoContent)
{
    const QString evil = "/tmp/x\nSOURCEPATH=/tmp/unverified";
    // Each case puts the line break where the named key takes its value: the staging directory
    // feeds REPORTDIR and, for a debranded engine, DEBUGLOGDIR as well. A lone "\r" counts as a
    // line break, even at the very end of a value.
    const struct {
        const char* key;
        QString staging;
        QString source;
        QString password;
        bool debranded;
    } cases[] = {
        {"REPORTDIR", evil, kStaging, orvtest::kSimPassword, false},
        {"DEBUGLOGDIR", "/tmp/x\rDRYRUN=NO", kStaging, orvtest::kSimPassword, true},
        {"SOURCEPATH", kStaging, evil, orvtest::kSimPassword, false},
        {"VMO_PASSWORD", kStaging, kStaging, "secret\nSOURCEPATH=/tmp/unverified", true},
        {"VMO_PASSWORD", kStaging, kStaging, "secret\r", true},
    };
    // With no such folder the debug folder falls back to the staging directory, which is how the
    // DEBUGLOGDIR case gets its value into that line.
    orvState().g_tempDir.setPath("/opt/orv/no-such-folder");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Row row{"",    "Stage", c.debranded,       "Dequimor 8.1.0", false, {},
                      false, false,   orvtest::kSimUser, c.password,       {},    {}};
        prepare(row);
        // A separate adapter, because the one from prepare() has the ordinary directories. It
        // borrows kox and adapter from the fixture and is gone before the next case prepares
        // again.
        CZQDQMAdapter other(c.staging, c.source, kox.get(), adapter.get(), false, c.debranded);
        // The fake engine lies in kStaging, so the version can be read only there. The password
        // cases need it: without 8.1 no credentials would be written and nothing would be refused.
        if (c.staging == kStaging) {
            EXPECT_EQ(other.getDqmVersion(), 0);
        }
        const int from = logText().size();
        // Null, not merely empty, is the sign of a refusal.
        EXPECT_TRUE(other.prepareInputFileContents("Stage").isNull());
        const QByteArray log = logText().mid(from);
        EXPECT_TRUE(log.contains(QByteArray("[ERROR]")));
        EXPECT_TRUE(log.contains(QByteArray("The value of ") + c.key + " holds a line break")) << log.toStdString();
        EXPECT_FALSE(log.contains("unverified"));
        EXPECT_FALSE(log.contains("secret"));
    }
    // The setting outlives this test and is put back for later ones. The checks above are EXPECTs,
    // so a failed one does not skip this line.
    orvState().g_tempDir.setPath("/opt/orv/tmp");
}

// Without "/opt/orv/tmp" the debranded engine's debug folder is the
// staging directory.
TEST_F(EngineInputTest, DebugFolderWithoutTheTemporaryFolder)
{
    // No version and no credentials, which leaves just three lines to compare.
    const Row row{"", "Deploy", true, "", false, {}, false, false, "", "", {}, {}};
    prepare(row);
    orvState().g_tempDir.setPath("/opt/orv/no-such-folder");
    const int from = logText().size();
    EXPECT_EQ(dqm->prepareInputFileContents("Deploy"),
              "DEBUGLOGDIR=" + kStaging + "\nSILENT=YES\nSOURCEPATH=" + kStaging);
    EXPECT_TRUE(logText().mid(from).contains(("TEMP path is empty passing " + kStaging + " as debuglogdir").toUtf8()));
    orvState().g_tempDir.setPath("/opt/orv/tmp");
}

// A deployment takes the TPM step when the Settings page asks for it or the
// management product made the request (its name in any case).
TEST_F(EngineInputTest, DeploymentTakesTheTpmStepWhenAsked)
{
    // The step is expected if the flag is set or the requestor matches regardless of case; the
    // last two cases have neither.
    const struct {
        bool flag;
        const char* requestor;
        bool step;
    } cases[] = {
        {true, "OS Administrator", true},   {false, "ZQTeramis", true}, {false, "zqteramis", true},
        {false, "OS Administrator", false}, {false, "Sondrel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flag << " " << c.requestor);
        // The TPM is present in each case, so the table read once per process fits them all. It
        // also makes prepare() set the flag to true, which the page written below replaces.
        const Row row{"", "Deploy", false, "Dequimor 7.6.0", true, {}, false, false, "", "", {}, {}};
        prepare(row);
        Json::Value settings;
        settings["TpmByPassFlag"] = c.flag;
        setSettings(settings);
        Json::Value main;
        main["OperationRequestor"] = c.requestor;
        setMain(main);
        // Without this the settings that prepare() loaded would stay in use, and the cases with a
        // false flag would still take the step.
        kox->invalidateNamespace(kNsSettings);
        kox->invalidateNamespace(kNsZqOrv);
        EXPECT_EQ(dqm->install(), 2);
        ASSERT_EQ(engine->calls().size(), 2) << "the version and the run";
        // Index 1 is the first argument after the folder. When the step is not taken,
        // "-inputfileenc" stands there instead.
        EXPECT_EQ(engine->calls().last().value(1) == "-ignore_tpm", c.step);
    }
}
