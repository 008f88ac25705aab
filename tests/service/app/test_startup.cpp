// The shipped program started as a user or the service script starts it:
// the early refusals, the choice of mode, the crypto library, the migration
// switch and what reaches the logs, read from its exit status, its console
// and its log files.
#include "../resources/koxinterfacetest.h"
#include "dbfixture.h"
#include "orv/globalcrypto.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/mount.h>

namespace {

const QString kOrv = QStringLiteral("/opt/orv/bin/orv");
const QString kLogDir = QStringLiteral("/opt/orv/tmp");
const QString kInstallerLock = QStringLiteral("/tmp/installer.lock");
const QString kFakeDir = QStringLiteral("/tmp/orv-fake");
const char* const kUnsupported = "ORV is not supported on pre-Vor10(Vor9/Vor8) systems.\n";
const char* const kInstallerBusy = "ORV installation is in progress, please retry the command later";
const char* const kCryptoError = "Error While loading OpenSSL library";

struct Outcome {
    int status = -1;
    QString out;
    QString err;
    QString logs;  // every log file of the program, together
    QStringList logFiles;  // their names
};

// Every log file the program wrote (its own and "database.log").
void readLogs(Outcome& outcome)
{
    QStringList names = QDir(kLogDir).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    outcome.logFiles = names;
    outcome.logs.clear();
    for (const QString& name : names)
        outcome.logs += QString::fromUtf8(orvtest::readTextFile(kLogDir + QLatin1Char('/') + name));
}

// A fresh start: no logs, no canned tool answers, no installer lock.
void resetState()
{
    for (const QString& name : QDir(kLogDir).entryList({QStringLiteral("*.log")}, QDir::Files))
        QFile::remove(kLogDir + QLatin1Char('/') + name);
    QDir(kFakeDir).removeRecursively();
    QFile::remove(kInstallerLock);
}

QProcessEnvironment environmentWith(const QStringList& settings)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEPHRAN"));
    for (const QString& s : settings)
        env.insert(s.section(QLatin1Char('='), 0, 0), s.section(QLatin1Char('='), 1));
    return env;
}

// Runs the program to its end. A service started here is stopped with
// SIGTERM once it has logged its arguments (its run is not what these tests
// look at) unless it must end by itself.
Outcome runOrv(const QStringList& arguments, const QStringList& env = {}, bool stopService = true)
{
    QProcess orv;
    orv.setProcessEnvironment(environmentWith(env));
    orv.start(kOrv, arguments);
    Outcome outcome;
    if (!orv.waitForStarted(30000))
        return outcome;
    for (int i = 0; i < 600 && !orv.waitForFinished(50); ++i) {
        readLogs(outcome);
        if (stopService && outcome.logs.contains(QStringLiteral("Arguments=")) &&
            outcome.logFiles.contains(QStringLiteral("orvservice_1.log")))
            ::kill(pid_t(orv.processId()), SIGTERM);
    }
    if (orv.state() != QProcess::NotRunning) {
        orv.kill();
        orv.waitForFinished(10000);
        return outcome;
    }
    outcome.status = orv.exitStatus() == QProcess::NormalExit ? orv.exitCode() : -2;
    outcome.out = QString::fromUtf8(orv.readAllStandardOutput());
    outcome.err = QString::fromUtf8(orv.readAllStandardError());
    readLogs(outcome);
    return outcome;
}

void setLspciStatus(int rc)
{
    orvtest::setFakeAnswer(QStringLiteral("lspci"), QString(), rc);
}

struct Case {
    const char* name;
    std::function<void()> prepare;
    QStringList arguments;
    int status;
    // Console text: exact when exactOut, else a part of it.
    const char* out;
    bool exactOut;
    QStringList logHas;
    QStringList logLacks;
};

void check(const Case& c, const Outcome& o)
{
    EXPECT_EQ(o.status, c.status);
    if (c.exactOut) {
        EXPECT_EQ(o.out, QString::fromUtf8(c.out));
    } else {
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.out))) << o.out.toStdString();
    }
    for (const QString& s : c.logHas)
        EXPECT_TRUE(o.logs.contains(s)) << "log lacks " << s.toStdString() << "\n" << o.logs.toStdString();
    for (const QString& s : c.logLacks)
        EXPECT_FALSE(o.logs.contains(s)) << "log has " << s.toStdString();
}

void createInstallerLock()
{
    ASSERT_TRUE(orvtest::writeTextFile(kInstallerLock, ""));
}

TEST(Startup, RefusalsAndSwitchesOfTheFirstArgument)
{
    ORV_REQUIRE_SANDBOX();
    // The log names the lock file it found.
    const QString installerLog =
        QStringLiteral("ORV installation is in progress (/tmp/installer.lock is there), please retry the command "
                       "later\n");
    const Case cases[] = {
        {"unsupported platform, on demand", [] { setLspciStatus(1); }, {"-status"}, 1, kUnsupported, true, {}, {}},
        {"unsupported platform, service", [] { setLspciStatus(1); }, {"/svc"}, 1, kUnsupported, true, {}, {}},
        {"unsupported platform before the installer lock",
         [] {
             setLspciStatus(1);
             createInstallerLock();
         },
         {"-status"},
         1,
         kUnsupported,
         true,
         {},
         {}},
        {"wait for upgrade", [] {}, {"/waitforupgrade"}, 1, "", true, {}, {"Arguments="}},
        {"wait for upgrade anywhere in the first argument",
         [] {},
         {"/svc/WAITFORUPGRADE"},
         1,
         "",
         true,
         {},
         {"Arguments="}},
        {"installer lock refuses a command",
         createInstallerLock,
         {"-status"},
         1,
         "ORV installation is in progress, please retry the command later.\n",
         true,
         {installerLog},
         {"Arguments="}},
        {"installer lock lets the installer's command through",
         createInstallerLock,
         {"-status -Installer"},
         1,
         "",
         false,
         {"Arguments=-status -Installer"},
         {installerLog}},
        {"the installer switch counts only in the first argument",
         createInstallerLock,
         {"-status", "-installer"},
         1,
         "ORV installation is in progress, please retry the command later.\n",
         true,
         {installerLog},
         {}},
        {"installer lock lets the migration through",
         createInstallerLock,
         {"-migratedb"},
         1,
         "",
         true,
         {"Arguments=-migratedb", "No previous version of ORV detected to migrate, migration is not needed."},
         {installerLog, "Error While migrating database"}},
        {"migration alone exits 1 after a migration that succeeded",
         [] {},
         {"-MigrateDB"},
         1,
         "",
         true,
         {"Arguments=-MigrateDB", "No previous version of ORV detected to migrate, migration is not needed."},
         {"Error While migrating database"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        c.prepare();
        const Outcome o = runOrv(c.arguments);
        check(c, o);
        if (c.out == kUnsupported) {
            EXPECT_TRUE(o.logFiles.isEmpty()) << "nothing may be logged: " << o.logFiles.join(' ').toStdString();
        }
    }
}

// An error out of the command itself: its text alone on standard error
// (standard output stays for results), the log's "Application error" line,
// status 1. Without a controller the export's first page read throws the
// access check's text: on this host, which keeps no daemon pid files, the
// controller's advice.
TEST(Startup, CommandThatThrowsEndsWithOne)
{
    ORV_REQUIRE_SANDBOX();
    resetState();
    const Outcome o = runOrv({"-exportconfig", "/opt/orv/tmp/export.cfg"});
    EXPECT_EQ(o.status, 1);
    const QString text = QStringLiteral(
        "Communication to Vmo failed. If Vmo is configured in any of the higher security modes, then use orv -set "
        "vmousername=<username> to set the Vmo credentials (the password is asked for). If Vmo is in CAC mode, then "
        "use orv -addcertificate <path_to_certificate_file> to set the certificate details");
    EXPECT_EQ(o.err, text + QLatin1Char('\n'));
    EXPECT_EQ(o.out, QString());
    EXPECT_TRUE(o.logs.contains(QStringLiteral("[ERROR]"))) << o.logs.toStdString();
    EXPECT_TRUE(QString(o.logs).remove(QLatin1Char('\n')).contains(QStringLiteral("Application error: ") + text));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/orv/tmp/export.cfg")));
}

// A database file that is not one (an earlier export written over it, a
// torn copy) fails every command and the service at start-up, with the
// reason on standard error and in the log, and is left as it was.
TEST(Startup, ADatabaseThatIsNotOneFailsEveryCommand)
{
    ORV_REQUIRE_SANDBOX();
    const QString database = QStringLiteral("/opt/orv/vital/orv.pdb");
    const QByteArray garbage = QByteArray("[<FORCE>]\nNone\n").repeated(64);
    const QString message =
        QStringLiteral("The database /opt/orv/vital/orv.pdb cannot be opened: file is not a database");
    const QStringList commands[] = {
        {"-exportconfig", "/opt/orv/tmp/export.cfg"},
        {"-set", "vmousername=operator vmopassword=Op-S3cret!"},
        {"-clearvmocreds"},
        {"/svc"},
    };
    for (const QStringList& arguments : commands) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        resetState();
        ASSERT_TRUE(orvtest::writeTextFile(database, garbage));
        const Outcome o = runOrv(arguments, {}, false);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.contains(message + QLatin1Char('\n'))) << o.err.toStdString();
        EXPECT_FALSE(o.out.contains(QStringLiteral("database"))) << o.out.toStdString();
        // The logger wraps long records at a blank.
        EXPECT_TRUE(QString(o.logs)
                        .remove(QLatin1Char('\n'))
                        .remove(QLatin1Char(' '))
                        .contains(QString(message).remove(QLatin1Char(' '))))
            << o.logs.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/orv/tmp/export.cfg")));
        EXPECT_EQ(orvtest::readTextFile(database), garbage);
    }
}

// "-migratedb" moves a previous installation's database over, and the
// process still ends with status 1.
TEST(Startup, MigrationSwitchExitsOneAfterAMigration)
{
    ORV_REQUIRE_SANDBOX();
    resetState();
    const QString sql = orvtest::vmoDetailsSchemaSql() +
                        orvtest::vmoDetailsRowSql(7, QStringLiteral("localvmo"), QStringLiteral("u4"),
                                                  QStringLiteral("pw-2_5_4_0"), QStringLiteral("2.5.4.0"));
    ASSERT_TRUE(orvtest::makeVersionDir(QStringLiteral("/opt/orv"), QStringLiteral("2_5_4_0"), sql));
    const Outcome o = runOrv({"-migratedb"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(QDir(QStringLiteral("/opt/orv/2_5_4_0_old")).exists()) << o.logs.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/opt/orv/2_5_5_0/orv.pdb")));
    EXPECT_FALSE(o.logs.contains(QStringLiteral("Error While migrating database"))) << o.logs.toStdString();
}

// The service ignores the installer lock, and every way of naming it opens
// the service log; anything else is a command with the on-demand log.
TEST(Startup, FirstArgumentChoosesTheMode)
{
    ORV_REQUIRE_SANDBOX();
    const struct {
        QStringList arguments;
        const char* logFile;
        const char* logged;
    } cases[] = {
        {{}, "orvservice_1.log", "Arguments=/svc\n"},
        {{""}, "orvservice_1.log", "Arguments=/svc\n"},
        {{"", "-status"}, "orvservice_1.log", "Arguments=/svc\n"},
        {{"/SVC"}, "orvservice_1.log", "Arguments=/SVC\n"},
        {{"x/svcy"}, "orvservice_1.log", "Arguments=x/svcy\n"},
        {{"-status", "/svc"},
         "orv_1.log",
         "ORV installation is in progress (/tmp/installer.lock is there), please retry the command later\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        resetState();
        createInstallerLock();
        const Outcome o = runOrv(c.arguments);
        ASSERT_NE(o.status, -1) << "the program did not end";
        EXPECT_EQ(o.logFiles.filter(QRegExp(QStringLiteral("^orv"))), QStringList{QString::fromUtf8(c.logFile)});
        EXPECT_TRUE(o.logs.contains(QString::fromUtf8(c.logged))) << o.logs.toStdString();
        const bool service = QString::fromUtf8(c.logFile).startsWith(QStringLiteral("orvservice"));
        EXPECT_EQ(o.out.contains(QString::fromUtf8(kInstallerBusy)), !service) << o.out.toStdString();
        if (!service) {
            EXPECT_EQ(o.status, 1);
        }
    }
}

// A service that could not write its pid file did not run: status 1, even
// though a stop signal would give 0 to a service that did.
TEST(Startup, ServiceWithoutItsPidFileEndsWithOne)
{
    ORV_REQUIRE_SANDBOX();
    resetState();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/run/orvd.pid")));
    const Outcome o = runOrv({"/svc"}, {}, false);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(QFileInfo(QStringLiteral("/var/run/orvd.pid")).isDir());
}

// An empty file in the place of every crypto library the search finds.
class HiddenCryptoLibrary
{
public:
    HiddenCryptoLibrary()
    {
        orvtest::writeTextFile(m_empty, "");
        QStringList candidates;
        CGlobal::findLibCrypto(candidates);
        QSet<QString> targets;
        for (const QString& path : candidates)
            targets.insert(QFileInfo(path).canonicalFilePath());
        for (const QString& target : targets)
            if (::mount(QFile::encodeName(m_empty).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                        nullptr) == 0)
                m_mounted.append(target);
    }
    ~HiddenCryptoLibrary()
    {
        for (const QString& target : m_mounted)
            ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
    }
    HiddenCryptoLibrary(const HiddenCryptoLibrary&) = delete;
    HiddenCryptoLibrary& operator=(const HiddenCryptoLibrary&) = delete;
    bool active() const { return !m_mounted.isEmpty(); }

private:
    const QString m_empty = QStringLiteral("/tmp/empty-library");
    QStringList m_mounted;
};

// Without the crypto library both modes end with status 1 after the console
// message; the engine's logs are gathered only when ZEPHRAN reads as 1.
TEST(Startup, CryptoLibraryThatCannotBeLoaded)
{
    ORV_REQUIRE_SANDBOX();
    const HiddenCryptoLibrary hidden;
    ASSERT_TRUE(hidden.active());
    const QString gathering = QStringLiteral("Started Generation of Gatherlogs for Offline");
    const struct {
        QStringList arguments;
        QStringList env;
        bool gathers;
    } cases[] = {
        {{"-status"}, {}, false},
        {{"/svc"}, {}, false},
        {{"-status"}, {"ZEPHRAN=1"}, true},
        {{"/svc"}, {"ZEPHRAN=1"}, true},
        {{"-status"}, {"ZEPHRAN=01"}, true},
        {{"-status"}, {"ZEPHRAN=yes"}, false},
        {{"-status"}, {"ZEPHRAN=0x1"}, false},
        {{"-status"}, {"ZEPHRAN=11"}, false},
        {{"-status"}, {"ZEPHRAN="}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.arguments + c.env).join(QLatin1Char(' ')).toStdString());
        resetState();
        const Outcome o = runOrv(c.arguments, c.env);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, QString::fromUtf8(kCryptoError) + QLatin1Char('\n'));
        EXPECT_TRUE(o.logs.contains(QStringLiteral("[ERROR]"))) << o.logs.toStdString();
        EXPECT_TRUE(o.logs.contains(QString::fromUtf8(kCryptoError)));
        EXPECT_EQ(o.logs.contains(gathering), c.gathers) << o.logs.toStdString();
        EXPECT_FALSE(o.logs.contains(QStringLiteral("Arguments="))) << "start-up went on";
    }
}

// The program started against the simulator's agent pages of a fresh install.
class StartupCommand : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        // The management product's page is read too; without it every read is retried.
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            orvtest::parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
    }
};

// Every file of the program's trees whose name speaks of a log.
QString everyLog()
{
    QString all;
    for (const QString& root : {QStringLiteral("/opt/orv"), QStringLiteral("/tmp"), QStringLiteral("/var")}) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().contains(QStringLiteral("log"), Qt::CaseInsensitive))
                all += QString::fromUtf8(orvtest::readTextFile(path));
        }
    }
    return all;
}

TEST_F(StartupCommand, PasswordOfTheCommandLineReachesNoLog)
{
    const QString secret = QStringLiteral("S3cret!PW");
    const struct {
        QStringList arguments;
        const char* logged;
    } cases[] = {
        // A credential value runs to the end of its argument, blanks and all.
        {{"-set vmopassword=S3cret!PW mode=autodeploy"}, "Arguments=-set vmopassword=<********>\n"},
        {{"-set VMOUSERNAME=admin VMOPASSWORD=S3cret!PW"}, "Arguments=-set VMOUSERNAME=<********>\n"},
        {{"-set", "vmopassword=S3cret!PW"}, "Arguments=-set\n"},
        {{"-status https://root:S3cret!PW@host/x"}, "Arguments=-status "},
        {{"-status -installer vmopassword=S3cret!PW"}, "Arguments=-status -installer vmopassword=<********>\n"},
        {{"-status", "-installer", "vmopassword=S3cret!PW"}, "Arguments=-status\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        resetState();
        const Outcome o = runOrv(c.arguments);
        EXPECT_NE(o.status, -1);
        EXPECT_TRUE(o.logs.contains(QString::fromUtf8(c.logged))) << o.logs.toStdString();
        EXPECT_FALSE(everyLog().contains(secret));
        EXPECT_FALSE(o.out.contains(secret)) << o.out.toStdString();
    }
}

// A command's result becomes the exit status: 0 for success, 1 for the rest.
TEST_F(StartupCommand, ResultOfTheCommandIsTheExitStatus)
{
    const QString exported = QStringLiteral("/opt/orv/tmp/export.cfg");
    const struct {
        QStringList arguments;
        int status;
        const char* out;  // a part of the console output
    } cases[] = {
        {{"-exportconfig", exported}, 0, ""},
        {{"-version", "short"}, 0, "2.5.5.0\n"},
        {{"-nosuchword"}, 1, "Command or parameter(s) is invalid or out-of-range."},
        {{"-start"}, 1, "Command not allowed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        QFile::remove(exported);
        resetState();
        const Outcome o = runOrv(c.arguments);
        EXPECT_EQ(o.status, c.status) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.out))) << o.out.toStdString();
        EXPECT_EQ(QFileInfo::exists(exported), c.arguments.first() == QLatin1String("-exportconfig"));
    }
}

}  // namespace
