// A deployment's results into the inventory: updateDeployResults with an
// install-details report of 5,000 component results over an inventory of
// 5,000 entries, beside the same with 500, in turn in the same run. Each
// entry finds its result through a hash: the time grows with the count,
// goal at most 12x for ten times the count. The two reports lie in the two
// namings' log folders, so neither is rewritten between the sides; the
// program log takes its line per component as in a run. The page cache's
// members come from the controller simulator once. Runs inside the sandbox
// (scripts/bench.sh), where the engine's folders are private.
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "engine/zqdqmadapter.h"
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMany = 5000;
constexpr int kFew = 500;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;

QString fileName(int i)
{
    return QStringLiteral("zq-component-%1-1.0.fwpkg").arg(i);
}

QByteArray installDetails(int results)
{
    QByteArray components;
    for (int i = 0; i < results; ++i)
        components += "<Component><ComponentName>" + fileName(i).toUtf8() +
                      "</ComponentName><ComponentDescription>Component</ComponentDescription><PreviousVersion>0.9"
                      "</PreviousVersion><InstalledVersion>1.0</InstalledVersion><ResultCode>" +
                      QByteArray(i % 2 ? "1" : "0") + "</ResultCode><IsComponentSuccess>" +
                      QByteArray(i % 7 ? "true" : "false") +
                      "</IsComponentSuccess><ComponentReturnCode>Success</ComponentReturnCode><ComponentSize>1024"
                      "</ComponentSize><ComponentInstallTimeInSecs>3</ComponentInstallTimeInSecs>"
                      "<ComponentStartTime>2026-12-27T03:10:02Z</ComponentStartTime><ComponentEndTime>"
                      "2026-12-27T03:10:05Z</ComponentEndTime></Component>\n";
    return "<?xml version=\"1.0\"?>\n<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
           "<HasOmittedComponents>0</HasOmittedComponents><NodeReturnCode>1</NodeReturnCode><ComponentCount>" +
           QByteArray::number(results) + "</ComponentCount><ComponentResults>\n" + components +
           "</ComponentResults></InstallDetails>\n";
}

// What the staging run published: one entry per component.
CZQToolsSystemInventoryNS stagedPage(int entries)
{
    CZQToolsSystemInventoryNS page;
    HIntentList list;
    for (int i = 0; i < entries; ++i) {
        HSharedPtr entry(new CHIntent());
        entry->setStringValue(QStringLiteral("ComponentFileName"), fileName(i));
        entry->setStringValue(QStringLiteral("ComponentName"), QStringLiteral("Component"));
        entry->setStringValue(QStringLiteral("InstalledVersion"), QStringLiteral("0.9"));
        list.append(entry);
    }
    page.setHIntentListValue(QStringLiteral("ComponentInventory"), list, false);
    page.setLongLongValue(QStringLiteral("FirmwareComponentCount"), entries);
    return page;
}

struct Side {
    bool debranded;
    CZQToolsSystemInventoryNS page;
    bool run() const
    {
        CZQDQMAdapter adapter(QStringLiteral("/tmp"), QStringLiteral("/tmp"), g_kox.get(), g_adapter.get(), false,
                              debranded);
        CZQToolsSystemInventoryNS copy = page;
        return adapter.updateDeployResults(copy) == CZQDQMAdapter::kRunSuccessRebootRequired;
    }
};

std::unique_ptr<Side> g_many;
std::unique_ptr<Side> g_few;
BestRatios<int> g_worst;

void BM_DeployResults_5000_vs_500(benchmark::State& state)
{
    double many = 0;
    double few = 0;
    if (!timeInTurn(
            state, [] { return g_many->run(); }, [] { return g_few->run(); }, "5000 failed", "500 failed", many, few))
        return;
    state.counters["ratio"] = many / few;
    state.counters["ms_5000"] = 1000 * many / double(state.iterations());
    state.counters["ms_500"] = 1000 * few / double(state.iterations());
    g_worst.record(0, state.iterations(), many / few, 1000 * many / double(state.iterations()));
}

bool writeReport(bool debranded, int results)
{
    const QString path = CZQDQMAdapter::getInstallDetailsFilePath(debranded);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return orvtest::writeTextFile(path, installDetails(results));
}

}  // namespace

BENCHMARK(BM_DeployResults_5000_vs_500)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    // The program's log, which takes a line per component, as in a run.
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;
    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    orvbench::setFreshAgentPages(*g_sim);
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), false);
    g_many = std::make_unique<Side>(Side{true, stagedPage(kMany)});
    g_few = std::make_unique<Side>(Side{false, stagedPage(kFew)});
    if (!writeReport(true, kMany) || !writeReport(false, kFew) || !g_many->run() || !g_few->run()) {
        std::fprintf(stderr, "cannot set up the deployment results\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    const auto& worst = g_worst.entries[0];
    std::printf("deployment results of 5,000 components: %.1f ms, %.2fx those of 500; goal <= 12\n", worst.rate,
                worst.ratio);
    reportBenchResult("deployment results of 5,000 components", "those of 500",
                      benchFigure("%.2fx the time", worst.ratio), "<= 12x", worst.iterations > 0 && worst.ratio <= 12);
    g_kox.reset();
    g_adapter.reset();
    g_sim.reset();
    CGlobal::releaseGlobalLogger();
    benchmark::Shutdown();
    return 0;
}
