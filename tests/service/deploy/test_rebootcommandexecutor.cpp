// The reboot executor against the simulator and the fake esxcli: what the
// reboot options allow, the request status and boot time checks of
// ACTIVATE, the one argument vector of the reboot, its output files, and
// why a reboot failed.
#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "deploy/rebootcommandexecutor.h"
#include "orv/globalsafepath.h"
#include "stdoutcapture.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

using orvtest::parseJson;

constexpr const char* kStaging = "/tmp/stagingdirectory";
const QString kRebootSub = QStringLiteral("system-shutdown-reboot");

class RebootTest : public orvtest::ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        boot = QDateTime::currentSecsSinceEpoch() - 3600;
        orvtest::setBootTime(boot);
        ASSERT_TRUE(CGlobal::checkStagingDirectory(QString::fromLatin1(kStaging), true));
        orvtest::clearToolJournal();
    }
    // The executor the factory builds: the task queue's (queued, no
    // prompt), or ACTIVATE's as the command line would give it.
    int reboot(bool queued, bool serviceMode = true)
    {
        kox->reloadNamespaces(true, true, true, true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), serviceMode, false, false, queued);
        executor = factory.createRebootExecutor(false, queued);
        return executor->run();
    }
    void rebootOptions(const Json::Value& options)
    {
        Json::Value content = dataFile("ORVSettings_Vor10.json");
        if (options.isNull())
            content.removeMember("RebootOptions");
        else
            content["RebootOptions"] = options;
        sim->setAgentPage("redfish", "settings", content);
    }
    // The reboot calls of the journal, each with its arguments as one text.
    static std::vector<std::string> rebootCalls()
    {
        std::vector<std::string> calls;
        const std::string journal = orvtest::toolJournalText().toStdString();
        const std::string head = "esxcli\tsystem\tshutdown\treboot\t";
        for (size_t at = journal.find(head); at != std::string::npos; at = journal.find(head, at + 1)) {
            const size_t next = journal.find("\nesxcli\t", at);
            calls.push_back(journal.substr(at + head.size(),
                                           next == std::string::npos ? std::string::npos : next - at - head.size()));
        }
        return calls;
    }
    static std::string bootText(qint64 seconds)
    {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    }
    QByteArray added(const QByteArray& before) { return logText().mid(before.size()); }

    qint64 boot = 0;
    CCommandExecutorSharedPtr executor;
};

// The reboot options decide whether a reboot is made at all; the delay is
// always 10 s. A page whose options the reader refuses (no record, no or an
// empty action) is an error of the page: nothing is rebooted.
TEST_F(RebootTest, TheRebootOptionsDecide)
{
    const struct {
        const char* label;
        const char* options;  // nullptr: no record at all
        int result;  // -1: the page's error
        const char* logged;
    } rows[] = {
        {"Always", R"({"Action": "Always", "DelaySeconds": 60, "RebootMessage": "Go"})", 33,
         "System is going to be rebooted in 10 seconds"},
        {"IfNeeded", R"({"Action": "IfNeeded", "DelaySeconds": 60, "RebootMessage": "Go"})", 33,
         "System is going to be rebooted in 10 seconds"},
        {"Yes", R"({"Action": "Yes", "DelaySeconds": 60, "RebootMessage": "Go"})", 33, "Rebooting the system"},
        {"No still reboots", R"({"Action": "No", "DelaySeconds": 60, "RebootMessage": "Go"})", 33,
         "Rebooting the system"},
        {"a delay of 600 s is still 10 s", R"({"Action": "Always", "DelaySeconds": 600, "RebootMessage": "Go"})", 33,
         "Rebooting the system using command (esxcli system shutdown reboot -d 10 -r Go)"},
        {"Never", R"({"Action": "Never", "DelaySeconds": 60, "RebootMessage": "Go"})", 1,
         "Manual reboot is required as Operation requestor requested a manual reboot"},
        {"never", R"({"Action": "never", "DelaySeconds": 60, "RebootMessage": "Go"})", 1,
         "Manual reboot is required as Operation requestor requested a manual reboot"},
        {"always in lower case", R"({"Action": "always", "DelaySeconds": 60, "RebootMessage": "Go"})", 1,
         "Manual reboot is required as Operation requestor requested a manual reboot"},
        {"an empty action", R"({"Action": "", "DelaySeconds": 60, "RebootMessage": "Go"})", -1,
         "Reboot action value  is invalid"},
        {"no action", R"({"DelaySeconds": 60, "RebootMessage": "Go"})", -1,
         "Unable to find reboot action in orv settings namespace"},
        {"no record", nullptr, -1, "Unable to find reboot options in orv settings namespace"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        rebootOptions(row.options ? parseJson(row.options) : Json::Value());
        orvtest::clearToolJournal();
        const QByteArray before = logText();
        if (row.result < 0)
            EXPECT_THROW(reboot(true), std::runtime_error);
        else
            EXPECT_EQ(reboot(true), row.result);
        EXPECT_TRUE(added(before).contains(row.logged)) << added(before).right(2000).toStdString();
        const std::vector<std::string> calls = rebootCalls();
        if (row.result == 33) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], "-d\t10\t-r\tGo\n");
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// The reboot reason reaches esxcli as one word, whatever it holds; no
// shell ever sees it. Without a reason there is no -r.
TEST_F(RebootTest, TheReasonIsOneArgumentUnchanged)
{
    const std::string messages[] = {"it's \"quoted\"",       "$(reboot)", "`id`; reboot", "one\ntwo",
                                    std::string(10000, 'm'), ""};
    auto* rebooter = new CRebootCommandExecutor(true, false, kox.get(), false, true);
    const CCommandExecutorSharedPtr owner(rebooter);
    for (const std::string& message : messages) {
        SCOPED_TRACE(message.substr(0, 40));
        orvtest::clearToolJournal();
        EXPECT_TRUE(rebooter->rebootSystem(QString::fromStdString(message), 10));
        const std::vector<std::string> calls = rebootCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], message.empty() ? std::string("-d\t10\n") : "-d\t10\t-r\t" + message + "\n");
    }
}

// ACTIVATE outside the task queue: the request must wait for its reboot,
// and a boot more than 5 s after "LastBootUptime" means the reboot came
// already. A boot time that cannot be read, recorded or now, is no reboot.
TEST_F(RebootTest, ActivateChecksTheRequestAndTheBootTime)
{
    const struct {
        const char* label;
        const char* status;
        std::string recorded;  // LastBootUptime
        const char* uptime;  // the fake's answer; nullptr: from the boot time
        int uptimeStatus;
        int result;
        const char* logged;
    } rows[] = {
        {"waits for its reboot", "InstalledPendingReboot", bootText(boot), nullptr, 0, 33, "Activating"},
        {"any case", "installedpendingreboot", bootText(boot), nullptr, 0, 33, "Activating"},
        {"still installing", "Installing", bootText(boot), nullptr, 0, 1,
         "Current deploy status is Installing. Activation cannot be performed."},
        {"booted 5 s after", "InstalledPendingReboot", bootText(boot - 5), nullptr, 0, 33, "Activating"},
        {"booted 6 s after", "InstalledPendingReboot", bootText(boot - 6), nullptr, 0, 1,
         "Reboot detected. Use -verify command to move the state to activated"},
        {"a recorded time that is garbage", "InstalledPendingReboot", "garbage", nullptr, 0, 33, "Activating"},
        {"no recorded time", "InstalledPendingReboot", "", nullptr, 0, 33, "Activating"},
        {"a recorded time in the future", "InstalledPendingReboot", bootText(boot + 86400), nullptr, 0, 33,
         "Activating"},
        {"an empty uptime", "InstalledPendingReboot", bootText(boot - 600), "", 0, 33, "Activating"},
        {"an uptime of abc", "InstalledPendingReboot", bootText(boot - 600), "abc\n", 0, 33, "Activating"},
        {"a negative uptime", "InstalledPendingReboot", bootText(boot - 600), "-5000000\n", 0, 33, "Activating"},
        {"a failed uptime query", "InstalledPendingReboot", bootText(boot - 600), "error\n", 1, 33,
         "system call failed to execute esxcli system stats uptime get"},
    };
    // The agent takes the boot time as its own now less the host's uptime:
    // with both read at one instant, the 5 s and 6 s rows cannot slip a
    // second while the machine is loaded.
    const qint64 now = boot + 3600;
    orvtest::useFixedWallTime(now * 1000);
    const QByteArray uptimeNow = QByteArray::number((now - boot) * 1000000) + "\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value main = dataFile("ORV.json");
        main["OperationRequestor"] = "ZQTeramis";
        main["LastBootUptime"] = row.recorded;
        sim->setAgentPage("redfish", "", main);
        setSettings(parseJson(std::string(R"({"RequestStatus": ")") + row.status + "\"}"));
        orvtest::clearBootTime();
        orvtest::FakeCall answer;
        answer.out = row.uptime ? QByteArray(row.uptime) : uptimeNow;
        answer.rc = row.uptimeStatus;
        orvtest::setEsxcliAnswers(QStringLiteral("system-stats-uptime-get"), QStringLiteral("-"), {answer});
        orvtest::clearToolJournal();
        const QByteArray before = logText();
        EXPECT_EQ(reboot(false, false), row.result);
        EXPECT_TRUE(added(before).contains(row.logged)) << added(before).left(3000).toStdString();
        EXPECT_EQ(rebootCalls().size(), row.result == 33 ? 1u : 0u);
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), row.result == 33 ? "Activating" : row.status);
    }
}

// A failed reboot: 55, and the maintenance mode's answer says why. In the
// task queue's mode the reason stays the message id; ACTIVATE publishes
// ActivateFailed with RebootError over it.
TEST_F(RebootTest, AFailedRebootTellsWhy)
{
    const struct {
        const char* label;
        const char* maintenance;
        int maintenanceStatus;
        bool queued;
        const char* messageId;
        const char* status;
    } rows[] = {
        {"not in maintenance mode", "Disabled\n", 0, true, "SystemNotInMaintenanceMode", "Idle"},
        {"garbage", "%%%\n", 0, true, "", "Idle"},
        {"a failed query", "Error: no connection\n", 1, true, "", "Idle"},
        {"on demand", "Disabled\n", 0, false, "RebootError", "ActivateFailed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value main = dataFile("ORV.json");
        main["LastBootUptime"] = bootText(boot);
        sim->setAgentPage("redfish", "", main);
        setSettings(parseJson(std::string(R"({"MessageID": "", "RequestStatus": ")") +
                              (row.queued ? "Idle" : "InstalledPendingReboot") + "\"}"));
        orvtest::FakeCall failed;
        failed.err = "Unable to reboot: host not in maintenance mode\n";
        failed.rc = 1;
        orvtest::setEsxcliAnswers(kRebootSub, QStringLiteral("10"), {failed});
        orvtest::FakeCall mode;
        mode.out = row.maintenance;
        mode.rc = row.maintenanceStatus;
        orvtest::setEsxcliAnswers(QStringLiteral("system-maintenanceMode-get"), QStringLiteral("-"), {mode});
        const QByteArray before = logText();
        EXPECT_EQ(reboot(row.queued, false), 55);
        const QByteArray log = added(before);
        // The log keeps lines of at most 170 characters: short pieces.
        EXPECT_TRUE(log.contains("Rebooting the system using command (esxcli system shutdown reboot -d 10 -r The "))
            << log.toStdString();
        EXPECT_TRUE(log.contains(") failed"));
        EXPECT_TRUE(log.contains("Console log content for the command is : [Unable to reboot"));
        EXPECT_TRUE(log.contains("Console log content for the command (esxcli system maintenanceMode get"));
        EXPECT_EQ(orvtest::readTextFile(QString::fromLatin1(kStaging) + QStringLiteral("/orvmaintenancemode.log")),
                  row.maintenance);
        EXPECT_TRUE(log.contains("Reboot Failed"));
        EXPECT_EQ(agentPage("settings")["MessageID"].asString(), row.messageId);
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), row.status);
    }
}

// The outputs go into the staging directory only when it passes its check,
// and never through a link; otherwise into the log, and the reboot runs.
TEST_F(RebootTest, TheOutputFilesAreWrittenOnlyInACheckedStagingDirectory)
{
    orvtest::FakeCall answer;
    answer.out = "reboot scheduled\n";
    orvtest::setEsxcliAnswers(kRebootSub, QStringLiteral("10"), {answer});
    const QString file = QString::fromLatin1(kStaging) + QStringLiteral("/orvsystemreboot.log");
    EXPECT_EQ(reboot(true), 33);
    EXPECT_EQ(orvtest::readTextFile(file), "reboot scheduled\n");
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A link at the file's name is replaced, never written through.
    ASSERT_TRUE(orvtest::writeTextFile(QStringLiteral("/opt/orv/vital/kept"), "kept\n"));
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(QStringLiteral("/opt/orv/vital/kept"), file));
    EXPECT_EQ(reboot(true), 33);
    EXPECT_EQ(orvtest::readTextFile(QStringLiteral("/opt/orv/vital/kept")), "kept\n");

    // A staging directory that is a link: the log only.
    const QString linked = QStringLiteral("/tmp/linkedstaging");
    ASSERT_TRUE(QFile::link(QString::fromLatin1(kStaging), linked));
    Json::Value main;
    main["StagingDirectory"] = linked.toStdString();
    setMain(main);
    QFile::remove(file);
    orvtest::clearToolJournal();
    const QByteArray before = logText();
    EXPECT_EQ(reboot(true), 33);
    EXPECT_EQ(rebootCalls().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(added(before).contains("is refused (")) << added(before).toStdString();
    EXPECT_TRUE(added(before).contains("Running the command (esxcli system shutdown reboot -d 10 -r The server"));
}

}  // namespace
