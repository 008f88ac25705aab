// The fixture of the on-demand driver tests: the executor fixture (agent
// pages of a fresh install on the simulator) and an application object
// built for each command line, run in this process. What it printed, logged
// and left in g_gatherLogsAtExit comes back with the result.
#pragma once

#include "../commands/executortest.h"
#include "app/zqtoolsapplication.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globalstate.h"
#include "orv/logger.h"
#include "stdoutcapture.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

#include <string>
#include <vector>

namespace orvtest {

constexpr const char* kRecoveryMarker = "/usr/local/orv/orv_recovery.dat";

struct CommandRun {
    int result = -100;
    std::string out;
    QByteArray log;
    bool gatherLogs = false;
    bool logged(const char* text) const { return log.contains(text); }
    bool printed(const std::string& text) const { return out.find(text) != std::string::npos; }
};

class OnDemandTest : public ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        // The driver says at DEBUG which flags the executor is built with.
        g_logger->setDebugEnabled(true);
        g_gatherLogsAtExit = false;
        // What start-up has done before the driver runs.
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        StdoutCapture quiet;
        ASSERT_EQ(CGlobal::initDatabase(), 0);
    }
    void TearDown() override
    {
        g_gatherLogsAtExit = false;
        QFile::remove(QString::fromLatin1(kRecoveryMarker));
        ExecutorTest::TearDown();
    }

    // The driver run on this command line (the program path comes first).
    CommandRun runCommand(const QStringList& arguments, bool zephranMode = false)
    {
        QList<QByteArray> bytes{QByteArrayLiteral("/opt/orv/bin/orv")};
        for (const QString& a : arguments)
            bytes.append(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        int argc = int(bytes.size());
        const int from = int(logText().size());
        CommandRun run;
        {
            CZQTOOLSApplication app(argc, argv.data(), zephranMode, true);
            StdoutCapture out;
            run.result = app.runOnDemandCommand();
            run.out = out.take();
        }
        run.log = logText().mid(from);
        run.gatherLogs = g_gatherLogsAtExit;
        g_gatherLogsAtExit = false;
        return run;
    }

    static void leaveRecoveryMarker() { ASSERT_TRUE(writeTextFile(QString::fromLatin1(kRecoveryMarker), "1\n")); }

    // Pages and queue that give the update mode: 81 to 86, or 1 for a
    // queue whose entries cannot be read.
    void setUpdateMode(int mode, const char* requestor = "OS Administrator")
    {
        Json::Value main = dataFile("ORV.json");
        main["OperationRequestor"] = requestor;
        sim->setAgentPage("redfish", "", main);
        Json::Value settings;
        settings["EnableVmoQueuedUpdates"] = mode != 82;
        settings["RequestStatus"] = "Staged";
        settings["UriBaseline"] = "http://host/baseline.iso";
        if (mode == 86)
            settings["MessageID"] = "VmoQueuedUpdateCompleted";
        setSettings(settings);
        const char* state = mode == 83 ? "Pending" : mode == 85 ? "InProgress" : "Complete";
        Json::Value queue(Json::arrayValue);
        if (mode != 81) {
            Json::Value entry;
            entry["Id"] = "1";
            entry["State"] = state;
            queue.append(entry);
        }
        sim->setTaskQueue(queue);
        // The count goes through; every attempt of the entries' read fails.
        if (mode == 1)
            failRequests("GET", kQueue, serverError(), 3, 1);
    }
};

}  // namespace orvtest
