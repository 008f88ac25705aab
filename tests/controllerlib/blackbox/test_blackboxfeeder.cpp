// The blackbox client against the simulator's recorder: parameter checks
// that send nothing, the requests' fields, the single reset-and-retry and
// the counted start that holds its own host-channel module.
#include "controllersimulator.h"
#include "orvctl/blackboxfeeder.h"
#include "orvctl/kvat.h"
#include "testclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

// Drives the blackbox client's plain functions against a simulated controller and then judges them
// by what the simulator recorded and by the packets in its log. The library keeps a count of its
// starts outside the fixture, so start() and the variable started keep a matching count here, and
// TearDown ends whatever a test left open. A test that calls TerminateBlackboxLibrary itself for a
// counted start must lower started too. TearDown runs before the fixture's members are destroyed,
// so the simulator is still there when the channel closes.
class BlackboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(100);
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a
        // simulator that did not come up.
        ASSERT_TRUE(sim.running());
    }
    void TearDown() override
    {
        while (started-- > 0)
            TerminateBlackboxLibrary();
    }
    void start()
    {
        ASSERT_NE(InitBlackboxLibrary(), 0);
        // When the start fails, the assertion returns before this line, and TearDown does not end
        // a start that was never made.
        ++started;
    }
    Json::Value records() { return sim.blackbox()["records"]; }

    ControllerSimulator sim;
    int started = 0;
};

}  // namespace

TEST_F(BlackboxTest, StartsWithoutTheCallerStartingTheHostChannel)
{
    EXPECT_FALSE(IsKvatInitialized());
    start();
    EXPECT_TRUE(IsKvatInitialized()) << "the blackbox holds its own start";
    const int classNumber = AllocateBlackboxClass("ORV");
    EXPECT_GE(classNumber, 1);
    start();
    EXPECT_EQ(AllocateBlackboxClass("ORV"), classNumber + 1);
    EXPECT_EQ(ControllerSimulator::count(sim.log(), "connect"), 1) << "one channel for both starts";
    TerminateBlackboxLibrary();
    // Keeps TearDown from ending this start a second time. Over the test the count goes 0, 1, 2,
    // 1, 0.
    --started;
    EXPECT_GE(AllocateBlackboxClass("again"), 1) << "still open after the first end";
    TerminateBlackboxLibrary();
    --started;
    EXPECT_TRUE(sim.waitForClients(0)) << "the last end closes the channel";
    EXPECT_FALSE(IsKvatInitialized());
    EXPECT_EQ(AllocateBlackboxClass("closed"), -1);
    TerminateBlackboxLibrary();  // below zero: refused, nothing else
    EXPECT_FALSE(IsKvatInitialized());
}

TEST_F(BlackboxTest, InvalidParametersSendNothing)
{
    // The library has to be open here: a closed one also answers -1, and the cases would then pass
    // without any parameter being checked.
    start();
    int handle = 0;
    // As large as the largest size passed below. Entries are 96 bytes, so 95 is too short for one,
    // 100 is not a whole number of them, and 1056 is eleven, one more than the 960 bytes accepted
    // in RequestsReachTheRecorder.
    std::vector<char> list(1056, 0);
    struct Case {
        int got;
        const char* what;
    } const cases[] = {
        {AllocateBlackboxClass(nullptr), "null class name"},
        {RegisterBlackboxFeeder("F", 0, 0, 10, &handle), "class 0"},
        {RegisterBlackboxFeeder("F", 256, 0, 10, &handle), "class 256"},
        {RegisterBlackboxFeeder("F", 1, 0x08000000, 10, &handle), "flag bit 27"},
        {RegisterBlackboxFeeder(nullptr, 1, 0, 10, &handle), "null name"},
        {RegisterBlackboxFeeder("F", 1, 0, 0, &handle), "size 0"},
        {RegisterBlackboxFeeder("F", 1, 0, 10, nullptr), "null handle"},
        {UnregisterBlackboxFeeder(0), "unregister handle 0"},
        {SetBlackboxFeederCode(0, 1), "code of handle 0"},
        {SetBlackboxFeederCode(1, 256), "code 256"},
        {DescribeBlackboxCode(1, 95, list.data()), "95 bytes"},
        {DescribeBlackboxCode(1, 100, list.data()), "100 bytes"},
        {DescribeBlackboxCode(1, 1056, list.data()), "11 entries"},
        {DescribeBlackboxField(1, 96, nullptr), "null list"},
        {DescribeBlackboxField(0, 96, list.data()), "field of handle 0"},
        {LogBlackboxData(1, list.data(), 977), "977 bytes"},
        {LogBlackboxData(1, nullptr, 1), "null data"},
        {LogBlackboxData(0, list.data(), 1), "data of handle 0"},
    };
    // The calls were already made, in order, while the array was being initialized; this loop just
    // compares their results.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, -1) << c.what;
    EXPECT_TRUE(ControllerSimulator::packets(sim.log(), "in").empty());
}

TEST_F(BlackboxTest, RequestsReachTheRecorder)
{
    start();
    const int classNumber = AllocateBlackboxClass("ORV");
    int handle = 0;
    ASSERT_EQ(RegisterBlackboxFeeder("ORV", classNumber, 0x2000000, 976, &handle), 0);
    EXPECT_GE(handle, 1);
    std::vector<char> descriptors(960, 'd');
    EXPECT_EQ(DescribeBlackboxCode(handle, 960, descriptors.data()), 0);
    EXPECT_EQ(SetBlackboxFeederCode(handle, 7), 0);
    const std::string data(976, 'x');
    EXPECT_EQ(LogBlackboxData(handle, data.data(), 976), 0);
    // Null data is accepted with length 0, whereas a null pointer with length 1 is refused before
    // sending.
    EXPECT_EQ(LogBlackboxData(handle, nullptr, 0), 0);
    EXPECT_EQ(LogBlackboxData(handle + 50, data.data(), 1), 5) << "the recorder's result passes through";
    EXPECT_EQ(UnregisterBlackboxFeeder(handle), 0);

    const Json::Value r = records();
    // One record per call above, including the empty log at index 5 and the one for the unknown
    // handle at index 6. The size is asserted first because the lines below index into the list.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0]["op"].asString(), "allocate");
    EXPECT_EQ(r[0]["name"].asString(), "ORV");
    EXPECT_EQ(r[1]["op"].asString(), "register");
    EXPECT_EQ(r[1]["flags"].asUInt(), 0x2000000u);
    EXPECT_EQ(r[1]["size"].asInt(), 976);
    EXPECT_EQ(r[2]["op"].asString(), "describe_code");
    EXPECT_EQ(r[2]["size"].asInt(), 960);
    EXPECT_EQ(r[4]["op"].asString(), "log");
    EXPECT_EQ(r[4]["code"].asInt(), 7) << "the code in force";
    EXPECT_EQ(r[4]["size"].asInt(), 976);
    EXPECT_EQ(r[7]["op"].asString(), "unregister");
    std::vector<SimEvent> in = ControllerSimulator::packetsAfterStatus(sim.log(), "in");
    ASSERT_EQ(in.size(), 8u);
    for (size_t i = 0; i < in.size(); ++i) {
        // The length is the same for every request, from the empty log to the one carrying 976
        // bytes.
        EXPECT_EQ(in[i].length, 1008);
        EXPECT_EQ(in[i].service, 0x11);
        EXPECT_EQ(in[i].command, 0);
        if (i > 0) {
            // The sequence number is 16 bits wide, so 0xFFFF is followed by 0.
            EXPECT_EQ(in[i].sequence, (in[i - 1].sequence + 1) & 0xFFFF);
        }
    }
}

TEST_F(BlackboxTest, OneResetAndOneResendAfterAChannelFailure)
{
    start();
    // Opens the channel with a good request first, so the faults below hit a channel already in
    // use.
    ASSERT_GE(AllocateBlackboxClass("ORV"), 1);
    // After one hangup the resend succeeds, giving two requests and a class number. A second
    // hangup ends the call with -1 and no third request. A missing reply is not retried: one
    // request, then -1.
    struct Case {
        const char* fault;
        int result;
        int requests;  // allocation requests that reached the recorder
    } const cases[] = {
        {R"({"kind": "hangup", "count": 1})", 1, 2},
        {R"({"kind": "hangup", "count": 2})", -1, 2},
        {R"({"kind": "noreply", "count": 1})", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim.clearFaults();
        sim.armFault(c.fault);
        sim.clearLog();
        const int result = AllocateBlackboxClass("retry");
        // The class number depends on how many were allocated before, so anything other than -1 is
        // reduced to 1 for the comparison.
        EXPECT_EQ(result == -1 ? -1 : 1, c.result);
        std::vector<int> sequences;
        for (const SimEvent& e : ControllerSimulator::packetsAfterStatus(sim.log(), "in"))
            sequences.push_back(e.sequence);
        EXPECT_EQ(int(sequences.size()), c.requests);
        if (sequences.size() == 2) {
            EXPECT_EQ(sequences[0], sequences[1]) << "the request is sent again unchanged";
        }
        sim.clearFaults();
    }
}
