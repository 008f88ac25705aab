// The shipped program against the simulator and the fake esxcli for the
// task queue's resets: ACTIVATE with its prompt answered on standard input,
// and the service killed (SIGKILL) at each step of a walk, held there by a
// held request or by the fake's gate. The next start finishes the walk:
// nothing is installed twice and no outcome is lost.
#include "nicqueuetest.h"
#include "orv/fixedpaths.h"
#include "programrun.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using orvtest::parseJson;

const QString kOrv = QStringLiteral("/opt/orv/bin/orv");
const QString kStaging = QStringLiteral("/tmp/stagingdirectory");
const QString kApply = QStringLiteral("software-component-apply");
const QString kReboot = QStringLiteral("system-shutdown-reboot");
constexpr int kLimitMs = 60000;
const char* const kWalkFailed = "A task of the Vmo task queue failed or is in an unknown state, or a reboot it needs "
                                "failed; the log names it";

bool waitFor(const std::function<bool()>& condition)
{
    for (int waited = 0; waited < kLimitMs; waited += 20) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

std::string itemUri(const std::string& id)
{
    return "/redfish/v1/UpdateService/UpdateTaskQueue/" + id + "/";
}

class ResetProgramTest : public orvtest::NicQueueTest
{
protected:
    void SetUp() override
    {
        NicQueueTest::SetUp();
        if (IsSkipped())
            return;
        boot = QDateTime::currentSecsSinceEpoch() - 3600;
        orvtest::setBootTime(boot);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None",
                                "InstallState": {"State": "Idle", "MessageID": "", "AdditionalMessageIDs": []}})"));
        orvtest::clearToolJournal();
    }
    int calls(const char* word) const
    {
        int n = 0;
        for (const QStringList& call : orvtest::toolJournal())
            n += call.size() > 2 && call[0] == "esxcli" && call[2] == word;
        return n;
    }
    std::string bootText(qint64 seconds) const
    {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    }
    Json::Value task(const std::string& id)
    {
        const Json::Value pages = sim->agentPages();
        for (const Json::Value& t : pages["queue"])
            if (t["Id"].asString() == id)
                return t;
        return Json::Value();
    }
    static std::string logs() { return allLogs().right(4000).toStdString(); }

    qint64 boot = 0;
};

// ACTIVATE of a request that waits for its reboot: the prompt's answer
// decides, read as one line of at most 4096 bytes; "force" asks nothing. A
// requested reboot gives 33, exit status 0.
TEST_F(ResetProgramTest, ActivateAsksAndReboots)
{
    Json::Value main = dataFile("ORV.json");
    main["LastBootUptime"] = bootText(boot);
    const struct {
        const char* label;
        QStringList arguments;
        QByteArray input;
        int status;
        bool prompted;
    } rows[] = {
        {"end of input", {"-activate"}, QByteArray(), 1, true},
        {"y", {"-activate"}, "y\n", 1, true},
        {"no", {"-activate"}, "no\n", 1, true},
        {"Yes please", {"-activate"}, "Yes please\n", 0, true},
        {"a line of 1 MiB without a line feed", {"-activate"}, QByteArray(1 << 20, 'x'), 1, true},
        {"yes beyond the first 4096 bytes", {"-activate"}, QByteArray(5000, ' ') + "yes\n", 1, true},
        {"force", {"-activate", "force"}, QByteArray(), 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        sim->setAgentPage("redfish", "", main);
        setSettings(parseJson(R"({"RequestStatus": "InstalledPendingReboot"})"));
        orvtest::clearToolJournal();
        const orvtest::ProgramRun run = orvtest::runOrv(row.arguments, row.input);
        EXPECT_EQ(run.status, row.status) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out.startsWith(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with "
                                                    "reboot?[yes/no]:\n")),
                  row.prompted)
            << run.out.toStdString();
        EXPECT_EQ(calls("shutdown"), row.status == 0 ? 1 : 0);
        if (row.status == 0) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("System is going to be rebooted in 10 seconds")));
            EXPECT_EQ(agentPage("settings")["RequestStatus"], "Activating");
        } else {
            EXPECT_TRUE(run.out.endsWith(QStringLiteral(":\nActivate aborted\n"))) << run.out.toStdString();
            EXPECT_EQ(agentPage("settings")["RequestStatus"], "InstalledPendingReboot");
        }
    }
}

// DEPLOY and DEPLOYREBOOT on demand: the walk publishes what it always
// did, and the exit status says whether it met a failure: an installation
// that failed, a task the controller ended in Exception, a state the walk
// does not know, a reboot that failed.
TEST_F(ResetProgramTest, AWalkThatMetAFailureExitsOne)
{
    queueTheNicUpdate();
    const std::string update = R"({"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                   "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]})";
    // After a failed update the walk goes on: the wait's outcome is the
    // walk's result.
    const std::string wait = R"({"Id": "T2", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": 0,
                                 "UpdatableBy": ["RuntimeAgent"]})";
    const struct {
        const char* label;
        const char* command;
        std::string members;  // the queue, T1 first
        const char* installAnswer;  // of the fake package tool, from tests/data/esxcli
        int installStatus;
        int rebootStatus;  // of "esxcli system shutdown reboot"
        int status;
        bool said;  // the walk's own result was 0: the command says why it fails
        const char* t1;  // "State/MessageId" of T1 after
        const char* published;
    } rows[] = {
        {"an update installed", "-deploy", "[" + update + "," + wait + "]", "reboot.txt", 0, 0, 0, false,
         "Complete/SystemResetRequired", "VmoQueuedUpdateRebootRequired"},
        {"an update that failed", "-deploy", "[" + update + "," + wait + "]", "untrusted.txt", 1, 0, 1, false,
         "Exception/UpdateInvalidFile", "VmoQueuedUpdateCompleted"},
        {"an update an earlier agent left installing", "-deploy",
         R"([{"Id": "T1", "State": "InProgress", "Command": "ApplyUpdate", "Filename": "nicfw.zip",
              "ResultLog": "!ORV!", "UpdatableBy": ["RuntimeAgent"]},)" +
             wait + "]",
         "reboot.txt", 0, 0, 1, true, "Exception/UpdateFailed", "VmoQueuedUpdateCompleted"},
        {"a task the controller failed", "-deploy",
         R"([{"Id": "T1", "State": "Exception", "Command": "ApplyUpdate", "UpdatableBy": ["Bmc"]}])", "reboot.txt", 0,
         0, 1, true, "Exception/", "VmoQueuedUpdateCompleted"},
        {"a state the walk does not know", "-deploy",
         R"([{"Id": "T1", "State": "Canceled", "Command": "ApplyUpdate", "UpdatableBy": ["Bmc"]}])", "reboot.txt", 0, 0,
         1, true, "Canceled/", "VmoQueuedUpdateCompleted"},
        {"a reboot asked", "-deployreboot", "[" + update + "]", "reboot.txt", 0, 0, 0, false,
         "Complete/SystemResetRequired", "VmoQueuedUpdateRebootRequired"},
        {"a reboot that failed", "-deployreboot", "[" + update + "]", "reboot.txt", 0, 1, 1, true,
         "Complete/SystemResetRequired", "VmoQueuedUpdateRebootRequired"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value members = parseJson(row.members);
        members[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
        sim->setTaskQueue(members);
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        QFile::remove(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord));
        orvtest::FakeCall install;
        install.out =
            orvtest::readTextFile(orvtest::testDataDir() + "/esxcli/" + QString::fromLatin1(row.installAnswer));
        install.rc = row.installStatus;
        orvtest::setEsxcliAnswers(kApply, QStringLiteral("nicdepot.zip"), {install});
        orvtest::FakeCall reboot;
        reboot.rc = row.rebootStatus;
        orvtest::setEsxcliAnswers(kReboot, QStringLiteral("10"), {reboot});
        const orvtest::ProgramRun run = orvtest::runOrv({QString::fromLatin1(row.command)});
        EXPECT_EQ(run.status, row.status) << run.out.toStdString() << logs();
        EXPECT_EQ(task("T1")["State"].asString() + "/" + task("T1")["Result"]["MessageId"].asString(), row.t1);
        EXPECT_EQ(agentPage("settings")["MessageID"].asString(), row.published);
        EXPECT_EQ(run.out.contains(QString::fromLatin1(kWalkFailed)), row.said) << run.out.toStdString();
    }
}

// How the service is held before its kill; Tool: the fake's call of the
// gate's sub-command kills the service once it is journalled.
enum class Hold { Request, AppliedRequest, Gate, Tool };

struct KillRow {
    const char* label;
    const char* members;  // the queue
    Hold hold;
    std::string uri;  // of the held request
    int skip;  // requests of it let through first
    QString gate;  // the fake's sub-command held
    const char* phase;  // of the record at the kill; nullptr: none is asked
    // After the next start (and, with a boot, one more):
    const char* t1;  // "State/MessageId" of T1
    int applies;  // package installations in all
    int reboots;  // reboot requests in all
    bool bootsAgain;
    const char* published;
};

void PrintTo(const KillRow& row, std::ostream* os)
{
    *os << row.label;
}

class KillTest : public ResetProgramTest, public testing::WithParamInterface<KillRow>
{
protected:
    void SetUp() override
    {
        ResetProgramTest::SetUp();
        if (IsSkipped())
            return;
        queueTheNicUpdate();
    }
    // One start of the service, up to the end of its walk; killed (and the
    // held fake with it) once it is held, when a hold is armed.
    void startService(bool killWhenHeld)
    {
        setSettingsMessage("");
        QProcess orv;
        orv.start(kOrv, {QStringLiteral("/svc")});
        ASSERT_TRUE(orv.waitForStarted(kLimitMs));
        const KillRow& row = GetParam();
        if (killWhenHeld && row.hold == Hold::Tool) {
            ASSERT_TRUE(orv.waitForFinished(kLimitMs));
            EXPECT_EQ(orv.exitStatus(), QProcess::CrashExit);
            orvtest::setEsxcliAnswers(row.gate, QStringLiteral("10"), {orvtest::FakeCall()});
            return;
        }
        if (killWhenHeld) {
            ASSERT_TRUE(waitFor([&] {
                if (row.hold == Hold::Gate)
                    return orvtest::heldEsxcliCall(row.gate) != 0;
                for (const Json::Value& e : sim->redfishJournal())
                    if (e["held"].asBool())
                        return true;
                return false;
            })) << logs();
            orv.kill();
            ASSERT_TRUE(orv.waitForFinished(kLimitMs));
            if (row.hold == Hold::Gate) {
                ::kill(pid_t(orvtest::heldEsxcliCall(row.gate)), SIGKILL);
                orvtest::openEsxcliGate(row.gate);
            }
            sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
            return;
        }
        ASSERT_TRUE(waitFor([&] {
            const std::string id = agentPage("settings")["MessageID"].asString();
            return id == "VmoQueuedUpdateCompleted" || id == "VmoQueuedUpdateRebootRequired";
        })) << logs();
        ASSERT_EQ(::kill(pid_t(orv.processId()), SIGUSR1), 0);
        ASSERT_TRUE(orv.waitForFinished(kLimitMs));
        EXPECT_EQ(orv.exitCode(), 0);
    }
    void setSettingsMessage(const std::string& id)
    {
        Json::Value settings = agentPage("settings");
        settings["MessageID"] = id;
        sim->setAgentPage("redfish", "settings", settings);
    }
};

TEST_P(KillTest, TheNextStartFinishesTheWalk)
{
    const KillRow& row = GetParam();
    Json::Value members = parseJson(row.members);
    members[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    sim->setTaskQueue(members);
    if (row.hold == Hold::Gate) {
        orvtest::closeEsxcliGate(row.gate);
    } else if (row.hold == Hold::Tool) {
        orvtest::FakeCall killing;
        killing.script = "kill -9 $PPID\n";
        orvtest::setEsxcliAnswers(row.gate, QStringLiteral("10"), {killing});
    } else {
        sim->holdRequest("PATCH", row.uri, row.skip, row.hold == Hold::AppliedRequest);
    }
    startService(true);

    const QString record = QString::fromLatin1(FixedPaths::kQueuedUpdateRecord);
    if (row.phase) {
        const Json::Value kept = parseJson(orvtest::readTextFile(record).toStdString());
        EXPECT_EQ(kept["Phase"].asString(), row.phase) << kept;
        EXPECT_EQ(QFileInfo(record).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
    // What a killed download left in staging goes at the next start.
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + QStringLiteral("/nicfw.zip"), "cut"));

    startService(false);
    if (row.bootsAgain) {
        EXPECT_EQ(calls("shutdown"), row.reboots);
        // The reboot: a boot two seconds ago (an uptime of 0 reads as none).
        orvtest::setBootTime(QDateTime::currentSecsSinceEpoch() - 2);
        startService(false);
    }
    const Json::Value pages = sim->agentPages();
    EXPECT_EQ(task("T1")["State"].asString() + "/" + task("T1")["Result"]["MessageId"].asString(), row.t1)
        << pages["queue"] << orvtest::toolJournalText().toStdString();
    EXPECT_EQ(calls("component"), row.applies);
    EXPECT_EQ(calls("shutdown"), row.reboots);
    EXPECT_EQ(agentPage("settings")["MessageID"].asString(), row.published);
    for (const Json::Value& t : pages["queue"]) {
        EXPECT_NE(t["State"].asString(), "Pending") << t;
        // Booted for what was asked: nothing is left to come.
        if (row.bootsAgain) {
            EXPECT_NE(t["State"].asString(), "InProgress") << t;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(kStaging + QStringLiteral("/nicfw.zip")));
}

const char* const kUpdate = R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate", "Filename": "nicfw.zip",
                                 "UpdatableBy": ["RuntimeAgent"]}])";
const char* const kUpdateAndReset = R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                          "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]},
                                         {"Id": "T3", "State": "Pending", "Command": "ResetServer",
                                          "UpdatableBy": ["RuntimeAgent"]}])";
const char* const kUpdateWaitAndReset = R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                              "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]},
                                             {"Id": "T2", "State": "Pending", "Command": "Wait",
                                              "WaitTimeSeconds": 1, "UpdatableBy": ["RuntimeAgent"]},
                                             {"Id": "T3", "State": "Pending", "Command": "ResetServer",
                                              "UpdatableBy": ["RuntimeAgent"]}])";
const char* const kUpdateAndWait = R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                         "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]},
                                        {"Id": "T2", "State": "Pending", "Command": "Wait", "WaitTimeSeconds": 1,
                                         "UpdatableBy": ["RuntimeAgent"]}])";

INSTANTIATE_TEST_SUITE_P(
    Steps, KillTest,
    testing::Values(KillRow{"BeforeTheMark", kUpdate, Hold::Request, itemUri("T1"), 0, QString(), "started",
                            "Complete/SystemResetRequired", 1, 1, false, "VmoQueuedUpdateRebootRequired"},
                    KillRow{"Downloading", kUpdate, Hold::AppliedRequest, itemUri("T1"), 0, QString(), "started",
                            "Complete/SystemResetRequired", 1, 1, false, "VmoQueuedUpdateRebootRequired"},
                    KillRow{"Installing", kUpdate, Hold::Gate, std::string(), 0, kApply, "installing",
                            "Exception/UpdateFailed", 0, 0, false, "VmoQueuedUpdateCompleted"},
                    KillRow{"BeforeTheResultWrite", kUpdate, Hold::Request, itemUri("T1"), 1, QString(), "outcome",
                            "Complete/SystemResetRequired", 1, 1, false, "VmoQueuedUpdateRebootRequired"},
                    // Killed while the command runs: it counts as asked in this boot.
                    KillRow{"BeforeTheRebootCommand", kUpdateAndReset, Hold::Gate, std::string(), 0, kReboot, nullptr,
                            "Complete/SystemResetRequired", 1, 0, false, "VmoQueuedUpdateRebootRequired"},
                    // The failure found at the restart cancels the reset.
                    KillRow{"InstallingBeforeAWaitAndAReset", kUpdateWaitAndReset, Hold::Gate, std::string(), 0, kApply,
                            "installing", "Exception/UpdateFailed", 0, 0, true, "VmoQueuedUpdateCompleted"},
                    KillRow{"BetweenTheRebootCommandAndItsMark", kUpdateAndReset, Hold::Tool, std::string(), 0, kReboot,
                            nullptr, "Complete/SystemResetRequired", 1, 1, true, "VmoQueuedUpdateCompleted"},
                    KillRow{"AfterTheRebootCommand", kUpdateAndReset, Hold::Request, itemUri("T3"), 1, QString(),
                            nullptr, "Complete/SystemResetRequired", 1, 1, true, "VmoQueuedUpdateCompleted"},
                    KillRow{"InAWait", kUpdateAndWait, Hold::Request, itemUri("T2"), 1, QString(), nullptr,
                            "Complete/SystemResetRequired", 1, 1, false, "VmoQueuedUpdateRebootRequired"}),
    [](const testing::TestParamInfo<KillRow>& step) { return std::string(step.param.label); });

// Every file below the staging directory with its size.
QStringList stagedFiles()
{
    QStringList files;
    QDirIterator it(kStaging, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    files.sort();
    return files;
}

// The on-demand commands beside the service's walk, held in its install
// from the staging directory: those that would empty or move the folder,
// and a second walk, are refused with exit status 1 and say why; every
// staged file stays, and the walk then ends as it would have.
TEST_F(ResetProgramTest, CommandsBesideAWalkLeaveItsStagingDirectory)
{
    queueTheNicUpdate();
    Json::Value queue = parseJson(R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                      "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]}])");
    queue[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    sim->setTaskQueue(queue);
    orvtest::closeEsxcliGate(kApply);
    QProcess service;
    service.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(service.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([] { return orvtest::heldEsxcliCall(kApply) != 0; })) << logs();
    const QStringList staged = stagedFiles();
    ASSERT_TRUE(staged.join('\n').contains(QStringLiteral("nicfw.zip"))) << staged.join('\n').toStdString();

    const QString stagingRefused = QStringLiteral("The staging directory is in use by a walk of the task queue");
    const QString walkRefused = QStringLiteral("A walk of the task queue is running already");
    const struct {
        QStringList arguments;
        const QString& printed;
    } rows[] = {
        {{"-clearstaging"}, stagingRefused},
        {{"-stage"}, stagingRefused},
        {{"-set", "stagingdirectory=/tmp/otherstaging"}, stagingRefused},
        {{"-deploy"}, walkRefused},
        {{"-deployreboot"}, walkRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::ProgramRun run = orvtest::runOrv(row.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.contains(row.printed)) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("vmoqueuewalk.lock"))) << run.out.toStdString();
        EXPECT_EQ(stagedFiles(), staged);
        EXPECT_EQ(agentPage("")["StagingDirectory"].asString(), kStaging.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/otherstaging")));

    orvtest::openEsxcliGate(kApply);
    ASSERT_TRUE(waitFor([&] {
        return agentPage("settings")["MessageID"].asString() == "VmoQueuedUpdateRebootRequired";
    })) << logs();
    ASSERT_EQ(::kill(pid_t(service.processId()), SIGUSR1), 0);
    ASSERT_TRUE(service.waitForFinished(kLimitMs));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(task("T1")["State"].asString() + "/" + task("T1")["Result"]["MessageId"].asString(),
              "Complete/SystemResetRequired");
    EXPECT_EQ(calls("component"), 1);
}

}  // namespace
