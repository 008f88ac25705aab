// The fixture of the task-queue executor tests: the executor fixture (real
// adapter and CKOXInterface against the simulator) with the queue, the
// repository's components and their files, the executor built by the
// factory as the cycle builds it, and what the run sent.
#pragma once

#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "componentarchive.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvtest {

class QueueTest : public ExecutorTest
{
protected:
    static constexpr const char* kStaging = "/tmp/stagingdirectory";

    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle"})"));
        sim->setManagerFacts(parseJson(R"({"datetime": {"DateTime": "2026-06-01T12:00:00Z"}})"));
        clearToolJournal();
    }

    static std::string itemUri(const std::string& id)
    {
        return "/redfish/v1/UpdateService/UpdateTaskQueue/" + id + "/";
    }
    void queue(const std::string& members) { sim->setTaskQueue(parseJson(members)); }
    // A component of the repository and its file, GetOEM's by its name.
    std::string component(const std::string& id, const Json::Value& content)
    {
        sim->setRepositoryComponent(id, content);
        return ControllerSimulator::repositoryComponentUri(id);
    }
    void repositoryFile(const std::string& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeTextFile(QString::fromStdString(sim->repositoryDir() + "/" + name), bytes));
    }
    // A component the agent installs: a software depot (its installation
    // answered from the esxcli fixture `answer`) in a zip of this name.
    std::string agentComponent(const std::string& id, const std::string& fileName, const char* answer = "ok",
                               Json::Value extra = Json::Value(Json::objectValue))
    {
        const QByteArray zip = ComponentArchive().addDepot(QStringLiteral("nicdepot.zip")).bytes();
        repositoryFile(fileName, zip);
        setEsxcliAnswers("software-component-apply", "nicdepot.zip",
                         {answerOf(readTextFile(testDataDir() + "/esxcli/" + answer + ".txt"))});
        Json::Value c = parseJson(R"({"Name": "NIC firmware", "Version": "1.0", "UpdatableBy": ["RuntimeAgent"]})");
        c["Filename"] = fileName;
        c["ComponentUri"] = fileName;
        c["SizeBytes"] = Json::Int64(zip.size());
        for (const std::string& name : extra.getMemberNames())
            c[name] = extra[name];
        return component(id, c);
    }
    static FakeCall answerOf(const QByteArray& out)
    {
        FakeCall call;
        call.out = out;
        call.rc = 0;
        return call;
    }

    // The cycle's decision, then the executor of the factory with the
    // task-queue flag; the requests it sent are kept in `journal`.
    int run(int command = CommandIndex::kDeploy, bool serviceMode = true)
    {
        kox->reloadNamespaces(true, true, true, true);
        kox->determineUpdateMode();
        CCommandExecutorFactory factory(adapter.get(), kox.get(), serviceMode, false, false, true);
        HIntentList none;
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(command, none, executor, false));
        sent();
        const int result = executor ? executor->run() : -1;
        journal = sent();
        return result;
    }
    // The bodies PATCHed to a task, in order.
    std::vector<Json::Value> writes(const std::string& id) const
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : of(journal, "PATCH", itemUri(id)))
            out.push_back(bodyOf(e));
        return out;
    }
    size_t gets(const std::string& uri) const { return of(journal, "GET", uri).size(); }
    // Every PATCH of the run, as "URI body" lines.
    std::vector<std::string> allWrites() const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : journal)
            if (e["method"].asString() != "GET")
                out.push_back(normalized(e["uri"].asString()) + " " + e["body"].asString());
        return out;
    }
    Json::Value queued(const std::string& id)
    {
        const Json::Value pages = sim->agentPages();
        for (const Json::Value& m : pages["queue"])
            if (m["Id"].asString() == id)
                return m;
        return Json::Value();
    }
    std::string messageId() { return agentPage("settings")["MessageID"].asString(); }
    static QString staged(const QString& name) { return QString::fromLatin1(kStaging) + QLatin1Char('/') + name; }

    // The log buffers the blackbox recorder took, joined.
    QByteArray auditBuffers()
    {
        QByteArray all;
        const Json::Value recorder = sim->blackbox();
        for (const Json::Value& r : recorder["records"]) {
            const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
            if (r["op"].asString() == "log")
                all += bytes;
        }
        return all;
    }

    Json::Value journal;
};

}  // namespace orvtest
