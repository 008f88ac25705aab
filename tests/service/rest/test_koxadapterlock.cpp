// Serialised and retried REST calls: the lock file, the three attempts and
// their pauses, the stop codes, the single compressed PUT, and the
// exclusion between two processes, two threads and a signal.
#include "cryptotesthelpers.h"
#include "orv/processstate.h"
#include "orvctl/errors.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"
#include "resttest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using orvtest::ControllerSimulator;

namespace {

// The tests stat and flock this path themselves, so it must name the very file the adapter locks;
// with another path the holder in the signal test would keep nobody out.
constexpr const char* kLockPath = "/opt/orv/tmp/vmorest.lock";
// A plain resource of the tree: the agent's pages have handlers of their own.
constexpr const char* kUriA = "/redfish/v1/Systems/1/Probe/";
// A second address, so that the journal's order shows which caller's request got through first.
constexpr const char* kUriB = "/redfish/v1/";

class KoxAdapterLockTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // A skip in the base SetUp only returns from that function and this one runs on, so it has
        // to check for itself before it writes the resource.
        if (!IsSkipped())
            writeResource(kUriA, R"({"Id":"zqorv"})");
    }
    // Hands back the adapter's result unchanged; without an output the body goes into a local
    // array and is dropped.
    int get(CKOXAdapter& adapter, const char* uri, QByteArray* output = nullptr)
    {
        QByteArray own;
        return adapter.executeRedfishCall(QStringLiteral("rawget"), QString::fromLatin1(uri), output ? *output : own,
                                          QString());
    }
    // The journal's GETs of one URI, waiting up to 5 s for at least n.
    bool waitForGets(const char* uri, int n)
    {
        // The GETs come from another thread or process, so the journal is polled. The count is
        // taken before each sleep, and a GET that is already there returns at once.
        for (int i = 0; i < 500; ++i) {
            if (count("GET", uri) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace

TEST_F(KoxAdapterLockTest, TheLockFileIsOpenedOnceAndKept)
{
    {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        struct stat st {};
        ASSERT_EQ(::stat(kLockPath, &st), 0);
        // st_mode also carries the file type, which the mask removes; what is left must be the
        // owner's rights alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_size, 0);
        // Has to come before the first lock(): it shows that unlock() reports 1 when nothing is
        // held, while the pair below gives 0 twice.
        EXPECT_EQ(adapter.unlock(), 1) << "not locked";
        EXPECT_EQ(adapter.lock(), 0);
        EXPECT_EQ(adapter.unlock(), 0);
    }
    EXPECT_TRUE(QFile::exists(kLockPath)) << "never deleted by the adapter";
}

TEST_F(KoxAdapterLockTest, WithoutItsDirectoryNothingIsSent)
{
    // The path must change before the adapter is built, because the constructor already looks for
    // the directory and creates the lock file: both messages are expected before any call is made.
    orvState().g_logDir.setPath(QStringLiteral("/opt/orv/absent"));
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    EXPECT_TRUE(logText().contains("Unable to get temp path"));
    EXPECT_TRUE(logText().contains("Unable to create  file"));
    EXPECT_EQ(get(adapter, kUriA), 1);
    EXPECT_EQ(adapter.putCompressedContent(QStringLiteral("rawput"), kUriA, "x", 1), 1);
    uint generation = 0;
    float version = 0;
    EXPECT_EQ(adapter.getVmoFirmwareVersion(generation, version), 1);
    EXPECT_EQ(adapter.checkVmoFirmwareSupported(), 1);
    // One message for each of the four calls above. A lock that can't be had is not a failed REST
    // call, so it leads to neither a retry nor a pause.
    EXPECT_EQ(logText().count("Unable to lock vmorest.lock"), 4);
    EXPECT_EQ(pauses(), 0);
    EXPECT_TRUE(ControllerSimulator::packets(sim->log(), "in").empty()) << "no wrapper, no login, no request";
}

TEST_F(KoxAdapterLockTest, AttemptsPausesAndStopCodes)
{
    // Each row gives the scripted statuses and what one call must make of them. 302, 302, 200
    // means two failures with a pause after each and then success: result 0, three GETs, two
    // pauses. With three 404s a pause follows the last attempt too, hence three. The second GET of
    // the 401 row belongs to the same attempt and adds no pause.
    struct Case {
        const char* name;
        std::vector<int> statuses;
        int result;
        int gets;
        int pauses;
    } const cases[] = {
        {"204 once, no pause", {204}, 19, 1, 0},
        {"404 three times, three pauses", {404, 404, 404}, 71, 3, 3},
        {"31 twice, then success", {302, 302, 200}, 0, 3, 2},
        {"500 once, then success", {500, 200}, 0, 2, 1},
        {"401 is the wrapper's: two requests, no pause", {401, 401}, 21, 2, 0},
        {"success", {200}, 0, 1, 0},
    };
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json::Value> answers;
        for (const int s : c.statuses)
            answers.push_back(answer(s, "{\"s\":" + std::to_string(s) + "}"));
        script("GET", kUriA, answers);
        // One adapter and one log serve all rows. The journal and the recorded pauses are emptied
        // for each row, but the log only grows, so its messages are counted as a difference from
        // here.
        sim->redfishJournal(true);
        testClock->clearSleeps();
        const int before = logText().count("REST call failed, wait 2 seconds before retrying");
        QByteArray output;
        EXPECT_EQ(get(adapter, kUriA, &output), c.result);
        EXPECT_EQ(count("GET", kUriA), c.gets);
        EXPECT_EQ(pauses(), c.pauses);
        EXPECT_EQ(logText().count("REST call failed, wait 2 seconds before retrying") - before, c.pauses);
        EXPECT_FALSE(output.isEmpty()) << "the last attempt's body";
    }
    // The log now holds the messages of all rows; the 404 row, with its three pauses, is the one
    // that gets as far as the third number.
    for (const char* n : {"retrying 1 time", "retrying 2 time", "retrying 3 time"})
        EXPECT_TRUE(logText().contains(n)) << n;
}

TEST_F(KoxAdapterLockTest, AccessDeniedAndDriverMissingAreNotRetried)
{
    {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        // A call that succeeds first shows that the armed fault, and not the setup, causes the 122
        // that follows.
        ASSERT_EQ(get(adapter, kUriA), 0);
        sim->armFault(R"({"kind": "error", "command": 284, "code": 4294901764})");
        EXPECT_EQ(get(adapter, kUriA), 122);
        EXPECT_EQ(pauses(), 0);
    }
    // Resetting first ends the old simulator before the new one starts; a plain assignment would
    // construct the second while the first still existed. The first adapter is gone by then, as
    // its block has closed.
    sim.reset();
    sim = std::make_unique<ControllerSimulator>(R"({"channels": []})");
    CKOXAdapter later(QStringLiteral("/opt/orv/bin"), false, true);
    EXPECT_EQ(get(later, kUriA), 121);
    EXPECT_EQ(pauses(), 0);
}

// The same certificate meets every attempt: a refused one ends the retries
// at once, as a refused login does, while a connection that failed is tried
// again.
TEST_F(KoxAdapterLockTest, ACertificateRefusalEndsTheRetries)
{
    // No request is made here: each library code goes through mapClientError() and the mapped
    // result is put to endsRetries(), the two steps that decide between stopping and another
    // attempt.
    struct Case {
        int library;
        bool ends;
    } const cases[] = {
        {zqsrv::kCertificateExpired, true},      {zqsrv::kCertificateNotYetValid, true},
        {zqsrv::kCertificateNameMismatch, true}, {zqsrv::kSelfSignedCertificate, true},
        {zqsrv::kCannotValidateChain, true},     {zqsrv::kAccessDenied, true},
        {zqsrv::kCannotConnect, false},          {zqsrv::kIoError, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestResult::endsRetries(CRedfishLib::mapClientError(c.library)), c.ends) << c.library;
}

TEST_F(KoxAdapterLockTest, TheCompressedPutIsSentOnce)
{
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    script("PUT", kUriA, {answer(500, "{}")});
    // The length is passed along because the content is bytes, not text. A 500 makes a GET try
    // again, as the table above shows, but here it gives 1 after a single PUT and without a pause.
    EXPECT_EQ(adapter.putCompressedContent(QStringLiteral("rawput"), kUriA, "\x1f\x8b", 2), 1);
    EXPECT_TRUE(logText().contains(QByteArray("Performing rawput onto ") + kUriA));
    EXPECT_EQ(count("PUT", kUriA), 1);
    EXPECT_EQ(pauses(), 0);
}

TEST_F(KoxAdapterLockTest, TheRealPauseIsTwoSeconds)
{
    // Pace 1 lets the pause take its full two seconds, where pace 10 cuts it to 200 ms; the
    // elapsed time below is therefore real time.
    testClock = orvtest::usePacedClock(1);
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    // Only one answer is scripted. The second attempt finds the script used up and reads the
    // resource written in SetUp, so the call ends with 0 after one pause.
    script("GET", kUriA, {answer(302, "{}")});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(get(adapter, kUriA), 0);
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_EQ(pauses(), 1);
}

TEST_F(KoxAdapterLockTest, ASecondProcessWaitsForAllAttemptsOfTheFirst)
{
    script("GET", kUriA, {answer(404), answer(404), answer(404)});
    QProcess probe;
    // Pace 10: each pause takes 200 ms.
    probe.start(QStringLiteral(ORV_REST_PROBE),
                {QStringLiteral("10"), QString::fromLatin1(kUriA), QStringLiteral("1")});
    ASSERT_TRUE(probe.waitForStarted(10000));
    // The probe's first GET proves that it holds the lock. Without this wait the call below could
    // get in first and the expected order would be left to chance.
    ASSERT_TRUE(waitForGets(kUriA, 1));
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    EXPECT_EQ(get(adapter, kUriB), 0);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("71"));

    // Three 404s of the probe and one GET of this process make four. The last check wants at least
    // 0.15 s between the third reply and the fourth arrival, which leaves 50 ms of tolerance on
    // the 200 ms pause.
    const Json::Value journal = sim->redfishJournal();
    std::vector<Json::Value> gets;
    for (const Json::Value& e : journal)
        if (e["method"].asString() == "GET")
            gets.push_back(e);
    ASSERT_EQ(gets.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gets[size_t(i)]["uri"].asString(), kUriA);
    EXPECT_EQ(gets[3]["uri"].asString(), kUriB);
    for (const Json::Value& e : gets)
        EXPECT_TRUE(e["channel"].isInt()) << "carried by a channel";
    // The probe's third pause came after its last reply, before the second
    // process got in.
    EXPECT_GE(gets[3]["arrived"].asDouble() - gets[2]["replied"].asDouble(), 0.15);
}

namespace {

// A handler has to be installed although it does nothing: the default action of SIGUSR1 ends the
// process, and an ignored signal would not interrupt the wait.
void ignoreSignal(int) {}

}  // namespace

TEST_F(KoxAdapterLockTest, TwoThreadsNeverInterleave)
{
    testClock = orvtest::usePacedClock(10);
    // Both threads share this adapter and so its one open lock file. flock() doesn't exclude
    // callers that use the same open file description, so this test needs an exclusion inside the
    // process as well.
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    ASSERT_EQ(get(adapter, kUriB), 0) << "the wrapper exists before the threads start";
    // Drops the warm-up GET, so that the journal's size of 4 below counts just the three attempts
    // and the call that waited for them.
    sim->redfishJournal(true);
    script("GET", kUriA, {answer(404), answer(404), answer(404)});
    std::atomic<int> watcher{-1};
    std::thread engine([&] { watcher = get(adapter, kUriA); });
    ASSERT_TRUE(waitForGets(kUriA, 1));
    EXPECT_EQ(get(adapter, kUriB), 0);
    engine.join();
    EXPECT_EQ(watcher.load(), 71);
    const Json::Value journal = sim->redfishJournal();
    ASSERT_EQ(journal.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(journal[i]["uri"].asString(), kUriA);
    EXPECT_EQ(journal[3]["uri"].asString(), kUriB);
}

TEST_F(KoxAdapterLockTest, ASignalWhileWaitingForTheLockNeverFailsTheCall)
{
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // Built before the holder opens the file: that open has no O_CREAT and relies on the lock file
    // being there.
    CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
    // Another holder of the lock: its own open file description.
    const int holder = ::open(kLockPath, O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // No call here returns -1, so this value later means that get() has not come back yet.
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    pthread_t caller{};
    std::thread t([&] {
        caller = pthread_self();
        // Set after caller, which is an ordinary variable: the atomic store makes the thread's id
        // visible to the loop below before pthread_kill() uses it.
        started = true;
        result = get(adapter, kUriA);
    });
    while (!started)
        std::this_thread::yield();
    // Each signal comes 30 ms after the one before, and the first sleep gives the thread time to
    // reach its wait. Five in a row show that the wait is taken up again each time, not just once.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(caller, SIGUSR1);
    }
    EXPECT_EQ(result.load(), -1) << "still waiting";
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
    ::flock(holder, LOCK_UN);
    ::close(holder);
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(logText().contains("Unable to lock vmorest.lock"));
    // Signal handlers belong to the whole process, so the earlier one is put back for the tests
    // that run after this.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(KoxAdapterLockTest, EveryProcessLogsOutAndLeavesNoSession)
{
    constexpr int kProcesses = 8;
    for (int i = 0; i < kProcesses; ++i) {
        // The arguments are the pace, the address, the number of calls and the login. Each process
        // makes two calls under one login, so eight processes give 8 logins, 8 logouts and 16
        // GETs.
        const orvtest::ToolRun run =
            orvtest::runTool(QStringLiteral(ORV_REST_PROBE),
                             {QStringLiteral("100"), QString::fromLatin1(kUriA), QStringLiteral("2"),
                              QString::fromLatin1(orvtest::kSimUser), QString::fromLatin1(orvtest::kSimPassword)});
        ASSERT_EQ(run.rc, 0) << run.err.constData();
    }
    const Json::Value sessions = sim->sessions();
    EXPECT_EQ(sessions["logins"].asInt(), kProcesses);
    EXPECT_EQ(sessions["logouts"].asInt(), kProcesses);
    EXPECT_EQ(sessions["live"].size(), 0u);
    EXPECT_EQ(count("GET", kUriA), 2 * kProcesses) << "one request per successful call";
}
