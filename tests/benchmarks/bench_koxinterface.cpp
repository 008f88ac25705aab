// A cycle's reads through the namespace cache against the simulator: after
// invalidation the agent's pages, the management product's page and an
// update-mode decision (its queue count and expanded queue), with more
// getters and unchanged setters on the cached pages; beside the same GETs
// made through the adapter alone, in turn in the same run. Goal: at most
// 1.2x. Runs inside the sandbox (scripts/bench.sh).
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "orv/besteffort.h"
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "pages/zqorvmembers.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "testsupport.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <json/reader.h>
#include <json/value.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The interface is built on a raw pointer to g_adapter, and the adapter talks to the simulator.
// This order of declaration lets static destruction take them down from the last to the first on
// the early returns of main.
std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;

// The reader's result and its error text are both dropped, so callers have to pass well-formed
// JSON.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

Json::Value dataFile(const char* name)
{
    return parse(orvtest::readTextFile(QStringLiteral("/opt/orv/data/") + QString::fromLatin1(name)).toStdString());
}

// Has to run before the first cycle, since both cycles read the pages and the queue set here.
void fillPages()
{
    g_sim->setAgentRegistered("redfish", true);
    g_sim->setAgentPage("redfish", "", dataFile("ORV.json"));
    Json::Value settings = dataFile("ORVSettings_Vor10.json");
    // The product page below carries the same flag, so the two pages agree on queued updates.
    settings["EnableVmoQueuedUpdates"] = true;
    g_sim->setAgentPage("redfish", "settings", settings);
    g_sim->setAgentPage("redfish", "tasksettings", dataFile("ORVTasksettings.json"));
    g_sim->setAgentPage("redfish", "systeminventory", parse(R"({"NodeStatus": "Idle", "ComponentCount": 0})"));
    g_sim->setProductPage("redfish", "firmwaredriverbaselinesettings",
                          parse(R"({"EnableVmoQueuedUpdates": true, "BaselineUri": "None",
                                    "InstallState": {"State": "Staged"}})"));
    g_sim->setTaskQueue(parse(R"([{"Id": "1", "State": "Complete"}, {"Id": "2", "State": "Pending"}])"));
}

// The result rests on the update mode alone. What the getters return is not looked at, so a page
// that cannot be read shows up here only if it changes the mode.
bool cacheCycle()
{
    // Without this the second and later cycles would find the pages of the cycle before still
    // cached, and would be compared with an adapter side that sends its GETs each time.
    for (const QString& page : {kNsZqOrv, kNsSettings, kNsSystemInventory, kNsZqServerSettings})
        g_kox->invalidateNamespace(page);
    g_kox->getString(kNsZqOrv, ZqOrvMembers::kMode);
    // The second getter on a namespace is there to be served from the page that the first one
    // fetched.
    g_kox->getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes);
    g_kox->getString(kNsSettings, SettingsMembers::kRequestStatus);
    g_kox->getHIntent(kNsSettings, SettingsMembers::kRebootOptions);
    g_kox->getString(kNsSystemInventory, SystemInventoryMembers::kNodeStatus);
    g_kox->getBool(kNsZqServerSettings, ServerSettingsMembers::kEnableVmoQueuedUpdates);
    const int mode = g_kox->determineUpdateMode();
    // The setters are meant to repeat values the pages already hold, so that no write joins the
    // reads. If the data files change, these values have to follow them.
    bestEffort(g_kox->setString(kNsSettings, SettingsMembers::kRequestStatus, QStringLiteral("Idle")));
    bestEffort(g_kox->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    g_kox->getString(kNsSettings, SettingsMembers::kMessageId);
    return mode == 83;
}

// The same GETs, each into a record of its page, through the adapter.
bool adapterCycle()
{
    // The records are local, so each cycle fills new ones and their construction counts as part of
    // the adapter's time.
    CZQToolsNS main;
    CZQToolsSettingsNS settings;
    CZQToolsSystemInventoryNS inventory;
    COperatingSystemSettingsNS product;
    CVMOTaskQueueNS queue;
    HSharedPtr expanded;
    // The chain stops at the first call that does not return 0. A failed cycle therefore sends
    // fewer requests, and its time cannot be compared with the cache side.
    return g_adapter->getZQToolsNS(main) == 0 && g_adapter->getZQToolsSettingsNS(settings) == 0 &&
           g_adapter->getZQToolsSystemInventoryNS(inventory) == 0 && g_adapter->getBaselineSettings(product) == 0 &&
           g_adapter->getVMOTaskQueueNS(queue) == 0 && g_adapter->getResource(kTaskQueueExpandUri, expanded) == 0;
}

// The first journal call throws away earlier entries, the second one counts what the cycle sent.
// Logging is on only in between, which keeps it out of the timed runs. The cycle's own result is
// ignored, so a failed cycle yields the requests it got to.
int requestsOf(const std::function<bool()>& cycle)
{
    g_sim->setLogging(true);
    g_sim->redfishJournal(true);
    cycle();
    const int n = int(g_sim->redfishJournal(true).size());
    g_sim->setLogging(false);
    return n;
}

// The highest ratio of the measured runs: the goal is an upper bound.
BestRatios<int> g_worst;

void BM_CycleReads(benchmark::State& state)
{
    double cacheTime = 0, adapterTime = 0;
    // A failed side leaves before the divisions, and its run is not recorded.
    if (!timeInTurn(state, cacheCycle, adapterCycle, "cache side failed", "adapter side failed", cacheTime,
                    adapterTime))
        return;
    // Above 1 the cache side is the slower one: 0.22 s against 0.20 s gives 1.10, within the goal.
    const double ratio = cacheTime / adapterTime;
    // Divides by the cache side's time alone, not by the time of both sides: 250 iterations in 0.5
    // s are 500 cycles/s.
    const double cycles = double(state.iterations()) / cacheTime;
    state.counters["cycles_per_s"] = cycles;
    state.counters["ratio"] = ratio;
    // Main reads the result back from entry 0, the key used here.
    g_worst.record(0, state.iterations(), ratio, cycles);
}

}  // namespace

BENCHMARK(BM_CycleReads)->MinTime(2.0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    fillPages();
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), false);
    // One untimed pass of each side, so that a wrong setup ends the program with a message before
    // anything is measured.
    if (!cacheCycle() || !adapterCycle()) {
        std::fprintf(stderr, "cannot read the pages from the simulator\n");
        return 1;
    }
    const int cacheRequests = requestsOf(cacheCycle);
    const int adapterRequests = requestsOf(adapterCycle);

    benchmark::RunSpecifiedBenchmarks();
    std::printf("cycle through the cache: %d requests, through the adapter alone: %d\n", cacheRequests,
                adapterRequests);
    const auto& worst = g_worst.entries[0];
    std::printf("cycle through the cache: %.0f cycles/s, ratio to the adapter's GETs at most %.2f; goal <= 1.2\n",
                worst.rate, worst.ratio);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2fx", worst.ratio);
    // The verdict uses the unrounded ratio: 1.204 is shown as 1.20x and still misses the goal.
    reportBenchResult("a cycle's reads through the page cache", "the same GETs through the adapter", figure, "<= 1.2x",
                      worst.ratio <= 1.2);
    reportBenchResult("a cycle's reads through the page cache, requests",
                      "the adapter alone: " + std::to_string(adapterRequests) + " requests",
                      std::to_string(cacheRequests) + " requests", "-", true);
    // The interface goes before the adapter it points to, and the adapter before the simulator
    // that answers it. The logger is released only after all three.
    g_kox.reset();
    g_adapter.reset();
    g_sim.reset();
    CGlobal::releaseGlobalLogger();
    benchmark::Shutdown();
    return 0;
}
