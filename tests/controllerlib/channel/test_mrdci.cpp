// The device layer against the controller simulator's channel sockets.
#include "controllersimulator.h"
#include "orvctl/clock.h"
#include "orvctl/kvat.h"
#include "orvctl/mrdci.h"
#include "testclock.h"
#include "testsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

// Each test keeps its simulator, its open handles and its number of initialisations here, so that
// TearDown can give everything back even when an assertion ends the test early.
class MrdCiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
    }
    void TearDown() override
    {
        // Handles are closed before the module is terminated. A handle that a test closed directly
        // but left in this list would be closed a second time here.
        for (MrdCiHandle* h : handles)
            MrdCiClose(h);
        // One terminate for each counted initialise brings the module down again. Otherwise the
        // next test would keep this test's device count instead of scanning for its own simulator.
        for (int i = 0; i < initialized; ++i)
            MrdCiTerminate();
    }

    int initialize()
    {
        // Counted whatever the call returns, because an initialise that finds no devices and
        // returns 1 must also be matched by a terminate.
        ++initialized;
        return MrdCiInitialize(nullptr);
    }
    CiStatus create(MrdCiHandle** out)
    {
        const CiStatus s = MrdCiCreate(nullptr, out, 2, 4096, 2, 4096, 0);
        // The pointer decides, not the status, so any handle handed out is closed in the end. On
        // failure the tests expect a null pointer, which is not recorded.
        if (*out)
            handles.push_back(*out);
        return s;
    }
    MrdCiHandle* open()
    {
        MrdCiHandle* h = nullptr;
        EXPECT_EQ(create(&h), kCiSuccess);
        return h;
    }
    void close(MrdCiHandle* h)
    {
        // The handle leaves the list first, so TearDown cannot close it again. It must have come
        // from create() and still be listed: erasing the end iterator would be undefined
        // behaviour.
        handles.erase(std::find(handles.begin(), handles.end(), h));
        EXPECT_EQ(MrdCiClose(h), kCiSuccess);
    }

    static std::vector<uint8_t> ping(uint16_t sequence, uint16_t length = 16)
    {
        std::vector<uint8_t> p(length);
        KvatWriteHeader(p.data(), length, sequence, kKvatPingCommand);
        return p;
    }

    // A fresh simulator for this configuration (the previous one stops first).
    bool startSimulator(const std::string& config = "{}")
    {
        // Assigning the new simulator alone would construct it while the old one still ran. The
        // explicit reset makes sure that the two never exist side by side.
        sim.reset();
        sim = std::make_unique<ControllerSimulator>(config);
        return sim->running();
    }

    // A simulator with this configuration and one channel of it open.
    MrdCiHandle* openWith(const std::string& config)
    {
        // The simulator must run before initialize(), since the first initialisation fixes the
        // device count. Null stands for a failure of either step, so callers check the handle
        // before using it.
        if (!startSimulator(config) || initialize() != 0)
            return nullptr;
        return open();
    }

    // Destroyed with the fixture object, after TearDown has run, so the handles are closed while
    // the simulator is still there.
    std::unique_ptr<ControllerSimulator> sim;
    std::vector<MrdCiHandle*> handles;
    // The number of MrdCiTerminate calls still owed. A test that terminates by itself must lower
    // it to match.
    int initialized = 0;
};

TEST_F(MrdCiTest, CountStopsAtTheFirstMissingDevice)
{
    // The gap at 2 ends the count, so only channels 0 and 1 are known to the module although
    // channel 3 exists.
    ASSERT_TRUE(startSimulator(R"({"channels": [0, 1, 3]})"));
    EXPECT_EQ(initialize(), 0);
    // A set, because the test does not care which of the two channels is handed out first.
    std::set<int> opened;
    for (size_t i = 1; i <= 2; ++i) {
        opened.insert(MrdCiGetChannelNumber(open(), nullptr));
        ASSERT_TRUE(sim->waitForClients(i));
    }
    EXPECT_EQ(opened, (std::set<int>{0, 1}));
    MrdCiHandle* third = nullptr;
    // With 0 and 1 taken the search has nothing left to try. The answer is "all busy", and the log
    // shows no connection to channel 3.
    EXPECT_EQ(create(&third), kCiAllBusy);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(ControllerSimulator::count(sim->log(), "connect", 3), 0);
}

TEST_F(MrdCiTest, WithoutDevicesNothingIsOpened)
{
    EXPECT_EQ(initialize(), 1);
    // A non-null start value proves that a failed create clears the caller's pointer. It also
    // keeps the fixture from recording this made-up address as a handle to close.
    MrdCiHandle* h = reinterpret_cast<MrdCiHandle*>(1);
    EXPECT_EQ(create(&h), kCiNoDevices);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(initialize(), 1) << "later calls only count";
}

TEST_F(MrdCiTest, TheCountIsFixedWhileInitialised)
{
    // No simulator runs yet, so this scan finds nothing, and that result has to outlast the
    // simulator's start below.
    EXPECT_EQ(initialize(), 1);
    ASSERT_TRUE(startSimulator());
    EXPECT_EQ(initialize(), 1) << "no rescan while the module stays up";
    // Two initialisations need two terminates. Only when the count is back at zero does the next
    // initialise scan again and find the simulator.
    MrdCiTerminate();
    MrdCiTerminate();
    initialized = 0;
    EXPECT_EQ(initialize(), 0);
}

TEST_F(MrdCiTest, AllChannelsBusyGivesTwelve)
{
    ASSERT_TRUE(startSimulator());
    sim->hold({0, 1, 2, 3});
    ASSERT_EQ(initialize(), 0);
    MrdCiHandle* h = nullptr;
    EXPECT_EQ(create(&h), kCiAllBusy);
    // Only channel 2 becomes free, so it has to be the one opened, wherever the search begins. The
    // single logged connect shows that the held channels never took a client.
    sim->hold({2}, false);
    EXPECT_EQ(MrdCiGetChannelNumber(open(), nullptr), 2);
    EXPECT_EQ(ControllerSimulator::count(sim->log(), "connect"), 1);
}

TEST_F(MrdCiTest, ASecondClientOfAChannelIsRefused)
{
    ASSERT_TRUE(startSimulator(R"({"channels": [0]})"));
    ASSERT_EQ(initialize(), 0);
    MrdCiHandle* first = open();
    ASSERT_NE(first, nullptr);
    // Waits until the simulator has taken in the first client, so that the second attempt surely
    // meets an occupied channel.
    ASSERT_TRUE(sim->waitForClients(1));
    MrdCiHandle* second = nullptr;
    EXPECT_EQ(create(&second), kCiAllBusy);
}

TEST_F(MrdCiTest, DeniedChannelEndsTheSearchAtOnce)
{
    // Only root can start the probe under another user ID, and root itself would not be stopped by
    // the file mode of the denied channel.
    if (::geteuid() != 0)
        GTEST_SKIP() << "file modes are seen only by an unprivileged probe started by root";
    const std::string probe = ORV_MRDCI_PROBE;
    struct Case {
        int first;
        // The line the probe prints: the status, then the channel number, or -1 when no channel
        // was opened.
        const char* expected;
        const char* what;
    } const cases[] = {
        {0, "24 -1", "busy 0, then denied 1: channel 2 is never tried"},
        {1, "24 -1", "denied first"},
        {2, "0 2", "a free channel before the denied one"},
    };
    for (const Case& c : cases) {
        // A new simulator for each case starts with an empty log, so the connect count below
        // belongs to this case alone.
        ASSERT_TRUE(startSimulator(R"({"channels": [0, 1, 2], "deny": [1]})"));
        sim->hold({0});
        const std::string command =
            "setpriv --reuid=65534 --regid=65534 --clear-groups " + probe + " " + std::to_string(c.first) + " 3";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(std::string(line), std::string(c.expected) + "\n") << c.what;
        const std::vector<SimEvent> log = sim->log();
        // Channel 2 is free in all three cases. Starting at 0, the search passes the busy channel
        // but stops at the denied one, so a connect to 2 may appear only when the search starts
        // there.
        EXPECT_EQ(ControllerSimulator::count(log, "connect", 2), c.first == 2 ? 1 : 0) << c.what;
    }
}

TEST_F(MrdCiTest, SendTakesEightTo4096Bytes)
{
    MrdCiHandle* h = openWith(R"({"channels": [0]})");
    ASSERT_NE(h, nullptr);
    struct Case {
        uint32_t length;
        CiStatus status;
        uint32_t written;
    } const cases[] = {
        {7, kCiInvalid, 0}, {8, kCiSuccess, 8}, {4096, kCiSuccess, 4096}, {4097, kCiInvalid, 0}, {0, kCiInvalid, 0}};
    // Larger than the longest length tried, so even the refused 4097 bytes lie within the buffer
    // and only the length check can turn them down.
    std::vector<uint8_t> packet(5000);
    for (const Case& c : cases) {
        // A start value that none of the cases expects, so a call that leaves the status unwritten
        // is noticed.
        CiStatus status = 99;
        EXPECT_EQ(MrdCiSend(h, packet.data(), c.length, &status), c.written) << c.length;
        EXPECT_EQ(status, c.status) << c.length;
    }
    // Read both error replies so the log is complete.
    std::vector<uint8_t> reply(4096);
    const uint32_t wait = 60000;  // paced: 0.6 s of real time for the simulator to answer
    CiStatus status;
    MrdCiRecv(h, reply.data(), 4096, &status, &wait);
    MrdCiRecv(h, reply.data(), 4096, &status, &wait);
    std::vector<int> lengths;
    for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
        lengths.push_back(e.length);
    // The refused lengths 7, 4097 and 0 left no trace: they were turned down before anything
    // reached the channel.
    EXPECT_EQ(lengths, (std::vector<int>{8, 4096}));
}

TEST_F(MrdCiTest, ReceiveWaitsTheWholeTimeoutThenTwentyOne)
{
    MrdCiHandle* h = openWith(R"({"channels": [0]})");
    ASSERT_NE(h, nullptr);
    uint8_t buffer[64];
    struct Case {
        const uint32_t* timeout;
        uint64_t elapsed;
    };
    const uint32_t t4999 = 4999, t0 = 0;
    // A null time-out pointer acts like a time-out of 0: one look at the channel and no waiting.
    // The elapsed time is taken from the library's clock, not from real time.
    for (const Case& c : {Case{&t4999, 4999}, Case{&t0, 0}, Case{nullptr, 0}}) {
        CiStatus status = 99;
        const uint64_t start = zqsrv::Clock::NowMs();
        EXPECT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, c.timeout), 0u);
        EXPECT_EQ(status, kCiTimedOut);
        EXPECT_EQ(zqsrv::Clock::NowMs() - start, c.elapsed);
    }
}

// Without poll (chosen when the first probe finds a packet pending) each
// read attempt is one wait of the driver, 2 s, and a time-out T allows
// T / 2000 + 1 of them. Whether the simulator's packet arrives before the
// probe is a race, so the case is tried until the probe lost it.
TEST_F(MrdCiTest, WithoutPollEachReadAttemptWaitsLikeTheDriver)
{
    // Each attempt waits about 5 s or more on the library's clock, and up to 200 attempts may be
    // needed. At this pace 5 s pass in about 5 ms.
    orvtest::usePacedClock(1000);
    ASSERT_TRUE(startSimulator(R"({"channels": [0]})"));
    bool withoutPoll = false;
    for (int attempt = 0; attempt < 200 && !withoutPoll; ++attempt) {
        // Armed before the channel is opened, because the packet is sent on connecting and has to
        // race the probe.
        sim->armFault(R"({"kind": "stale", "op": "connect", "packets": 1})");
        ASSERT_EQ(initialize(), 0);
        MrdCiHandle* h = open();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(sim->waitForClients(1)) << "the packet is sent as the client is taken in";
        uint8_t buffer[64];
        CiStatus status;
        const uint32_t wait = 5000;
        // Takes the stale packet out of the way. The timed reads that follow must find the channel
        // empty, or they would return at once.
        ASSERT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, &wait), 16u);
        const uint32_t t4999 = 4999;
        const uint64_t start = zqsrv::Clock::NowMs();
        EXPECT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, &t4999), 0u);
        EXPECT_EQ(status, kCiTimedOut);
        const uint64_t elapsed = zqsrv::Clock::NowMs() - start;
        // For 4999 the division gives 4999 / 2000 = 2, plus 1 makes 3 attempts of 2000 ms, so
        // 6000. With poll the same read would take 4999.
        withoutPoll = elapsed == 6000;
        if (withoutPoll) {
            struct Case {
                uint32_t timeout;
                uint64_t elapsed;
            } const cases[] = {{0, 2000}, {1999, 2000}, {2000, 4000}, {4000, 6000}};
            for (const Case& c : cases) {
                const uint64_t begin = zqsrv::Clock::NowMs();
                EXPECT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, &c.timeout), 0u);
                EXPECT_EQ(status, kCiTimedOut);
                EXPECT_EQ(zqsrv::Clock::NowMs() - begin, c.elapsed) << c.timeout;
            }
        } else {
            EXPECT_EQ(elapsed, 4999u) << "with poll: one wait of the whole time-out";
        }
        close(h);
        // The next attempt needs a fresh start. The count is lowered along with it, so that
        // TearDown does not terminate once too often.
        MrdCiTerminate();
        --initialized;
        // The only channel must be free again before the next attempt opens it.
        ASSERT_TRUE(sim->waitForClients(0));
    }
    // Losing the race is a matter of timing and not an error, so the test is skipped instead of
    // failed.
    if (!withoutPoll)
        GTEST_SKIP() << "the probe never found the packet pending";
}

TEST_F(MrdCiTest, OneReadConsumesOnePacketEvenIntoASmallBuffer)
{
    MrdCiHandle* h = openWith(R"({"channels": [0]})");
    ASSERT_NE(h, nullptr);
    CiStatus status;
    // Both pings are sent before anything is read, so the second reply can show where the first
    // read left off.
    for (uint16_t seq : {0x101, 0x102})
        ASSERT_EQ(MrdCiSend(h, ping(seq).data(), 16, &status), 16u);
    const uint32_t wait = 60000;  // paced: 0.6 s of real time for the simulator to answer
    uint8_t small[8], full[64];
    // The reply has 16 bytes but only 8 fit. The rest is dropped with its packet; if it stayed,
    // the next read would begin in the middle of the first reply instead of at sequence 0x102.
    EXPECT_EQ(MrdCiRecv(h, small, sizeof small, &status, &wait), 8u);
    EXPECT_EQ(KvatReadHeader(small).Sequence, 0x101);
    EXPECT_EQ(MrdCiRecv(h, full, sizeof full, &status, &wait), 16u);
    EXPECT_EQ(KvatReadHeader(full).Sequence, 0x102);
}

TEST_F(MrdCiTest, EmptyPacketReadsAsZeroBytesButAHangUpIsAnError)
{
    MrdCiHandle* h = openWith(R"({"channels": [0]})");
    ASSERT_NE(h, nullptr);
    sim->armFault(R"({"kind": "empty"})");
    CiStatus status;
    ASSERT_EQ(MrdCiSend(h, ping(1).data(), 16, &status), 16u);
    const uint32_t wait = 60000;  // paced: 0.6 s of real time for the simulator to answer
    uint8_t buffer[64];
    status = 99;
    EXPECT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, &wait), 0u);
    // No bytes together with success means an empty packet. A time-out and a hang-up also return 0
    // bytes, so a caller has to look at the status to tell them apart.
    EXPECT_EQ(status, kCiSuccess);

    sim->hangUp({0});
    const uint64_t start = zqsrv::Clock::NowMs();
    // Repeated because the error has to last: later reads must neither time out nor report an
    // empty packet.
    for (int i = 0; i < 3; ++i) {
        status = 99;
        EXPECT_EQ(MrdCiRecv(h, buffer, sizeof buffer, &status, &wait), 0u);
        EXPECT_EQ(status, kCiIoError);
    }
    // Three full waits would add up to 180000 ms, so staying below a single one shows that none of
    // the reads sat out its time-out.
    EXPECT_LT(zqsrv::Clock::NowMs() - start, uint64_t(wait)) << "a hang-up is seen at once";
    EXPECT_EQ(MrdCiSend(h, ping(2).data(), 16, &status), 0u);
    EXPECT_EQ(status, kCiIoError);
}

TEST_F(MrdCiTest, InvalidHandlesAreRefused)
{
    MrdCiHandle* h = openWith(R"({"channels": [0]})");
    ASSERT_NE(h, nullptr);
    MrdCiHandle forged;
    std::memcpy(&forged, h, sizeof forged);
    // Everything but this one byte equals the real handle, so only a check of the tag can refuse
    // the copy. A close that accepted it would act on the real handle's channel.
    forged.Tag[3] = '?';
    EXPECT_EQ(MrdCiClose(&forged), kCiInvalid);
    EXPECT_EQ(MrdCiClose(nullptr), kCiInvalid);
    CiStatus status = 0;
    EXPECT_EQ(MrdCiGetChannelNumber(&forged, &status), -1);
    EXPECT_EQ(status, kCiInvalid);
    // The status pointer may be null as well; the -1 alone then tells of the failure.
    EXPECT_EQ(MrdCiGetChannelNumber(nullptr, nullptr), -1);
    uint8_t buffer[16] = {};
    EXPECT_EQ(MrdCiSend(&forged, buffer, 16, &status), 0u);
    EXPECT_EQ(status, kCiInvalid);
    EXPECT_EQ(MrdCiRecv(&forged, buffer, 16, &status, nullptr), 0u);
    EXPECT_EQ(status, kCiInvalid);
    // The real handle still works: nothing was freed or closed.
    EXPECT_EQ(MrdCiSend(h, ping(3).data(), 16, &status), 16u);
    EXPECT_EQ(MrdCiGetChannelNumber(h, &status), 0);
    close(h);
}

TEST_F(MrdCiTest, TerminateBelowZeroIsUndone)
{
    // Called directly and not counted in the fixture. If the module's counter stayed at -1, the
    // next initialise would only bring it to 0 and would not count as the first one.
    MrdCiTerminate();
    ASSERT_TRUE(startSimulator(R"({"channels": [0]})"));
    EXPECT_EQ(initialize(), 0) << "the first initialisation after a stray terminate still scans";
}

}  // namespace
