// One update cycle of the application object against the simulator, with a
// task queue of 1, 100 and 1,000 items the agent carries out (Wait items
// with no time to wait: each is read, marked InProgress and written back
// Complete), and with an empty queue. Reported: the cycle's requests and
// time per item and their growth between the sizes, beside the growth of
// the queue (goal: at most linear, the ratio of the sizes), and the
// requests an empty queue costs on the queue's resource (goal: one, its
// count). Runs inside the sandbox (scripts/bench.sh).
#include "app/zqtoolsapplication.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "installedcopy.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "ratioreporter.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <json/value.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<int> kSizes = {1, 100, 1000};

std::unique_ptr<orvtest::ControllerSimulator> g_sim;

// Lower case and without a trailing slash or query, as the journal's URIs
// are compared.
std::string pathOf(const std::string& uri)
{
    std::string path = uri.substr(0, uri.find('?'));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (char& c : path)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

bool isQueueRequest(const Json::Value& entry)
{
    return pathOf(entry["uri"].asString()).find("/redfish/v1/updateservice/updatetaskqueue") == 0;
}

bool isSessionRequest(const Json::Value& entry)
{
    return pathOf(entry["uri"].asString()).find("/sessionservice/sessions") != std::string::npos;
}

// The agent's pages of an installation in AutoDeploy mode and a queue of
// size Wait items the agent carries out, all Pending.
void prepare(int size)
{
    orvbench::setAutoDeployQueuePages(*g_sim);
    Json::Value members(Json::arrayValue);
    for (int i = 1; i <= size; ++i) {
        Json::Value item;
        item["Id"] = std::to_string(i);
        item["State"] = "Pending";
        item["Command"] = "Wait";
        item["UpdatableBy"].append("RuntimeAgent");
        members.append(item);
    }
    g_sim->setTaskQueue(members);
}

// What one cycle cost: its requests (session logins and logouts left out),
// those on the queue and its items, and its seconds.
struct Cycle {
    int requests = 0;
    int queueRequests = 0;
    int itemsComplete = 0;
    double seconds = 0;
};

// One cycle of a new application object over the pages prepare made.
Cycle runCycle(int size)
{
    prepare(size);
    int argc = 1;
    char name[] = "orv";
    char* argv[] = {name, nullptr};
    Cycle cycle;
    {
        CZQTOOLSApplication app(argc, argv, false, true);
        g_sim->redfishJournal(true);
        const auto t0 = std::chrono::steady_clock::now();
        app.runAutoMode();
        cycle.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    for (const Json::Value& entry : g_sim->redfishJournal(true)) {
        if (isSessionRequest(entry))
            continue;
        cycle.requests += 1;
        cycle.queueRequests += isQueueRequest(entry);
    }
    const Json::Value pages = g_sim->agentPages();
    for (const Json::Value& item : pages["queue"])
        cycle.itemsComplete += item["State"].asString() == "Complete";
    return cycle;
}

// The fastest cycle of each size; requests are the same in every one.
std::map<int, Cycle> g_best;

void BM_Cycle(benchmark::State& state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        const Cycle cycle = runCycle(size);
        if (cycle.itemsComplete != size) {
            state.SkipWithError("the cycle did not carry out every item");
            return;
        }
        state.SetIterationTime(cycle.seconds);
        Cycle& best = g_best[size];
        if (best.seconds == 0 || cycle.seconds < best.seconds)
            best = cycle;
        state.counters["requests"] = cycle.requests;
        state.counters["requests_per_item"] = double(cycle.requests) / size;
        state.counters["ms_per_item"] = cycle.seconds / size * 1e3;
    }
}

}  // namespace

BENCHMARK(BM_Cycle)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    orvtest::runFromInstallDirectory(argv);
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    // The journal of requests needs the simulator's log.
    g_sim->setLogging(true);
    const Cycle empty = runCycle(0);
    if (empty.requests == 0) {
        std::fprintf(stderr, "the cycle reached no page of the simulator\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    std::printf("empty queue: %d requests in the cycle, %d of them on the queue; goal 1 (its count)\n", empty.requests,
                empty.queueRequests);
    reportBenchResult("task queue, empty: requests on the queue in one cycle", "-",
                      std::to_string(empty.queueRequests) + " requests", "1", empty.queueRequests == 1);
    for (const int size : kSizes) {
        const std::string what = "task queue of " + std::to_string(size) + ": ";
        if (g_best.count(size) == 0) {
            reportBenchResult(what + "time per item in one cycle", "-", "not measured", "-", false);
            continue;
        }
        const Cycle& c = g_best[size];
        std::printf("queue of %d: %d requests (%.2f per item, %d on the queue), %.1f ms (%.3f ms per item)\n", size,
                    c.requests, double(c.requests) / size, c.queueRequests, c.seconds * 1e3, c.seconds / size * 1e3);
        reportBenchResult(what + "requests per item in one cycle", "-", benchFigure("%.2f", double(c.requests) / size),
                          "-", false);
        reportBenchResult(what + "time per item in one cycle", "-", benchFigure("%.3f ms", c.seconds / size * 1e3), "-",
                          false);
    }
    for (size_t i = 1; i < kSizes.size(); ++i) {
        const Cycle small = g_best.count(kSizes[i - 1]) ? g_best[kSizes[i - 1]] : Cycle();
        const Cycle large = g_best.count(kSizes[i]) ? g_best[kSizes[i]] : Cycle();
        const double items = double(kSizes[i]) / kSizes[i - 1];
        const std::string what =
            "task queue of " + std::to_string(kSizes[i]) + " beside " + std::to_string(kSizes[i - 1]) + ": ";
        const std::string base = "the queue's growth, " + benchFigure("%.0fx", items);
        if (small.seconds <= 0 || small.requests <= 0 || large.seconds <= 0) {
            reportBenchResult(what + "cycle time", base, "not measured", benchFigure("<= %.0fx", items), false);
            continue;
        }
        const double requests = double(large.requests) / small.requests;
        const double time = large.seconds / small.seconds;
        std::printf("%s requests %.2fx, time %.2fx; goal at most %.0fx each\n", what.c_str(), requests, time, items);
        reportBenchResult(what + "cycle requests", base, benchFigure("%.2fx", requests), benchFigure("<= %.0fx", items),
                          requests <= items);
        reportBenchResult(what + "cycle time", base, benchFigure("%.2fx", time), benchFigure("<= %.0fx", items),
                          time <= items);
    }
    g_sim.reset();
    CGlobal::releaseGlobalLogger();
    benchmark::Shutdown();
    return 0;
}
