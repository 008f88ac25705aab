// Blob write and read of 8 MiB and a repository download of 8 MiB, in MB/s,
// each beside raw send/recv round trips of the same number of packets of
// the same sizes to the simulator's echo, in the same run. Goal: at least
// 0.85x of raw. Also counts the exchanges of one Redfish call with a small
// reply and with one above the inline limit. Runs inside the sandbox
// (scripts/bench.sh).
#include "controllersimulator.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmo.h"
#include "orvctl/vmoblob.h"
#include "ratioreporter.h"
#include "rawchannel.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <json/value.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kEcho = 0x0EC0;  // the simulator's echo command
constexpr size_t kSize = 8 << 20;
constexpr size_t kBlobChunk = 3820;
constexpr size_t kOemChunk = 2048;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
TREL::Channel* g_channel = nullptr;
int g_raw = -1;
std::string g_data;

// packets round trips of request bytes out and reply bytes back.
bool rawRoundTrips(size_t packets, uint16_t requestSize, uint32_t replySize)
{
    std::vector<uint8_t> request(requestSize), reply(4096);
    KvatWriteHeader(request.data(), requestSize, 0x1234, kEcho);
    std::memcpy(request.data() + 8, &replySize, 4);
    for (size_t i = 0; i < packets; ++i)
        if (::send(g_raw, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            ::recv(g_raw, reply.data(), reply.size(), 0) < 8)
            return false;
    return true;
}

size_t chunks(size_t size, size_t chunk)
{
    return (size + chunk - 1) / chunk;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_BlobWrite8MiB(benchmark::State& state)
{
    Vmo::BLOB::Create(g_channel, "bench", "w", nullptr, nullptr);
    for (auto _ : state)
        if (Vmo::BLOB::Write(g_channel, "bench", "w", g_data.data(), g_data.size(), nullptr, nullptr) != 0)
            return state.SkipWithError("write failed");
    report(state);
}

void BM_RawWrite8MiB(benchmark::State& state)
{
    for (auto _ : state)
        if (!rawRoundTrips(chunks(kSize, kBlobChunk), 4016, 12))
            return state.SkipWithError("raw failed");
    report(state);
}

void BM_BlobRead8MiB(benchmark::State& state)
{
    for (auto _ : state) {
        zqsrv::Buffer out;
        if (Vmo::BLOB::Read(g_channel, "bench", "r", &out, nullptr, nullptr) != 0 || out.Length != kSize)
            return state.SkipWithError("read failed");
    }
    report(state);
}

void BM_RawRead8MiB(benchmark::State& state)
{
    for (auto _ : state)
        if (!rawRoundTrips(1, 4016, 384) || !rawRoundTrips(chunks(kSize, kBlobChunk), 4016, 16 + kBlobChunk))
            return state.SkipWithError("raw failed");
    report(state);
}

void BM_RepoDownload8MiB(benchmark::State& state)
{
    for (auto _ : state)
        if (Vmo::GetFileFromRepo(g_channel, "bench.bin", "/tmp/bench.bin") != 0)
            return state.SkipWithError("download failed");
    report(state);
}

void BM_RawDownload8MiB(benchmark::State& state)
{
    for (auto _ : state)
        if (!rawRoundTrips(chunks(kSize, kOemChunk) + 1, 152, 40 + kOemChunk))
            return state.SkipWithError("raw failed");
    report(state);
}

}  // namespace

BENCHMARK(BM_BlobWrite8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepoDownload8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDownload8MiB)->MinTime(1.0)->Unit(benchmark::kMillisecond);

namespace {

// Exchanges of one Redfish call whose reply body has this size.
int redfishExchanges(size_t body)
{
    Json::Value answers(Json::arrayValue);
    Json::Value answer;
    answer["body"] = std::string(body, 'r');
    answers.append(answer);
    g_sim->scriptRedfish("GET", "/redfish/v1/Bench", answers);
    g_sim->setLogging(true);
    g_sim->clearLog();
    const std::string request = "GET /redfish/v1/Bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    zqsrv::Buffer reply;
    Vmo::BLOB::Redfish(g_channel, request.data(), request.size(), &reply);
    const int n = int(orvtest::ControllerSimulator::packets(g_sim->log(), "in").size());
    g_sim->setLogging(false);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=3";
    args.insert(args.begin() + 1, repetitions);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);

    g_sim = std::make_unique<orvtest::ControllerSimulator>(R"({"log": false})");
    if (!g_sim->running()) {
        std::fprintf(stderr, "no simulator: %s\n", g_sim->startError().c_str());
        return 1;
    }
    g_data = orvtest::ControllerSimulator::patternBytes(kSize);
    g_sim->putPatternBlob("bench", "r", kSize);
    std::ofstream(g_sim->repositoryDir() + "/bench.bin", std::ios::binary) << g_data;
    KvatInitialize(nullptr);
    g_channel = new TREL::Channel(0);
    if (g_channel->LastError != 0 || KvatPing(g_channel->Handle) != 0 || (g_raw = connectRawChannel()) < 0) {
        std::fprintf(stderr, "cannot reach the simulator's channels\n");
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* what;
        const char* library;
        const char* raw;
    } pairs[] = {{"8 MiB blob write", "BM_BlobWrite8MiB", "BM_RawWrite8MiB"},
                 {"8 MiB blob read", "BM_BlobRead8MiB", "BM_RawRead8MiB"},
                 {"8 MiB repository download", "BM_RepoDownload8MiB", "BM_RawDownload8MiB"}};
    for (const auto& p : pairs) {
        const double library = reporter.times[p.library], raw = reporter.times[p.raw];
        if (library > 0 && raw > 0)
            std::printf("%s: %.1f MB/s, raw %.1f MB/s, ratio %.2f; goal >= 0.85\n", p.what, kSize / library / 1e6,
                        kSize / raw / 1e6, raw / library);
    }
    std::printf("Redfish exchanges per call: small reply %d, reply above 4076 bytes (8000) %d\n", redfishExchanges(100),
                redfishExchanges(8000));
    ::close(g_raw);
    delete g_channel;
    KvatTerminate();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
