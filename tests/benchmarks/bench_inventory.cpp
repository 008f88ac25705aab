// The SystemInventory page of 200, 2,000 and 20,000 components written
// through the namespace cache to the simulator, as a stage publishes the
// engine's inventory: the PUT's time and its peak memory at each size, and
// their growth beside the growth of the page (goal: at most linear, the
// ratio of the sizes); the peak beside the body's bytes (goal: at most 3x).
// The peak is the rise of the process's VmHWM over its resident size just
// before the PUT, with the heap's free pages given back first and the peak
// reset (/proc/self/clear_refs), after one PUT of the same size has touched
// the code and the cache's copy of the page.
// Runs inside the sandbox (scripts/bench.sh).
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "engine/engineresultfields.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace Inventory = SystemInventoryMembers;
namespace Results = EngineResultFields;

const std::vector<int> kSizes = {200, 2000, 20000};

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;

// The page as the engine's inventory makes it: one entry per component
// with the members a stage writes, and the counts.
CZQToolsSystemInventoryNS inventoryOf(int components)
{
    CZQToolsSystemInventoryNS page;
    HIntentList entries;
    entries.reserve(components);
    for (int i = 0; i < components; ++i) {
        const HSharedPtr entry(new CHIntent());
        const QString n = QString::number(i);
        entry->setStringValue(Inventory::kComponentFileName, QStringLiteral("cp0%1.compsig.zip").arg(n));
        entry->setStringValue(Inventory::kComponentName, QStringLiteral("Network adapter firmware %1").arg(n));
        entry->setStringValue(Inventory::kComponentType,
                              i % 3 == 0 ? QStringLiteral("Firmware") : QStringLiteral("Driver"));
        entry->setStringValue(Inventory::kVersionInBaseline, QStringLiteral("4.%1.2").arg(i % 97));
        entry->setStringValue(Inventory::kInstalledVersion, QStringLiteral("4.%1.1").arg(i % 89));
        entry->setStringValue(Inventory::kRebootRequired, i % 5 == 0 ? QStringLiteral("Yes") : QStringLiteral("No"));
        entries.append(entry);
    }
    Results::setFlag(page, Inventory::kHasFailedDependencies, false);
    Results::setFlag(page, Inventory::kHasOmittedComponents, false);
    Results::setText(page, Inventory::kNodeStatus, QStringLiteral("ReadyToDeploy"));
    Results::setFlag(page, Inventory::kRebootRequiredAfterDeploy, true);
    Results::setInteger(page, Inventory::kComponentCount, components);
    Results::setInteger(page, Inventory::kSoftwareAndDriverComponentCount, components - (components + 2) / 3);
    Results::setInteger(page, Inventory::kFirmwareComponentCount, (components + 2) / 3);
    Results::adoptRecords(page, Inventory::kComponentInventory, entries);
    return page;
}

std::map<int, CZQToolsSystemInventoryNS> g_pages;
std::map<int, double> g_bodyBytes;

bool put(int size)
{
    return g_kox->setZQToolsSystemInventoryNS(g_pages[size]) == 0;
}

// A KiB figure of /proc/self/status ("VmHWM", "VmRSS").
double statusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stod(line.substr(key.size()));
    return -1;
}

// The PUT's peak memory in bytes, or a negative number when it failed.
double peakOfPut(int size)
{
    if (!put(size))
        return -1;
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear)
            return -1;
    }
    const double before = statusKiB("VmRSS");
    if (!put(size))
        return -1;
    return (statusKiB("VmHWM") - before) * 1024;
}

std::map<int, double> g_seconds;

void BM_Put(benchmark::State& state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!put(size)) {
            state.SkipWithError("the PUT failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        double& best = g_seconds[size];
        if (best == 0 || seconds < best)
            best = seconds;
    }
    state.counters["body_MB"] = g_bodyBytes[size] / 1e6;
    state.counters["us_per_component"] = g_seconds[size] / size * 1e6;
}

// The growth of a figure from one size to the next beside the page's.
void reportGrowth(const std::string& figure, const std::map<int, double>& values)
{
    for (size_t i = 1; i < kSizes.size(); ++i) {
        const double growth = double(kSizes[i]) / kSizes[i - 1];
        const std::string what = "SystemInventory PUT of " + std::to_string(kSizes[i]) + " beside " +
                                 std::to_string(kSizes[i - 1]) + " components: " + figure;
        const std::string base = "the page's growth, " + benchFigure("%.0fx", growth);
        const auto small = values.find(kSizes[i - 1]);
        const auto large = values.find(kSizes[i]);
        if (small == values.end() || large == values.end() || small->second <= 0 || large->second <= 0) {
            reportBenchResult(what, base, "not measured", benchFigure("<= %.0fx", growth), false);
            continue;
        }
        const double ratio = large->second / small->second;
        std::printf("%s %.2fx; goal at most %.0fx\n", what.c_str(), ratio, growth);
        reportBenchResult(what, base, benchFigure("%.2fx", ratio), benchFigure("<= %.0fx", growth), ratio <= growth);
    }
}

}  // namespace

BENCHMARK(BM_Put)->Arg(200)->Arg(2000)->Arg(20000)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    orvbench::setFreshAgentPages(*g_sim);
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), false);
    for (const int size : kSizes) {
        g_pages.emplace(size, inventoryOf(size));
        g_bodyBytes[size] = double(g_pages[size].toJson().toUtf8().size());
    }
    // Smallest first: a larger PUT's freed memory is not there to be reused.
    std::map<int, double> peaks;
    for (const int size : kSizes) {
        peaks[size] = peakOfPut(size);
        if (peaks[size] < 0) {
            std::fprintf(stderr, "the PUT of %d components failed\n", size);
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    for (const int size : kSizes) {
        const double body = g_bodyBytes[size];
        const double ratio = peaks[size] / body;
        std::printf("%d components: body %.0f bytes, PUT %.1f ms, peak %.0f KiB (%.2fx the body); goal <= 3x\n", size,
                    body, g_seconds[size] * 1e3, peaks[size] / 1024, ratio);
        const std::string what = "SystemInventory PUT of " + std::to_string(size) + " components";
        reportBenchResult(what + ": peak memory", "the body, " + benchFigure("%.0f KiB", body / 1024),
                          benchFigure("%.2fx", ratio), "<= 3x", ratio <= 3);
        reportBenchResult(what + ": time", "-", benchFigure("%.1f ms", g_seconds[size] * 1e3), "-", false);
    }
    reportGrowth("time", g_seconds);
    reportGrowth("peak memory", peaks);
    g_kox.reset();
    g_adapter.reset();
    g_pages.clear();
    g_sim.reset();
    CGlobal::releaseGlobalLogger();
    benchmark::Shutdown();
    return 0;
}
