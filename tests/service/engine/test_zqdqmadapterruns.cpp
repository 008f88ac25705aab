// The engine's runs against the fake engine: the exit table, an engine that
// dies by a signal, hangs with a grandchild in a session of its own, cannot
// be executed or prints without end; the dry runs' reports, the engine root,
// and the time limits, waited on the test clock so that hours pass at once.
#include "../rest/schemavalidation.h"
#include "orv/controllerconstants.h"
#include "orv/processstate.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "qtprint.h"
#include "smbiosfixture.h"
#include "stagedenginetest.h"
#include "testclock.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <thread>

using orvtest::FakeEngine;

namespace {

const QString kStaging = QStringLiteral("/tmp/stagingdirectory");
const QString kSource = QStringLiteral("/tmp/stagingdirectory/packages");

QString engineData(const char* name)
{
    return orvtest::testDataDir() + "/engine/" + name;
}

// A run's arguments and key, as the run operations make them.
struct Prepared {
    QStringList arguments;
    QString key;
};

class EngineRunsTest : public orvtest::StagedEngineTest
{
protected:
    void SetUp() override
    {
        StagedEngineTest::SetUp();
        if (IsSkipped())
            return;
        clock = testClock;
        stage(true);
    }
    void stage(bool debranded, bool offline = false) { StagedEngineTest::stage(debranded, offline, kSource); }
    Prepared prepared(const QString& operation)
    {
        Prepared p;
        const QString file = kStaging + "/" + operation.toLower() + "inputfile.txt";
        EXPECT_EQ(dqm->encryptInputFile(dqm->prepareInputFileContents(operation), file, p.key), 0);
        dqm->addOperationArguments(p.arguments, file, operation);
        return p;
    }
    int run(int timeout = 600000)
    {
        const Prepared p = prepared("Verify");
        return dqm->runZQDQM(p.arguments, timeout, p.key, QString());
    }
    int stageRun(int timeout = 600000)
    {
        HIntentList needsInstall;
        bool found = false;
        QString file;
        return dqm->stage(needsInstall, found, file, timeout);
    }
    int verifyRun()
    {
        HIntentList components;
        return dqm->verify(components);
    }
    QByteArray logSince(int from) const { return logText().mid(from); }
    // The clock's looks at the engine, in ms, since the last clearing.
    int64_t waitedForTheEngine() const
    {
        const std::vector<int64_t> sleeps = clock->sleeps(CClock::Purpose::ChildProcess);
        return std::accumulate(sleeps.begin(), sleeps.end(), int64_t(0));
    }
    // A clock on which hours pass at once: it stands still but for the
    // run's looks at the engine, each of which takes its 100 ms (so the
    // watcher's waits, which pass at once too, move nothing). onLook runs
    // at each look. The controller's answers do not come that fast: the
    // pages a run reads are read before.
    void useFastClock()
    {
        ASSERT_EQ(kox->ensureLoaded(kNsZqOrv), 0);
        ASSERT_EQ(kox->ensureLoaded(kNsSettings), 0);
        auto manual = orvtest::useClock<orvtest::ManualClock>(1000000000);
        clock = manual;
        orvtest::ManualClock* raw = manual.get();
        manual->setOnSleep([this, raw](CClock::Purpose purpose) {
            if (purpose != CClock::Purpose::ChildProcess)
                return;
            raw->advance(100);
            if (onLook)
                onLook();
        });
    }

    std::shared_ptr<orvtest::PacedClock> clock;
    std::function<void()> onLook;
};

// Without the crypto library nothing can be encrypted.
class EngineRunsWithoutCryptoTest : public EngineRunsTest
{
protected:
    bool loadsCrypto() const override { return false; }
};

}  // namespace

TEST_F(EngineRunsTest, ExitStatusGivesTheResult)
{
    const struct {
        int status;
        int result;
    } cases[] = {{0, 2}, {1, 3}, {3, 4}, {255, 5}, {254, 6}, {253, 7}, {2, 1}, {4, 1}, {252, 1}, {128, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        engine->setExitStatus(c.status);
        const int from = logText().size();
        EXPECT_EQ(run(), c.result);
        EXPECT_TRUE(logSince(from).contains("In CZQDQMAdapter::validateCommandResponse():\n"));
    }
    // The statuses an engine gives as negative numbers.
    for (const auto& c : {std::pair<int, int>{-1, 5}, {-2, 6}, {-3, 7}, {-4, 1}})
        EXPECT_EQ(dqm->validateCommandResponse(c.first), c.second) << c.first;

    const int from = logText().size();
    engine->setExitStatus(0);
    EXPECT_EQ(run(), 2);
    const QByteArray log = logSince(from);
    EXPECT_TRUE(log.contains("In CZQDQMAdapter::runZQDQM():\n"));
    EXPECT_TRUE(
        log.contains(("In runZQDQM(); programName=" + engine->programPath() + " argList=-inputfileenc").toUtf8()));
    EXPECT_TRUE(log.contains("output = [] error = []"));
    ASSERT_EQ(engine->calls().size(), 11);
    EXPECT_EQ(engine->calls().last().value(0), engine->engineFolder()) << "it runs in its own folder";
}

// Qt gives a killed child the signal's number as its exit code: SIGHUP
// read as 3 "SuccessRebootRequired", SIGQUIT as 4 "UptoDate", and a dry run
// then read whatever report lay there. An engine that did not exit by
// itself has no outcome, and no report is read.
TEST_F(EngineRunsTest, AnEngineEndedByASignalHasNoOutcome)
{
    ASSERT_TRUE(
        QFile::copy(engineData("DQM_Combined_Report_staging.xml"), kStaging + "/DQM_Combined_Report_earlier.xml"));
    for (int signal : {SIGHUP, SIGQUIT, SIGKILL, SIGTERM, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(signal);
        engine->setSignal(signal);
        const int from = logText().size();
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(stageRun(), 1);
        const QByteArray log = logSince(from);
        EXPECT_TRUE(log.contains("The update engine did not exit by itself")) << log.toStdString();
        EXPECT_FALSE(log.contains("Reading the report xml file"));
        EXPECT_TRUE(log.contains("DQM return code while stage is : 1"));
    }
}

TEST_F(EngineRunsTest, AnEngineThatCannotBeExecuted)
{
    ASSERT_TRUE(
        QFile::copy(engineData("DQM_Combined_Report_staging.xml"), kStaging + "/DQM_Combined_Report_earlier.xml"));
    ASSERT_TRUE(QFile::setPermissions(engine->programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const int from = logText().size();
    EXPECT_EQ(stageRun(), 1);
    EXPECT_EQ(run(), 1);
    EXPECT_FALSE(logSince(from).contains("Reading the report xml file"));
    EXPECT_TRUE(engine->calls().isEmpty());
}

// The engine and the grandchild that left its session are both gone at
// the limit.
TEST_F(EngineRunsTest, AHangingEngineIsKilledWithItsWholeTree)
{
    useFastClock();
    engine->setHang();
    // The time runs only once the grandchild is there.
    FakeEngine* fake = engine.get();
    onLook = [fake] {
        if (fake->hangingChild() == 0) {
            EXPECT_TRUE(fake->waitForHangingChild());
        }
    };
    const int from = logText().size();
    EXPECT_EQ(run(600000), 1);
    onLook = nullptr;
    EXPECT_EQ(waitedForTheEngine(), 600000);
    EXPECT_TRUE(logSince(from).contains("Timeout occurred = 600000"));
    ASSERT_EQ(engine->runs().size(), 1);
    const qint64 pid = qint64(engine->runs().first()["pid"].toDouble());
    EXPECT_TRUE(FakeEngine::processEnded(pid));
    ASSERT_GT(engine->hangingChild(), 0);
    EXPECT_TRUE(FakeEngine::processEnded(engine->hangingChild()));
}

// Each output is read as it comes and kept to its first MiB.
TEST_F(EngineRunsTest, OutputsAreKeptToTheirFirstMiB)
{
    engine->setOutputBytes(2 * 1024 * 1024 + 5, 1024 * 1024 + 1);
    const int from = logText().size();
    EXPECT_EQ(run(), 2);
    const QByteArray log = logSince(from);
    EXPECT_TRUE(log.contains("Kept the first 1048576 bytes of the standard output of dqm_bin_x64; 1048581 more were"))
        << log.left(2000).toStdString();
    EXPECT_TRUE(log.contains("Kept the first 1048576 bytes of the standard error of dqm_bin_x64; 1 more were"));
    EXPECT_LT(log.size(), 64 * 1024) << "the outputs are not logged whole";
}

TEST_F(EngineRunsTest, StagingRunAndItsReport)
{
    const struct {
        const char* what;
        int status;
        QStringList reports;
        int result;
        bool read;
    } cases[] = {
        {"one report", 0, {"DQM_Combined_Report_1.xml"}, 2, true},
        {"up to date", 3, {"DQM_Combined_Report_1.xml"}, 4, true},
        {"two reports", 0, {"DQM_Combined_Report_1.xml", "DQM_Combined_Report_2.xml"}, 5, false},
        {"no report", 1, {}, 5, false},
        {"a status the engine does not give", 2, {"DQM_Combined_Report_1.xml"}, 1, false},
        {"a failure", 255, {"DQM_Combined_Report_1.xml"}, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stage(true);
        engine->setExitStatus(c.status);
        for (const QString& name : c.reports)
            ASSERT_TRUE(QFile::copy(engineData("DQM_Combined_Report_staging.xml"), kStaging + "/" + name));
        const int from = logText().size();
        HIntentList needsInstall;
        bool found = false;
        QString file;
        EXPECT_EQ(dqm->stage(needsInstall, found, file, 600000), c.result);
        const QByteArray log = logSince(from);
        EXPECT_EQ(log.contains("Reading the report xml file"), c.read);
        EXPECT_EQ(needsInstall.isEmpty(), !c.read);
        EXPECT_TRUE(log.contains(QByteArray("DQM return code while stage is : ") + QByteArray::number(c.result)));
        EXPECT_TRUE(log.contains("In CZQDQMAdapter::stage():\n"));
    }
}

// Earlier reports (a folder, a file) go before the run; the report the
// run leaves decides: 0 with nothing to install, 73 with something.
TEST_F(EngineRunsTest, VerificationRunAndItsReport)
{
    const struct {
        const char* report;  // "" for none
        int status;
        int result;
    } cases[] = {
        {"DQM_Combined_Report_uptodate.xml", 0, 0},
        {"DQM_Combined_Report_verify.xml", 0, 73},
        {"DQM_Combined_Report_verify.xml", 254, 6},
        {"", 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        stage(true);
        ASSERT_TRUE(QDir().mkpath(kStaging + "/DQM_Combined_Report_old/inside"));
        ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/DQM_Combined_Report_old.csv", "old"));
        ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/DQM_Combined_Report_old.xml", "<old/>"));
        ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/verifyinputfile.txt", "an earlier run's"));
        if (*c.report)
            engine->setCombinedReport(engineData(c.report), "DQM_Combined_Report_new.xml");
        engine->setExitStatus(c.status);
        const int from = logText().size();
        EXPECT_EQ(verifyRun(), c.result);
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/DQM_Combined_Report_old"));
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/DQM_Combined_Report_old.csv"));
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/DQM_Combined_Report_old.xml"));
        const QByteArray log = logSince(from);
        EXPECT_TRUE(log.contains("combinedreport folder is removed"));
        EXPECT_TRUE(log.contains("combinedreport file is removed"));
        EXPECT_TRUE(log.contains(QByteArray("DQM return code while verify is : ") + QByteArray::number(c.result)));
        ASSERT_EQ(engine->runs().size(), 1);
        EXPECT_FALSE(engine->runs().first()["input"].isNull()) << "the run's own input file";
    }
    // A link among the earlier reports goes as a link.
    stage(true);
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/vital/keep", "the agent's own"));
    ASSERT_TRUE(QFile::link("/opt/orv/vital", kStaging + "/DQM_Combined_Report_link"));
    verifyRun();
    EXPECT_FALSE(QFileInfo(kStaging + "/DQM_Combined_Report_link").isSymLink());
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/vital/keep"), "the agent's own");
}

// Only a staging run names the engine's root, by the variable of its
// naming.
TEST_F(EngineRunsTest, EngineRootOfEachRun)
{
    for (bool debranded : {false, true}) {
        SCOPED_TRACE(debranded);
        stage(debranded);
        stageRun();
        dqm->install();
        verifyRun();
        const QList<QJsonObject> runs = engine->runs();
        ASSERT_EQ(runs.size(), 3);
        const char* ours = debranded ? "DQM_ROOT" : "ZQDQM_ROOT";
        const char* other = debranded ? "ZQDQM_ROOT" : "DQM_ROOT";
        EXPECT_EQ(runs[0][ours].toString(), kSource);
        EXPECT_TRUE(runs[0][other].isNull());
        for (int i : {1, 2}) {
            EXPECT_TRUE(runs[i][ours].isNull()) << i;
            EXPECT_TRUE(runs[i][other].isNull()) << i;
        }
        EXPECT_EQ(engine->calls().value(1).mid(1, 2),
                  QStringList({"-inputfileenc", kStaging + "/deployinputfile.txt"}));
    }
}

// QProcess reads -1 as no limit, and 0 would start the engine only to kill
// it: neither starts anything.
TEST_F(EngineRunsTest, ALimitOfZeroOrLessStartsNothing)
{
    for (int limit : {0, -1, -3600000}) {
        SCOPED_TRACE(limit);
        const int from = logText().size();
        EXPECT_EQ(stageRun(limit), 1);
        EXPECT_EQ(run(limit), 1);
        EXPECT_TRUE(logSince(from).contains("is not started: its time limit is")) << logSince(from).toStdString();
    }
    EXPECT_TRUE(engine->calls().isEmpty());
}

// The shipped limits, on the test clock: each hanging run is killed when
// exactly its limit has passed.
TEST_F(EngineRunsTest, TheShippedTimeLimits)
{
    useFastClock();
    const struct {
        const char* what;
        bool offline;
        int (*run)(CZQDQMAdapter&);
        int result;
        int64_t limit;
    } cases[] = {
        {"deployment", false, [](CZQDQMAdapter& a) { return a.install(); }, 1, 21600000},
        {"offline deployment", true, [](CZQDQMAdapter& a) { return a.install(); }, 1, 3600000},
        {"verification", false,
         [](CZQDQMAdapter& a) {
             HIntentList components;
             return a.verify(components);
         },
         1, 3600000},
        {"version query", false, [](CZQDQMAdapter& a) { return a.getDqmVersion(); }, 98, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stage(true, c.offline);
        engine->setHang();
        engine->setVersionHang();
        clock->clearSleeps();
        const int from = logText().size();
        EXPECT_EQ(c.run(*dqm), c.result);
        EXPECT_EQ(waitedForTheEngine(), c.limit);
        EXPECT_TRUE(
            logSince(from).contains(QByteArray("Timeout occurred = ") + QByteArray::number(qlonglong(c.limit))));
    }
}

// Outside the offline mode a deployment may take more than an hour: one of
// two hours ends with its own status, and the offline mode's is killed at
// one hour. The clock stands at two hours while the engine ends.
TEST_F(EngineRunsTest, ADeploymentOfTwoHours)
{
    useFastClock();
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        stage(true, offline);
        engine->gateTheEnd();
        clock->clearSleeps();
        const int64_t start = clock->monotonicMs();
        FakeEngine* fake = engine.get();
        bool released = false;
        onLook = [&, fake] {
            if (released || clock->monotonicMs() - start < 7200000)
                return;
            released = true;
            fake->releaseTheEnd();
            EXPECT_TRUE(fake->waitForRunToEnd());
        };
        EXPECT_EQ(dqm->install(), offline ? 1 : 2);
        onLook = nullptr;
        EXPECT_EQ(released, !offline);
        EXPECT_EQ(waitedForTheEngine(), offline ? 3600000 : 7200000);
    }
}

// The caller learns the engine's pid on its own thread once the engine has
// started, and 0 when the run has ended.
TEST_F(EngineRunsTest, TheEnginePidGoesToTheHook)
{
    QList<qint64> handed;
    const std::thread::id caller = std::this_thread::get_id();
    dqm->setEnginePidHook([&handed, caller](qint64 pid) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        handed << pid;
    });
    EXPECT_EQ(run(), 2);
    ASSERT_EQ(engine->runs().size(), 1);
    EXPECT_EQ(handed, QList<qint64>({qint64(engine->runs().first()["pid"].toDouble()), 0}));

    handed.clear();
    QFile::remove(engine->programPath());
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(handed.isEmpty()) << "nothing started";
}

// A run whose input file cannot be made starts nothing, and no earlier
// file is left for an engine to read.
TEST_F(EngineRunsTest, AnInputFileThatCannotBeWrittenStartsNothing)
{
    // A folder in the file's place.
    ASSERT_TRUE(QDir().mkpath(kStaging + "/stageinputfile.txt/inside"));
    int from = logText().size();
    EXPECT_EQ(stageRun(), 1);
    EXPECT_TRUE(logSince(from).contains("The earlier input file /tmp/stagingdirectory/stageinputfile.txt cannot be"));
    EXPECT_TRUE(engine->calls().isEmpty());

    // A full disk, an earlier (empty) file on it.
    QDir(kStaging).removeRecursively();
    ASSERT_TRUE(orvtest::mountSmallDisk(kStaging, 256));
    ASSERT_EQ(::chmod(kStaging.toUtf8().constData(), 0755), 0);
    engine = std::make_unique<FakeEngine>(kStaging, true);
    ASSERT_TRUE(engine->layOut());
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/deployinputfile.txt", QByteArray()));
    ASSERT_TRUE(orvtest::fillDisk(kStaging));
    from = logText().size();
    EXPECT_EQ(dqm->install(), 1);
    EXPECT_TRUE(logSince(from).contains("Failed to create the encrypted DQM input file"));
    EXPECT_FALSE(QFileInfo::exists(kStaging + "/deployinputfile.txt"));
    EXPECT_TRUE(engine->calls().isEmpty());
    EXPECT_TRUE(logSince(from).contains("DQM completed return code : 1"));
}

TEST_F(EngineRunsWithoutCryptoTest, AFailedEncryptionStartsNothing)
{
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/stageinputfile.txt", "an earlier run's"));
    const int from = logText().size();
    EXPECT_EQ(stageRun(), 1);
    EXPECT_TRUE(logSince(from).contains("Failed to encrypt DQM input file"));
    EXPECT_FALSE(QFileInfo::exists(kStaging + "/stageinputfile.txt"));
    EXPECT_TRUE(engine->calls().isEmpty());
}

// A line break in the staging directory (a page value) or the password
// would add lines of its own: the run is refused before anything starts.
TEST_F(EngineRunsTest, AValueThatWouldAddLinesRefusesTheRun)
{
    const QString evil = "/tmp/st\nSOURCEPATH=/tmp/unverified";
    QDir(evil).removeRecursively();
    FakeEngine other(evil, true);
    ASSERT_TRUE(other.layOut());
    CZQDQMAdapter unsafe(evil, evil, kox.get(), adapter.get(), false, true);
    orvtest::clearToolJournal();
    EXPECT_EQ(unsafe.install(), 1);
    HIntentList none;
    bool found = false;
    QString file;
    EXPECT_EQ(unsafe.stage(none, found, file, 600000), 1);
    EXPECT_TRUE(other.calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(evil + "/stageinputfile.txt"));

    engine->setVersionOutput("Dequimor 8.1.0");
    ASSERT_EQ(dqm->getDqmVersion(), 0);
    ASSERT_EQ(kox->ensureLoaded(kNsSettings), 0);
    adapter->setVmoCredentials(orvtest::kSimUser, "hunter2\r\nSOURCEPATH=/tmp/unverified");
    orvtest::clearToolJournal();
    const int from = logText().size();
    EXPECT_EQ(verifyRun(), 1);
    EXPECT_TRUE(engine->calls().isEmpty());
    EXPECT_TRUE(logSince(from).contains("The value of VMO_PASSWORD holds a line break"));
    EXPECT_FALSE(logText().contains("hunter2"));
}

// The inventory of a staging run's report, a deployment's results after
// it (and a direct deployment's), and the activation, each published
// through the page cache, fit the schema the agent uploaded for the page.
TEST_F(EngineRunsTest, ResultPagesFitTheUploadedSchema)
{
    ASSERT_EQ(adapter->registerProvider(true), 0);
    engine->setCombinedReport(engineData("DQM_Combined_Report_staging.xml"), "DQM_Combined_Report_1.xml");
    engine->setInstallDetails(engineData("installdetails_staged.xml"));
    Json::Value all(Json::arrayValue);
    const auto publish = [&](CZQToolsSystemInventoryNS& page, const std::string& label) {
        ASSERT_EQ(kox->setZQToolsSystemInventoryNS(page), 0) << label;
        for (const Json::Value& c : orvtest::schemaCasesOf(*sim, agentPage("systeminventory"), "orvsysteminventory.",
                                                           "inventory after " + label))
            all.append(c);
    };

    HIntentList needsInstall;
    bool found = false;
    QString file;
    ASSERT_EQ(dqm->stage(needsInstall, found, file, 600000), 2);
    CZQToolsSystemInventoryNS page;
    ASSERT_EQ(kox->getZQToolsSystemInventoryNS(page), 0);
    EXPECT_EQ(dqm->getInventoryResults(page), 79) << "the report holds a signature failure";
    publish(page, "staging");
    EXPECT_GT(agentPage("systeminventory")["ComponentInventory"].size(), 0u);

    EXPECT_EQ(dqm->install(), 2);
    EXPECT_EQ(dqm->updateDeployResults(page), 3);
    publish(page, "deployment");

    Json::Value direct;
    direct["DirectDeploy"] = true;
    setSettings(direct);
    kox->invalidateNamespace(kNsSettings);
    CZQToolsSystemInventoryNS directPage;
    EXPECT_EQ(dqm->updateDeployResults(directPage), 3);
    publish(directPage, "direct deployment");
    ASSERT_EQ(agentPage("systeminventory")["ComponentInventory"].size(), 3u);
    EXPECT_EQ(dqm->updateActivationResults(directPage, true), 0);
    publish(directPage, "activation");

    ASSERT_EQ(all.size(), 8u) << "four pages, each against both languages' schema";
    std::string report;
    EXPECT_EQ(orvtest::validatePages(all, report), 0) << report;
}
