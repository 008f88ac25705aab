// The fixture of the verification tests: the executor fixture (real adapter
// and page cache against the simulator), a staging directory with the fake
// engine of either naming and a staged component, and a request that waits
// for its activation. The boot time the fake esxcli reports is the test's.
#pragma once

#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "fakeengine.h"
#include "orv/controllerconstants.h"
#include "orv/globalcrypto.h"
#include "stdoutcapture.h"

#include <QDateTime>
#include <QDir>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace orvtest {

class VerifyTest : public ExecutorTest
{
protected:
    static inline const QString kStage = QStringLiteral("/tmp/stagingdirectory");
    static constexpr qint64 kRecordedBoot = 1780000000;

    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        clearToolJournal();
    }

    // The engine staged, nicfw.zip beside it and named by the inventory;
    // the agent's page as the deploy left it.
    void deployed(bool debranded, const char* status = "InstalledPendingReboot")
    {
        QDir(kStage).removeRecursively();
        engine = std::make_unique<FakeEngine>(kStage, debranded);
        ASSERT_TRUE(engine->layOut());
        ASSERT_TRUE(writeTextFile(kStage + QStringLiteral("/nicfw.zip"), "package\n"));
        Json::Value main = dataFile("ORV.json");
        main["StagingDirectory"] = kStage.toStdString();
        main["Verify"] = "autoVerify";
        main["Mode"] = "OnDemand";
        main["LastBootUptime"] = bootText(kRecordedBoot).toStdString();
        main["ORVCompName"] = "orv-2.6.0.rpm";
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["RequestStatus"] = status;
        settings["SaveLogs"] = false;
        setSettings(settings);
        setInventory(parseJson(R"({"ComponentInventory": [{"ComponentFileName": "nicfw.zip",
            "DeploymentResult": "SuccessRebootRequired", "InstalledVersion": "1.0"}]})"));
        kox->reloadNamespaces(true, true, true, true);
        kox->invalidateNamespace(kNsSystemInventory);
    }
    void setInventory(const Json::Value& changes)
    {
        Json::Value page = agentPage("systeminventory");
        for (const std::string& name : changes.getMemberNames())
            page[name] = changes[name];
        sim->setAgentPage("redfish", "systeminventory", page);
    }
    // The agent's own package: an older build than the installed agent.
    static bool agent(const QString& file) { return file.startsWith(QLatin1String("orv-")); }
    // The verification dry run names these packages as still to install.
    void verificationNeeds(const QStringList& files) { leaveVerificationReport(*engine, files); }
    // VERIFY as the factory builds it; what it printed and logged.
    int verify(bool force = false)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
        HIntentList parameters;
        if (force)
            parameters << CCommandExecutorFactory::parameterRecord(QStringLiteral("force"), QString());
        return build(factory, CommandIndex::kVerify, parameters);
    }
    // The command built by the factory and run; what it printed and logged.
    int build(CCommandExecutorFactory& factory, int command, HIntentList& parameters)
    {
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(command, parameters, executor, false));
        const int from = int(logText().size());
        StdoutCapture out;
        const int result = executor ? executor->run() : -1;
        printed = out.take();
        log = logText().mid(from);
        return result;
    }
    std::string mainMember(const char* name) { return agentPage("")[name].asString(); }
    std::string settingsMember(const char* name) { return agentPage("settings")[name].asString(); }

    std::unique_ptr<FakeEngine> engine;
    std::string printed;
    QByteArray log;

public:
    static QString bootText(qint64 seconds)
    {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyyMMddhhmmss"));
    }
    // Seconds between a recorded boot time and the expected one. The agent
    // takes the boot time as now less the uptime, which the host gives in
    // whole seconds, so a second may pass between the two reads.
    static qint64 bootSkew(const std::string& recorded, qint64 expected)
    {
        const QDateTime at = QDateTime::fromString(QString::fromStdString(recorded), QStringLiteral("yyyyMMddhhmmss"));
        return at.isValid() ? std::llabs(at.toSecsSinceEpoch() - expected) : std::numeric_limits<qint64>::max();
    }
    // The verification dry run of this engine names these packages as
    // still to install.
    static void leaveVerificationReport(FakeEngine& fake, const QStringList& files)
    {
        QString components;
        for (const QString& file : files)
            components += QStringLiteral("<component><filename>%1</filename><name>%2</name><version>%3</version>"
                                         "</component>")
                              .arg(file, agent(file) ? QStringLiteral("Orvane Update Agent") : file,
                                   agent(file) ? QStringLiteral("2.0.0") : QStringLiteral("1.0"));
        const QString path = QStringLiteral("/tmp/reports/verify.xml");
        ASSERT_TRUE(
            writeTextFile(path, ("<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>"
                                 "<name>localhost</name>" +
                                 (files.isEmpty() ? QString() : "<needs_install>" + components + "</needs_install>") +
                                 "</system></updatetobeappliedreport></combinedreport>\n")
                                    .toUtf8()));
        fake.setCombinedReport(path, QStringLiteral("DQM_Combined_Report_1.xml"));
    }
};

}  // namespace orvtest
