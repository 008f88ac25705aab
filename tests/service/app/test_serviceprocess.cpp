// The shipped program as the service, against the controller simulator: a
// stop signal during its wait or its start ends it cleanly, a second
// service leaves the first alone, and the service manager sees it start and
// stop. The program's own main() on a test clock (orvclocked) shows what a
// stop and an idle service cost by the program's clock.
#include "../resources/koxinterfacetest.h"
#include "app/zqtoolslinuxservicemanager.h"
#include "writelockholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

const QString kOrv = QStringLiteral("/opt/orv/bin/orv");
const QString kPidFile = QStringLiteral("/var/run/orvd.pid");
const QString kScript = QStringLiteral("/opt/orv/bin/orvd.sh");
// Generous: the service's own bound after a signal is about six seconds.
constexpr int kLimitMs = 30000;

bool waitFor(const std::function<bool()>& condition, int limitMs = kLimitMs)
{
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

class ServiceProcessTest : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        Json::Value main = dataFile("ORV.json");
        main["Mode"] = "AutoStage";
        sim->setAgentPage("redfish", "", main);
        // The management product has asked for nothing.
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            orvtest::parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None",
                                "InstallState": {"State": "Idle", "MessageID": "", "AdditionalMessageIDs": []}})"));
    }
    std::string serviceState() { return agentPage("")["ServiceState"].asString(); }
    static QString serviceLog()
    {
        return QString::fromUtf8(orvtest::readTextFile(QStringLiteral("/opt/orv/tmp/orvservice_1.log")));
    }
    // The first cycle has ended and the service waits.
    bool waiting()
    {
        return serviceLog().contains(QStringLiteral("PollingIntervalInMinutes=")) && serviceState() == "Running";
    }
};

class ServiceSignalTest : public ServiceProcessTest, public testing::WithParamInterface<int>
{};

TEST_P(ServiceSignalTest, StopSignalDuringTheWaitEndsTheService)
{
    QProcess orv;
    orv.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([&] { return waiting(); })) << serviceLog().toStdString();
    EXPECT_EQ(orvtest::readTextFile(kPidFile), QByteArray::number(orv.processId()));

    ASSERT_EQ(::kill(pid_t(orv.processId()), GetParam()), 0);
    ASSERT_TRUE(orv.waitForFinished(kLimitMs));
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
    const QString log = serviceLog();
    EXPECT_TRUE(log.contains(QStringLiteral(":: Service stopped\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("[ERROR]"))) << log.toStdString();
}

std::string signalName(const testing::TestParamInfo<int>& param)
{
    return std::string("SIG") + sigabbrev_np(param.param);
}

// The service manager's signal and those the system or a terminal sends.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceSignalTest, testing::Values(SIGTERM, SIGUSR1, SIGINT, SIGHUP, SIGQUIT),
                         signalName);

class StartUpSignalTest : public ServiceProcessTest, public testing::WithParamInterface<int>
{};

// The signal comes during the platform check, the first step of all: the
// PCI listing (a wrapper of the fake one) sends it to the program that runs
// it, its parent, with no shell between them. The service then starts and
// stops at once, with no cycle.
TEST_P(StartUpSignalTest, StopSignalDuringTheStartStopsTheService)
{
    const QString tools = QStringLiteral("/tmp/signalling-tools");
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString lspci = tools + QStringLiteral("/lspci");
    ASSERT_TRUE(orvtest::writeTextFile(
        lspci, QStringLiteral("#!/bin/sh\n"
                              "kill -%1 $PPID\n"
                              "exec %2/tests/platform/bin/lspci \"$@\"\n")
                   .arg(QString::fromLatin1(sigabbrev_np(GetParam())), QStringLiteral(ORV_SOURCE_DIR))
                   .toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(lspci, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    QProcess orv;
    orv.setProcessEnvironment(env);
    orv.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(orv.waitForFinished(kLimitMs)) << serviceLog().toStdString();
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    const QString log = serviceLog();
    EXPECT_TRUE(log.contains(QStringLiteral(":: Service stopped\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Running automode"))) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
}

// SIGINT and SIGQUIT too: the check runs its tool without system(), which
// would have the program ignore them meanwhile.
INSTANTIATE_TEST_SUITE_P(Signals, StartUpSignalTest, testing::Values(SIGUSR1, SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         signalName);

// A second service started while one runs ends at once with status 1 and
// touches nothing: no request reaches the controller, the pid file names
// the first, and the first stops as it would have.
TEST_F(ServiceProcessTest, ASecondServiceLeavesTheFirstAlone)
{
    QProcess first;
    first.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(first.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([&] { return waiting(); })) << serviceLog().toStdString();
    const QByteArray firstPid = QByteArray::number(first.processId());
    ASSERT_EQ(orvtest::readTextFile(kPidFile), firstPid);
    sent();

    QProcess second;
    second.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(second.waitForStarted(kLimitMs));
    const bool ended = second.waitForFinished(kLimitMs);
    if (!ended) {
        second.kill();
        second.waitForFinished(kLimitMs);
    }
    EXPECT_TRUE(ended) << "the second service ran on";
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(second.readAllStandardOutput()).contains(QStringLiteral("ORV Service is already running")));
    const Json::Value byTheSecond = sent();
    EXPECT_EQ(byTheSecond.size(), 0u) << describe(byTheSecond);
    EXPECT_EQ(orvtest::readTextFile(kPidFile), firstPid);
    EXPECT_EQ(first.state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(kLimitMs));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
    EXPECT_EQ(serviceLog().count(QStringLiteral(":: Service stopped\n")), 1);
}

// A stop during a cycle waits for the cycle: the management product's page
// fails, so its read takes three attempts two seconds apart, and the signal
// that comes meanwhile neither cuts a pause short nor fails a call.
TEST_F(ServiceProcessTest, StopDuringACycleLetsTheCycleFinish)
{
    failRequests("GET", kProduct, serverError(), 3);
    QProcess orv;
    orv.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([] { return serviceLog().contains(QStringLiteral("before retrying 1 time")); }));
    ASSERT_EQ(::kill(pid_t(orv.processId()), SIGTERM), 0);
    ASSERT_TRUE(orv.waitForFinished(kLimitMs));
    EXPECT_EQ(orv.exitCode(), 0);
    const QString log = serviceLog();
    const int stopped = log.indexOf(QStringLiteral(":: Service stopped\n"));
    ASSERT_GE(stopped, 0) << log.toStdString();
    for (const char* line : {"before retrying 2 time", "before retrying 3 time", "Mode of update is detected as",
                             "PollingIntervalInMinutes="}) {
        const int at = log.indexOf(QString::fromUtf8(line));
        EXPECT_GE(at, 0) << line;
        EXPECT_LT(at, stopped) << line;
    }
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
}

// START's manager starts the service and sees it come up; STOP's manager
// stops it and sees it go. The service is held still while STOP looks, so
// that the pending stop is seen before the service ends.
TEST_F(ServiceProcessTest, ServiceManagerStartsAndStopsTheService)
{
    ASSERT_TRUE(orvtest::writeTextFile(kScript, "#!/bin/sh\n"));
    // Another process holds the database, so the service's start-up waits
    // before its pid file until the test has looked.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/opt/orv/vital")));
    orvtest::WriteLockHolder database;
    ASSERT_TRUE(database.hold(QStringLiteral("/opt/orv/vital/orv.pdb"), QStringLiteral("CREATE TABLE held(x);")));
    CZQToolsLinuxServiceManager starter(nullptr);
    ASSERT_EQ(starter.getServiceState(), 9);
    ASSERT_EQ(starter.startService(), 0);
    EXPECT_EQ(starter.getServiceState(), 12);
    QThread::msleep(300);
    EXPECT_EQ(starter.getServiceState(), 12);
    ASSERT_TRUE(database.commit());
    ASSERT_TRUE(waitFor([] { return QFileInfo::exists(kPidFile); }));
    EXPECT_EQ(starter.getServiceState(), 8);
    ASSERT_TRUE(waitFor([&] { return waiting(); })) << serviceLog().toStdString();

    const pid_t service = pid_t(orvtest::readTextFile(kPidFile).toLongLong());
    ASSERT_GT(service, 0);
    CZQToolsLinuxServiceManager stopper(nullptr);
    EXPECT_EQ(stopper.getServiceState(), 8);
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    EXPECT_EQ(stopper.stopService(), 0);
    EXPECT_EQ(stopper.getServiceState(), 13);
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    ASSERT_TRUE(waitFor([] { return !QFileInfo::exists(kPidFile); })) << serviceLog().toStdString();
    EXPECT_EQ(stopper.getServiceState(), 9);
    EXPECT_TRUE(waitFor([&] { return serviceState() == "Stopped"; }));
    EXPECT_TRUE(serviceLog().contains(QStringLiteral(":: Service stopped\n")));
}

// One request of a registration on a new controller: the service is killed
// while it waits for the answer.
struct HeldStep {
    const char* name;
    const char* method;
    const char* uri;
    bool applied;  // the controller carried it out all the same
};

const HeldStep kHeldSteps[] = {
    {"ProviderPostNotCarriedOut", "POST", "/redfish/v1/Providers/", false},
    {"ProviderPostCarriedOut", "POST", "/redfish/v1/Providers/", true},
    {"AgentPage", "PUT", "/redfish/v1/systems/1/zqorv/", false},
    {"SettingsPage", "PUT", "/redfish/v1/systems/1/zqorv/settings/", false},
    {"InventoryPage", "PUT", "/redfish/v1/systems/1/zqorv/systeminventory/", false},
    {"TaskSettingsPage", "PUT", "/redfish/v1/systems/1/zqorv/tasksettings/", false},
    {"Registry", "PUT", "/redfish/v1/registrystore/registries/en/orvreg.v2_5_5.orvreg/", false},
    {"Schema", "PUT", "/redfish/v1/schemastore/jp/ORVTaskSettings.v2_5_5.json/", false},
};

class ServiceRegistrationTest : public ServiceProcessTest, public testing::WithParamInterface<HeldStep>
{
protected:
    // Every log of the service's runs so far, together.
    static QString serviceLogs()
    {
        const QDir dir(QStringLiteral("/opt/orv/tmp"));
        QString all;
        for (const QString& name : dir.entryList({QStringLiteral("orvservice_*.log")}, QDir::Files, QDir::Name))
            all += QString::fromUtf8(orvtest::readTextFile(dir.filePath(name)));
        return all;
    }
    bool requestHeld()
    {
        for (const Json::Value& e : sim->redfishJournal())
            if (e["held"].asBool())
                return true;
        return false;
    }
};

// The service on a new controller is killed (SIGKILL) at one request of its
// registration. At the next start the registration is finished: every page,
// registry and schema is on the controller, from one provider, and nothing
// is left to finish.
TEST_P(ServiceRegistrationTest, AKilledRegistrationIsFinishedAtTheNextStart)
{
    const QString marker = QStringLiteral("/opt/orv/vital/orv_registration.pending");
    sim->setAgentRegistered("redfish", false);
    Json::Value hold;
    hold["cmd"] = "request_hold";
    hold["method"] = GetParam().method;
    hold["uri"] = GetParam().uri;
    hold["apply"] = GetParam().applied;
    ASSERT_TRUE(sim->command(hold)["ok"].asBool());
    {
        QProcess orv;
        orv.start(kOrv, {QStringLiteral("/svc")});
        ASSERT_TRUE(orv.waitForStarted(kLimitMs));
        ASSERT_TRUE(waitFor([&] { return requestHeld(); })) << serviceLogs().toStdString();
        orv.kill();
        ASSERT_TRUE(orv.waitForFinished(kLimitMs));
    }
    // The marker of the unfinished registration, the owner's alone.
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(marker).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    QProcess orv;
    orv.start(kOrv, {QStringLiteral("/svc")});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([] { return serviceLogs().contains(QStringLiteral("PollingIntervalInMinutes=")); }))
        << serviceLogs().toStdString();
    ASSERT_EQ(::kill(pid_t(orv.processId()), SIGTERM), 0);
    ASSERT_TRUE(orv.waitForFinished(kLimitMs));
    EXPECT_EQ(orv.exitCode(), 0);

    const Json::Value pages = sim->agentPages("redfish")["pages"];
    EXPECT_EQ(pages["settings"], dataFile("ORVSettings_Vor10.json"));
    EXPECT_EQ(pages["tasksettings"], dataFile("ORVTasksettings.json"));
    EXPECT_TRUE(pages["systeminventory"].isObject() && !pages["systeminventory"].empty()) << pages;
    EXPECT_EQ(pages[""]["Mode"], "OnDemand") << pages[""];
    const Json::Value stores = sim->stores();
    EXPECT_EQ(stores.size(), 10u) << stores;
    for (const std::string& path : stores.getMemberNames())
        EXPECT_TRUE(stores[path]["json"].isObject()) << path;
    EXPECT_EQ(sim->providers()["providers"].size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

void PrintTo(const HeldStep& step, std::ostream* out)
{
    *out << step.method << " " << step.uri << (step.applied ? ", carried out" : "");
}

INSTANTIATE_TEST_SUITE_P(Steps, ServiceRegistrationTest, testing::ValuesIn(kHeldSteps),
                         [](const testing::TestParamInfo<HeldStep>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

const QString kClocked = QStringLiteral("/opt/orv/bin/orvclocked");
const QString kClockJournal = QStringLiteral("/tmp/orvclocked.journal");

// The program on a test clock, beside the shipped one in its folder (the
// data files are found from there).
class ClockedServiceTest : public ServiceProcessTest
{
protected:
    void SetUp() override
    {
        ServiceProcessTest::SetUp();
        if (IsSkipped())
            return;
        QFile::remove(kClocked);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_CLOCKED_PROGRAM), kClocked));
    }
    // "/svc" with these settings of its clock (programclock.cpp).
    static void start(QProcess& orv, const QMap<QString, QString>& clock)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = clock.begin(); it != clock.end(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("ORV_TEST_CLOCK_JOURNAL"), kClockJournal);
        orv.setProcessEnvironment(env);
        orv.start(kClocked, {QStringLiteral("/svc")});
    }
    // The clock's journal: the numbers of each line by its first word.
    static QMap<QString, QList<qint64>> journal()
    {
        QMap<QString, QList<qint64>> out;
        for (const QByteArray& line : orvtest::readTextFile(kClockJournal).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            for (int i = 1; i < words.size(); ++i)
                out[QString::fromLatin1(words.at(0))].append(words.at(i).toLongLong());
        }
        return out;
    }
    pid_t simulatorPid()
    {
        return pid_t(orvtest::readTextFile(QString::fromStdString(sim->dir() + "/orvsim.pid")).trimmed().toInt());
    }
};

// The controller stops answering (the simulator held with SIGSTOP), then the
// service gets its stop: its last writes wait on the controller for 15 s of
// its clock together, and what they could not do is logged. The pid file
// stays until the program's last wait and is gone when it has ended.
TEST_F(ClockedServiceTest, AStopWhileTheControllerStallsEndsWithinItsLimit)
{
    QProcess orv;
    start(orv, {{QStringLiteral("ORV_TEST_PACE"), QStringLiteral("100")}});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([&] { return waiting(); })) << serviceLog().toStdString();
    const pid_t simulator = simulatorPid();
    ASSERT_GT(simulator, 0);
    ASSERT_EQ(::kill(simulator, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(orv.processId()), SIGTERM), 0);
    const bool ended = orv.waitForFinished(kLimitMs * 4);
    ::kill(simulator, SIGCONT);
    if (!ended) {
        orv.kill();
        orv.waitForFinished(kLimitMs);
    }
    ASSERT_TRUE(ended) << serviceLog().toStdString();
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    const QMap<QString, QList<qint64>> clock = journal();
    ASSERT_EQ(clock.value(QStringLiteral("stop")).size(), 1) << orvtest::readTextFile(kClockJournal).constData();
    ASSERT_EQ(clock.value(QStringLiteral("exit")).size(), 1);
    // Every wait of the stop ran out (nothing answers), so the limit is
    // what it took.
    EXPECT_EQ(clock[QStringLiteral("exit")][0] - clock[QStringLiteral("stop")][0], 15000);
    EXPECT_EQ(clock.value(QStringLiteral("last")).value(1), 1) << "the pid file was gone before the last wait";
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    const QString log = serviceLog();
    EXPECT_TRUE(log.contains(QStringLiteral(":: The stop used its 15 s: not done: ServiceState \"Stopped\", the "
                                            "audit records\n")))
        << log.toStdString();
}

struct IdleCase {
    const char* name;
    bool revokeCredentials;  // else the page's interval is out of its range
    int loginsAtMost;  // over the half hour, failed ones included
};

constexpr int kMinutes = 30;

void PrintTo(const IdleCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdleServiceTest : public ClockedServiceTest, public testing::WithParamInterface<IdleCase>
{};

// Half an hour of the service's clock, its sleeps passing at once, with a
// controller whose agent page cannot be read: the service keeps to its
// cycles (every two minutes, the interval it takes when none was read:
// the start and 14 more) and neither reads the page again nor logs its
// failure at the ticks of five seconds in between. Its stop ends with 0.
TEST_P(IdleServiceTest, APageThatCannotBeReadIsReadOncePerCycle)
{
    constexpr int kCycles = 15;
    Json::Value state;
    state["users"]["operator"] = "Op-S3cret!";
    state["require_token"] = true;
    sim->setState(state);
    QProcess set;
    set.start(kOrv, {QStringLiteral("-set"), QStringLiteral("vmousername=operator"),
                     QStringLiteral("vmopassword=Op-S3cret!")});
    ASSERT_TRUE(set.waitForFinished(kLimitMs));
    ASSERT_TRUE(
        QString::fromUtf8(set.readAllStandardOutput()).contains(QStringLiteral("Successfully saved Vmo credentials")));
    if (GetParam().revokeCredentials) {
        state["users"]["operator"] = "changed-on-the-controller";
        sim->setState(state);
    } else {
        Json::Value main = dataFile("ORV.json");
        main["PollingIntervalInMinutes"] = 0;
        sim->setAgentPage("redfish", "", main);
    }
    const int loginsBefore = sim->sessions()["failed_logins"].asInt() + sim->sessions()["logins"].asInt();
    sim->redfishJournal(true);

    QProcess orv;
    start(orv, {{QStringLiteral("ORV_TEST_CLOCK"), QStringLiteral("manual")},
                {QStringLiteral("ORV_TEST_STOP_AT_MS"), QString::number(kMinutes * 60000)}});
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    const bool ended = orv.waitForFinished(kLimitMs * 4);
    if (!ended) {
        orv.kill();
        orv.waitForFinished(kLimitMs);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    const Json::Value sessions = sim->sessions();
    const int logins = sessions["failed_logins"].asInt() + sessions["logins"].asInt() - loginsBefore;
    const int requests = int(sim->redfishJournal().size());
    const QString log = serviceLog();
    EXPECT_EQ(log.count(QStringLiteral(":: Running automode")), kCycles) << log.toStdString();
    // One failed read per cycle, before the first and at the stop.
    EXPECT_LE(log.count(QStringLiteral(":: Application error: ")), kCycles + 2);
    // A failed page read costs a login and a GET at most.
    EXPECT_LE(logins, GetParam().loginsAtMost) << logins / double(kMinutes) << " a minute";
    EXPECT_LE(requests, 2 * kMinutes) << requests / double(kMinutes) << " a minute";
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleServiceTest,
                         testing::Values(IdleCase{"RevokedCredentials", true, kMinutes},
                                         IdleCase{"IntervalOutOfRange", false, 1}),
                         [](const testing::TestParamInfo<IdleCase>& param) { return std::string(param.param.name); });

}  // namespace
