// The service stopped (SIGTERM, SIGUSR1) in a walk of the task queue while
// the controller has stopped answering (the simulator held with SIGSTOP):
// the program on a test clock (orvclocked) ends within its bound by that
// clock, with status 0 and its pid file gone, and keeps what it had in hand
// in the walk's record, so that the next start, with the controller back,
// finishes the queue with one installation.
#include "nicqueuetest.h"
#include "orv/fixedpaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using orvtest::parseJson;

const QString kClocked = QStringLiteral("/opt/orv/bin/orvclocked");
// Written by the program under test; start() removes it first, so journal() reads just the run in
// question.
const QString kClockJournal = QStringLiteral("/tmp/orvclocked.journal");
const QString kPidFile = QStringLiteral("/var/run/orvd.pid");
const QString kApply = QStringLiteral("software-component-apply");
// Real milliseconds, for the test's own waiting; kStopBoundMs is held against the program's clock
// instead, so the two must not be compared.
constexpr int kLimitMs = 60000;
// Of the clocked program, from the stop signal to its exit: the exchange
// in flight and the ending cycle's 15 s, then the last writes' 15 s.
constexpr qint64 kStopBoundMs = 35000;
// The first start's pace keeps the real time between a stall and the
// test's signal small on the program's clock; the second runs faster.
const QString kStallPace = QStringLiteral("10");
const QString kResumePace = QStringLiteral("100");

// Checks about every 10 ms. The condition is asked once more after the loop, so that one which
// comes true during the last pause still counts. Time spent inside the condition is not counted
// towards the limit.
bool waitFor(const std::function<bool()>& condition)
{
    for (int waited = 0; waited < kLimitMs; waited += 10) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}

// The closing slash matters: the same string is given to holdRequest() and compared with the
// journal's "uri", character for character.
std::string itemUri(const std::string& id)
{
    return "/redfish/v1/UpdateService/UpdateTaskQueue/" + id + "/";
}

// Where the controller stops answering.
enum class Stall { Download, Install, Mark, Result, Wait };

struct StallRow {
    const char* label;
    Stall at;
    int signal;
    const char* phase;  // of the walk's record after the stop
};

void PrintTo(const StallRow& row, std::ostream* os)
{
    *os << row.label;
}

class WalkStopTest : public orvtest::NicQueueTest, public testing::WithParamInterface<StallRow>
{
protected:
    void SetUp() override
    {
        NicQueueTest::SetUp();
        // A skip in the base's SetUp() returns from that function alone, so without this check the
        // preparation below would run in a skipped test.
        if (IsSkipped())
            return;
        // QFile::copy() refuses to overwrite, so a copy left by an earlier test has to go first.
        QFile::remove(kClocked);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORV_CLOCKED_PROGRAM), kClocked));
        orvtest::setBootTime(QDateTime::currentSecsSinceEpoch() - 3600);
        queueTheNicUpdate("ok.txt");
        Json::Value members = parseJson(R"([{"Id": "T1", "State": "Pending", "Command": "ApplyUpdate",
                                              "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]},
                                             {"Id": "T2", "State": "Pending", "Command": "Wait",
                                              "WaitTimeSeconds": 60, "UpdatableBy": ["RuntimeAgent"]}])");
        // The component's address comes from the simulator, so it is filled in after parsing; T2
        // is a plain wait and needs none.
        members[0]["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
        sim->setTaskQueue(members);
        // The journal is cleared here and not between the two starts, so applies() counts the
        // installations of both.
        orvtest::clearToolJournal();
        // toInt() gives 0 for a missing or unreadable pid, and kill() with 0 would signal the
        // test's whole process group; hence the assertion before any test body can send SIGSTOP.
        simulator = pid_t(orvtest::readTextFile(QString::fromStdString(sim->dir() + "/orvsim.pid")).trimmed().toInt());
        ASSERT_GT(simulator, 0);
    }
    void TearDown() override
    {
        // An assertion that fails between SIGSTOP and SIGCONT leaves the simulator held, and the
        // base's TearDown() would then face a silent one. SIGCONT does nothing to a process that
        // is running.
        if (simulator > 0)
            ::kill(simulator, SIGCONT);
        NicQueueTest::TearDown();
    }

    static void start(QProcess& orv, const QString& pace)
    {
        QFile::remove(kClockJournal);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORV_TEST_PACE"), pace);
        env.insert(QStringLiteral("ORV_TEST_CLOCK_JOURNAL"), kClockJournal);
        orv.setProcessEnvironment(env);
        orv.start(kClocked, {QStringLiteral("/svc")});
    }
    // The clock's journal: the first number of each line by its first word.
    static QMap<QString, qint64> journal()
    {
        QMap<QString, qint64> out;
        for (const QByteArray& line : orvtest::readTextFile(kClockJournal).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            // Skips the empty piece after the last newline. When a first word occurs again, its
            // later line replaces the earlier one.
            if (words.size() > 1)
                out[QString::fromLatin1(words.at(0))] = words.at(1).toLongLong();
        }
        return out;
    }
    // The program waits on the controller at the row's point.
    bool stalled(Stall at)
    {
        // Mark and Result share the default branch: both hold a Redfish request, which the journal
        // marks as "held".
        switch (at) {
        case Stall::Download:
            for (const orvtest::SimEvent& e : sim->log())
                if (e.event == "packet" && e.direction == "in" && e.command == kGetOem)
                    return true;
            return false;
        case Stall::Install:
            return orvtest::heldEsxcliCall(kApply) != 0;
        // Nothing is armed for this row. The accepted PATCH of T2 is the sign that the program has
        // gone on to the wait itself.
        case Stall::Wait:
            for (const Json::Value& e : sim->redfishJournal())
                if (e["method"] == "PATCH" && e["uri"].asString() == itemUri("T2") && e["status"] == 200)
                    return true;
            return false;
        default:
            for (const Json::Value& e : sim->redfishJournal())
                if (e["held"].asBool())
                    return true;
            return false;
        }
    }
    int applies() const
    {
        int n = 0;
        // The size is tested first, so that calls with fewer than three words are passed over
        // instead of read beyond their end.
        for (const QStringList& call : orvtest::toolJournal())
            n += call.size() > 2 && call[0] == "esxcli" && call[2] == "component";
        return n;
    }
    // State and message in one string, such as "Complete/Success"; an empty string if the queue
    // has no such task, which then fails the comparison.
    std::string task(const std::string& id)
    {
        const Json::Value pages = sim->agentPages();
        for (const Json::Value& t : pages["queue"])
            if (t["Id"].asString() == id)
                return t["State"].asString() + "/" + t["Result"]["MessageId"].asString();
        return std::string();
    }
    static std::string logs() { return allLogs().right(6000).toStdString(); }

    // Must stay equal to the command number in the fault that the Download row arms, or stalled()
    // would never see the request.
    static constexpr int kGetOem = 297;
    pid_t simulator = 0;
};

TEST_P(WalkStopTest, TheServiceEndsInTimeAndTheNextStartFinishesTheQueue)
{
    const StallRow& row = GetParam();
    switch (row.at) {
    case Stall::Download:
        sim->armFault(R"({"kind": "noreply", "command": 297})");
        break;
    case Stall::Install:
        orvtest::closeEsxcliGate(kApply);
        break;
    case Stall::Mark:
        // Carried out, never answered.
        sim->holdRequest("PATCH", itemUri("T1"), 0, true);
        break;
    case Stall::Result:
        // Here the later PATCH of T1 is held, the one with the result, and unlike the mark above
        // it is not carried out.
        sim->holdRequest("PATCH", itemUri("T1"), 1, false);
        break;
    case Stall::Wait:
        break;
    }
    // Both come before the start: stalled() depends on the journal being kept, and a command left
    // in the log from the preparation would pass for the stall.
    sim->redfishJournal(true);
    sim->clearLog();

    QProcess orv;
    start(orv, kStallPace);
    ASSERT_TRUE(orv.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor([&] { return stalled(row.at); })) << logs();
    // The controller is silenced before the stop is sent; in the other order the ending cycle
    // could still get answers and the bound would not be put to the test.
    ASSERT_EQ(::kill(simulator, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(orv.processId()), row.signal), 0);
    // The installation may end only now, with the stop pending and the controller silent, so its
    // result has nowhere to go but the record: phase "outcome".
    if (row.at == Stall::Install)
        orvtest::openEsxcliGate(kApply);
    // Kept in a variable and asserted later, because the simulator must be continued and a hanging
    // program killed before the test can be left.
    const bool ended = orv.waitForFinished(kLimitMs);
    ::kill(simulator, SIGCONT);
    if (!ended) {
        orv.kill();
        orv.waitForFinished(kLimitMs);
    }
    ASSERT_TRUE(ended) << logs();
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    const QMap<QString, qint64> clock = journal();
    // Looking up a missing word gives 0, so without this check a journal lacking both would pass
    // the bound as 0 - 0.
    ASSERT_TRUE(clock.contains(QStringLiteral("signal")) && clock.contains(QStringLiteral("exit")))
        << orvtest::readTextFile(kClockJournal).constData();
    // A signal at 1000 and an exit at 36000 would just pass.
    EXPECT_LE(clock[QStringLiteral("exit")] - clock[QStringLiteral("signal")], kStopBoundMs) << logs();
    const Json::Value kept =
        parseJson(orvtest::readTextFile(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord)).toStdString());
    EXPECT_EQ(kept["Phase"].asString(), row.phase) << kept;

    // Held requests and armed faults are cleared separately; either one left in place could stall
    // the second start at the same point.
    sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
    sim->clearFaults();
    QProcess again;
    start(again, kResumePace);
    ASSERT_TRUE(again.waitForStarted(kLimitMs));
    // The service is stopped by a signal here too, so the result is asserted after it has ended
    // and no process is left behind.
    const bool done = waitFor([&] { return agentPage("settings")["MessageID"] == "VmoQueuedUpdateCompleted"; });
    ::kill(pid_t(again.processId()), SIGUSR1);
    ASSERT_TRUE(again.waitForFinished(kLimitMs));
    ASSERT_TRUE(done) << logs();
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(task("T1"), "Complete/Success") << sim->agentPages()["queue"];
    EXPECT_EQ(task("T2"), "Complete/Success") << sim->agentPages()["queue"];
    // One installation over both starts: a kept "outcome" must not lead to a second one, and
    // "started" must not lose the first.
    EXPECT_EQ(applies(), 1) << orvtest::toolJournalText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(FixedPaths::kQueuedUpdateRecord)));
}

// The labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Points, WalkStopTest,
                         testing::Values(StallRow{"Download", Stall::Download, SIGTERM, "started"},
                                         StallRow{"ApplyUpdate", Stall::Install, SIGUSR1, "outcome"},
                                         StallRow{"InProgressMark", Stall::Mark, SIGTERM, "started"},
                                         StallRow{"ResultPatch", Stall::Result, SIGUSR1, "outcome"},
                                         StallRow{"Wait", Stall::Wait, SIGTERM, "started"}),
                         [](const testing::TestParamInfo<StallRow>& p) { return std::string(p.param.label); });

}  // namespace
