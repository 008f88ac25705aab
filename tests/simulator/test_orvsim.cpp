// The simulator's own command line: it starts only in the sandbox, refuses a
// bad configuration with its reason, and leaves nothing behind however it
// ends (stop, its owner's end, its lifetime). Its status replies, and a log
// that keeps the host's order of a connect and a close on two devices.
#include "controllersimulator.h"
#include "orvctl/clock.h"
#include "orvctl/kvat.h"
#include "testsupport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <json/reader.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kScript = std::string(ORV_SOURCE_DIR) + "/tests/simulator/orvsim.py";
const char kChannel0[] = "/vmfs/devices/char/vmkdriver/zqvmo-d0ccb0";

struct Outcome {
    int status;
    std::string output;
};

Outcome run(const std::string& command)
{
    Outcome r{-1, {}};
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        r.output.append(chunk, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string sim(const std::string& arguments)
{
    return "/usr/bin/python3 " + kScript + " " + arguments;
}

bool exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Waits up to 5 s for a path to go away.
bool gone(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (!exists(path.c_str()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ControllerSimulatorCommand, RefusesBadStartsWithTheirReason)
{
    ORV_REQUIRE_SANDBOX();
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/bad.json", "{not json"));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/channel24.json", R"({"channels": [0, 24]})"));
    struct Case {
        std::string command;
        const char* reason;
    } const cases[] = {
        {"env -u ORV_SANDBOX " + sim("start --dir /tmp/s1"), "only inside the test sandbox"},
        {sim("start --dir /tmp/s2 --config /tmp/bad.json"), "cannot read config"},
        {sim("start --dir /tmp/s3 --config /tmp/missing.json"), "cannot read config"},
        {sim("start --dir /tmp/s4 --config /tmp/channel24.json"), "outside 0..23"},
        {sim("start"), "--dir is required"},
        {sim("ctl --dir /tmp/nothing '{\"cmd\": \"ping\"}'"), "no simulator"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.command);
        EXPECT_NE(r.status, 0) << c.command;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.command << ": " << r.output;
        EXPECT_FALSE(exists(kChannel0)) << c.command << ": a failed start leaves no socket";
    }
}

TEST(ControllerSimulatorCommand, StartCtlAndStopFromTheCommandLine)
{
    ORV_REQUIRE_SANDBOX();
    ASSERT_EQ(run(sim("start --dir /tmp/sim")).status, 0);
    EXPECT_TRUE(exists(kChannel0));
    EXPECT_TRUE(exists("/tmp/sim/control.sock"));
    const Outcome get = run(sim("ctl --dir /tmp/sim '{\"cmd\": \"get\"}'"));
    EXPECT_EQ(get.status, 0);
    EXPECT_NE(get.output.find("\"generation\": 4"), std::string::npos) << get.output;
    EXPECT_EQ(run(sim("ctl --dir /tmp/sim '{\"cmd\": \"no-such\"}'")).status, 1);
    EXPECT_EQ(run(sim("ctl --dir /tmp/sim '{\"cmd\": \"fault\"}'")).status, 1) << "a fault needs a kind";
    EXPECT_EQ(run(sim("stop --dir /tmp/sim")).status, 0);
    EXPECT_FALSE(exists(kChannel0));
    EXPECT_FALSE(exists("/tmp/sim/control.sock"));
    EXPECT_EQ(run(sim("stop --dir /tmp/sim")).status, 0) << "stopping twice is harmless";
}

TEST(ControllerSimulatorCommand, EndsWithItsOwnerAndAfterItsLifetime)
{
    ORV_REQUIRE_SANDBOX();
    const pid_t owner = ::fork();
    if (owner == 0) {
        ::usleep(300 * 1000);
        ::_exit(0);
    }
    ASSERT_EQ(run(sim("start --dir /tmp/owned --owner " + std::to_string(owner))).status, 0);
    EXPECT_TRUE(exists("/tmp/owned/orvsim.pid"));
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(gone("/tmp/owned/orvsim.pid"));
    EXPECT_FALSE(exists(kChannel0));

    ASSERT_TRUE(orvtest::writeTextFile("/tmp/short.json", R"({"lifetime": 0.3})"));
    ASSERT_EQ(run(sim("start --dir /tmp/short --config /tmp/short.json")).status, 0);
    EXPECT_TRUE(gone("/tmp/short/orvsim.pid"));
    EXPECT_FALSE(exists(kChannel0));
}

// A control client that leaves before its answer ends only its own
// connection: the simulator logs it and answers the next client. The answer
// is far larger than the socket's buffers, so the simulator is still sending
// it when the client goes, however the two are scheduled.
TEST(ControllerSimulatorCommand, AControlClientThatLeavesBeforeItsAnswerIsLogged)
{
    ORV_REQUIRE_SANDBOX();
    orvtest::ControllerSimulator sim;
    ASSERT_TRUE(sim.running());
    sim.putPatternBlob("tmp", "large", 4u << 20);
    for (int client = 0; client < 2; ++client) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/control.sock", sim.dir().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        const std::string request = "{\"cmd\": \"blobs\", \"bytes\": true}\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        ::close(fd);
        // Answered in order: the early client's request was taken first.
        ASSERT_TRUE(sim.command(std::string(R"({"cmd": "ping"})"))["ok"].asBool()) << "client " << client;
    }
    std::ifstream logFile(sim.dir() + "/orvsim.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    size_t lines = 0;
    for (size_t at = log.find("left before its answer"); at != std::string::npos;
         at = log.find("left before its answer", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_EQ(sim.blobs().size(), 1u) << "the simulator still holds its state";
}

// What the controller queries read: the status reply's fields from the state
// keys, and the readiness reply.
TEST(ControllerSimulatorReplies, StatusFieldsFollowTheState)
{
    ORV_REQUIRE_SANDBOX();
    orvtest::ControllerSimulator sim;
    ASSERT_TRUE(sim.running());
    KvatInitialize(nullptr);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(KvatCreate(&ch, 8), 0u);
    struct Case {
        const char* state;
        uint8_t minor, major, model, generation, security;
        uint32_t word18;
    } const cases[] = {
        // 17 September 2020: (30 << 10) | (9 << 6) | (17 << 1) = 0x7A62
        {"{}", 30, 2, 9, 4, 3, 0x7A620001},
        {R"({"fw_has_date": false, "fw_date": 0, "model_code": 3, "generation": 0, "security_state": 6,
             "fw_major": 5, "fw_minor": 7, "status_word": 0})",
         7, 5, 3, 0, 6, 0},
    };
    for (const Case& c : cases) {
        Json::Value state;
        ASSERT_TRUE(Json::Reader().parse(c.state, state));
        sim.setState(state);
        uint8_t request[8], reply[100] = {};
        KvatWriteHeader(request, 8, 0x0102, 0x0002);
        ASSERT_EQ(KvatPacketExchange(ch, request, reply, sizeof reply, 0), 0u) << c.state;
        EXPECT_EQ(KvatReadHeader(reply).PktLen, 100);
        uint32_t status, word18;
        std::memcpy(&status, reply + 8, 4);
        std::memcpy(&word18, reply + 18, 4);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(reply[16], c.minor) << c.state;
        EXPECT_EQ(reply[17], c.major) << c.state;
        EXPECT_EQ(word18, c.word18) << c.state;
        EXPECT_EQ(reply[68], c.model) << c.state;
        EXPECT_EQ(reply[71], c.generation) << c.state;
        EXPECT_EQ(reply[72], c.security) << c.state;
    }
    uint8_t request[8], reply[24] = {};
    KvatWriteHeader(request, 8, 0x0103, 0x0124);
    ASSERT_EQ(KvatPacketExchange(ch, request, reply, sizeof reply, 0), 0u);
    EXPECT_EQ(KvatReadHeader(reply).PktLen, 24);
    KvatWriteHeader(request, 8, 0x0104, 0x0124, 0x12);
    EXPECT_EQ(KvatPacketExchange(ch, request, reply, sizeof reply, 0), uint32_t(ENOEXEC))
        << "a command of another service is unknown";
    KvatTerminate();
}

// A raw client of a channel device, or -1.
int connectDevice(int channel)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/vmfs/devices/char/vmkdriver/zqvmo-d0ccb%d", channel);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The host opens a second device and then closes the first while the
// simulator still works through requests of the first: within one poll round
// the kernel reports the close first, yet the log must keep the host's order.
TEST(ControllerSimulatorLog, AConnectMadeBeforeAHangUpIsLoggedBeforeIt)
{
    ORV_REQUIRE_SANDBOX();
    orvtest::ControllerSimulator sim(R"({"channels": [0, 1]})");
    ASSERT_TRUE(sim.running());
    const int first = connectDevice(0);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sim.waitForClients(1));
    uint8_t request[16] = {};
    KvatWriteHeader(request, 16, 1, 0x0EC0);  // the simulator's echo
    sim.armFault(R"({"kind": "nodrain"})");
    ASSERT_EQ(::send(first, request, sizeof request, 0), ssize_t(sizeof request));
    for (int i = 0; i < 5000 && orvtest::ControllerSimulator::packets(sim.log(), "in").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Requests the simulator reads one per poll round once it drains again.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(::send(first, request, sizeof request, 0), ssize_t(sizeof request));
    sim.clearFaults();
    const int second = connectDevice(1);
    ASSERT_GE(second, 0);
    ::close(first);

    std::vector<orvtest::SimEvent> log = sim.log();
    for (int i = 0; i < 5000 && orvtest::ControllerSimulator::count(log, "disconnect", 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log = sim.log();
    }
    int connectAt = -1, disconnectAt = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].event == "connect" && log[i].channel == 1)
            connectAt = int(i);
        if (log[i].event == "disconnect" && log[i].channel == 0)
            disconnectAt = int(i);
    }
    ASSERT_GE(disconnectAt, 0);
    ASSERT_GE(connectAt, 0);
    EXPECT_LT(connectAt, disconnectAt);
    ::close(second);
}

}  // namespace
