// The shipped program's service, credential and key commands against the
// simulator, one table per command: the command line, the controller's and
// the files' state, the whole console output, the exit status and the
// state afterwards (the provider, the lock files, the credentials record
// and its key file, the key ring). No secret reaches a log, the console or
// a column of the record in clear.
#include "commands/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "ctlcryptofixtures.h"
#include "ondemandtest.h"
#include "qtprint.h"
#include "sqlitecli.h"
#include "terminalrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using orvtest::kKeyPassword;
using orvtest::kPassword;
using orvtest::kUser;
using orvtest::ProgramTest;
using orvtest::runOnTerminal;
using orvtest::TerminalRun;

const QString kDb = QStringLiteral("/opt/orv/vital/orv.pdb");
const QString kKeyFile = QStringLiteral("/opt/orv/vital/orv_aes");

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program without a terminal, its standard input at its end.
ProgramRun runOrv(const QStringList& arguments, const QString& workingDirectory = QString())
{
    QProcess orv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEPHRAN"));
    orv.setProcessEnvironment(env);
    orv.setStandardInputFile(QProcess::nullDevice());
    if (!workingDirectory.isEmpty())
        orv.setWorkingDirectory(workingDirectory);
    orv.start(QStringLiteral("/opt/orv/bin/orv"), arguments);
    ProgramRun run;
    if (!orv.waitForFinished(60000)) {
        orv.kill();
        orv.waitForFinished();
        return run;
    }
    run.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    run.out = orv.readAllStandardOutput().toStdString();
    run.err = orv.readAllStandardError().toStdString();
    return run;
}

// The credentials record's members, as stored.
struct Record {
    bool exists = false;
    QString user, password, certificate, key, keyPassword;
};

Record storedRecord()
{
    Record r;
    const QStringList rows = orvtest::sqliteRows(
        kDb, "SELECT username_h_STRING, password_h_STRING, certificatepath_h_STRING, privatekeypath_h_STRING, "
             "privatekeypassword_h_STRING FROM CORVVmoDetails WHERE vmoname_h_STRING = 'localvmo'");
    if (rows.size() != 1)
        return r;
    const QStringList f = rows.first().split(QLatin1Char('|'));
    r.exists = f.size() == 5;
    if (r.exists) {
        r.user = f[0];
        r.password = f[1];
        r.certificate = f[2];
        r.key = f[3];
        r.keyPassword = f[4];
    }
    return r;
}

class ServiceCommandsProgramTest : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        // These commands need no login of their own; the in-process adapter
        // sets up the controller as well.
        Json::Value state;
        state["require_token"] = false;
        sim->setState(state);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            // The database holds no secret in clear either.
            const QByteArray rows = orvtest::sqliteCli(kDb, "SELECT * FROM CORVVmoDetails").toUtf8();
            for (const char* secret : {kPassword, kKeyPassword, orvtest::kFixturePassword})
                EXPECT_FALSE(rows.contains(secret)) << "the database holds " << secret;
        }
        ProgramTest::TearDown();
    }
    // The stored pair the controller takes from now on.
    void storePair()
    {
        const ProgramRun set = runOrv(
            {"-set vmousername=" + QString::fromLatin1(kUser) + " vmopassword=" + QString::fromLatin1(kPassword)});
        ASSERT_NE(set.out.find("Successfully saved Vmo credentials."), std::string::npos) << set.out;
    }
    // A generation 5 controller with firmware 2.10 and the test CA for
    // certificate logins, the agent registered on it, the pair's user.
    void secureController()
    {
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        // The devices are the new one's only once the old one has gone.
        sim.reset();
        sim = std::make_unique<orvtest::ControllerSimulator>(
            R"({"state": )" + orvtest::secureControllerState("rsa2048", R"("fw_major": 2, "fw_minor": 10)") + "}");
        ASSERT_TRUE(sim->running()) << sim->startError();
        Json::Value state;
        state["users"][kUser] = kPassword;
        sim->setState(state);
        fillAgentPages("redfish", true);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            orvtest::parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
    }
    static std::string fixture(const char* name)
    {
        return orvtest::ctlFixturePath(QString::fromLatin1(name)).toStdString();
    }
};

}  // namespace

// DEREGISTER: the provider list, the providers read, one DELETE. A refused
// DELETE or an unreadable list is a failure; "-installer" removes the lock
// files where the program keeps them, whatever the removal gave; the
// recovery marker refuses the command.
TEST_F(ServiceCommandsProgramTest, DeregisterRemovesTheProviderAndTheLockFiles)
{
    const QStringList lockFiles = {QStringLiteral("/opt/orv/tmp/vmorest.lock"),
                                   QStringLiteral("/opt/orv/ondemand.lock"), QStringLiteral("/opt/orv/service.lock")};
    const struct {
        const char* label;
        QStringList arguments;
        const char* fault;  // "delete", "list" or null
        bool marker;
        int status;
        const char* out;
        bool providerGone;
        bool locksGone;
    } cases[] = {
        {"the provider removed",
         {"-deregister"},
         nullptr,
         false,
         0,
         "Successfully removed ORV KOX Provider\n",
         true,
         false},
        {"a refused DELETE, with the installer switch",
         {"-deregister", "-installer"},
         "delete",
         false,
         1,
         "Failed to remove the ORV KOX Provider\n",
         false,
         true},
        {"an unreadable list",
         {"-deregister"},
         "list",
         false,
         1,
         "Failed to remove the ORV KOX Provider\n",
         false,
         false},
        {"the recovery marker",
         {"-deregister", "-installer"},
         nullptr,
         true,
         1,
         "ORV initialization is in progress, please retry the command later.\n",
         false,
         false},
        {"the installer switch",
         {"-deregister", "-installer"},
         nullptr,
         false,
         0,
         "Successfully removed ORV KOX Provider\n",
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        useTree(true);
        ASSERT_EQ(adapter->registerProvider(true), 0);
        const Json::Value provider = sim->providers()["providers"][0];
        const std::string providerUri = provider["@odata.id"].asString();
        for (const QString& lock : lockFiles)
            ASSERT_TRUE(orvtest::writeTextFile(lock, ""));
        QFile::remove(QString::fromLatin1(orvtest::kRecoveryMarker));
        if (c.marker)
            leaveRecoveryMarker();
        if (c.fault)
            failRequests(std::string(c.fault) == "delete" ? "DELETE" : "GET",
                         std::string(c.fault) == "delete" ? providerUri : "/redfish/v1/Providers", serverError(), 3);
        sent();
        const ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out, c.out);
        const Json::Value requests = sent();
        EXPECT_EQ(sim->providers()["providers"].size() == 0, c.providerGone);
        for (const QString& lock : lockFiles)
            EXPECT_EQ(QFileInfo::exists(lock), !c.locksGone) << lock.toStdString();
        if (!c.fault && !c.marker) {
            // The list, the one provider, its DELETE.
            EXPECT_EQ(of(requests, "GET", "/redfish/v1/Providers").size(), 1u) << describe(requests);
            EXPECT_EQ(of(requests, "GET", providerUri).size(), 1u) << describe(requests);
            EXPECT_EQ(of(requests, "DELETE", providerUri).size(), 1u) << describe(requests);
            EXPECT_EQ(requests.size(), 3u) << describe(requests);
        }
    }
}

// ISSELFUPDATE: the word, and exit status 1 either way; a member that is
// missing or a text is the interface's error on standard error, with
// nothing on standard output.
TEST_F(ServiceCommandsProgramTest, IsSelfUpdatePrintsOneWord)
{
    const struct {
        const char* value;  // JSON, or null: the member is missing
        const char* out;
        const char* err;
    } cases[] = {
        {"true", "yes\n", ""},
        {"false", "no\n", ""},
        {"\"true\"", "", "Type mismatch when reading field IsSelfUpdate from Vmo"},
        {nullptr, "", "Type mismatch when reading field IsSelfUpdate from Vmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        Json::Value main = dataFile("ORV.json");
        if (c.value)
            main["IsSelfUpdate"] = orvtest::parseJson(c.value);
        else
            main.removeMember("IsSelfUpdate");
        sim->setAgentPage("redfish", "", main);
        const ProgramRun run = runOrv({"-isselfupdate"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // Built silent, the word is only logged.
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, false);
    HIntentList none;
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::kIsSelfUpdate, none, executor, false));
    Json::Value main = dataFile("ORV.json");
    main["IsSelfUpdate"] = true;
    sim->setAgentPage("redfish", "", main);
    orvtest::StdoutCapture console;
    EXPECT_EQ(executor->execute(), 1);
    EXPECT_EQ(console.take(), "");
    EXPECT_TRUE(logText().contains(":: yes"));
}

// CLEARVMOCREDS and CLEARCERTIFICATE over the record's states: the text,
// the exit status, the members and the key file; the same without the
// controller and with the recovery marker, which neither needs nor heeds.
TEST_F(ServiceCommandsProgramTest, ClearingTheStoredLogins)
{
    const char* const kCredsRemoved = "Removed Vmo credentials from database.\n";
    const char* const kCertRemoved = "Removed Vmo certificate details from database.\n";
    const struct {
        const char* label;
        bool pair, certificate;
        const char* command;
        int status;
        const char* out;
        bool keyFileStays;
    } cases[] = {
        // The program's start leaves an empty record: it is there to clear.
        {"nothing stored", false, false, "-clearvmocreds", 0, kCredsRemoved, false},
        {"nothing stored", false, false, "-clearcertificate", 0, kCertRemoved, false},
        {"the pair only", true, false, "-clearvmocreds", 0, kCredsRemoved, false},
        {"the pair only", true, false, "-clearcertificate", 0, kCertRemoved, true},
        {"the certificate only", false, true, "-clearvmocreds", 0, kCredsRemoved, true},
        {"the certificate only", false, true, "-clearcertificate", 0, kCertRemoved, false},
        {"both", true, true, "-clearvmocreds", 0, kCredsRemoved, true},
        {"both", true, true, "-clearcertificate", 0, kCertRemoved, true},
    };
    for (const char* condition : {"reachable", "no controller", "the recovery marker"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + c.command + ", " + condition);
            ASSERT_TRUE(orvtest::sqliteExec(kDb, "DELETE FROM CORVVmoDetails"));
            ASSERT_FALSE(storedRecord().exists);
            QFile::remove(kKeyFile);
            QFile::remove(QString::fromLatin1(orvtest::kRecoveryMarker));
            {
                CKOXAdapter store(QStringLiteral("/opt/orv/bin"), false, true);
                if (c.pair) {
                    ASSERT_EQ(store.updateVmoCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)),
                              0);
                }
                if (c.certificate) {
                    ASSERT_EQ(store.updateVmoCertificate(QString::fromLatin1(orvtest::kCertificateFile),
                                                         QString::fromLatin1(orvtest::kKeyFile),
                                                         QString::fromLatin1(kKeyPassword)),
                              0);
                }
            }
            if (std::string(condition) == "the recovery marker")
                leaveRecoveryMarker();
            if (std::string(condition) == "no controller" && sim) {
                sim.reset();
            }
            const ProgramRun run = runOrv({QString::fromLatin1(c.command)});
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            EXPECT_EQ(run.out, c.out);
            const Record r = storedRecord();
            const bool credentials = std::string(c.command) == "-clearvmocreds";
            EXPECT_TRUE(r.exists);
            EXPECT_EQ(r.user.isEmpty(), credentials || !c.pair);
            EXPECT_EQ(r.password.isEmpty(), credentials || !c.pair);
            EXPECT_EQ(r.certificate.isEmpty(), !credentials || !c.certificate);
            EXPECT_EQ(r.keyPassword.isEmpty(), !credentials || !c.certificate);
            EXPECT_EQ(QFileInfo::exists(kKeyFile), c.keyFileStays);
        }
    }
}

// ADDCERTIFICATE on a terminal, first the controllers it refuses: too old
// or of an unreadable version, without a prompt and with exit status 1.
TEST_F(ServiceCommandsProgramTest, AddCertificateNeedsVmo5WithFirmware210)
{
    const char* const kOnly =
        "Adding certificates is supported only for Vmo 5 with version greater than or equal to 2.10\n";
    const struct {
        const char* label;
        const char* state;
        const char* out;  // the whole screen
    } cases[] = {
        {"generation 4", R"({"generation": 4, "fw_major": 2, "fw_minor": 30})", kOnly},
        {"an unreadable version", R"({"generation": 4, "fw_major": 2, "fw_minor": 30, "model_code": 0})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->setState(orvtest::parseJson(c.state));
        const TerminalRun run = runOnTerminal({"-addcertificate", orvtest::kCertificateFile}, {});
        EXPECT_EQ(run.status, 1);
        if (*c.out) {
            EXPECT_EQ(run.screen, c.out);
        }
        EXPECT_EQ(run.screen.find("Enter private key path"), std::string::npos) << run.screen;
    }
}

// A certificate that logs in is stored with both paths canonical and
// absolute, the pass phrase encrypted; a later process logs in with it
// (the secure transcript says "certificate"). The pass phrase never shows.
TEST_F(ServiceCommandsProgramTest, AddCertificateStoresACertificateThatLogsIn)
{
    secureController();
    const QString work = QStringLiteral("/opt/orv/tmp/user");
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture("rsa2048.pem")), work + "/cert.pem"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture("rsa2048.key.pem")), work + "/key.pem"));
    ASSERT_EQ(::chdir(work.toLocal8Bit().constData()), 0);
    const std::string passPhrase = std::string("  ") + orvtest::kFixturePassword + " ";
    const TerminalRun run = runOnTerminal({"-addcertificate", "cert.pem"},
                                          {{"Enter private key path :\n", " key.pem \n"},
                                           {"Does private key has an associated password(yes/no) :\n", "Yes please\n"},
                                           {"Enter private key password :\n", passPhrase + "\n"}});
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("Enter private key password :\n\nSuccessfully connected to Vmo. Use the command orv "
                              "-clearcertificate to clear stored Vmo certificate.\n"),
              std::string::npos)
        << run.screen;
    EXPECT_EQ(run.screen.find(orvtest::kFixturePassword), std::string::npos) << run.screen;
    const Record r = storedRecord();
    EXPECT_EQ(r.certificate, work + "/cert.pem");
    EXPECT_EQ(r.key, work + "/key.pem");
    EXPECT_FALSE(r.keyPassword.isEmpty());

    // A later process, from another working directory, loads it and
    // logs in with it.
    const ProgramRun later = runOrv({"-exportconfig", "/opt/orv/tmp/exported.cfg"}, QStringLiteral("/"));
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_TRUE(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orv_1.log"))
                    .contains("Passing available Vmo certificate to login"));
}

// Before the fix a certificate the controller refuses was stored as a
// success: the proof ran on the session of the stored password. Now it is
// proved by a login of its own, refused, and nothing is stored.
TEST_F(ServiceCommandsProgramTest, AddCertificateStoresNothingTheControllerRefuses)
{
    secureController();
    storePair();
    const Record before = storedRecord();
    const TerminalRun run = runOnTerminal({"-addcertificate", fixture("untrusted.pem")},
                                          {{"Enter private key path :\n", fixture("untrusted.plainkey.pem") + "\n"},
                                           {"Does private key has an associated password(yes/no) :\n", "no\n"}});
    EXPECT_EQ(run.status, 1) << run.screen;
    EXPECT_NE(run.screen.find("Vmo connection was unsuccessful. Try again or verify Vmo is in CAC mode and that this "
                              "certificate has been imported\n"),
              std::string::npos)
        << run.screen;
    EXPECT_TRUE(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orv_1.log"))
                    .contains("Unable to login to Vmo with the certificate given"));
    const Record after = storedRecord();
    EXPECT_TRUE(after.certificate.isEmpty());
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.password, before.password);
}

// What the command refuses before any further prompt or login: a key that
// is missing, a directory, a FIFO, a device or a file too large for a key.
TEST_F(ServiceCommandsProgramTest, AddCertificateRefusesWhatIsNoPlainFile)
{
    secureController();
    ASSERT_EQ(::mkfifo("/opt/orv/tmp/fifo", 0600), 0);
    QFile big(QStringLiteral("/opt/orv/tmp/big.pem"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(2 * 1024 * 1024));
    big.close();
    for (const char* key :
         {"/opt/orv/tmp/missing.pem", "/opt/orv/tmp", "/opt/orv/tmp/fifo", "/dev/null", "/opt/orv/tmp/big.pem"}) {
        SCOPED_TRACE(key);
        const TerminalRun run = runOnTerminal({"-addcertificate", fixture("rsa2048.pem")},
                                              {{"Enter private key path :\n", std::string(key) + "\n"}});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.screen.find(std::string("The file ") + key + " is not present in the provided location\n"),
                  std::string::npos)
            << run.screen;
        EXPECT_EQ(run.screen.find("Does private key"), std::string::npos) << run.screen;
    }
    const TerminalRun directory = runOnTerminal({"-addcertificate", "/opt/orv/tmp"}, {});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.screen, "The file /opt/orv/tmp is not present in the provided location\n");
    EXPECT_FALSE(storedRecord().exists && !storedRecord().certificate.isEmpty());
}

// IMPORTKEYS: a test key packed into a "*.gz" archive is imported into the
// sandbox's key ring; a folder without keys fails; the second "dir=" wins;
// while installing it refuses with two messages. The working directory of
// the import's tools is the folder; the process's own is left alone.
TEST_F(ServiceCommandsProgramTest, ImportKeysFromTheNamedFolder)
{
    const QString keys = QStringLiteral("/opt/orv/tmp/keys");
    const QString empty = QStringLiteral("/opt/orv/tmp/empty");
    ASSERT_TRUE(QDir().mkpath(keys + "/work"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString signer =
        QString::fromLatin1(orvtest::readTextFile(QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/signer.package")).trimmed());
    const QString name = signer.section('-', 2, 2).toUpper() + ".pub";
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/signer.pub"), keys + "/work/" + name));
    ASSERT_EQ(orvtest::runTool("tar", {"-czf", keys + "/keys.tar.gz", "-C", keys + "/work", name}).rc, 0);
    ASSERT_TRUE(QDir(keys + "/work").removeRecursively());

    const struct {
        const char* label;
        QStringList arguments;
        const char* status;  // RequestStatus
        int exit;
        const char* out;
    } cases[] = {
        {"while installing",
         {"-importkeys", "dir=" + keys},
         "Installing",
         1,
         "The Import of public keys has failed since the status is Installing.\nThe Import of public keys has failed. "
         "The command was not structured correctly.\n"},
        {"a folder without keys",
         {"-importkeys", "dir=" + keys, "dir=" + empty},
         "Staged",
         1,
         "The Import of public keys has failed. Check Logs for more details.\n"},
        {"the second folder wins",
         {"-importkeys", "DIR=" + empty, "dir=" + keys},
         "Staged",
         0,
         "The Import of the public keys has been successfully done.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        setSettings(settings);
        const ProgramRun run = runOrv(c.arguments, QStringLiteral("/opt/orv"));
        EXPECT_EQ(run.status, c.exit) << run.out << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(orvtest::runTool("rpm", {"-q", "gpg-pubkey"}).out.trimmed(), signer.toLatin1());
    // The process's working directory stays: the tools got the folder.
    const QByteArray logs = orvtest::everyLog();
    EXPECT_FALSE(logs.contains("cannot be restored")) << logs.toStdString();
}
