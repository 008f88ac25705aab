// The stage's copy of a baseline into the staging directory (the engine's
// folders and the component packages, through CGlobal's folder copy, as the
// stage makes it) over about 1 GiB: the engine's seven files of 4 MiB, 200
// packages of 2.5 MiB and one of 512 MiB. The baseline, in the same run on
// the same file system: "cp -r" of the same tree and "sync -f" on its copy
// (the agent's copy writes each file through to the disk). Goal: at least
// 0.8 of the baseline's throughput. Counters: each side's seconds and
// MiB/s, and the throughput ratio.
//
// The agent's own peak RSS while it copies one package of 64 MiB and one of
// 1 GiB, each in a child that reports getrusage's peak of itself. Goal: a
// difference below 8 MiB.
//
//   bench_stagingcopy --copy SOURCE TARGET   (the child)
#include "counterreporter.h"
#include "orv/globalfiles.h"
#include "orv/globallogging.h"
#include "ratioreporter.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
QString g_self;

// On the build tree's file system (a real disk), not the sandbox's tmpfs.
QString root()
{
    return QStringLiteral(ORV_BUILD_DIR "/bench-stagingcopy");
}

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(kMiB), Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qint64 done = 0; done < size; done += kMiB) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (f.write(block.constData(), qMin(kMiB, size - done)) < 0)
            return false;
    }
    return true;
}

// The image's package folder: the engine, 200 packages and a big one.
bool makeBaseline(const QString& folder, qint64& bytes)
{
    bytes = 0;
    const QStringList engine{"gatherlogs.sh",
                             "x64/zqoncfg",
                             "x64/zqdqm_bin_x64",
                             "x64/zqdqm_service_x64",
                             "x64/zqdqm_drop_table_x64",
                             "x64/libzqoncfg64.so",
                             "x64/zqdqm_migration_x64"};
    quint32 seed = 1;
    for (const QString& name : engine) {
        if (!writeRandom(folder + "/" + name, 4 * kMiB, seed++))
            return false;
        bytes += 4 * kMiB;
    }
    for (int i = 0; i < 200; ++i) {
        if (!writeRandom(folder + QStringLiteral("/pkg%1.rpm").arg(i, 3, 10, QLatin1Char('0')), 5 * kMiB / 2, seed++))
            return false;
        bytes += 5 * kMiB / 2;
    }
    bytes += 512 * kMiB;
    return writeRandom(folder + "/big.rpm", 512 * kMiB, seed++);
}

// The stage's copies: the engine's top level and x64, then the packages.
bool agentCopy(const QString& source, const QString& target)
{
    return CGlobal::copyDirectoryWithExclusions(source, target, {"gatherlogs.sh", "*.rpm"}, false, true, false, {},
                                                0) &&
           CGlobal::copyDirectoryWithExclusions(source + "/x64", target + "/x64", {"*"}, false, true, false, {}, 0);
}

bool toolsCopy(const QString& source, const QString& target)
{
    return orvtest::runTool("cp", {"-r", source, target}).rc == 0 && orvtest::runTool("sync", {"-f", target}).rc == 0;
}

void BM_StagingCopy_vs_cpAndSync(benchmark::State& state)
{
    const QString source = root() + "/image";
    qint64 bytes = 0;
    QDir(root()).removeRecursively();
    if (!makeBaseline(source, bytes)) {
        state.SkipWithError("the baseline could not be made");
        return;
    }
    double ours = 0, tools = 0;
    int n = 0;
    for (auto _ : state) {
        QDir(root() + "/ours").removeRecursively();
        QDir(root() + "/tools").removeRecursively();
        orvtest::runTool("sync", {"-f", root()});
        const auto t0 = std::chrono::steady_clock::now();
        if (!agentCopy(source, root() + "/ours")) {
            state.SkipWithError("the agent's copy failed");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!toolsCopy(source, root() + "/tools")) {
            state.SkipWithError("cp failed");
            return;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        tools += std::chrono::duration<double>(t2 - t1).count();
        ++n;
    }
    const double mib = double(bytes) / kMiB;
    state.counters["ours_s"] = ours / n;
    state.counters["tools_s"] = tools / n;
    state.counters["ours_MiBps"] = mib * n / ours;
    state.counters["tools_MiBps"] = mib * n / tools;
    state.counters["throughput_ratio"] = tools / ours;
    QDir(root()).removeRecursively();
}

// The child's own peak RSS in KiB while it copies one package of that size.
bool childPeak(qint64 size, double& peakKiB)
{
    const QString source = root() + QStringLiteral("/rss%1").arg(size / kMiB);
    QDir(source).removeRecursively();
    QDir(source + "-copy").removeRecursively();
    if (!writeRandom(source + "/one.rpm", size, 7))
        return false;
    const orvtest::ToolRun run = orvtest::runTool(g_self, {"--copy", source, source + "-copy"});
    peakKiB = run.out.trimmed().toDouble();
    QDir(source).removeRecursively();
    QDir(source + "-copy").removeRecursively();
    return run.rc == 0 && peakKiB > 0;
}

void BM_AgentPeakRss_64MiB_vs_1GiBPackage(benchmark::State& state)
{
    double small = 0, large = 0;
    for (auto _ : state) {
        double peak = 0;
        if (!childPeak(64 * kMiB, peak)) {
            state.SkipWithError("copying the 64 MiB package failed");
            return;
        }
        small = qMax(small, peak);
        if (!childPeak(1024 * kMiB, peak)) {
            state.SkipWithError("copying the 1 GiB package failed");
            return;
        }
        large = qMax(large, peak);
    }
    state.counters["peak_64MiB_MiB"] = small / 1024;
    state.counters["peak_1GiB_MiB"] = large / 1024;
    state.counters["peak_diff_MiB"] = (large - small) / 1024;
}

}  // namespace

BENCHMARK(BM_StagingCopy_vs_cpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AgentPeakRss_64MiB_vs_1GiBPackage)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) {
        QCoreApplication app(argc, argv);
        CGlobal::initLogging(QStringLiteral("orv"));
        if (!CGlobal::copyDirectoryWithExclusions(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                                  {"*.rpm"}, false, false, false, {}, 0))
            return 1;
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return 0;
    }
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    CGlobal::initLogging(QStringLiteral("orv"));
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reportCounter(reporter, "BM_StagingCopy_vs_cpAndSync", "throughput_ratio", "the stage's copy of a 1 GiB baseline",
                  "cp -r and sync -f of the same tree", "%.2fx the throughput", ">= 0.8x",
                  [](double ratio) { return ratio >= 0.8; });
    reportCounter(reporter, "BM_AgentPeakRss_64MiB_vs_1GiBPackage", "peak_diff_MiB",
                  "peak memory copying a 1 GiB package", "copying one of 64 MiB", "%+.1f MiB", "< +8 MiB",
                  [](double diff) { return diff < 8; });
    benchmark::Shutdown();
    return 0;
}
