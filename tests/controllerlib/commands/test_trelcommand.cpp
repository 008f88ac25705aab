// Controller commands against the simulator: sequence numbers, the single
// reset-and-retry, result codes, the controller queries and readiness.
#include "commandchannelfixture.h"
#include "controllersimulator.h"
#include "ctlcryptofixtures.h"
#include "orvctl/clock.h"
#include "orvctl/getpellowinfocommand.h"
#include "orvctl/getstatuscommand.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmo.h"
#include "testsupport.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

class CommandTest : public orvtest::CommandChannelTest
{
protected:
    std::vector<SimEvent> requests() { return ControllerSimulator::packetsAfterStatus(sim.log(), "in"); }
};

// A state with a single key. Callers can add further keys to the result before they hand it to the
// simulator.
Json::Value state(const char* key, int value)
{
    Json::Value s;
    s[key] = value;
    return s;
}

}  // namespace

TEST_F(CommandTest, SequenceNumbersSkipZeroAndFFFF)
{
    // The counter moves on before it is used: 0xFFFD gives 0xFFFE first. The next two values,
    // 0xFFFF and 0, are passed over, so 0x0001 follows.
    TREL::COMMAND::SetSequenceCounter(0xFFFD);
    for (int i = 0; i < 3; ++i) {
        TREL::CMD::GetStatus command;
        EXPECT_TRUE(command.Run(channel));
    }
    std::vector<int> sequences;
    for (const SimEvent& e : requests())
        sequences.push_back(e.sequence);
    EXPECT_EQ(sequences, (std::vector<int>{0xFFFE, 0x0001, 0x0002}));
}

TEST_F(CommandTest, OneResetAndRetryOnlyForFailuresAResetCanMend)
{
    struct Case {
        const char* fault;
        uint32_t status;
        size_t requests;  // GetStatus requests that reached the simulator
        int pings;  // of the reset-and-verify
    } const cases[] = {
        {R"({"kind": "noreply", "command": 2})", 0, 2, 1},
        {R"({"kind": "noreply", "command": 2, "count": 2})", EAGAIN, 2, 1},
        {R"({"kind": "error", "command": 2, "code": 4294901764})", EACCES, 1, 0},
        {R"({"kind": "error", "command": 2, "code": 7})", ENOEXEC, 1, 0},
        {R"({"kind": "runt", "command": 2})", 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Shows that the channel works before the case starts. The log is cleared only afterwards,
        // since this ping would otherwise be counted as part of the reset.
        ASSERT_EQ(KvatPing(channel->Handle), 0u);
        sim.clearLog();
        sim.armFault(c.fault);
        TREL::CMD::GetStatus command;
        EXPECT_EQ(command.Run(channel), c.status == 0);
        EXPECT_EQ(command.TransactionStatus, c.status);
        // The channel keeps the outcome of the last command too, and a success sets it back to 0.
        EXPECT_EQ(channel->LastError, c.status);
        size_t statusRequests = 0;
        int pings = 0;
        std::vector<int> sequences;
        for (const SimEvent& e : requests()) {
            if (e.command == 2) {
                ++statusRequests;
                sequences.push_back(e.sequence);
            }
            pings += e.command == 0x0FFF;
        }
        EXPECT_EQ(statusRequests, c.requests);
        EXPECT_EQ(pings, c.pings);
        if (sequences.size() == 2) {
            EXPECT_NE(sequences[0], sequences[1]) << "the retry has a sequence number of its own";
        }
        sim.clearFaults();
    }
}

TEST_F(CommandTest, ResultCodesFromTheStatusWord)
{
    struct Case {
        long long word;
        uint32_t result;
    } const cases[] = {{0, 0}, {100, 1}, {101, 6}, {205, 5}, {7, 7}, {200, 0}, {4294967295LL, 4294967095u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        sim.armFault(R"({"kind": "status", "command": 2, "word": )" + std::to_string(c.word) + "}");
        TREL::CMD::GetStatus command;
        EXPECT_EQ(command.Run(channel), c.word == 0);
        EXPECT_EQ(TREL::COMMAND::GetResult(&command), c.result);
    }
    // Two lost replies are needed, because the retry would make up for a single one.
    sim.armFault(R"({"kind": "noreply", "command": 2, "count": 2})");
    TREL::CMD::GetStatus failed;
    EXPECT_FALSE(failed.Run(channel));
    // Without a status word there is nothing to translate, and 0xFFFF stands for the failed
    // transaction.
    EXPECT_EQ(TREL::COMMAND::GetResult(&failed), 0xFFFFu);

    TREL::Channel none;
    TREL::CMD::GetStatus unopened;
    // These three are turned down for their arguments: a holder without a handle gives EILSEQ, a
    // null holder or a negative last argument gives EINVAL.
    EXPECT_FALSE(TREL::COMMAND::Transaction(&unopened, &none, 0));
    EXPECT_EQ(unopened.TransactionStatus, uint32_t(EILSEQ));
    EXPECT_FALSE(TREL::COMMAND::Transaction(&unopened, nullptr, 0));
    EXPECT_EQ(unopened.TransactionStatus, uint32_t(EINVAL));
    EXPECT_FALSE(TREL::COMMAND::Transaction(&unopened, channel, -1));
    EXPECT_EQ(unopened.TransactionStatus, uint32_t(EINVAL));
}

TEST_F(CommandTest, SecurityStateAndGenerationFromGetStatus)
{
    struct Case {
        int model, generation, securityByte;
        uint32_t state;
        const char* version;
    } const cases[] = {
        {3, 7, 6, 3, "Vmo 1 version 2.30 (09/17/2020)"}, {4, 0, 6, 3, "Vmo 2 version 2.30 (09/17/2020)"},
        {5, 9, 6, 3, "Vmo 3 version 2.30 (09/17/2020)"}, {9, 0, 6, 3, "Vmo 3 version 2.30 (09/17/2020)"},
        {9, 5, 6, 6, "Vmo 5 version 2.30 (09/17/2020)"}, {9, 6, 4, 4, "Vmo 6 version 2.30 (09/17/2020)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Json::Value s;
        s["model_code"] = c.model;
        s["generation"] = c.generation;
        s["security_state"] = c.securityByte;
        sim.setState(s);
        EXPECT_EQ(Vmo::GetSecurityState(channel), c.state);
        EXPECT_STREQ(Vmo::GetFirmwareVersionString(channel).Data(), c.version);
    }
    // Only these keys change; model 9 and generation 6 remain from the last case. Without a date
    // the bracketed part is dropped, and minor version 5 is printed with two digits as 2.05.
    Json::Value undated;
    undated["fw_has_date"] = false;
    undated["fw_date"] = 0;  // it shares the word at 18
    undated["fw_minor"] = 5;
    sim.setState(undated);
    EXPECT_STREQ(Vmo::GetFirmwareVersionString(channel).Data(), "Vmo 6 version 2.05");

    // When the controller refuses the query, the callers get 0 and an empty string instead of an
    // error.
    sim.setState(state("status_word", 3));
    EXPECT_EQ(Vmo::GetSecurityState(channel), 0u);
    EXPECT_STREQ(Vmo::GetFirmwareVersionString(channel).Data(), "");
}

TEST_F(CommandTest, QueriesWithoutAChannelOpenAndCloseTheirOwn)
{
    releaseChannel();
    // The simulator's side of a secured handshake takes real time, tens of
    // milliseconds on a loaded machine: at the fixture's pace a reply could
    // miss its time-out and the library would open a further channel.
    orvtest::usePacedClock(10);
    EXPECT_FALSE(IsKvatInitialized());
    // A generation 5 controller: its channels are secured, with a
    // certificate the test CA vouches for.
    ASSERT_FALSE(orvtest::ctlCryptoFixtureDir().isEmpty());
    // The CA certificate has to be in place before the first secured channel is opened, or the
    // controller's certificate could not be verified.
    ASSERT_TRUE(orvtest::writeTextFile("/etc/vmo-ca.pem", orvtest::ctlFixture("ca.pem")));
    Json::Value secure = state("generation", 5);
    secure["certificate"] = orvtest::ctlFixturePath("rsa2048.der").toStdString();
    secure["certificate_key"] = orvtest::ctlFixturePath("rsa2048.plainkey.pem").toStdString();
    sim.setState(secure);
    EXPECT_EQ(Vmo::GetSecurityState(nullptr), 3u);
    EXPECT_FALSE(IsKvatInitialized()) << "the module is released again";
    EXPECT_STREQ(Vmo::GetFirmwareVersionString(nullptr).Data(), "Vmo 5 version 2.30 (09/17/2020)");
    const std::vector<SimEvent> log = sim.log();
    // Two queries with one channel each make two connects. A higher count means that a slow reply
    // made the library try again.
    EXPECT_EQ(ControllerSimulator::count(log, "connect"), 2) << "a reply came after its time-out";
    EXPECT_TRUE(sim.waitForClients(0)) << "each call closed its channel";
}

TEST_F(CommandTest, ChannelHolderCloseResults)
{
    EXPECT_EQ(channel->Close(), 0u);
    EXPECT_EQ(channel->Handle, nullptr);
    EXPECT_EQ(channel->Close(), 0u) << "nothing held";

    HCHANNEL handle = nullptr;
    ASSERT_EQ(KvatCreateDefault(&handle), 0u);
    {
        TREL::Channel borrowed = TREL::Channel::Borrow(handle);
        EXPECT_EQ(borrowed.Close(), uint32_t(EOPNOTSUPP));
        EXPECT_EQ(borrowed.LastError, uint32_t(EOPNOTSUPP));
    }
    EXPECT_EQ(KvatPing(handle), 0u) << "a borrowed channel stays open";
    EXPECT_EQ(KvatClose(handle), 0u);
}

TEST_F(CommandTest, PellowInfoReadiness)
{
    TREL::CMD::GetPellowInfo ready;
    EXPECT_TRUE(ready.Ready(channel));
    // The command's own status does not count, the channel's does.
    sim.armFault(R"({"kind": "status", "command": 292, "word": 5})");
    TREL::CMD::GetPellowInfo statusOnly;
    EXPECT_TRUE(statusOnly.Ready(channel));
    sim.armFault(R"({"kind": "noreply", "command": 292, "count": 2})");
    TREL::CMD::GetPellowInfo silent;
    EXPECT_FALSE(silent.Ready(channel));
    TREL::Channel none;
    TREL::CMD::GetPellowInfo unopened;
    EXPECT_FALSE(unopened.Ready(&none));
    size_t probes = 0;
    for (const SimEvent& e : requests())
        probes += e.command == 0x0124 && e.length == 8;
    // The first two commands send one request each, the silent one sends two, and the unopened
    // holder sends none: 1 + 1 + 2 + 0 = 4.
    EXPECT_EQ(probes, 4u) << "one each, and one retry after the silent one";
}
