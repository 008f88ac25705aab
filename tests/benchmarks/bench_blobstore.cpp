// Blob write and read of 8 MiB and a repository download of 8 MiB, in MB/s,
// each beside a raw baseline in the same run: the very request packets the
// library sent for the same call, taken once from the simulator's packet
// log, replayed with plain send/recv to the same handlers, each reply read
// and checked for its sequence and its size. So the ratio is the library's
// own cost, not the simulator's. Goal: at least 0.85x of raw. Also counts
// the exchanges of one Redfish call with a small reply and with one above
// the inline limit. The agent's download of a component
// (CVMOUpdateTask::downloadComponent through the adapter: lock file, log
// lines) of 32 MiB runs beside the library's own download of the same file:
// goal at least 0.9x; and the peak memory of a process that downloads 32 MiB
// stays within 1 MiB of one that downloads 8 MiB. Runs inside the sandbox
// (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "deploy/vmoupdatetask.h"
#include "orv/globallogging.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmo.h"
#include "orvctl/vmoblob.h"
#include "ratioreporter.h"
#include "rawchannel.h"
#include "rest/koxadapter.h"
#include "timedchild.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <json/value.h>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSize = 8 << 20;
constexpr size_t kComponentSize = 32 << 20;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
TREL::Channel* g_channel = nullptr;
int g_raw = -1;
std::string g_data;

bool libraryWrite()
{
    return Vmo::BLOB::Write(g_channel, "bench", "w", g_data.data(), g_data.size(), nullptr, nullptr) == 0;
}

// GetInfo, then the chunks.
bool libraryRead()
{
    zqsrv::Buffer out;
    return Vmo::BLOB::Read(g_channel, "bench", "r", &out, nullptr, nullptr) == 0 && out.Length == kSize;
}

// The chunks and the empty last one.
bool libraryDownload()
{
    return Vmo::GetFileFromRepo(g_channel, "bench.bin", "/tmp/bench.bin") == 0;
}

// What one library call sent, and the size of each reply it got.
struct Capture {
    std::vector<std::string> requests;
    std::vector<size_t> replySizes;
};

std::map<bool (*)(), Capture> g_captures;

// Runs the call once with the packet log on and keeps its packets. Only the
// library's channel carries packets meanwhile.
bool capture(bool (*library)())
{
    g_sim->setLogging(true);
    g_sim->clearLog();
    const bool ok = library();
    const std::vector<orvtest::SimEvent> log = g_sim->log(true);
    g_sim->setLogging(false);
    Capture& c = g_captures[library];
    for (const orvtest::SimEvent& e : log) {
        if (e.event != "packet")
            continue;
        if (e.direction == "in")
            c.requests.push_back(e.bytes);
        else
            c.replySizes.push_back(e.bytes.size());
    }
    return ok && !c.requests.empty() && c.requests.size() == c.replySizes.size();
}

// The captured requests on the raw connection, each reply read into a
// buffer of the largest packet and checked as the library checks it.
bool replay(bool (*library)())
{
    const Capture& c = g_captures[library];
    uint8_t reply[4096];
    for (size_t i = 0; i < c.requests.size(); ++i) {
        const std::string& request = c.requests[i];
        if (::send(g_raw, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        const ssize_t n = ::recv(g_raw, reply, sizeof reply, 0);
        if (n < 8 || size_t(n) != c.replySizes[i] || std::memcmp(reply + 2, request.data() + 2, 2) != 0)
            return false;
    }
    return true;
}

bool rawWrite()
{
    return replay(libraryWrite);
}

bool rawRead()
{
    return replay(libraryRead);
}

bool rawDownload()
{
    return replay(libraryDownload);
}

// Both sides in turn, so a change in the machine's load falls on both alike;
// the ratio is of the summed times. Each run's iterations, ratio and library
// rate: the repetitions are the runs with the most iterations, the shorter
// ones before them only find that count.
struct RunResult {
    benchmark::IterationCount iterations;
    double ratio;
    double rate;
};
std::map<std::string, std::vector<RunResult>> g_runs;

void alternate(benchmark::State& state, const char* what, bool (*library)(), bool (*raw)())
{
    double libraryTime = 0, rawTime = 0;
    if (!timeInTurn(state, library, raw, "library side failed", "raw side failed", libraryTime, rawTime))
        return;
    const double bytes = double(state.iterations()) * double(kSize);
    state.counters["library_MBps"] = bytes / libraryTime / 1e6;
    state.counters["raw_MBps"] = bytes / rawTime / 1e6;
    state.counters["ratio"] = rawTime / libraryTime;
    g_runs[what].push_back({state.iterations(), rawTime / libraryTime, bytes / libraryTime / 1e6});
}

// The median repetition by ratio, with the lowest and highest ratio.
void printRatio(const std::string& what, const std::vector<RunResult>& runs)
{
    benchmark::IterationCount most = 0;
    for (const RunResult& r : runs)
        most = std::max(most, r.iterations);
    std::vector<RunResult> repetitions;
    for (const RunResult& r : runs)
        if (r.iterations == most)
            repetitions.push_back(r);
    std::sort(repetitions.begin(), repetitions.end(),
              [](const RunResult& a, const RunResult& b) { return a.ratio < b.ratio; });
    const RunResult& median = repetitions[repetitions.size() / 2];
    std::printf("%s: %.1f MB/s, ratio to raw %.2f (%zu repetitions, %.2f-%.2f); goal >= 0.85\n", what.c_str(),
                median.rate, median.ratio, repetitions.size(), repetitions.front().ratio, repetitions.back().ratio);
    reportBenchResult(what, "raw send/recv of the same packets", benchFigure("%.2fx the speed", median.ratio),
                      ">= 0.85x", median.ratio >= 0.85);
}

void BM_BlobWrite8MiB(benchmark::State& state)
{
    alternate(state, "8 MiB blob write", libraryWrite, rawWrite);
}
void BM_BlobRead8MiB(benchmark::State& state)
{
    alternate(state, "8 MiB blob read", libraryRead, rawRead);
}
void BM_RepoDownload8MiB(benchmark::State& state)
{
    alternate(state, "8 MiB repository download", libraryDownload, rawDownload);
}

std::unique_ptr<CKOXAdapter> g_adapter;

// The agent's download of a component: the adapter's lock and log lines
// around the library's transfer on a channel of its own.
bool agentDownload(const char* name, const char* path)
{
    CVMOUpdateTask task(g_adapter.get());
    return task.downloadComponent(QString::fromLatin1(name), QString::fromLatin1(path)) == 0;
}
bool agentDownload32()
{
    return agentDownload("bench32.bin", "/tmp/agent32.bin");
}
// The same transfer as the library makes it for the adapter.
bool libraryDownload32()
{
    return Vmo::GetFileFromRepo(nullptr, "bench32.bin", "/tmp/library32.bin") == 0;
}

double g_componentRatio = 0;
void BM_ComponentDownload32MiB(benchmark::State& state)
{
    double agentTime = 0, libraryTime = 0;
    if (!timeInTurn(state, agentDownload32, libraryDownload32, "agent side failed", "library side failed", agentTime,
                    libraryTime))
        return;
    const double bytes = double(state.iterations()) * double(kComponentSize);
    state.counters["agent_MBps"] = bytes / agentTime / 1e6;
    state.counters["library_MBps"] = bytes / libraryTime / 1e6;
    state.counters["ratio"] = libraryTime / agentTime;
    g_componentRatio = libraryTime / agentTime;
}

// A child that downloads one component through the agent and ends.
int downloadInChild(const char* name)
{
    CGlobal::initLogging(QStringLiteral("orv"));
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    const bool ok = agentDownload(name, "/tmp/child.bin");
    g_adapter.reset();
    return ok ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_BlobWrite8MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead8MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepoDownload8MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentDownload32MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);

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
    if (argc == 3 && std::strcmp(argv[1], "--agent-download") == 0)
        return downloadInChild(argv[2]);
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    g_data = orvtest::ControllerSimulator::patternBytes(kSize);
    g_sim->putPatternBlob("bench", "r", kSize);
    g_sim->putBlob("bench", "w", "");
    std::ofstream(g_sim->repositoryDir() + "/bench.bin", std::ios::binary) << g_data;
    std::ofstream(g_sim->repositoryDir() + "/bench32.bin", std::ios::binary)
        << orvtest::ControllerSimulator::patternBytes(kComponentSize);
    CGlobal::initLogging(QStringLiteral("orv"));
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    KvatInitialize(nullptr);
    g_channel = new TREL::Channel(0);
    if (g_channel->LastError != 0 || KvatPing(g_channel->Handle) != 0 || (g_raw = connectRawChannel()) < 0) {
        std::fprintf(stderr, "cannot reach the simulator's channels\n");
        return 1;
    }
    for (bool (*library)() : {libraryWrite, libraryRead, libraryDownload}) {
        if (!capture(library)) {
            std::fprintf(stderr, "cannot capture the library's requests\n");
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    for (const auto& r : g_runs)
        printRatio(r.first, r.second);
    const int smallExchanges = redfishExchanges(100);
    const int largeExchanges = redfishExchanges(8000);
    std::printf("Redfish exchanges per call: small reply %d, reply above 4076 bytes (8000) %d\n", smallExchanges,
                largeExchanges);
    reportBenchResult("Redfish exchanges of one call", "a small reply beside one of 8000 bytes",
                      benchFigure("%d and %d", smallExchanges, largeExchanges), "-", false);
    std::printf("32 MiB component download through the agent: ratio to the library's own %.2f; goal >= 0.9\n",
                g_componentRatio);
    reportBenchResult("32 MiB component download through the agent", "the library's own download",
                      benchFigure("%.2fx the speed", g_componentRatio), ">= 0.9x", g_componentRatio >= 0.9);
    double seconds = 0, peak8 = 0, peak32 = 0;
    const QString self = QString::fromLocal8Bit(argv[0]);
    if (orvbench::timedChild(self, {"--agent-download", "bench.bin"}, seconds, peak8) &&
        orvbench::timedChild(self, {"--agent-download", "bench32.bin"}, seconds, peak32)) {
        std::printf("Peak memory of a download: 8 MiB %.0f KiB, 32 MiB %.0f KiB, difference %.0f KiB; goal <= 1024\n",
                    peak8, peak32, peak32 - peak8);
        reportBenchResult("peak memory of a 32 MiB download", "that of an 8 MiB download",
                          benchFigure("%+.0f KiB", peak32 - peak8), "<= +1024 KiB", peak32 - peak8 <= 1024);
    } else {
        std::printf("the download children failed\n");
        reportBenchResult("peak memory of a 32 MiB download", "that of an 8 MiB download", "the children failed",
                          "<= +1024 KiB", false);
    }
    g_adapter.reset();
    ::close(g_raw);
    delete g_channel;
    KvatTerminate();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
