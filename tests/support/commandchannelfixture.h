// A fixture for the tests of controller commands: a simulator, the host
// channel module started, one channel holder, and the library's waits
// sped up by a pace the test chooses.
#pragma once

#include "controllersimulator.h"
#include "orvctl/trelchannel.h"
#include "testclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace orvtest {

class CommandChannelTest : public ::testing::Test
{
protected:
    explicit CommandChannelTest(uint32_t pace = 100) : pace_(pace) {}

    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        orvtest::usePacedClock(pace_)->givePeersMs(kPeerGraceMs);
        ASSERT_TRUE(sim.running());
        KvatInitialize(nullptr);
        channel = new TREL::Channel(0);
        ASSERT_EQ(channel->LastError, 0u);
    }
    void TearDown() override { releaseChannel(); }
    // Ends the channel and the module, for calls that open their own.
    void releaseChannel()
    {
        if (!channel)
            return;
        delete channel;
        channel = nullptr;
        KvatTerminate();
    }

    ControllerSimulator sim;
    TREL::Channel* channel = nullptr;

private:
    // The simulator answers in well under this, whatever the machine's load.
    static constexpr int64_t kPeerGraceMs = 250;
    uint32_t pace_;
};

}  // namespace orvtest
