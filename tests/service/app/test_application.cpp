// The application object over the real adapter and namespace cache against
// the controller simulator and the fake `vmware -v`: its construction, the
// service state write, the self-update question, the provider version test,
// the facts block and the pause with events.
#include "../resources/koxinterfacetest.h"
#include "app/zqtoolsapplication.h"
#include "orv/controllerconstants.h"
#include "orv/processstate.h"
#include "orvctl/clock.h"
#include "stdoutcapture.h"
#include "testclock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fixture that puts an application object over the simulator's pages. The base class goes up
// first and comes down last, so the object lives strictly inside the time in which the adapter and
// the simulator exist.
class ApplicationTest : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        // A skip in the base's SetUp does not end this function by itself. Without the return an
        // application object would be built over a half-made fixture; with it, app stays null and
        // TearDown's reset does nothing.
        if (IsSkipped())
            return;
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
        sent();
    }
    void TearDown() override
    {
        app.reset();
        KoxInterfaceTest::TearDown();
    }
    // A fresh application object, so that nothing of the pages is cached.
    void restart()
    {
        // The old object goes before the new one is made. A plain assignment would build the
        // second while the first still lived.
        app.reset();
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
    }

    // Writable arrays, because argv is a char** and string literals are const. They are members
    // declared before app, so they outlive the object that was given pointers to them. argc is 3:
    // the closing nullptr is not counted.
    char program[16] = "orv";
    char first[16] = "-set";
    char second[32] = "mode=autodeploy";
    char* argvStore[4] = {program, first, second, nullptr};
    int argc = 3;
    char** argv = argvStore;
    std::unique_ptr<CZQTOOLSApplication> app;
};

// The id of a process that has ended and been reaped.
qint64 endedProcessId()
{
    // The child leaves through _exit, which skips the exit handlers and static destructors it
    // inherited from the test program. waitpid then removes the zombie; until that, the id would
    // still name an entry in the process table.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(ApplicationTest, ConstructionTalksToNobodyAndKeepsTheArguments)
{
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_EQ(orvState().g_applicationDir.absolutePath(), QCoreApplication::applicationDirPath());
    // The list starts with a stale entry to show that getArguments replaces what it is given and
    // does not append to it.
    QStringList arguments{QStringLiteral("stale")};
    app->getArguments(arguments);
    EXPECT_EQ(arguments, QStringList({"orv", "-set", "mode=autodeploy"}));
    EXPECT_FALSE(app->isZephranMode());
    EXPECT_TRUE(app->isSupportedPlatform());
    EXPECT_TRUE(app->adapter()->isRedfish());
    // The adapter holds no session of its own: nothing to delete.
    app->deleteVmoSession();
    EXPECT_EQ(sent().size(), 0u);
}

// The comparison ignores case: "running" against "Running" sends nothing and the stored spelling
// stays, while "Disabled" against "Running" sends one PATCH that stores the wanted spelling.
TEST_F(ApplicationTest, ServiceStateIsWrittenOnlyWhenItChanges)
{
    const struct {
        const char* stored;
        const char* wanted;
        bool writes;
    } cases[] = {
        {"running", "Running", false},
        {"Disabled", "Running", true},
        {"Running", "Stopped", true},
        {"STOPPED", "stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.wanted);
        Json::Value changes;
        changes["ServiceState"] = c.stored;
        setMain(changes);
        restart();
        // The result is dropped on purpose: it takes the requests of the set-up away, so that the
        // count below holds just those of setServiceState.
        sent();
        EXPECT_EQ(app->setServiceState(QString::fromUtf8(c.wanted)), 0);
        const std::vector<Json::Value> patches = of(sent(), "PATCH", kMain);
        ASSERT_EQ(patches.size(), c.writes ? 1u : 0u);
        EXPECT_EQ(agentPage("")["ServiceState"].asString(), c.writes ? c.wanted : c.stored);
        if (c.writes) {
            // The PATCH carries the one changed member. A body with more of the page in it could
            // overwrite values that changed on the controller since they were read.
            EXPECT_EQ(bodyOf(patches[0]).getMemberNames(), std::vector<std::string>{"ServiceState"});
        }
    }
}

TEST_F(ApplicationTest, ServiceStateFailuresReachTheCaller)
{
    // A refused write comes back as a nonzero result, not as an exception, and the page keeps its
    // old state.
    failRequests("PATCH", kMain, serverError(), 3);
    EXPECT_NE(app->setServiceState(QStringLiteral("Running")), 0);
    EXPECT_EQ(agentPage("")["ServiceState"].asString(), "Disabled");

    // A page without the member is a different failure: it throws, and no PATCH goes out, so a
    // missing state is not taken for one that differs.
    Json::Value page = dataFile("ORV.json");
    page.removeMember("ServiceState");
    sim->setAgentPage("redfish", "", page);
    restart();
    sent();
    EXPECT_THROW(app->setServiceState(QStringLiteral("Running")), std::runtime_error);
    EXPECT_EQ(of(sent(), "PATCH", kMain).size(), 0u);
}

// A status other than "None" settles the answer alone. With "None", IsSelfUpdate must be true;
// then a request must be installing, unless the host asked for it and the queue has entries; and
// last, the recorded engine id must be that of a living process.
TEST_F(ApplicationTest, SelfUpdateInProgress)
{
    const qint64 alive = ::getpid();
    // One ended process serves the whole table. Its id is positive but names nobody, which differs
    // from the rows with 0 and -3, where no process could be meant at all.
    const qint64 ended = endedProcessId();
    const struct {
        const char* label;
        const char* status;
        bool isSelfUpdate;
        const char* requestor;
        int queued;  // entries of the controller's queue
        const char* request;
        qint64 enginePid;
        bool expected;
    } cases[] = {
        {"the status decides: in progress", "InProgress", false, "OS Administrator", 0, "Idle", ended, true},
        {"the status decides, any case", "inprogress", false, "OS Administrator", 0, "Idle", 0, true},
        {"the status decides: completed", "Completed", true, "OS Administrator", 2, "Installing", alive, false},
        {"no self-update", "None", false, "OS Administrator", 2, "Installing", alive, false},
        {"queued by the host, engine running", "None", true, "OS Administrator", 2, "Idle", alive, true},
        {"queued by the host, engine ended", "None", true, "os administrator", 2, "Idle", ended, false},
        {"queued by the host, no engine recorded", "None", true, "OS Administrator", 2, "Idle", 0, false},
        {"queued by the host, negative engine id", "None", true, "OS Administrator", 2, "Installing", -3, false},
        {"empty queue: the request must be installing", "None", true, "OS Administrator", 0, "Idle", alive, false},
        {"empty queue, installing", "None", true, "OS Administrator", 0, "installing", alive, true},
        {"another requestor, idle", "None", true, "ZQTeramis", 2, "Idle", alive, false},
        {"another requestor, installing", "None", true, "ZQTeramis", 2, "Installing", alive, true},
        {"another requestor, installing, no engine", "None", true, "ZQTeramis", 2, "Installing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value changes;
        changes["SelfUpdateStatus"] = c.status;
        changes["IsSelfUpdate"] = c.isSelfUpdate;
        changes["OperationRequestor"] = c.requestor;
        // The cast is needed to compile where qint64 is long long and Json::Int64 is long, as on
        // 64-bit Linux: Json::Value would have several equally good constructors for the bare
        // value.
        changes["ZQDQMPID"] = Json::Int64(c.enginePid);
        setMain(changes);
        Json::Value request;
        request["RequestStatus"] = c.request;
        setSettings(request);
        Json::Value queue(Json::arrayValue);
        for (int i = 0; i < c.queued; ++i) {
            Json::Value e;
            e["Id"] = std::to_string(i + 1);
            e["State"] = "Pending";
            queue.append(e);
        }
        sim->setTaskQueue(queue);
        // The three pages must be in place before the new object, since the old one may still
        // answer from what it read for the row before.
        restart();
        EXPECT_EQ(app->isSelfUpdateInProgress(), c.expected);
    }
}

TEST_F(ApplicationTest, SelfUpdateQuestionThrowsWhenAFieldIsMissing)
{
    Json::Value page = dataFile("ORV.json");
    page["SelfUpdateStatus"] = "None";
    page["IsSelfUpdate"] = true;
    page.removeMember("ZQDQMPID");
    sim->setAgentPage("redfish", "", page);
    // "Installing" makes the test independent of the requestor and the queue in the data file:
    // with it either way leads on to the engine id, which is the field that was removed.
    setSettings(orvtest::parseJson(R"({"RequestStatus": "Installing"})"));
    restart();
    EXPECT_THROW(app->isSelfUpdateInProgress(), std::runtime_error);
}

// The parts are compared as numbers, so "2.10.0" is not below 2.5. A part that is no number counts
// as 0 ("2.x.1" gives 2, 0, 1), a suffix after "-" is cut off, and a fourth part is ignored:
// "ORV.2.5.5" gives 0, 2, 5 and is therefore lower.
TEST_F(ApplicationTest, ProviderVersionBelow250)
{
    const struct {
        const char* version;
        bool lower;
        const char* logged;
    } cases[] = {
        {"2.4.9", true, "major = 2 minor=4 submajor=9 "},     {"2.5.0", false, "major = 2 minor=5 submajor=0 "},
        {"1.9.0", true, "major = 1 minor=9 submajor=0 "},     {"3.0.0", false, "major = 3 minor=0 submajor=0 "},
        {"2", true, "major = 2 minor=0 submajor=0 "},         {"2.10.0", false, "major = 2 minor=10 submajor=0 "},
        {"2.4.9-17", true, "major = 2 minor=4 submajor=9 "},  {"2.5.5-rc1", false, "major = 2 minor=5 submajor=5 "},
        {"2.x.1", true, "major = 2 minor=0 submajor=1 "},     {"", true, "major = 0 minor=0 submajor=0 "},
        {"ORV.2.5.5", true, "major = 0 minor=2 submajor=5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const QByteArray line = ":: " + QByteArray(c.logged).trimmed() + "\n";
        // Counted before and after, because "2.4.9" and "2.4.9-17" log the same line: a mere
        // search would find the first one's record for the second.
        const int before = logText().count(line);
        EXPECT_EQ(app->isProviderVersionLowerThan250(QString::fromUtf8(c.version)), c.lower);
        EXPECT_EQ(logText().count(line), before + 1) << logText().right(200).toStdString();
    }
}

QString row(const QString& text)
{
    // 99 columns and the closing bar make 100, the width of the dashed rule. leftJustified pads
    // but does not cut, so a longer text would push the bar outwards.
    return text.leftJustified(99, QLatin1Char(' ')) + QLatin1Char('|');
}

// The log without its line breaks: the logger folds long records.
QString unfolded(const QByteArray& log)
{
    return QString::fromUtf8(log).remove(QLatin1Char('\n'));
}

TEST_F(ApplicationTest, FactsBlockHasTheRowsOfTheSourcesThatAnswered)
{
    // The expected generation and firmware come from the adapter itself, so the test does not
    // depend on the values in the simulator's data. The pattern further down checks the two
    // decimals on its own.
    uint generation = 0;
    float firmware = 0;
    ASSERT_EQ(adapter->getVmoFirmwareVersion(generation, firmware), 0);
    const QString rule(100, QLatin1Char('-'));
    const QString head = QStringLiteral("OS and Vmo details:") + rule;
    const QString vmoRows = row(QStringLiteral("|          VMO Type: Vmo%1").arg(generation)) +
                            row(QStringLiteral("|          Firmware Version: %1").arg(double(firmware), 0, 'f', 2));
    const QString osRows =
        row(QStringLiteral("|          OS Name: VMware ESXi")) + row(QStringLiteral("|          OS Version: 7.0.3"));
    EXPECT_TRUE(vmoRows.contains(QRegExp(QStringLiteral("Firmware Version: \\d+\\.\\d\\d ")))) << vmoRows.toStdString();

    orvtest::StdoutCapture console;
    app->printOSAndVmoDetails();
    EXPECT_TRUE(unfolded(logText()).endsWith(head + vmoRows + osRows + rule)) << logText().toStdString();

    orvtest::setFakeAnswer(QStringLiteral("vmware"), QString(), 1);
    app->printOSAndVmoDetails();
    EXPECT_TRUE(unfolded(logText()).endsWith(head + vmoRows + rule)) << logText().toStdString();

    // The controller gone: the host's rows alone, then nothing at all.
    orvtest::clearFakeAnswer(QStringLiteral("vmware"));
    // From here on the controller is gone for the rest of the test, so these cases have to come
    // last.
    sim.reset();
    app->printOSAndVmoDetails();
    EXPECT_TRUE(unfolded(logText()).endsWith(head + osRows + rule)) << logText().toStdString();
    orvtest::setFakeAnswer(QStringLiteral("vmware"), QString(), 1);
    // With neither source answering, the heading must not appear either. The count shows it, as
    // the earlier blocks are still in the log.
    const int blocks = logText().count("OS and Vmo details:");
    app->printOSAndVmoDetails();
    EXPECT_EQ(logText().count("OS and Vmo details:"), blocks);
    // The capture has been open over the four calls: the block goes to the log alone.
    EXPECT_EQ(console.take(), "");
}

TEST_F(ApplicationTest, SleepWithEventsRunsPendingEventsAndWaitsItsTime)
{
    orvtest::usePacedClock(100);
    for (const int ms : {0, 1, 250, 5000}) {
        SCOPED_TRACE(ms);
        int ran = 0;
        // A timer of 0 ms fires only when events are processed, so ran shows that even a sleep of
        // 0 ms runs the event loop, and exactly one firing is expected.
        QTimer::singleShot(0, [&ran] { ++ran; });
        const uint64_t start = zqsrv::Clock::NowMs();
        QElapsedTimer real;
        real.start();
        sleepWithEvents(ms);
        EXPECT_EQ(ran, 1);
        const uint64_t waited = zqsrv::Clock::NowMs() - start;
        EXPECT_GE(waited, uint64_t(ms));
        // One pass: the sleep is not repeated once its time has passed.
        EXPECT_LT(waited, uint64_t(ms) + 1000);
        // This bound is in real time: the 5000 ms of the last case pass on the paced clock, not on
        // the wall.
        EXPECT_LT(real.elapsed(), 2000);
    }
    // A negative time waits for nothing.
    const uint64_t start = zqsrv::Clock::NowMs();
    // Converted to an unsigned 32-bit number, -5 would be a wait of about 49 days, hence the check
    // with a negative time.
    sleepWithEvents(-5);
    EXPECT_LT(zqsrv::Clock::NowMs() - start, 1000u);
}

}  // namespace
