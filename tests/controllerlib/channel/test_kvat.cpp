// Packets and channels against the controller simulator: the exchange and
// its checks, time limits, busy and hung-up devices, preparation and reset.
#include "controllersimulator.h"
#include "orvctl/clock.h"
#include "orvctl/kvat.h"
#include "testclock.h"
#include "testsupport.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

constexpr uint16_t kEcho = 0x0EC0;  // the simulator's echo command

// Builds an echo request whose bytes 8 to 11 tell the simulator how long its reply should be. The
// rest of the body is zero. The length must be at least 12, or the copy would run past the end of
// the vector.
std::vector<uint8_t> echoRequest(uint16_t sequence, uint32_t replySize, uint16_t length = 16)
{
    std::vector<uint8_t> p(length);
    KvatWriteHeader(p.data(), length, sequence, kEcho);
    std::memcpy(p.data() + 8, &replySize, 4);
    return p;
}

// Each test starts its own simulator, or none, and opens channels through start() or
// readyChannel(). Time is read from zqsrv::Clock, which the fixture paces so that limits of many
// seconds can be tested. TearDown runs before the members are destroyed, so the module closes its
// devices while the simulator is still there.
class KvatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
    }
    void TearDown() override
    {
        // Tests that terminate the module themselves clear the flag, so that this does not undo a
        // start that is no longer there.
        if (started)
            KvatTerminate();
    }

    // Starts the module and creates a channel, but opens no device: that waits for the first
    // exchange or KvatOpen. Each call adds one KvatInitialize and TearDown takes back only one, so
    // a test that calls this in a loop must terminate in every round.
    HCHANNEL start()
    {
        KvatInitialize(nullptr);
        started = true;
        HCHANNEL ch = nullptr;
        EXPECT_EQ(KvatCreateDefault(&ch), 0u);
        return ch;
    }

    // Every echo gets a new sequence number, which stays in the member for the test to compare
    // with the reply. The reply buffer is exactly as large as the capacity passed on. A timeout of
    // 0 selects the default limit.
    uint32_t echo(HCHANNEL ch, uint32_t replySize, uint32_t capacity = 4096, int32_t timeout = 0)
    {
        reply.assign(capacity, 0);
        const std::vector<uint8_t> request = echoRequest(++sequence, replySize);
        return KvatPacketExchange(ch, request.data(), reply.data(), capacity, timeout);
    }

    // A fresh simulator for this configuration (the previous one stops first).
    bool startSimulator(const std::string& config = "{}")
    {
        // Assigning the new simulator directly would construct it while the old one was still
        // running.
        sim.reset();
        sim = std::make_unique<ControllerSimulator>(config);
        return sim->running();
    }

    // A simulator with this configuration and a channel that has answered a ping.
    HCHANNEL readyChannel(const std::string& config = "{}")
    {
        if (!startSimulator(config))
            return nullptr;
        HCHANNEL ch = start();
        // The ping makes the channel open and prepare its device now. A fault armed afterwards
        // then hits the test's own exchange and not the status query of the preparation.
        EXPECT_EQ(KvatPing(ch), 0u);
        return ch;
    }

    std::unique_ptr<ControllerSimulator> sim;
    // Counts up from 0x100, far from the 0xFFEE of the ping and the 0xFF01 of the status query, so
    // the packets can be told apart in the log.
    uint16_t sequence = 0x100;
    std::vector<uint8_t> reply;
    bool started = false;
};

TEST_F(KvatTest, CallsBeforeTheModuleStartsOrWithBadArguments)
{
    HCHANNEL ch = nullptr;
    uint8_t request[16] = {}, response[16] = {};
    KvatWriteHeader(request, 16, 1, kKvatPingCommand);
    // The module has to be started first. The order matters here, as start() further down ends
    // this state for the rest of the test.
    EXPECT_EQ(KvatCreateDefault(&ch), uint32_t(EILSEQ));
    EXPECT_FALSE(IsKvatInitialized());

    ASSERT_TRUE(startSimulator());
    ch = start();
    EXPECT_TRUE(IsKvatInitialized());
    // Readable, aligned memory that is not a channel. The checks may look into it without a crash
    // and have to refuse it by its contents.
    alignas(16) char forged[256] = "Chan!";
    const HCHANNEL bad = reinterpret_cast<HCHANNEL>(forged);
    // The calls run in table order while the table is built, and the loop only compares. The last
    // row relies on that: a valid channel reports that it needs a reset because none of the rows
    // before it opened a device.
    struct Case {
        uint32_t got, expected;
        const char* what;
    } const cases[] = {
        {KvatCreate(nullptr, 0), EINVAL, "null out pointer"},
        {KvatPacketExchange(nullptr, request, response, 16, 0), EINVAL, "null channel"},
        {KvatPacketExchange(bad, request, response, 16, 0), EINVAL, "forged channel"},
        {KvatPacketExchange(ch, nullptr, response, 16, 0), EINVAL, "null request"},
        {KvatPacketExchange(ch, request, nullptr, 16, 0), EINVAL, "null response"},
        {KvatPacketExchange(ch, request, response, 7, 0), EINVAL, "capacity below the header"},
        {KvatPacketExchange(ch, request, response, 16, -1), EINVAL, "negative timeout"},
        {KvatReset(bad, 1), EINVAL, "reset of a forged channel"},
        {KvatNeedsReset(bad), EINVAL, "needs-reset of a forged channel"},
        {KvatClose(bad), EINVAL, "close of a forged channel"},
        {KvatNeedsReset(ch), 1, "no device yet"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // The log has not been cleared since the simulator started, so this covers start() as well as
    // the table.
    EXPECT_EQ(ControllerSimulator::count(sim->log(), "connect"), 0) << "no call above opened a device";
}

TEST_F(KvatTest, PingRoundTrip)
{
    ASSERT_TRUE(startSimulator());
    HCHANNEL ch = start();
    EXPECT_EQ(KvatPing(ch), 0u);
    EXPECT_EQ(KvatNeedsReset(ch), 0u);
    // Leaves out the status query that the channel sends while it prepares a new device, so only
    // the ping remains.
    const std::vector<SimEvent> in = ControllerSimulator::packetsAfterStatus(sim->log(), "in");
    ASSERT_EQ(in.size(), 1u);
    // length is what arrived and pktLen is what the header claims; a ping has 16 for both. From
    // byte 6 on all is zero, which includes the last two of the eight header bytes.
    EXPECT_EQ(in[0].length, 16);
    EXPECT_EQ(in[0].pktLen, 16);
    EXPECT_EQ(in[0].sequence, 0xFFEE);
    EXPECT_EQ(in[0].command, 0x0FFF);
    EXPECT_EQ(in[0].bytes.substr(6), std::string(10, '\0'));
}

TEST_F(KvatTest, RequestLengthOutsideEightTo4096IsNeverSent)
{
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    // The request buffer is larger than the longest length tried, so even 4097 is backed by real
    // memory.
    std::vector<uint8_t> request(4200), response(4096);
    struct Case {
        // Only the low 14 bits count: 0x4000 | 16 is sent as 16 bytes and echoed. The lengths 8
        // and 4096 go out with an unknown command, so ENOEXEC shows that the simulator received
        // and answered them, while EINVAL comes before anything is sent.
        uint16_t pktLen;
        uint32_t result;
    } const cases[] = {{4097, EINVAL}, {7, EINVAL}, {0, EINVAL}, {0x4000 | 16, 0}, {8, ENOEXEC}, {4096, ENOEXEC}};
    for (const Case& c : cases) {
        KvatWriteHeader(request.data(), c.pktLen, ++sequence, c.pktLen == (0x4000 | 16) ? kEcho : 0x7777);
        std::memset(request.data() + 8, 0, 8);
        EXPECT_EQ(KvatPacketExchange(ch, request.data(), response.data(), 4096, 0), c.result) << c.pktLen;
    }
    std::vector<int> sent;
    for (const SimEvent& e : ControllerSimulator::packetsAfterStatus(sim->log(), "in"))
        sent.push_back(e.length);
    // The first 16 is the ping of readyChannel and the second is the 0x4000 | 16 row. The lengths
    // 4097, 7 and 0 leave no trace.
    EXPECT_EQ(sent, (std::vector<int>{16, 16, 8, 4096})) << "the low 14 bits of PktLen are the length";
}

TEST_F(KvatTest, MalformedRepliesTable)
{
    // PktLen is held against the buffer first and against the bytes received second: 65535 fails
    // both and gives ERANGE, while 100 with 60 bytes read fits the buffer and gives EPROTO. More
    // bytes than PktLen are accepted. An error code needs a 12-byte reply, header plus four bytes;
    // 4294901764 is 0xFFFF0004 and becomes EACCES, and shorter error replies fall back to ENOEXEC.
    struct Case {
        const char* fault;  // empty: none
        uint32_t replySize;
        uint32_t capacity;
        uint32_t result;
        const char* what;
    } const cases[] = {
        {"", 100, 4096, 0, "a plain echo"},
        {"", 4096, 4096, 0, "the largest reply"},
        {R"({"kind": "stale", "packets": 2})", 16, 4096, 0, "two stale replies are skipped"},
        {R"({"kind": "stale", "packets": 3})", 16, 4096, EPROTO, "the third mismatch is an error"},
        {R"({"kind": "error", "size": 10})", 16, 4096, ENOEXEC, "a 10-byte error reply"},
        {R"({"kind": "error", "size": 12, "code": 4294901764})", 16, 4096, EACCES, "access denied"},
        {R"({"kind": "error", "size": 12, "code": 1})", 16, 4096, ENOEXEC, "command failed"},
        {R"({"kind": "error", "size": 8})", 16, 4096, ENOEXEC, "an error reply of just a header"},
        {"", 100, 56, ERANGE, "PktLen 100 into a 56-byte buffer"},
        {R"({"kind": "pktlen", "pktlen": 100, "length": 60})", 100, 4096, EPROTO, "PktLen 100, 60 bytes read"},
        {R"({"kind": "short", "length": 50})", 100, 4096, EPROTO, "a reply cut short"},
        {R"({"kind": "pktlen", "pktlen": 4, "length": 16})", 16, 4096, EPROTO, "PktLen below the header"},
        {R"({"kind": "pktlen", "pktlen": 0, "length": 16})", 16, 4096, EPROTO, "PktLen 0"},
        {R"({"kind": "pktlen", "pktlen": 12, "length": 16})", 16, 4096, 0, "PktLen below what arrived"},
        {R"({"kind": "pktlen", "pktlen": 65535, "length": 16})", 16, 4096, ERANGE, "PktLen above any buffer"},
        {R"({"kind": "runt", "length": 4})", 16, 4096, EPROTO, "a runt"},
        {R"({"kind": "empty"})", 16, 4096, EPROTO, "a zero-length packet"},
    };
    for (const Case& c : cases) {
        // A new simulator and channel for each row, so that packets a fault left unread cannot be
        // taken for the next row's reply. This is also why the module is terminated at the end of
        // each round.
        HCHANNEL ch = readyChannel();
        ASSERT_NE(ch, nullptr);
        if (*c.fault)
            sim->armFault(c.fault);
        EXPECT_EQ(echo(ch, c.replySize, c.capacity), c.result) << c.what;
        EXPECT_EQ(KvatNeedsReset(ch), 0u) << c.what << ": a bad reply does not mark the channel";
        KvatTerminate();
        started = false;
    }
}

TEST_F(KvatTest, StaleRepliesAreReadAndDropped)
{
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    // Drops the ping of readyChannel from the log, which leaves the two stale replies and the real
    // one.
    sim->clearLog();
    sim->armFault(R"({"kind": "stale", "packets": 2})");
    ASSERT_EQ(echo(ch, 32), 0u);
    // The buffer has to end up with the matching reply, not with one of the stale ones read into
    // it before.
    EXPECT_EQ(KvatReadHeader(reply.data()).Sequence, sequence);
    EXPECT_EQ(KvatReadHeader(reply.data()).PktLen, 32);
    const std::vector<SimEvent> out = ControllerSimulator::packetsAfterStatus(sim->log(), "out");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].sequence, sequence);
    EXPECT_NE(out[1].sequence, sequence);
    EXPECT_EQ(out[2].sequence, sequence);
}

TEST_F(KvatTest, UnknownCommandGetsTheErrorReply)
{
    ASSERT_TRUE(startSimulator());
    HCHANNEL ch = start();
    uint8_t request[16] = {}, response[64] = {};
    KvatWriteHeader(request, 16, 0x4242, 0x7ABC);
    EXPECT_EQ(KvatPacketExchange(ch, request, response, sizeof response, 0), uint32_t(ENOEXEC));
    const std::vector<SimEvent> out = ControllerSimulator::packetsAfterStatus(sim->log(), "out");
    ASSERT_EQ(out.size(), 1u);
    // The error reply has its own command number but repeats the request's sequence, which is how
    // the client knows that it belongs to this request. Its 12 bytes are the header and a
    // four-byte code.
    EXPECT_EQ(out[0].command, 0xFFFF);
    EXPECT_EQ(out[0].sequence, 0x4242);
    EXPECT_EQ(out[0].length, 12);
}

TEST_F(KvatTest, ReceiveLimitsCountWholeReads)
{
    // Each read waits at most 6 s; reads repeat while less than the limit,
    // rounded up to whole seconds, has passed.
    struct Case {
        // 6001 is rounded up to 7 s: after one read 6 s have passed, which is less than 7, so a
        // second read brings it to 12. 6000 stops after one read because 6 is not less than 6.
        // 15000 needs three reads, and so does the default chosen by 0.
        int32_t timeout;
        uint64_t elapsed;
    } const cases[] = {{0, 18000}, {1, 6000}, {1000, 6000}, {6000, 6000}, {6001, 12000}, {15000, 18000}};
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    for (const Case& c : cases) {
        sim->armFault(R"({"kind": "noreply"})");
        const uint64_t begin = zqsrv::Clock::NowMs();
        EXPECT_EQ(echo(ch, 16, 4096, c.timeout), uint32_t(EAGAIN)) << c.timeout;
        EXPECT_EQ(zqsrv::Clock::NowMs() - begin, c.elapsed) << c.timeout;
        EXPECT_EQ(KvatNeedsReset(ch), 0u) << "a time-out is not a device fault";
    }
}

TEST_F(KvatTest, ChannelThatStopsDrainingIsBusyThenNeedsAReset)
{
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    const int first = sim->clients().at(0);
    // Faster while nothing is answered; back to the usual pace for answers.
    orvtest::usePacedClock(1000);
    // The simulator stops taking packets from the device, so the requests pile up unread until a
    // write no longer fits.
    sim->armFault(R"({"kind": "nodrain"})");
    std::vector<uint8_t> request = echoRequest(1, 16, 4096), response(4096);
    uint32_t r = EAGAIN;
    int exchanges = 0;
    uint64_t lastElapsed = 0;
    // While there is room, each request is sent and only its reply is missing, which gives EAGAIN
    // after one read. The loop ends when the write itself fails. The limit of 400 keeps the test
    // finite if the device never fills up.
    for (; exchanges < 400 && r == EAGAIN; ++exchanges) {
        KvatWriteHeader(request.data(), 4096, ++sequence, kEcho);
        const uint64_t begin = zqsrv::Clock::NowMs();
        r = KvatPacketExchange(ch, request.data(), response.data(), 4096, 1);
        lastElapsed = zqsrv::Clock::NowMs() - begin;
    }
    ASSERT_EQ(r, uint32_t(EBUSY)) << "after " << exchanges << " exchanges";
    // Eleven attempts have ten pauses between them, and 10 x 50 ms is 500.
    EXPECT_EQ(lastElapsed, 500u) << "11 writes, 50 ms apart";
    EXPECT_EQ(KvatNeedsReset(ch), 1u);
    // A marked channel refuses every exchange until it is reset, even though the device is still
    // open.
    EXPECT_EQ(KvatPing(ch), uint32_t(EPIPE));
    EXPECT_EQ(echo(ch, 16), uint32_t(EPIPE));

    orvtest::usePacedClock(100);
    sim->clearFaults();
    sim->clearLog();
    EXPECT_EQ(KvatResetDefault(ch), 0u);
    EXPECT_EQ(KvatNeedsReset(ch), 0u);
    EXPECT_EQ(KvatPing(ch), 0u);
    // The new device is opened before the old one is let go: the simulator
    // logs a connect made before a close ahead of that close's disconnect.
    std::vector<SimEvent> log = sim->log();
    // The simulator may log the disconnect only after the reset has returned, so the test polls
    // for up to 2000 sleeps of 1 ms in real time.
    for (int i = 0; i < 2000 && ControllerSimulator::count(log, "disconnect", first) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log = sim->log();
    }
    // Keeps the first connect and the last disconnect of the old device. If the disconnect never
    // shows up, its index stays -1 and the comparison below fails.
    int connectAt = -1, disconnectAt = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].event == "connect" && connectAt < 0)
            connectAt = int(i);
        if (log[i].event == "disconnect" && log[i].channel == first)
            disconnectAt = int(i);
    }
    ASSERT_GE(connectAt, 0);
    // The old device is still held while the new one is opened, so the new one has to be on
    // another channel.
    EXPECT_NE(log[size_t(connectAt)].channel, first);
    EXPECT_GT(disconnectAt, connectAt);
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 1);
}

TEST_F(KvatTest, HungUpPeerMarksTheChannelForReset)
{
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    sim->armFault(R"({"kind": "hangup"})");
    const uint64_t begin = zqsrv::Clock::NowMs();
    EXPECT_EQ(echo(ch, 16), uint32_t(EPIPE));
    // 6000 ms is one full read wait; anything less shows that the hang-up ended the read early.
    EXPECT_LT(zqsrv::Clock::NowMs() - begin, 6000u) << "seen at once, not after the time-out";
    EXPECT_EQ(KvatNeedsReset(ch), 1u);
    EXPECT_EQ(echo(ch, 16), uint32_t(EPIPE));
    // No force is needed, as the hang-up has marked the channel. On an unmarked one the same call
    // does nothing.
    EXPECT_EQ(KvatReset(ch, 0), 0u);
    EXPECT_EQ(echo(ch, 16), 0u);
}

TEST_F(KvatTest, ResetOfAHealthyChannelDoesNothingUnlessForced)
{
    HCHANNEL ch = readyChannel();
    ASSERT_NE(ch, nullptr);
    sim->clearLog();
    EXPECT_EQ(KvatReset(ch, 0), 0u);
    // An empty log means that the unforced reset neither opened a device nor sent a packet to try
    // the old one.
    EXPECT_TRUE(sim->log().empty());
    EXPECT_EQ(KvatReset(ch, 1), 0u);
    const std::vector<SimEvent> log = sim->log();
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 1);
    EXPECT_EQ(ControllerSimulator::count(log, "disconnect"), 1);
}

// A device opened ahead waits its settle pause and sends nothing; its first
// exchange prepares the rest without opening again, and a forced reset
// opens anew.
TEST_F(KvatTest, AChannelOpenedAheadIsPreparedByItsFirstExchange)
{
    ASSERT_TRUE(startSimulator());
    HCHANNEL ch = start();
    sim->clearLog();
    const uint64_t begin = zqsrv::Clock::NowMs();
    ASSERT_EQ(KvatOpen(ch), 0u);
    EXPECT_GE(zqsrv::Clock::NowMs() - begin, 100u) << "the settle pause";
    // log(true) also empties the log, so each later look shows only what happened since.
    std::vector<SimEvent> log = sim->log(true);
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 1);
    EXPECT_TRUE(ControllerSimulator::packets(log, "in").empty());
    EXPECT_EQ(KvatNeedsReset(ch), 0u);
    // Opening twice succeeds without a second device. The connect count of 0 after the ping covers
    // this call too, because the log was emptied just before it.
    EXPECT_EQ(KvatOpen(ch), 0u) << "open already";

    EXPECT_EQ(KvatPing(ch), 0u);
    log = sim->log(true);
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 0);
    const std::vector<SimEvent> in = ControllerSimulator::packets(log, "in");
    ASSERT_EQ(in.size(), 2u) << "the status query of the preparation, then the ping";
    EXPECT_EQ(in[0].sequence, 0xFF01);
    // The second ping goes out alone, since the preparation is done once for each opened device.
    EXPECT_EQ(KvatPing(ch), 0u);
    EXPECT_EQ(ControllerSimulator::packets(sim->log(true), "in").size(), 1u);

    EXPECT_EQ(KvatReset(ch, 1), 0u);
    // The forced reset has already opened a device, so this call adds no connect, and only the two
    // resets are counted.
    ASSERT_EQ(KvatOpen(ch), 0u);
    EXPECT_EQ(KvatReset(ch, 1), 0u);
    log = sim->log();
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 2) << "each forced reset opens anew";
}

TEST_F(KvatTest, PreparationDrainsAtMostEightStalePackets)
{
    // Real time here: the simulator's packets must arrive within the 100 ms
    // the preparation waits before draining.
    orvtest::useSystemClock();
    struct Case {
        // The preparation drops up to eight packets and the status query skips two more, so 10
        // pending still work (8 + 2). With 11, three are left, and the third mismatch is an error
        // that reaches the ping as EPIPE.
        int pending;
        uint32_t result;
    } const cases[] = {{3, 0}, {8, 0}, {10, 0}, {11, EPIPE}};  // 11: the status query meets three
    for (const Case& c : cases) {
        ASSERT_TRUE(startSimulator());
        // Tied to the connect, so it must be armed before the ping, which is what opens the
        // device.
        sim->armFault(R"({"kind": "stale", "op": "connect", "packets": )" + std::to_string(c.pending) + "}");
        HCHANNEL ch = start();
        EXPECT_EQ(KvatPing(ch), c.result) << c.pending << " pending";
        KvatTerminate();
        started = false;
    }
}

TEST_F(KvatTest, OpeningRetriesFiveTimesTwoSecondsApart)
{
    ASSERT_TRUE(startSimulator());
    sim->hold({0, 1, 2, 3});
    HCHANNEL ch = start();
    const uint64_t begin = zqsrv::Clock::NowMs();
    EXPECT_EQ(KvatPing(ch), uint32_t(ENOENT));
    // Five tries have four pauses of 2 s between them, 8 s in all, with none after the last try.
    EXPECT_EQ(zqsrv::Clock::NowMs() - begin, 8000u);
    EXPECT_EQ(KvatNeedsReset(ch), 1u) << "no device";
    // Frees a single channel, which the search has to find among the three that are still held.
    sim->hold({1}, false);
    EXPECT_EQ(KvatPing(ch), 0u) << "the next exchange prepares again";
}

TEST_F(KvatTest, ResetAndVerifyGivesUpAfterItsLimit)
{
    struct Case {
        // The limit is looked at between rounds and never cuts one short. With 5 s the first round
        // already takes 8. With 9 s there is time left after 8, so a 1 s pause and a second round
        // bring it to 17. The default runs seven rounds with six pauses: 56 + 6 = 62.
        uint32_t seconds;
        uint64_t elapsed;
    } const cases[] = {
        {0, 62000},  // seven rounds of 5 opens (8 s) and a 1 s pause
        {5, 8000},
        {9, 17000},
    };
    ASSERT_TRUE(startSimulator());
    sim->hold({0, 1, 2, 3});
    HCHANNEL ch = start();
    for (const Case& c : cases) {
        const uint64_t begin = zqsrv::Clock::NowMs();
        EXPECT_EQ(KvatResetAndVerify(ch, c.seconds), uint32_t(ETIMEDOUT)) << c.seconds;
        EXPECT_EQ(zqsrv::Clock::NowMs() - begin, c.elapsed) << c.seconds;
    }
    // The same channel recovers after three failed calls, and the client list shows that it now
    // uses the one free device.
    sim->hold({2}, false);
    EXPECT_EQ(KvatResetAndVerify(ch, 0), 0u);
    EXPECT_EQ(sim->clients(), std::vector<int>{2});
}

TEST_F(KvatTest, WithoutDevicesResetAndVerifyStopsAtOnce)
{
    // No simulator runs in this test, so there is no device to wait for. Held devices are retried
    // because they may come free; here the call returns ENODEV without any time passing on the
    // Clock.
    HCHANNEL ch = start();
    const uint64_t begin = zqsrv::Clock::NowMs();
    EXPECT_EQ(KvatResetAndVerify(ch, 0), uint32_t(ENODEV));
    EXPECT_EQ(zqsrv::Clock::NowMs() - begin, 0u);
    EXPECT_EQ(KvatPing(ch), uint32_t(ENODEV));
}

TEST_F(KvatTest, PlainChannelHasNoSessionKey)
{
    ASSERT_TRUE(startSimulator());
    HCHANNEL ch = start();
    uint8_t key[32];
    uint32_t length = sizeof key;
    EXPECT_EQ(KvatGetSessionKey(ch, key, &length), uint32_t(EOPNOTSUPP));
    // The missing key buffer is reported ahead of the fact that this kind of channel has no key.
    EXPECT_EQ(KvatGetSessionKey(ch, nullptr, &length), uint32_t(EINVAL));
    EXPECT_EQ(KvatCredentialsReady(), 1);
    // The first preparation asked the status: a generation 4 controller.
    EXPECT_EQ(ControllerSimulator::count(sim->log(), "connect"), 1);
    // The test itself exchanges nothing, yet a device was opened: the calls above prepare the
    // channel, and the status query is all that is sent.
    EXPECT_EQ(ControllerSimulator::packetsAfterStatus(sim->log(), "in").size(), 0u);
}

TEST_F(KvatTest, ChannelsUseTheirOwnDevicesAndTerminateClosesThemAll)
{
    ASSERT_TRUE(startSimulator());
    HCHANNEL a = start();
    HCHANNEL b = nullptr;
    ASSERT_EQ(KvatCreate(&b, 8), 0u);
    ASSERT_EQ(KvatPing(a), 0u);
    ASSERT_EQ(KvatPing(b), 0u);
    EXPECT_EQ(sim->clients().size(), 2u);
    // Starts are counted. This second one means that the first terminate below only lowers the
    // count, and both channels keep their devices until the next.
    KvatInitialize(nullptr);
    KvatTerminate();
    EXPECT_EQ(sim->clients().size(), 2u) << "only the last terminate closes";
    KvatTerminate();
    started = false;
    // The simulator notices the closed devices in its own time, so the test waits in short real
    // sleeps for the client list to empty.
    for (int i = 0; i < 2000 && !sim->clients().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(sim->clients().empty());
    // Neither channel was closed by the test, so both disconnects come from the last terminate.
    EXPECT_EQ(ControllerSimulator::count(sim->log(), "disconnect"), 2);
    EXPECT_FALSE(IsKvatInitialized());
    KvatTerminate();  // below zero is undone
    EXPECT_FALSE(IsKvatInitialized());
}

}  // namespace
