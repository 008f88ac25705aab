// The offline log upload (CZQDQMAdapter::gatherOfflineLogs: the fake log
// collection script, the key list, the count, the chunk files and their
// blob writes) of a 10 MiB archive through the simulator, beside as many
// 15,280-byte blob writes straight through the adapter in the same run.
// Goal: at most 1.2x the baseline's time. Also the process's peak memory
// after uploads of 1 MiB and of 10 MiB: it must not grow with the archive.
// The library's fixed waits (100 ms to let a closed channel settle, once per
// blob command on either side) run at 1/100 through its clock, as in the
// tests: what remains to compare is the upload's own work. Runs inside the
// sandbox (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "engine/zqdqmadapter.h"
#include "gatherlogsfake.h"
#include "orv/chintent.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "testclock.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr qint64 kArchiveBytes = 10 * 1024 * 1024;
constexpr int kChunk = 15280;
constexpr int kChunks = int(kArchiveBytes / kChunk + 1);
const QString kAppDir = QStringLiteral("/opt/orv/bin");
const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kBaselineFile = QStringLiteral("/opt/orv/tmp/baseline_chunk");

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;
std::unique_ptr<orvtest::GatherLogsFake> g_fake;
std::vector<double> g_ratios;

bool upload(qint64 bytes)
{
    g_fake->setSize(bytes);
    return CZQDQMAdapter::gatherOfflineLogs(*g_kox, kStaging, QStringLiteral("Error")) == 0;
}

bool baseline()
{
    const CHIntent none;
    for (int k = 0; k < kChunks; ++k) {
        QByteArray reply;
        const QString command =
            QStringLiteral("--write --key BASELINE_CHUNK%1 --namespace bench -f %2").arg(k).arg(kBaselineFile);
        if (g_adapter->performRestOperation(kRedfishOpZqGooey, command, reply, none) != 0)
            return false;
    }
    return true;
}

void clearStore()
{
    g_sim->command(std::string(R"({"cmd": "clear_blobs"})"));
}

void BM_OfflineLogUpload10MiB(benchmark::State& state)
{
    double uploadTime = 0, baselineTime = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearStore();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!upload(kArchiveBytes))
            return state.SkipWithError("upload failed");
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        clearStore();
        state.ResumeTiming();
        const auto t2 = std::chrono::steady_clock::now();
        if (!baseline())
            return state.SkipWithError("baseline writes failed");
        const auto t3 = std::chrono::steady_clock::now();
        uploadTime += std::chrono::duration<double>(t1 - t0).count();
        baselineTime += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["upload_s"] = uploadTime / double(state.iterations());
    state.counters["baseline_s"] = baselineTime / double(state.iterations());
    state.counters["ratio"] = uploadTime / baselineTime;
    g_ratios.push_back(uploadTime / baselineTime);
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

BENCHMARK(BM_OfflineLogUpload10MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    g_sim->setLogging(false);
    orvtest::usePacedClock(100);
    // The program's own logging, as the service has it.
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_applicationDir.setPath(kAppDir);
    QDir().mkpath(kStaging);
    g_fake = std::make_unique<orvtest::GatherLogsFake>();
    if (!orvtest::GatherLogsFake::installInto(kAppDir) ||
        !orvtest::writeTextFile(kBaselineFile, QByteArray(kChunk, 'b'))) {
        std::fprintf(stderr, "cannot set up the fake script or the baseline's chunk\n");
        return 1;
    }
    g_adapter = std::make_unique<CKOXAdapter>(kAppDir, true, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), true);

    // Memory first, before the timed runs raise the peak.
    const long before = peakKiB();
    const bool small = upload(1024 * 1024);
    clearStore();
    const long afterSmall = peakKiB();
    const bool large = upload(kArchiveBytes);
    clearStore();
    const long afterLarge = peakKiB();

    benchmark::RunSpecifiedBenchmarks();
    std::sort(g_ratios.begin(), g_ratios.end());
    if (!g_ratios.empty()) {
        const double ratio = g_ratios[g_ratios.size() / 2];
        std::printf("offline log upload of 10 MiB (%d chunks) to %d straight 15,280-byte blob writes: ratio %.2f "
                    "(median of %zu, best %.2f); goal <= 1.2\n",
                    kChunks, kChunks, ratio, g_ratios.size(), g_ratios.front());
        reportBenchResult("offline log upload of 10 MiB", "as many 15,280-byte blob writes through the adapter",
                          benchFigure("%.2fx the time", ratio), "<= 1.2x", ratio <= 1.2);
    }
    std::printf("peak memory: %ld KiB at start, %ld KiB after a 1 MiB upload (%s), %ld KiB after a 10 MiB upload (%s): "
                "%ld KiB more for ten times the archive\n",
                before, afterSmall, small ? "ok" : "failed", afterLarge, large ? "ok" : "failed",
                afterLarge - afterSmall);
    // Holding the archive would add its 9 MiB more.
    reportBenchResult("peak memory after a 10 MiB upload", "after a 1 MiB upload",
                      small && large ? benchFigure("%+ld KiB", afterLarge - afterSmall)
                                     : std::string("an upload failed"),
                      "<= +1024 KiB", small && large && afterLarge - afterSmall <= 1024);
    g_kox.reset();
    g_adapter.reset();
    CGlobal::releaseGlobalLogger();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
