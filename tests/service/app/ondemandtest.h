// The fixture of the on-demand driver tests: the executor fixture (agent
// pages of a fresh install on the simulator) and an application object
// built for each command line, run in this process. What it printed, logged
// and left in g_gatherLogsAtExit comes back with the result.
#pragma once

#include "../commands/executortest.h"
#include "app/zqtoolsapplication.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "programrun.h"
#include "stdoutcapture.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>
#include <utility>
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
        orvState().g_logger->setDebugEnabled(true);
        // What start-up has done before the driver runs.
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        StdoutCapture quiet;
        ASSERT_EQ(CGlobal::initDatabase(), 0);
    }
    void TearDown() override
    {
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
        run.gatherLogs = orvState().g_gatherLogsAtExit;
        orvState().g_gatherLogsAtExit = false;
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

// The controller's one user and the secrets of the tests of the shipped
// program.
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "Op-S3cret!";
constexpr const char* kWrongPassword = "wrong-Pass1";
constexpr const char* kKeyPassword = "K3y-Secret";
// The password of a baseline URI with credentials ("https://user:PASS@host/...").
constexpr const char* kUriPassword = "Ur1-P@ss";
constexpr const char* kCertificateFile = "/opt/orv/tmp/client.pem";
constexpr const char* kKeyFile = "/opt/orv/tmp/client.key";

// Every file under the program's trees whose name speaks of a log.
inline QByteArray everyLog()
{
    QByteArray all;
    for (const QString& root : {QStringLiteral("/opt/orv"), QStringLiteral("/tmp"), QStringLiteral("/var")}) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().contains(QStringLiteral("log"), Qt::CaseInsensitive))
                all += readTextFile(path);
        }
    }
    return all;
}

// For the shipped program /opt/orv/bin/orv run against the simulator: a
// controller that takes only its user's pair, and no secret in any log at
// the end.
class ProgramTest : public OnDemandTest
{
protected:
    void SetUp() override
    {
        OnDemandTest::SetUp();
        if (IsSkipped())
            return;
        Json::Value state;
        state["users"][kUser] = kPassword;
        // A request without a session is refused: the pair is what decides.
        state["require_token"] = true;
        sim->setState(state);
        // The management product's page is there: a missing one is read
        // again after the shipped program's real pauses.
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                            parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})"));
        ASSERT_TRUE(writeTextFile(QString::fromLatin1(kCertificateFile), "certificate\n"));
        ASSERT_TRUE(writeTextFile(QString::fromLatin1(kKeyFile), "key\n"));
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            const QByteArray logs = everyLog();
            for (const char* secret : {kPassword, kWrongPassword, kKeyPassword, kUriPassword})
                EXPECT_FALSE(logs.contains(secret)) << "a log holds " << secret;
        }
        OnDemandTest::TearDown();
    }
    // What a new process would load from the store.
    static std::pair<QString, QString> storedPair()
    {
        CKOXAdapter fresh(QStringLiteral("/opt/orv/bin"), false, true);
        fresh.reloadVmoCredentials();
        QString user, password;
        fresh.getVmoCredentials(user, password);
        return {user, password};
    }
};

// ProgramTest on both kinds of controller: one that refuses every request
// without a session (true) and one that answers them, as the simulator does
// by default (false). A pair is tested by its login on both.
class SessionRuleTest : public ProgramTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        Json::Value state;
        state["require_token"] = GetParam();
        sim->setState(state);
    }

public:
    static std::string ruleName(const ::testing::TestParamInfo<bool>& info)
    {
        return info.param ? "TokenRequired" : "AnswersWithoutToken";
    }
};

}  // namespace orvtest
