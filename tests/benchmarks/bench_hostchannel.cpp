// Round trips through KvatPacketExchange beside raw send/recv of the same
// packets on a socket to the same controller simulator, in the same run:
// 16-byte pings and 4096-byte echoes. Goal: at least 0.9x the raw rate.
// Runs inside the sandbox (scripts/bench.sh).
#include "controllersimulator.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kEcho = 0x0EC0;  // the simulator's echo command

HCHANNEL g_channel = nullptr;
int g_raw = -1;

std::vector<uint8_t> pingPacket()
{
    std::vector<uint8_t> p(16);
    KvatWriteHeader(p.data(), 16, kKvatPingSequence, kKvatPingCommand);
    return p;
}

std::vector<uint8_t> echoPacket()
{
    std::vector<uint8_t> p(4096);
    KvatWriteHeader(p.data(), 4096, 0x1234, kEcho);
    const uint32_t size = 4096;
    std::memcpy(p.data() + 8, &size, 4);
    return p;
}

// A raw connection to a channel the library does not hold.
int connectRaw()
{
    for (int n = 0; n < 4; ++n) {
        char path[zqsrv::kChannelDevicePathSize];
        std::snprintf(path, sizeof path, zqsrv::kChannelDevicePattern, n);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
            ::fcntl(fd, F_SETFL, blocking);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

void kvatRoundTrips(benchmark::State& state, const std::vector<uint8_t>& request)
{
    std::vector<uint8_t> reply(4096);
    for (auto _ : state) {
        if (KvatPacketExchange(g_channel, request.data(), reply.data(), 4096, 0) != 0) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void rawRoundTrips(benchmark::State& state, const std::vector<uint8_t>& request)
{
    std::vector<uint8_t> reply(4096);
    for (auto _ : state) {
        if (::send(g_raw, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            ::recv(g_raw, reply.data(), reply.size(), 0) < 8) {
            state.SkipWithError("raw round trip failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_KvatPing16(benchmark::State& state)
{
    kvatRoundTrips(state, pingPacket());
}
void BM_RawPing16(benchmark::State& state)
{
    rawRoundTrips(state, pingPacket());
}
void BM_KvatEcho4096(benchmark::State& state)
{
    kvatRoundTrips(state, echoPacket());
}
void BM_RawEcho4096(benchmark::State& state)
{
    rawRoundTrips(state, echoPacket());
}

}  // namespace

BENCHMARK(BM_KvatPing16)->MinTime(0.5);
BENCHMARK(BM_RawPing16)->MinTime(0.5);
BENCHMARK(BM_KvatEcho4096)->MinTime(0.5);
BENCHMARK(BM_RawEcho4096)->MinTime(0.5);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    auto sim = std::make_unique<orvtest::ControllerSimulator>(R"({"log": false})");
    if (!sim->running()) {
        std::fprintf(stderr, "no simulator: %s\n", sim->startError().c_str());
        return 1;
    }
    KvatInitialize(nullptr);
    if (KvatCreateDefault(&g_channel) != 0 || KvatPing(g_channel) != 0 || (g_raw = connectRaw()) < 0) {
        std::fprintf(stderr, "cannot reach the simulator's channels\n");
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* what;
        const char* kvat;
        const char* raw;
    } pairs[] = {{"16-byte pings", "BM_KvatPing16", "BM_RawPing16"},
                 {"4096-byte echoes", "BM_KvatEcho4096", "BM_RawEcho4096"}};
    for (const auto& p : pairs) {
        const double kvat = reporter.times[p.kvat], raw = reporter.times[p.raw];
        if (kvat > 0 && raw > 0)
            std::printf("%s: KvatPacketExchange/raw rate ratio %.2f; goal >= 0.9\n", p.what, raw / kvat);
    }
    ::close(g_raw);
    KvatTerminate();
    sim.reset();
    benchmark::Shutdown();
    return 0;
}
