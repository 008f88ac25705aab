// The shipped program's on-demand commands against the simulator, read from
// the exit status, the console and the logs: the built commands succeed,
// the commands still to come say so and fail, and the driver's refusals
// fail. The status commands have their own tests (commands/).
// Exports go only where root's write cannot be sent elsewhere, and a store
// of the credentials clears what a killed one left.
#include "baselineimage.h"
#include "hostmedia.h"
#include "ondemandtest.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "programrun.h"
#include "qtprint.h"
#include "writelockholder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using orvtest::kPassword;
using orvtest::ProgramRun;
using orvtest::ProgramTest;
using orvtest::runOrv;
using orvtest::SessionRuleTest;

const char* const kQueueDoesIt = "Vmo queued updates mode is enabled, staging operation is not required";

// What lies at a path, without following a link: "missing", "link to
// TARGET", "fifo", "device", "folder", or "file MODE: DIGEST" (SHA-1 of
// the content).
std::string entryAt(const QString& path)
{
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &status) != 0)
        return "missing";
    if (S_ISLNK(status.st_mode))
        return "link to " + QFile::symLinkTarget(path).toStdString();
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "device";
    if (S_ISDIR(status.st_mode))
        return "folder";
    return "file " + QString::number(status.st_mode & 07777, 8).toStdString() + ": " +
           QCryptographicHash::hash(orvtest::readTextFile(path), QCryptographicHash::Sha1).toHex().toStdString();
}

int runAsRoot(const QString& script)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
}

QStringList vitalEntries()
{
    return QDir(QStringLiteral("/opt/orv/vital"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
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
        int mode = 0;  // the update mode the pages give (OnDemandTest::setUpdateMode); 0: as they are
    } cases[] = {
        {"a real command", {"-exportconfig", exported}, false, 0, nullptr},
        {"one argument", {"-exportconfig " + exported}, false, 0, nullptr},
        {"a pair for this command only",
         {"-verify " + pair},
         false,
         1,
         "Verify command is not allowed as verification is already performed"},
        {"a legacy request", {"-deploy"}, false, 1, "Firmware update request is not supported"},
        {"an inner step", {"-start"}, false, 1, "Command not allowed."},
        {"the register step", {"-register"}, false, 1, "Command not allowed."},
        {"the self-update query", {"-isselfupdate"}, false, 1, "no"},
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
        {"the marker lets the version through", {"-version"}, true, 0, "Integrated Orvane version 2.5.5.0"},
        {"the installer switch",
         {"-set", pair, "-installer"},
         false,
         0,
         "Successfully saved Vmo credentials. Use the command orv -clearvmocreds to clear stored Vmo credentials."},
        {"clearing the staging directory", {"-clearstaging"}, false, 0, "Cleared Staging directory"},
        {"configure outside the offline mode",
         {"-configure", "options=BIOS"},
         false,
         1,
         "Configure Command, Mode is recognised as Online. Will not continue"},
        {"a reboot the request does not wait for",
         {"-activate", "force"},
         false,
         1,
         "Current deploy status is Idle. Activation cannot be performed."},
        {"staging with nothing queued",
         {"-stage"},
         false,
         1,
         "No action needed, firmware deployment request and Vmo task queue both are empty.",
         81},
        {"staging a legacy request", {"-stage"}, false, 1, "Firmware update request is not supported", 82},
        {"staging while the queue is pending", {"-stage"}, false, 1, kQueueDoesIt, 83},
        {"staging while the queue waits for a reboot", {"-stage"}, false, 1, kQueueDoesIt, 84},
        {"staging while the queue runs", {"-stage"}, false, 1, kQueueDoesIt, 85},
        {"staging after the queue completed", {"-stage"}, false, 1, kQueueDoesIt, 86},
        {"staging a baseline on the engine path",
         {"-stage"},
         false,
         0,
         "Staged 1 components to [/tmp/stagingdirectory]",
         1},
        // The fixture's agent has no provider on the simulator.
        {"no provider to remove",
         {"-deregister"},
         false,
         0,
         "No ORV KOX Provider is registered; there is nothing to remove"},
    };
    // The baseline that the last row stages, behind the simulator's DVD.
    orvtest::HostMedia host(*sim);
    ASSERT_TRUE(host.ready());
    orvtest::BaselineImage image(QStringLiteral("/tmp/images/sp"), orvtest::BaselineImage::Options());
    ASSERT_TRUE(image.build());
    ASSERT_TRUE(image.trustAnchors());
    host.addImage("http://host/baseline.iso", image.root());
    orvtest::FakeEngine engine(QStringLiteral("/tmp/stagingdirectory"), false);
    ASSERT_TRUE(orvtest::writeTextFile(
        "/tmp/reports/combined.xml",
        "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><name>localhost</name>"
        "<needs_install><component><filename>sd.rpm</filename><name>sd</name><version>1.0</version>"
        "</component></needs_install></system></updatetobeappliedreport></combinedreport>\n"));
    engine.setCombinedReport("/tmp/reports/combined.xml", "ZQDQM_Combined_Report_1.xml");
    ASSERT_TRUE(CGlobal::checkStagingDirectory(QStringLiteral("/tmp/stagingdirectory"), true));
    // The controller takes only the stored pair from now on.
    const ProgramRun set = runOrv({"-set " + pair});
    ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(exported);
        QFile::remove(QString::fromLatin1(orvtest::kRecoveryMarker));
        if (c.marker)
            leaveRecoveryMarker();
        if (c.mode != 0) {
            // The management product's page as the fixture made it: an
            // earlier row's state copied there would make it the requestor.
            sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                                orvtest::parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
            setUpdateMode(c.mode);
        }
        // The shipped program reads the queue's count at the reload of the
        // pages and again for the decision: the entries' read after both fails.
        if (c.mode == 1) {
            sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
            failRequests("GET", kQueue, serverError(), 3, 2);
        }
        // The host shows what the DVD holds while the program waits for it.
        std::atomic<bool> running{true};
        std::thread looking([&] {
            while (running) {
                host.look();
                QThread::msleep(50);
            }
        });
        const ProgramRun run = runOrv(c.arguments, QByteArray(), QStringList(), 240000);
        running = false;
        looking.join();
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

// The blackbox's channel waits for the first audited record: a refused
// command audits nothing and so never reaches the controller, while a
// command that runs audits the controller's details, sets the blackbox up
// for them first, and they arrive.
TEST_F(ProgramTest, TheBlackboxChannelWaitsForAnAuditedRecord)
{
    const struct {
        const char* label;
        QStringList arguments;
        int status;
        const char* audited;  // a text the blackbox receives; null: no request at all
    } cases[] = {
        {"a refused command", {"-nosuchword"}, 1, nullptr},
        {"a command that runs", {"-exportconfig", "/opt/orv/tmp/exported.cfg"}, 0, "OS and Vmo details:"},
    };
    // The controller takes only the stored pair from now on.
    const ProgramRun set = runOrv({QStringLiteral("-set vmousername=operator vmopassword=") + kPassword});
    ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->clearLog();
        sim->blackbox(true);
        const ProgramRun run = runOrv(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out.toStdString();
        const Json::Value records = sim->blackbox()["records"];
        const int connects = orvtest::ControllerSimulator::count(sim->log(), "connect");
        if (!c.audited) {
            EXPECT_EQ(connects, 0);
            EXPECT_EQ(records.size(), 0u);
            continue;
        }
        EXPECT_EQ(connects, 2) << "the session's channel and the blackbox's";
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0]["op"].asString(), "allocate");
        QByteArray audited;
        for (const Json::Value& r : records)
            if (r["op"].asString() == "log")
                audited += QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
        EXPECT_TRUE(audited.contains(c.audited)) << audited.toStdString();
    }
}

// CLEARSTAGING of the shipped program: it empties the folder the page names,
// keeps it while the request is staged, and refuses a folder that another
// user's link puts elsewhere.
TEST_F(ProgramTest, ClearStagingEmptiesOnlyAFolderOfOurs)
{
    const QString stage = QStringLiteral("/tmp/stagingdirectory");
    // The controller takes only the stored pair.
    ProgramRun run = runOrv({"-set vmousername=operator vmopassword=" + QString::fromLatin1(kPassword)});
    ASSERT_TRUE(run.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << run.out.toStdString();
    ASSERT_TRUE(CGlobal::checkStagingDirectory(stage, true));
    ASSERT_TRUE(orvtest::writeTextFile(stage + "/x64/dqm_bin_x64", "engine"));
    run = runOrv({"-clearstaging"});
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_EQ(run.out, "Cleared Staging directory\n");
    EXPECT_EQ(QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".orvstaging"});

    ASSERT_TRUE(orvtest::writeTextFile(stage + "/staged.rpm", "rpm"));
    setSettings(orvtest::parseJson(R"({"RequestStatus": "Staged"})"));
    run = runOrv({"-clearstaging"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Current deploy status is Staged. Staging directory cannot be cleared in this state\n");
    EXPECT_TRUE(QFileInfo::exists(stage + "/staged.rpm"));

    setSettings(orvtest::parseJson(R"({"RequestStatus": "Idle"})"));
    ASSERT_TRUE(QDir(stage).removeRecursively());
    ASSERT_EQ(orvtest::runAsOtherUser("ln -s /etc /tmp/stagingdirectory"), 0);
    ASSERT_TRUE(orvtest::writeTextFile("/etc/orv-sentinel", "sentinel"));
    run = runOrv({"-clearstaging"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.contains("Failed to clear staging directory\n")) << run.out.toStdString();
    EXPECT_EQ(orvtest::readTextFile("/etc/orv-sentinel"), QByteArray("sentinel"));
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
        // SET goes on with the pair (refused, it reaches only a controller
        // that answers without a session); a pair not stored fails it.
        EXPECT_EQ(run.status, c.stored ? 0 : 1) << run.out.toStdString();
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

// A file named for an export is written only where nobody but root could
// have sent root's write: never through another user's link (to a file, to
// a folder, dangling), over a device or a pipe, or into the program's own
// files and folders, however the path reaches them. Each refusal says why,
// exits 1 and leaves everything as it was; the stored pair still works.
TEST_F(ProgramTest, AnExportGoesOnlyWhereNobodyElseCanSendIt)
{
    const QString pair = QStringLiteral("vmousername=operator vmopassword=") + QString::fromLatin1(kPassword);
    ASSERT_TRUE(runOrv({"-set " + pair}).out.contains(QStringLiteral("Successfully saved Vmo credentials.")));
    ASSERT_EQ(runAsRoot("printf \"root's own\" > /etc/orv-victim && chmod 600 /etc/orv-victim && "
                        "printf 4242 > /var/run/orvd.pid && mkfifo /tmp/pipe && mkdir /tmp/x && "
                        "ln -s /opt/orv/vital/orv_aes /opt/orv/tmp/key-link"),
              0);
    const struct {
        const char* label;
        const char* plant;  // run as the other user first
        QString target;
        const char* reason;
        QStringList watched;  // nothing here may change
    } cases[] = {
        {"another user's link to a file",
         "ln -s /etc/orv-victim /tmp/planted.dat",
         "/tmp/planted.dat",
         "the link /tmp/planted.dat belongs to user 65534",
         {"/etc/orv-victim", "/tmp/planted.dat"}},
        {"another user's dangling link",
         "ln -s /etc/orv-new /tmp/dangling.dat",
         "/tmp/dangling.dat",
         "the link /tmp/dangling.dat belongs to user 65534",
         {"/etc/orv-new"}},
        {"another user's link to a folder",
         "ln -s /etc /tmp/etc-link",
         "/tmp/etc-link/orv-victim",
         "the link /tmp/etc-link belongs to user 65534",
         {"/etc/orv-victim"}},
        {"a new folder through another user's link",
         "ln -s /etc /tmp/etc-link2",
         "/tmp/etc-link2/new/x.dat",
         "the link /tmp/etc-link2 belongs to user 65534",
         {"/etc/new"}},
        {"the null device", nullptr, "/dev/null", "/dev/null is not a regular file", {"/dev/null"}},
        {"the full device", nullptr, "/dev/full", "/dev/full is not a regular file", {"/dev/full"}},
        {"a named pipe", nullptr, "/tmp/pipe", "/tmp/pipe is not a regular file", {"/tmp/pipe"}},
        // In use, it changes by itself: the stored pair read at the end
        // tells that it is whole.
        {"the database", nullptr, "/opt/orv/vital/orv.pdb", "/opt/orv/vital/orv.pdb is a file of ORV itself", {}},
        {"the key file reached through another folder",
         nullptr,
         "/tmp/x/../../opt/orv/vital/orv_aes",
         "/opt/orv/vital/orv_aes is a file of ORV itself",
         {"/opt/orv/vital/orv_aes"}},
        {"the key file through root's own link",
         nullptr,
         "/opt/orv/tmp/key-link",
         "/opt/orv/vital/orv_aes is a file of ORV itself",
         {"/opt/orv/vital/orv_aes", "/opt/orv/tmp/key-link"}},
        {"the pid file", nullptr, "/var/run/orvd.pid", "/run/orvd.pid is a file of ORV itself", {"/var/run/orvd.pid"}},
        {"a new file among the vital files",
         nullptr,
         "/opt/orv/vital/new.dat",
         "/opt/orv/vital/new.dat lies in /opt/orv/vital, a folder of ORV itself",
         {"/opt/orv/vital/new.dat"}},
        {"a new folder beside the executable",
         nullptr,
         "/opt/orv/bin/new/x.dat",
         "/opt/orv/bin/new/x.dat lies in /opt/orv/bin, a folder of ORV itself",
         {"/opt/orv/bin/new"}},
        {"the data files",
         nullptr,
         "/opt/orv/data/ORV.json",
         "/opt/orv/data/ORV.json lies in /opt/orv/data, a folder of ORV itself",
         {"/opt/orv/data/ORV.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.plant) {
            ASSERT_EQ(orvtest::runAsOtherUser(QString::fromLatin1(c.plant)), 0);
        }
        std::vector<std::string> before;
        for (const QString& path : c.watched)
            before.push_back(entryAt(path));
        const ProgramRun run = runOrv({"-exportconfig", c.target});
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("Failed to export: Unable to create %1 file: %2\n")
                                         .arg(c.target, QString::fromLatin1(c.reason))))
            << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("successfully"))) << run.out.toStdString();
        for (int i = 0; i < c.watched.size(); ++i)
            EXPECT_EQ(entryAt(c.watched[i]), before[size_t(i)]) << c.watched[i].toStdString();
    }
    // Root's own link in root's own folder is followed, and what it leads to
    // is written.
    ASSERT_TRUE(QFile::link(QStringLiteral("/opt/orv/tmp/real.dat"), QStringLiteral("/opt/orv/tmp/mine.dat")));
    const ProgramRun followed = runOrv({"-exportconfig", "/opt/orv/tmp/mine.dat"});
    EXPECT_EQ(followed.status, 0) << followed.out.toStdString();
    EXPECT_EQ(entryAt(QStringLiteral("/opt/orv/tmp/mine.dat")), "link to /opt/orv/tmp/real.dat");
    EXPECT_TRUE(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/real.dat")).startsWith("[<FORCE>]"));
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(orvtest::kUser), QString::fromLatin1(kPassword)));
}

// Whatever the umask, an export is 0600 and every folder it makes 0700; a
// file it replaces gets those bits too, and so does the file of the default
// name beside the executable.
TEST_F(ProgramTest, ExportsAndTheirFoldersAreOwnerOnlyUnderAnyUmask)
{
    ASSERT_TRUE(runOrv({"-set vmousername=operator vmopassword=" + QString::fromLatin1(kPassword)})
                    .out.contains(QStringLiteral("Successfully saved Vmo credentials.")));
    ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/tmp/old.dat"), "old"));
    ASSERT_EQ(::chmod("/tmp/old.dat", 0666), 0);
    for (const QString& target : {QStringLiteral("/tmp/new/deeper/x.dat"), QStringLiteral("/tmp/old.dat")}) {
        SCOPED_TRACE(target.toStdString());
        const mode_t old = ::umask(0);
        const ProgramRun run = runOrv({"-exportconfig", target});
        ::umask(old);
        EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(QFileInfo(target).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    for (const char* folder : {"/tmp/new", "/tmp/new/deeper"})
        EXPECT_EQ(QFileInfo(QString::fromLatin1(folder)).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                      QFileDevice::WriteUser | QFileDevice::ExeUser)
            << folder;

    const mode_t old = ::umask(0);
    const ProgramRun byDefault = runOrv({"-exportconfig"});
    ::umask(old);
    EXPECT_EQ(byDefault.status, 0) << byDefault.out.toStdString();
    const QStringList made = QDir(QStringLiteral("/opt/orv/bin")).entryList({"OrvaneConfiguration_*.dat"}, QDir::Files);
    ASSERT_EQ(made.size(), 1) << byDefault.out.toStdString();
    EXPECT_EQ(entryAt(QStringLiteral("/opt/orv/bin/") + made.first()).substr(0, 10), "file 600: ");
}

// A failure never exits 0, and the command says why on its own line: the
// command lines an operator meets, each from the pages it needs, with the
// exit status, the first line printed and a later one. A controller that
// answers without a session tests a pair by its login alone.
TEST_F(ProgramTest, AFailureExitsOneAndSaysWhy)
{
    const QString pair = QStringLiteral("vmousername=operator vmopassword=") + QString::fromLatin1(kPassword);
    ASSERT_EQ(runOrv({"-set " + pair}).status, 0);
    Json::Value state;
    state["require_token"] = false;
    sim->setState(state);
    const QString commented = QStringLiteral("/opt/orv/tmp/commented.dat");
    ASSERT_TRUE(orvtest::writeTextFile(commented, "[<REBOOTMESSAGE>]\n#1reboot\n[<SAVELOGS>]\ntrue\n"));
    const char* const notStored = "Vmo cannot be accessed with the username and password supplied.\nThe Vmo "
                                  "credentials were not saved.\n";
    const struct {
        const char* label;
        QStringList arguments;
        QByteArray input;
        const char* settings;  // changes to the Settings page
        const char* main;  // changes to the main page
        int status;
        const char* first;  // the first line printed
        const char* later;  // text printed after it; null: none checked
    } rows[] = {
        {"a refused pair beside a key written",
         {"-set", "vmousername=operator", "mode=AutoStage"},
         QByteArray(orvtest::kWrongPassword) + "\n",
         "{}",
         "{}",
         1,
         "Provide Vmo password for Vmo username: ",
         notStored},
        {"every key refused",
         {"-set", "stagingdirectory=/etc"},
         {},
         "{}",
         "{}",
         1,
         "Failed to set StagingDirectory: Target directory is not empty",
         nullptr},
        {"one key refused, one written",
         {"-set", "stagingdirectory=/etc", "savelogs=true"},
         {},
         "{}",
         "{}",
         0,
         "Set SaveLogs: True",
         "Failed to set StagingDirectory: Target directory is not empty\n"},
        {"a certificate for this command",
         {"-set", "vmocertificate=/opt/orv/tmp/none.pem"},
         {},
         "{}",
         "{}",
         0,
         "The Vmo certificate is used for this command only and is not stored. Use orv -addcertificate to store one.",
         nullptr},
        {"a value the settings file reads as a comment",
         {"-importconfig", commented},
         {},
         "{}",
         "{}",
         1,
         "Importing configuration settings",
         "Line 2 of /opt/orv/tmp/commented.dat is skipped: the value \"#1reboot\" of REBOOTMESSAGE begins with \"#\" "
         "or \"//\" and reads as a comment. Set it with orv -set\nSet SaveLogs: True\n\nConfiguration settings "
         "imported except the skipped values\n"},
        {"a key the set command does not know",
         {"-set", "nosuchkey=1"},
         {},
         "{}",
         "{}",
         1,
         "Invalid options: nosuchkey is not a settings key",
         nullptr},
        {"an import file that is not there",
         {"-importconfig", "/opt/orv/tmp/none.dat"},
         {},
         "{}",
         "{}",
         1,
         "Invalid options: The file /opt/orv/tmp/none.dat does not exist",
         nullptr},
        {"a verification whose staged files are missing",
         {"-verify"},
         {},
         R"({"RequestStatus": "InstalledPendingReboot"})",
         R"({"Verify": "verify", "LastBootUptime": "20000101000000", "StagingDirectory": "/tmp/nostaging"})",
         1,
         "Activation failed: the staging directory /tmp/nostaging does not exist",
         nullptr},
        {"a deploy finish without its marker",
         {"-deployfinish"},
         {},
         R"({"RequestStatus": "Idle"})",
         "{}",
         1,
         "No deployment to finish: the recovery marker /usr/local/orv/orv_recovery.dat is not there and the request "
         "is Idle",
         nullptr},
        {"an offline deploy outside the offline mode",
         {"-deploy", "offlinehighsecurity"},
         {},
         "{}",
         "{}",
         1,
         "This command is not supported; it is supported only in offline mode (ZEPHRAN=1)",
         nullptr},
        // Last: the agent is not registered afterwards.
        {"nothing registered",
         {"-deregister"},
         {},
         "{}",
         "{}",
         0,
         "No ORV KOX Provider is registered; there is nothing to remove",
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fillAgentPages("redfish", true);
        setSettings(orvtest::parseJson(row.settings));
        setMain(orvtest::parseJson(row.main));
        if (QString::fromLatin1(row.label) == QLatin1String("nothing registered")) {
            ASSERT_EQ(runOrv({"-deregister"}).status, 0);
        }
        const ProgramRun run = runOrv(row.arguments, row.input);
        EXPECT_EQ(run.status, row.status) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out.section(QLatin1Char('\n'), 0, 0).toStdString(), row.first) << run.out.toStdString();
        if (row.later) {
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(row.later))) << run.out.toStdString();
        }
    }
    // The refused pair is not stored, the key beside it is written.
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(orvtest::kUser), QString::fromLatin1(kPassword)));
}

// The controller cannot be reached: on a host without the service manager's
// folder of pid files, the advice is the controller's, never a restart of a
// service that may well run.
TEST_F(ProgramTest, AnUnreachableControllerIsNotAStoppedService)
{
    sim->stop();
    const ProgramRun run = runOrv({"-status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Communication to Vmo failed."))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("restart"))) << run.err.toStdString();
}

// A store killed between staging the key file and renaming it in leaves its
// staged part behind; the next store removes it, and nothing else: not
// another file's part, nor one of another user or a link named like one.
TEST_F(ProgramTest, TheNextStoreRemovesWhatAKilledStoreLeft)
{
    const QString vital = QStringLiteral("/opt/orv/vital");
    QProcess killed;
    killed.start(QStringLiteral("/opt/orv/bin/orv"), {"-set", "vmousername=operator"});
    QByteArray prompt;
    while (!prompt.contains("Provide Vmo password") && killed.waitForReadyRead(30000))
        prompt += killed.readAllStandardOutput();
    ASSERT_TRUE(prompt.contains("Provide Vmo password")) << prompt.toStdString();
    // Held here, the store's write to the database waits after the staging.
    orvtest::WriteLockHolder writer;
    ASSERT_TRUE(writer.hold(vital + QStringLiteral("/orv.pdb")));
    killed.write(QByteArray(kPassword) + "\n");
    const auto staged = [&] { return vitalEntries().filter(QRegularExpression("^\\.orv_aes\\.[0-9a-z]+\\.part$")); };
    for (int i = 0; i < 1500 && staged().isEmpty() && killed.state() == QProcess::Running; ++i)
        killed.waitForFinished(20);
    killed.kill();
    killed.waitForFinished(10000);
    ASSERT_TRUE(writer.commit());
    ASSERT_EQ(staged().size(), 1) << vitalEntries().join(' ').toStdString();

    ASSERT_EQ(runAsRoot("cd /opt/orv/vital && printf x > .orv_aes.migrating.1a2b.part && "
                        "printf x > .orv_aes.3c4d.part && chown 65534 .orv_aes.3c4d.part && "
                        "ln -s orv.pdb .orv_aes.5e6f.part"),
              0);
    const QStringList kept = {".orv_aes.3c4d.part", ".orv_aes.5e6f.part", ".orv_aes.migrating.1a2b.part"};
    const ProgramRun store = runOrv({"-set vmousername=operator vmopassword=" + QString::fromLatin1(kPassword)});
    EXPECT_TRUE(store.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << store.out.toStdString();
    // The rest of SET (no key) ends with the settings backup.
    EXPECT_EQ(vitalEntries(),
              kept + QStringList({"backup_cfg.dat", "orv.pdb", "orv.pdb-shm", "orv.pdb-wal", "orv_aes"}));
    EXPECT_EQ(storedPair(), std::make_pair(QString::fromLatin1(orvtest::kUser), QString::fromLatin1(kPassword)));
}
