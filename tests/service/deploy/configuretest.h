// The fixture of the CONFIGURE tests: the executor fixture with the host's
// USB media and virtual floppy (HostMedia, looking at every media wait),
// configure keys made with gpg at test time (the public one in the
// sandbox's key directory), programs put into the simulator's blob store,
// their signatures in the signature folder, and the fake python.
#pragma once

#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "deploy/configurecommandexecutor.h"
#include "hostmedia.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvtest {

class ConfigureTest : public ExecutorTest
{
public:
    static constexpr const char* kSignatures = "/opt/orv/signature_files/";
    static constexpr const char* kKeyring = "/opt/orv/data/keys/configure.gpg";
    static constexpr const char* kFolder = "/opt/orv/tmp/stagingdirectory/configure/";
    static constexpr const char* kSigner = "/tmp/signer";

    // The helpers are static where the shipped program's tests use them too.
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        host = std::make_unique<HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        host->watch(testClock);
        clearToolJournal();
    }
    void TearDown() override
    {
        host.reset();
        ExecutorTest::TearDown();
    }

    // A signing key of gpg's own in kSigner; its public part as the
    // configure keyring when asked.
    static void makeSigner(bool install = true)
    {
        ASSERT_TRUE(QDir().mkpath(kSigner));
        QFile::setPermissions(kSigner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_EQ(gpg({"--quick-gen-key", "--passphrase", "", "Configure Signer <signer@example.com>", "ed25519",
                       "sign", "never"})
                      .rc,
                  0);
        if (install) {
            ASSERT_TRUE(writeTextFile(kKeyring, gpg({"--export"}).out));
        }
    }
    static ToolRun gpg(const QStringList& arguments)
    {
        return runTool("gpg", QStringList{"--batch", "--homedir", kSigner, "--pinentry-mode", "loopback"} + arguments);
    }
    // The detached signature of content into the signature folder.
    static void sign(const QString& name, const QByteArray& content)
    {
        const QString file = QString(kSigner) + "/" + name;
        ASSERT_TRUE(writeTextFile(file, content));
        QFile::remove(file + ".sig");
        ASSERT_EQ(gpg({"--detach-sign", "-o", file + ".sig", file}).rc, 0);
        ASSERT_TRUE(QDir().mkpath(kSignatures));
        QFile::remove(QString(kSignatures) + name + ".sig");
        ASSERT_TRUE(QFile::copy(file + ".sig", QString(kSignatures) + name + ".sig"));
    }

    // One task of the list.
    static Json::Value task(const char* type, int order, const char* program, const char* state = "Pending",
                            const char* sourceUri = nullptr)
    {
        Json::Value t;
        Json::Value& baseline = t["Properties"]["BaselineSettings"];
        baseline["Type"] = type;
        baseline["Order"] = order;
        baseline["ProgramName"] = program;
        if (sourceUri)
            baseline["SourceUri"] = sourceUri;
        t["Properties"]["TaskResults"]["TaskState"] = state;
        t["Properties"]["TaskResults"]["MessageID"] = "";
        return t;
    }
    // The list on the agent's page and on the management product's.
    void setTasks(const Json::Value& list)
    {
        Json::Value page = dataFile("ORVTasksettings.json");
        page["TaskSettings"] = list;
        sim->setAgentPage("redfish", "tasksettings", page);
        Json::Value product;
        product["TaskSettings"] = list;
        sim->setProductPage("redfish", "tasksettings", product);
        useTree(true);
    }
    Json::Value agentTasks() { return agentPage("tasksettings")["TaskSettings"]; }
    Json::Value productTasks() { return sim->agentPages()["product"]["tasksettings"]["TaskSettings"]; }
    static std::string stateOf(const Json::Value& list, int index)
    {
        const Json::Value& results = list[index]["Properties"]["TaskResults"];
        return results["TaskState"].asString() + "/" + results["MessageID"].asString();
    }

    struct Run {
        int result = -1;
        QByteArray log;
        QList<QStringList> calls;
        bool logged(const char* text) const { return squeezed(log).contains(squeezed(text)); }
        static QByteArray squeezed(QByteArray text) { return text.replace(' ', "").replace('\n', ""); }
        QList<QStringList> pythonRuns() const
        {
            QList<QStringList> out;
            for (const QStringList& call : calls)
                if (call.value(0) == "python")
                    out << call.mid(1);
            return out;
        }
    };
    Run configure(const QStringList& words, bool offline = true)
    {
        HIntentList parameters;
        for (const QString& w : words) {
            const int eq = w.indexOf('=');
            parameters << CCommandExecutorFactory::parameterRecord(eq < 0 ? w : w.left(eq),
                                                                   eq < 0 ? QString() : w.mid(eq + 1));
        }
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, offline, false, false);
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(CommandIndex::kConfigure, parameters, executor, false));
        const int from = int(logText().size());
        clearToolJournal();
        Run run;
        run.result = executor->run();
        run.log = logText().mid(from);
        run.calls = toolJournal();
        return run;
    }
    // How one call of the fake python ends: its exit code, a signal, or
    // shell text run first.
    struct PythonAnswer {
        int rc = 0;
        int signal = 0;
        QByteArray script;
    };
    static PythonAnswer exiting(int rc) { return PythonAnswer{rc, 0, QByteArray()}; }
    static PythonAnswer dying(int signal) { return PythonAnswer{0, signal, QByteArray()}; }
    static PythonAnswer running(const QByteArray& script) { return PythonAnswer{0, 0, script}; }
    // The answers of the fake python's calls, in order.
    static void pythonAnswers(const QList<PythonAnswer>& answers)
    {
        const QString dir = HostMedia::fakeDir() + "/python";
        QDir(dir).removeRecursively();
        for (int i = 0; i < answers.size(); ++i) {
            const QString n = dir + "/" + QString::number(i + 1);
            ASSERT_TRUE(writeTextFile(n + ".rc", QByteArray::number(answers[i].rc)));
            if (answers[i].signal) {
                ASSERT_TRUE(writeTextFile(n + ".signal", QByteArray::number(answers[i].signal)));
            }
            if (!answers[i].script.isEmpty()) {
                ASSERT_TRUE(writeTextFile(n + ".sh", answers[i].script));
            }
        }
    }

    std::unique_ptr<HostMedia> host;
};

}  // namespace orvtest
