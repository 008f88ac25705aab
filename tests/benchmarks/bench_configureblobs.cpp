// A configure program of 16 MiB in 16 chunks read from the simulator's blob
// store through CConfigureCommandExecutor::copyFromBlob and joined with cat,
// beside Vmo::BLOB::Read of the same chunks on one channel in the same run.
// The agent's session is open first, as in a configure, which reads its
// task pages before the program: its reads go over the session's channel.
// The exchanges per chunk and the channel connections of the 16 reads are
// counted for both. Goal: at least 0.8x the baseline's speed. The library's fixed waits run at 1/100
// through its clock, as in the tests. Runs inside the sandbox
// (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "deploy/configurecommandexecutor.h"
#include "orv/chintent.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "orvctl/kvat.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmoblob.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "testclock.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChunks = 16;
constexpr size_t kChunkBytes = 1 << 20;
const QString kAppDir = QStringLiteral("/opt/orv/bin");

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;
std::unique_ptr<CConfigureCommandExecutor> g_executor;
TREL::Channel* g_channel = nullptr;
std::vector<double> g_ratios;

QString chunkKey(int i)
{
    return QStringLiteral("biosActuatorZIP%1").arg(i);
}

// The seconds of the agent's last join of the chunks (cat).
double g_joinSeconds = 0;

bool agentRead()
{
    const QString folder = CConfigureCommandExecutor::configureFolder();
    QStringList files;
    for (int i = 1; i <= kChunks; ++i) {
        const QString file = g_executor->copyFromBlob(chunkKey(i), folder);
        if (file.isEmpty())
            return false;
        files << file;
    }
    const auto joinStart = std::chrono::steady_clock::now();
    const bool joined = g_executor->aggregateBlobChunks(QStringLiteral("BIOS"), folder, files) ==
                        CConfigureCommandExecutor::StepResult::Done;
    g_joinSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count();
    return joined &&
           QFileInfo(folder + QStringLiteral("biosActuatorZIP")).size() == qint64(kChunks) * qint64(kChunkBytes);
}

bool baselineRead()
{
    for (int i = 1; i <= kChunks; ++i) {
        zqsrv::Buffer out;
        if (Vmo::BLOB::Read(g_channel, "tmp", chunkKey(i).toUtf8().constData(), &out, nullptr, nullptr) != 0 ||
            out.Length != kChunkBytes)
            return false;
    }
    return true;
}

// The simulator's log of one call.
std::vector<orvtest::SimEvent> eventsOf(bool (*call)())
{
    g_sim->setLogging(true);
    g_sim->clearLog();
    call();
    std::vector<orvtest::SimEvent> log = g_sim->log(true);
    g_sim->setLogging(false);
    return log;
}

// The packets the host sent for one call.
int exchanges(bool (*call)())
{
    int sent = 0;
    for (const orvtest::SimEvent& e : eventsOf(call))
        sent += e.event == "packet" && e.direction == "in" ? 1 : 0;
    return sent;
}

// The channel connections one call made.
int connections(bool (*call)())
{
    return orvtest::ControllerSimulator::count(eventsOf(call), "connect");
}

bool agentOneChunk()
{
    return !g_executor->copyFromBlob(chunkKey(1), CConfigureCommandExecutor::configureFolder()).isEmpty();
}

bool baselineOneChunk()
{
    zqsrv::Buffer out;
    return Vmo::BLOB::Read(g_channel, "tmp", "biosActuatorZIP1", &out, nullptr, nullptr) == 0;
}

void BM_ConfigureProgram16x1MiB(benchmark::State& state)
{
    double agentTime = 0, baselineTime = 0, joinTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!agentRead())
            return state.SkipWithError("the agent's read failed");
        const auto t1 = std::chrono::steady_clock::now();
        if (!baselineRead())
            return state.SkipWithError("the baseline's read failed");
        const auto t2 = std::chrono::steady_clock::now();
        agentTime += std::chrono::duration<double>(t1 - t0).count();
        joinTime += g_joinSeconds;
        baselineTime += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["agent_s"] = agentTime / double(state.iterations());
    state.counters["baseline_s"] = baselineTime / double(state.iterations());
    // The agent's reads with their files, and its join.
    state.counters["agent_reads_s"] = (agentTime - joinTime) / double(state.iterations());
    state.counters["agent_join_s"] = joinTime / double(state.iterations());
    // Speed beside the baseline's: above 1 is faster.
    state.counters["ratio"] = baselineTime / agentTime;
    g_ratios.push_back(baselineTime / agentTime);
}

}  // namespace

BENCHMARK(BM_ConfigureProgram16x1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    g_sim->setLogging(false);
    for (int i = 1; i <= kChunks; ++i)
        g_sim->putPatternBlob("tmp", chunkKey(i).toStdString(), kChunkBytes);
    orvtest::usePacedClock(100);
    CGlobal::initLogging(QStringLiteral("orv"));
    QDir().mkpath(CConfigureCommandExecutor::configureFolder());
    g_adapter = std::make_unique<CKOXAdapter>(kAppDir, false, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), false);
    g_executor = std::make_unique<CConfigureCommandExecutor>(false, true, HIntentList(), g_kox.get(), g_adapter.get(),
                                                             true, false);
    // The session's channel, opened by a read as a configure's first one.
    QByteArray root;
    g_adapter->performRestOperation(kRedfishOpRawGet, QStringLiteral("/redfish/v1/"), root, CHIntent());
    KvatInitialize(nullptr);
    g_channel = new TREL::Channel(0);
    if (g_channel->LastError != 0 || KvatPing(g_channel->Handle) != 0) {
        std::fprintf(stderr, "cannot reach the simulator's channel\n");
        return 1;
    }
    const int agentExchanges = exchanges(agentOneChunk);
    const int baselineExchanges = exchanges(baselineOneChunk);
    const int agentConnections = connections(agentRead);
    const int baselineConnections = connections(baselineRead);

    benchmark::RunSpecifiedBenchmarks();
    std::sort(g_ratios.begin(), g_ratios.end());
    if (!g_ratios.empty()) {
        const double ratio = g_ratios[g_ratios.size() / 2];
        std::printf("configure program of %d x 1 MiB read and joined, beside Vmo::BLOB::Read on one channel: speed "
                    "ratio %.2f (median of %zu, best %.2f); goal >= 0.8\n",
                    kChunks, ratio, g_ratios.size(), g_ratios.back());
        reportBenchResult("configure program of 16 x 1 MiB from the blob store", "Vmo::BLOB::Read on one channel",
                          benchFigure("%.2fx the speed", ratio), ">= 0.8x", ratio >= 0.8);
    }
    std::printf("packets sent per 1 MiB chunk: %d by the agent's read (its own channel), %d by the baseline's\n",
                agentExchanges, baselineExchanges);
    reportBenchResult("packets sent per 1 MiB chunk by the agent's read", "the baseline's on one channel",
                      benchFigure("%d beside %d", agentExchanges, baselineExchanges), "-", false);
    std::printf("channel connections of the %d reads: %d by the agent's, %d by the baseline's\n", kChunks,
                agentConnections, baselineConnections);
    reportBenchResult("channel connections of the agent's 16 chunk reads", "the baseline's on one channel",
                      benchFigure("%d beside %d", agentConnections, baselineConnections), "-", false);
    delete g_channel;
    g_executor.reset();
    g_kox.reset();
    g_adapter.reset();
    CGlobal::releaseGlobalLogger();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
