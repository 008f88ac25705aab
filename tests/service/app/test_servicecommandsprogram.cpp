// The shipped program's service, credential and key commands against the
// simulator, one table per command: the command line, the controller's and
// the files' state, the whole console output, the exit status and the
// state afterwards (the provider, the lock files, the credentials record
// and its key file, the key ring). No secret reaches a log, the console or
// a column of the record in clear.
#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "ctlcryptofixtures.h"
#include "ondemandtest.h"
#include "orv/globalconsole.h"
#include "qtprint.h"
#include "sqlitecli.h"
#include "terminalrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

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
    // The logins of the secure transcripts since the last look, in order:
    // "password", "certificate" or "...-refused", one per key agreement
    // that logged in.
    std::vector<std::string> secureLogins()
    {
        std::vector<std::string> logins;
        const Json::Value answer = sim->command(std::string(R"({"cmd": "secure", "clear": true})"));
        for (const Json::Value& transcript : answer["transcripts"])
            if (transcript["login"].isString())
                logins.push_back(transcript["login"].asString());
        return logins;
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

// "-installer" keeps each lock file that another process holds: without a
// running service's instance lock a second service would start beside it.
// The files nobody holds go as before.
TEST_F(ServiceCommandsProgramTest, DeregisterKeepsTheLockFilesOthersHold)
{
    useTree(true);
    ASSERT_EQ(adapter->registerProvider(true), 0);
    const QString service = QStringLiteral("/opt/orv/service.lock");
    const QString onDemand = QStringLiteral("/opt/orv/ondemand.lock");
    const QString rest = QStringLiteral("/opt/orv/tmp/vmorest.lock");
    for (const QString& lock : {service, onDemand, rest})
        ASSERT_TRUE(orvtest::writeTextFile(lock, ""));
    // A service and an on-demand command at work.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {service, QStringLiteral("flock"), onDemand, QStringLiteral("sh"),
                                           QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 60")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine(), QByteArray("held\n"));

    const ProgramRun run = runOrv({"-deregister", "-installer"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "Successfully removed ORV KOX Provider\n"
                       "ondemand.lock is kept: a running ORV process holds it\n"
                       "service.lock is kept: a running ORV process holds it\n");
    EXPECT_TRUE(QFileInfo::exists(service));
    EXPECT_TRUE(QFileInfo::exists(onDemand));
    EXPECT_FALSE(QFileInfo::exists(rest));
    // The service's lock is still the file it holds: a second one is refused.
    errno = 0;
    EXPECT_LT(CGlobal::openExclusiveLock(service), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    holder.kill();
    holder.waitForFinished();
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
    EXPECT_EQ(executor->run(), 1);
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
// absolute, the pass phrase encrypted; a later process logs in with it,
// though the stored pair would log in too: the secure transcripts say
// "certificate" and nothing else, and so they do for a service started
// afterwards. The pass phrase never shows.
TEST_F(ServiceCommandsProgramTest, AddCertificateStoresACertificateThatLogsIn)
{
    secureController();
    storePair();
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
    EXPECT_EQ(r.user, QString::fromLatin1(kUser));
    // Its own proof session logged in with the certificate.
    const std::vector<std::string> adding = secureLogins();
    EXPECT_NE(std::find(adding.begin(), adding.end(), "certificate"), adding.end());

    // A later process, from another working directory, loads it and
    // logs in with it.
    const ProgramRun later = runOrv({"-exportconfig", "/opt/orv/tmp/exported.cfg"}, QStringLiteral("/"));
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_TRUE(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orv_1.log"))
                    .contains("Passing available Vmo certificate to login"));
    const std::vector<std::string> expected = {"certificate"};
    std::vector<std::string> logins = secureLogins();
    EXPECT_FALSE(logins.empty());
    logins.erase(std::unique(logins.begin(), logins.end()), logins.end());
    EXPECT_EQ(logins, expected);

    // A service started afterwards, stopped after its first cycle as the
    // service manager stops it.
    QProcess service;
    service.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    service.setStandardInputFile(QProcess::nullDevice());
    service.setWorkingDirectory(QStringLiteral("/"));
    service.start(QStringLiteral("/opt/orv/bin/orv"), {QStringLiteral("/svc")});
    ASSERT_TRUE(service.waitForStarted());
    bool cycled = false;
    for (int i = 0; i < 1500 && !cycled; ++i) {
        cycled = orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orvservice_1.log"))
                     .contains("PollingIntervalInMinutes=");
        if (!cycled)
            QThread::msleep(20);
    }
    EXPECT_TRUE(cycled);
    ::kill(pid_t(service.processId()), SIGUSR1);
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitCode(), 0);
    logins = secureLogins();
    EXPECT_FALSE(logins.empty());
    logins.erase(std::unique(logins.begin(), logins.end()), logins.end());
    EXPECT_EQ(logins, expected);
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
    const QString cwdJournal =
        qEnvironmentVariable("ORV_FAKE_DIR", QStringLiteral("/tmp/orv-fake")) + QStringLiteral("/rpm.cwd");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings;
        settings["RequestStatus"] = c.status;
        setSettings(settings);
        QFile::remove(cwdJournal);
        const ProgramRun run = runOrv(c.arguments, QStringLiteral("/opt/orv"));
        EXPECT_EQ(run.status, c.exit) << run.out << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // The process's working directory stays: the archive was unpacked in
    // the folder, and rpm, which runs where the process is, ran after it
    // in the directory the program was started from.
    const QByteArray logs = orvtest::everyLog();
    EXPECT_FALSE(logs.contains("cannot be restored")) << logs.toStdString();
    EXPECT_TRUE(logs.contains("Successfully unzipped the keys.tar.gz file")) << logs.toStdString();
    const QList<QByteArray> directories = orvtest::readTextFile(cwdJournal).trimmed().split('\n');
    EXPECT_GE(directories.size(), 2) << "rpm's import and its queries";
    for (const QByteArray& directory : directories)
        EXPECT_EQ(directory, "/opt/orv");
    EXPECT_EQ(orvtest::runTool("rpm", {"-q", "gpg-pubkey"}).out.trimmed(), signer.toLatin1());
}

// IMPORTKEYS on folders that hold nothing to import: a "dir=" naming a
// file, archives whose members would land outside the folder or are links
// (left packed: nothing of them anywhere), and a key file that is no key.
// Each exits 1 and logs why.
TEST_F(ServiceCommandsProgramTest, ImportKeysRefusesWhatHoldsNoKey)
{
    const QString root = QStringLiteral("/opt/orv/tmp/import");
    const QString source = root + "/source";
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/signer.pub"), source + "/x"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), source + "/LINK.pub"));
    // An archive in its own folder, its one member from the source folder
    // under the given name.
    const auto archiveOf = [&](const QString& folder, const QString& member, const QString& as) {
        EXPECT_TRUE(QDir().mkpath(folder));
        const orvtest::ToolRun tar = orvtest::runTool("tar", {"-czPf", folder + "/keys.tar.gz", "--transform",
                                                              "s,^" + member + "$," + as + ",", "-C", source, member});
        EXPECT_EQ(tar.rc, 0) << tar.err.toStdString();
    };
    const char* const kFailed = "The Import of public keys has failed. Check Logs for more details.\n";
    const struct {
        const char* label;
        const char* folder;
        const char* member;  // the source file packed, or null
        const char* as;  // its name in the archive
        const char* left;  // where an unpacked member would be
        const char* logged;
    } cases[] = {
        {"an absolute member", "absolute", "x", "/etc/x", "/etc/x", "it holds an absolute name: /etc/x"},
        {"a member that leads out", "dotdot", "x", "../x", "/opt/orv/tmp/import/x",
         "it holds a name that leads out of the folder: ../x"},
        {"a link", "link", "LINK.pub", "LINK.pub", "/opt/orv/tmp/import/link/LINK.pub",
         "it holds an entry that is no file or folder"},
        {"a key file that is no key", "nokey", nullptr, nullptr, nullptr, "Failed to import the public key=[BAD.pub]"},
        {"a file named as the folder", "nokey/BAD.pub", nullptr, nullptr, nullptr,
         "The key folder /opt/orv/tmp/import/nokey/BAD.pub cannot be used"},
    };
    ASSERT_TRUE(QDir().mkpath(root + "/nokey"));
    ASSERT_TRUE(orvtest::writeTextFile(root + "/nokey/BAD.pub", "no key at all\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString folder = root + "/" + c.folder;
        if (c.member)
            archiveOf(folder, QString::fromLatin1(c.member), QString::fromLatin1(c.as));
        const int logFrom = int(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orv_1.log")).size());
        const ProgramRun run = runOrv({"-importkeys", "dir=" + folder});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.out, kFailed);
        const QByteArray log = orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orv_1.log")).mid(logFrom);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        if (c.member) {
            EXPECT_TRUE(QFileInfo::exists(folder + "/keys.tar.gz"));
            EXPECT_FALSE(QFileInfo(QString::fromLatin1(c.left)).exists() ||
                         QFileInfo(QString::fromLatin1(c.left)).isSymLink());
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                      QStringList{QStringLiteral("keys.tar.gz")});
        }
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/orv/tmp/import/x")));
    EXPECT_EQ(orvtest::runTool("rpm", {"-q", "gpg-pubkey"}).rc, 1) << "no key was imported";
}

// ADDCERTIFICATE's answers to "has a password": only an answer holding
// "yes" (any case) asks for the pass phrase; "y", an empty line and the
// end of standard input mean none, so a key that needs one does not open
// and nothing is stored. A pass phrase with control characters or of
// 1 MiB is a wrong one. Whatever is typed, the pass phrase never shows.
TEST_F(ServiceCommandsProgramTest, AddCertificateAnswersToThePassPhraseQuestion)
{
    secureController();
    const char* const kAsk = "Does private key has an associated password(yes/no) :\n";
    const char* const kPassPrompt = "Enter private key password :\n";
    const char* const kConnected = "Successfully connected to Vmo.";
    const char* const kUnsuccessful = "Vmo connection was unsuccessful.";
    const std::string pass = orvtest::kFixturePassword;
    const struct {
        const char* label;
        const char* key;  // the fixture
        bool terminal;  // else standard input is a file that ends
        std::string answer;  // to the question, with its line end
        std::string passPhrase;  // typed at the pass phrase prompt, if it shows
        bool asked;
        const char* outcome;
    } cases[] = {
        {"yes", "rsa2048.key.pem", true, "yes\n", pass + "\n", true, kConnected},
        {"YES", "rsa2048.key.pem", true, "YES\n", pass + "\n", true, kConnected},
        {"Yes please", "rsa2048.key.pem", true, "Yes please\n", pass + "\n", true, kConnected},
        {"y, a key without a pass phrase", "rsa2048.plainkey.pem", true, "y\n", "", false, kConnected},
        {"y, a key that needs one", "rsa2048.key.pem", true, "y\n", "", false, kUnsuccessful},
        {"an empty answer", "rsa2048.key.pem", true, "\n", "", false, kUnsuccessful},
        {"control characters around yes, and in the pass phrase", "rsa2048.key.pem", true, "\x1b[2Jyes\x07\n",
         pass + "\x1b[8m\x01\n", true, kUnsuccessful},
        // The terminal's interrupt key ends the program; nothing is stored.
        {"the interrupt key at the pass phrase", "rsa2048.key.pem", true, "yes\n", pass + "\x03", true, nullptr},
        {"a pass phrase of 1 MiB", "rsa2048.key.pem", true, "yes\n", pass + std::string(1024 * 1024, 'p') + "\n", true,
         kUnsuccessful},
        {"standard input ends at the question", "rsa2048.key.pem", false, "", "", false, kUnsuccessful},
        {"standard input ends at the pass phrase", "rsa2048.key.pem", false, "yes\n", "", true, kUnsuccessful},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(runOrv({"-clearcertificate"}).status, 0);
        secureLogins();
        const std::string key = fixture(c.key);
        std::string screen;
        int status = -1;
        if (c.terminal) {
            orvtest::TerminalDialogue dialogue = {{"Enter private key path :\n", key + "\n"}, {kAsk, c.answer}};
            if (c.asked)
                dialogue.emplace_back(kPassPrompt, c.passPhrase);
            const TerminalRun run = runOnTerminal({"-addcertificate", fixture("rsa2048.pem")}, dialogue);
            screen = run.screen;
            status = run.status;
        } else {
            const orvtest::ProgramRun run =
                orvtest::runOrv({"-addcertificate", QString::fromStdString(fixture("rsa2048.pem"))},
                                QByteArray::fromStdString(key + "\n" + c.answer));
            screen = run.out.toStdString();
            status = run.status;
        }
        const bool connected = c.outcome && std::string(c.outcome) == kConnected;
        EXPECT_EQ(status, connected ? 0 : c.outcome ? 1 : -1) << screen.substr(0, 4096);
        EXPECT_NE(screen.find(kAsk), std::string::npos) << screen.substr(0, 4096);
        EXPECT_EQ(screen.find(kPassPrompt) != std::string::npos, c.asked) << screen.substr(0, 4096);
        if (c.outcome) {
            EXPECT_NE(screen.find(c.outcome), std::string::npos) << screen.substr(0, 4096);
        }
        EXPECT_EQ(screen.find(pass), std::string::npos) << "the pass phrase shows";
        EXPECT_LT(screen.size(), 4096u) << "nothing typed at the pass phrase is echoed";
        const Record r = storedRecord();
        EXPECT_EQ(r.certificate.isEmpty(), !connected);
        // The proof decides: a key that does not open logs in nowhere.
        const std::vector<std::string> logins = secureLogins();
        EXPECT_EQ(std::find(logins.begin(), logins.end(), "certificate") != logins.end(), connected);
    }
}
