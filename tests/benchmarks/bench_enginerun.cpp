// An engine run with its progress watcher: the fake engine runs 10 s and
// rewrites its execution details every 0.5 s, through runZQDQM with the
// watcher looking every 0.5 s (its 10 s on a clock paced at 20) and
// publishing each change on the controller simulator; beside the same fake
// through CGlobal::runUpdateEngine alone, in turn in the same run. The
// watcher's last pass adds at most one look: goal at most 1.15x the wall
// time. Also the watcher thread's processor time, from the run's log.
// Runs inside the sandbox (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "engine/zqdqmadapter.h"
#include "fakeengine.h"
#include "orv/controllerconstants.h"
#include "orv/globalcrypto.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/processstate.h"
#include "ratioreporter.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "testclock.h"
#include "testsupport.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Twenty states over 10 s make one rewrite every 0.5 s, the interval at which the paced watcher
// looks; changing one value alone moves the two apart.
constexpr int kStates = 20;
constexpr double kRunSeconds = 10.0;
constexpr int kLimitMs = 21600000;
const QString kStaging = QStringLiteral("/tmp/stagingdirectory");

// Declared in the order they are made: g_kox is built on g_adapter's raw pointer, and g_dqm on
// both. When main returns early after a failed setup, static destruction runs in reverse, so the
// users still go before what they use.
std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<CKOXInterface> g_kox;
std::unique_ptr<orvtest::FakeEngine> g_engine;
std::unique_ptr<CZQDQMAdapter> g_dqm;
// setUp fills the arguments and the key once, and both sides pass the same ones to the engine.
QStringList g_arguments;
QString g_key;
// One entry per watched run whose log held the watcher's line; a run without it adds nothing.
std::vector<double> g_watcherMs;
// The fewest changes a run published.
int g_published = kStates;

// Only the component number differs from one state to the next, so each rewrite changes the file's
// content.
QString details(int i)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<executiondetails><baselineresults><baseline><status_code>"
                          "DQM.1.0.BaselineRunning</status_code></baseline></baselineresults><noderesults><node>"
                          "<name>localhost</name><status_code>DQM.1.0.ComponentDeploymentStarted</status_code>"
                          "<status_args>component-%1.zip</status_args></node></noderesults></executiondetails>\n")
        .arg(i);
}

// Runs the engine through the adapter, then takes the watcher's figures from what this run added
// to the program log. Any status but kRunSuccess gives false before the figures are touched.
bool withWatcher()
{
    // Details left from the run before would show the watcher an old state at the start of this
    // one.
    CZQDQMAdapter::removeExecutionDetailsFiles();
    // The log grows over all runs, so its size now marks where this run's lines begin.
    const int from = orvtest::readTextFile(orvState().g_logFilePath).size();
    if (g_dqm->runZQDQM(g_arguments, kLimitMs, g_key, QString()) != CZQDQMAdapter::kRunSuccess)
        return false;
    static const QRegularExpression used(QStringLiteral("The progress watcher used (\\d+) ms"));
    // Cut as bytes before decoding, since the offset counts bytes and not characters.
    const QString log = QString::fromUtf8(orvtest::readTextFile(orvState().g_logFilePath).mid(from));
    const QRegularExpressionMatch match = used.match(log);
    if (match.hasMatch())
        g_watcherMs.push_back(match.captured(1).toDouble());
    // Keeps the minimum over the runs, starting from 20: counts of 20 and 18 leave 18.
    g_published = std::min(g_published, int(log.count(QStringLiteral("DQM Granular status update Node Args"))));
    return true;
}

// The baseline: same engine, arguments, key and limit, without the adapter. The exit status starts
// at -1, so a call that leaves it unset does not pass for a run that ended with 0.
bool engineAlone()
{
    CZQDQMAdapter::removeExecutionDetailsFiles();
    QByteArray output;
    QByteArray errorOutput;
    int exitStatus = -1;
    return CGlobal::runUpdateEngine(g_engine->engineFolder(), g_engine->programPath(), g_arguments, g_key.toUtf8(),
                                    output, errorOutput, exitStatus, kLimitMs, QString(), true) &&
           exitStatus == 0;
}

// Stays 0 when the benchmark fails, which the report in main takes as a missed goal.
double g_ratio = 0;

void BM_RunWithWatcher_vs_alone(benchmark::State& state)
{
    double watched = 0;
    double alone = 0;
    if (!timeInTurn(state, withWatcher, engineAlone, "run with the watcher failed", "run alone failed", watched, alone))
        return;
    g_ratio = watched / alone;
    state.counters["ratio"] = g_ratio;
    state.counters["watched_s"] = watched / double(state.iterations());
    state.counters["alone_s"] = alone / double(state.iterations());
}

bool setUp()
{
    if (CGlobal::loadOpenSsl() != 0)
        return false;
    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return false;
    orvbench::setFreshAgentPages(*g_sim);
    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    g_kox = std::make_unique<CKOXInterface>(g_adapter.get(), false);

    QDir(kStaging).removeRecursively();
    g_engine = std::make_unique<orvtest::FakeEngine>(kStaging, true);
    if (!g_engine->layOut())
        return false;
    // State i is due at 0.5 * i - 0.25 s: the first at 0.25 s, the last at 9.75 s. The quarter
    // second puts each change between two multiples of 0.5 s and the last one before the engine
    // ends.
    for (int i = 1; i <= kStates; ++i)
        g_engine->addState(1, kRunSeconds * i / kStates - 0.25, details(i));
    g_engine->setRunSeconds(kRunSeconds);
    g_dqm = std::make_unique<CZQDQMAdapter>(kStaging, kStaging, g_kox.get(), g_adapter.get(), false, true);
    const QString file = kStaging + QStringLiteral("/verifyinputfile.txt");
    // The input file is encrypted once and its key kept in g_key; the arguments of every run name
    // this file, so it must outlast them all.
    if (g_dqm->encryptInputFile(g_dqm->prepareInputFileContents(QStringLiteral("Verify")), file, g_key) != 0)
        return false;
    g_dqm->addOperationArguments(g_arguments, file, QStringLiteral("Verify"));
    // The watcher's 10 s are 0.5 s.
    orvtest::usePacedClock(20);
    return true;
}

}  // namespace

// A fixed count, because one iteration is already two 10 s runs: two iterations take about 40 s.
BENCHMARK(BM_RunWithWatcher_vs_alone)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The log must be open before any run, since withWatcher reads its figures from it.
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;
    if (!setUp()) {
        std::fprintf(stderr, "cannot set up the engine run\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // The worst run counts; with no figures found this stays 0.
    double watcherMs = 0;
    for (double ms : g_watcherMs)
        watcherMs = std::max(watcherMs, ms);
    std::printf("a %.0f s engine run with the watcher: %.3fx the run alone; goal <= 1.15\n", kRunSeconds, g_ratio);
    std::printf("the watcher thread's processor time: at most %.0f ms per run (%zu runs), each run publishing at "
                "least %d of its %d changes\n",
                watcherMs, g_watcherMs.size(), g_published, kStates);
    // Without the check above 0, a failed benchmark's ratio of 0 would meet the goal.
    reportBenchResult("a 10 s engine run with the progress watcher", "the same run alone",
                      benchFigure("%.3fx the wall time", g_ratio), "<= 1.15x", g_ratio > 0 && g_ratio <= 1.15);
    reportBenchResult("the watcher thread's processor time", "per 10 s run",
                      benchFigure("%.0f ms, %d of %d changes published", watcherMs, g_published, kStates), "-", false);
    // The adapter goes first, as it holds raw pointers to the next two; the simulator they talk to
    // goes after them.
    g_dqm.reset();
    g_kox.reset();
    g_adapter.reset();
    g_sim.reset();
    CGlobal::releaseGlobalLogger();
    benchmark::Shutdown();
    return 0;
}
