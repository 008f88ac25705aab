// The shipped program as the service, against the controller simulator: a
// stop signal during its wait ends it cleanly, and the service manager
// sees it start and stop.
#include "../resources/koxinterfacetest.h"
#include "app/zqtoolslinuxservicemanager.h"
#include "writelockholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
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

INSTANTIATE_TEST_SUITE_P(Signals, ServiceSignalTest, testing::Values(SIGTERM, SIGUSR1),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGTERM ? "SIGTERM" : "SIGUSR1");
                         });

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
