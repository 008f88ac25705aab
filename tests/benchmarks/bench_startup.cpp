// Start-up of the shipped program, each run in turn with two baselines
// started the same way (posix_spawn, output to /dev/null, waited for): a
// minimal QCoreApplication program, and the same program after the steps a
// command needs before it is parsed, done by the shortest means (one run of
// the same lspci with an argument vector, libcrypto opened with the same
// look-ups, the same database opened). A command the parser refuses and the
// version command, without a controller and with the simulator running, as
// ratios to both (goals: the refused command at most 1.3x of the second
// baseline, and at most 2x of the first). Then where the time goes: the
// platform check, the crypto library load and the database steps, each in a
// fresh child process beside a child that does nothing. Last `orv -status`
// of a staged agent against the simulator beside a baseline that runs the
// same start-up steps and makes the same requests through the controller
// library alone (goal: at most 1.5x).
#include "benchreport.h"
#include "benchsimulator.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globallogging.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/migrationsequence.h"
#include "quietchild.h"
#include "ratioreporter.h"
#include "statusrequests.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kOrv = "/opt/orv/bin/orv";

// Runs the program with one argument, its output discarded; true when it
// ended normally.
bool spawnAndWait(const char* program, const char* argument)
{
    const pid_t pid = orvbench::spawnQuiet(program, argument);
    if (pid < 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

// The same with an exit status of 0.
bool spawnAndSucceed(const char* program, const char* argument)
{
    const pid_t pid = orvbench::spawnQuiet(program, argument);
    if (pid < 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child process that runs step and ends.
bool forkAndRun(const std::function<void()>& step)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        step();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The simulator of the staged agent, while the benchmarks that want it run.
std::unique_ptr<orvtest::ControllerSimulator> g_sim;
bool g_loginStored = false;

// A staged agent with two components on the simulator; the login is stored
// once, as on an installed host.
bool startStagedSimulator()
{
    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return false;
    orvbench::setFreshAgentPages(*g_sim);
    Json::Value state;
    state["users"][orvbench::kStatusUser] = orvbench::kStatusPassword;
    g_sim->setState(state);
    Json::Value settings = orvbench::freshPage("ORVSettings_Vor10.json");
    settings["RequestStatus"] = "Staged";
    settings["UriBaseline"] = "http://images.example.com/spp.iso";
    settings["UriBaselineVersion"] = "2026.12";
    g_sim->setAgentPage("redfish", "settings", settings);
    Json::Value inventory;
    Json::Reader().parse(R"({"HasFailedDependencies": false, "HasOmittedComponents": false,
        "RebootRequiredAfterDeploy": true, "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1,
        "FirmwareComponentCount": 1, "ComponentInventory": [
          {"ComponentFileName": "cp0421.zip", "ComponentName": "NIC firmware", "ComponentType": "firmware",
           "InstalledVersion": "1.2", "VersionInBaseline": "1.4", "RebootRequired": "Yes"},
          {"ComponentFileName": "drv.zip", "ComponentName": "NIC driver", "ComponentType": "driver",
           "InstalledVersion": "7.0", "VersionInBaseline": "7.1", "RebootRequired": "No"}]})",
                         inventory);
    g_sim->setAgentPage("redfish", "systeminventory", inventory);
    Json::Value product;
    product["EnableVmoQueuedUpdates"] = false;
    product["BaselineUri"] = "None";
    g_sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    if (g_loginStored)
        return true;
    // The password goes in on the prompt's input, never on a command line.
    QProcess store;
    store.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    store.setStandardOutputFile(QProcess::nullDevice());
    store.start(QString::fromLatin1(kOrv),
                {QStringLiteral("-set"), QStringLiteral("vmousername=") + QString::fromLatin1(orvbench::kStatusUser)});
    if (store.waitForStarted()) {
        store.write(QByteArray(orvbench::kStatusPassword) + '\n');
        store.closeWriteChannel();
    }
    g_loginStored = store.waitForFinished(60000) && store.exitStatus() == QProcess::NormalExit;
    if (!g_loginStored)
        std::fprintf(stderr, "the login was not stored\n");
    return true;
}

// Starts or stops the simulator as the benchmark wants it; false when it
// wants one that did not start.
bool simulatorAs(bool wanted)
{
    if (!wanted)
        g_sim.reset();
    else if (!g_sim)
        return startStagedSimulator();
    return true;
}

const char* simulatorName(bool withSimulator)
{
    return withSimulator ? "simulator running" : "no controller";
}

// Seconds per run of each side, from the repetitions with the most
// iterations: the fastest of them, since other load only ever adds time.
struct Sides {
    benchmark::IterationCount iterations = 0;
    double first = 0;
    double second = 0;
    double third = 0;  // the steps baseline, where there is one
};
std::map<std::string, Sides> g_results;

void record(const std::string& what, benchmark::IterationCount iterations, double first, double second,
            double third = 0)
{
    Sides& s = g_results[what];
    const double n = double(iterations);
    const Sides run{iterations, first / n, second / n, third / n};
    if (iterations > s.iterations || (iterations == s.iterations && run.first < s.first))
        s = run;
}

// The program and both start-up baselines in turn, so that a change in the
// machine's load falls on all three alike.
void besideBaselines(benchmark::State& state, const char* command, const char* argument, bool withSimulator)
{
    if (!simulatorAs(withSimulator)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double orvTime = 0;
    double minimalTime = 0;
    double stepsTime = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!spawnAndWait(kOrv, argument)) {
            state.SkipWithError("orv did not run");
            return;
        }
        const auto t1 = Clock::now();
        if (!spawnAndWait(ORV_STARTUP_BASELINE, "-nosuchword")) {
            state.SkipWithError("the baseline did not run");
            return;
        }
        const auto t2 = Clock::now();
        if (!spawnAndWait(ORV_STEPS_BASELINE, "-nosuchword")) {
            state.SkipWithError("the steps baseline did not run");
            return;
        }
        const auto t3 = Clock::now();
        orvTime += std::chrono::duration<double>(t1 - t0).count();
        minimalTime += std::chrono::duration<double>(t2 - t1).count();
        stepsTime += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["ratio"] = orvTime / minimalTime;
    state.counters["steps_ratio"] = orvTime / stepsTime;
    record(std::string(command) + ", " + simulatorName(withSimulator), state.iterations(), orvTime, minimalTime,
           stepsTime);
}

void besideEmptyChild(benchmark::State& state, const char* what, const std::function<void()>& step)
{
    if (!simulatorAs(false)) {
        state.SkipWithError("the simulator did not stop");
        return;
    }
    double stepTime = 0;
    double emptyTime = 0;
    if (!timeInTurn(
            state, [&step] { return forkAndRun(step); }, [] { return forkAndRun([] {}); }, "the step failed",
            "the empty child failed", stepTime, emptyTime))
        return;
    state.counters["step_ms"] = (stepTime - emptyTime) / double(state.iterations()) * 1e3;
    record(what, state.iterations(), stepTime, emptyTime);
}

void BM_RefusedCommand(benchmark::State& state, bool withSimulator)
{
    besideBaselines(state, "orv -nosuchword", "-nosuchword", withSimulator);
}

void BM_VersionCommand(benchmark::State& state, bool withSimulator)
{
    besideBaselines(state, "orv -version", "-version", withSimulator);
}

void BM_StatusCommand(benchmark::State& state)
{
    if (!simulatorAs(true)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    double orvTime = 0;
    double baseTime = 0;
    if (!timeInTurn(
            state, [] { return spawnAndSucceed(kOrv, "-status"); },
            [] { return spawnAndSucceed(ORV_STATUS_BASELINE, "status"); }, "orv -status failed",
            "the status baseline failed", orvTime, baseTime))
        return;
    state.counters["ratio"] = orvTime / baseTime;
    record("orv -status", state.iterations(), orvTime, baseTime);
}

void BM_PlatformCheck(benchmark::State& state)
{
    besideEmptyChild(state, "platform check", [] { CGlobal::detectSupportedController(); });
}

// One run of a tool that answers at once, in the place of the fake lspci (a
// shell script of the test tree): what the check costs on a host.
void BM_PlatformCheckFloor(benchmark::State& state)
{
    besideEmptyChild(state, "platform check, instant lspci", [] {
        if (!spawnAndSucceed("/bin/true", "-p"))
            ::_exit(1);
    });
}

void BM_CryptoLoad(benchmark::State& state)
{
    besideEmptyChild(state, "crypto load", [] {
        if (CGlobal::loadOpenSsl() != 0)
            ::_exit(1);
    });
}

// The library opened by its path with the same look-ups, nothing searched.
void BM_CryptoLoadFloor(benchmark::State& state)
{
    besideEmptyChild(state, "crypto load, the library's path known", [] {
        void* handle = ::dlopen(ORV_LIBCRYPTO_FILE, RTLD_LAZY);
        if (!handle || !::dlsym(handle, "EVP_sha512"))
            ::_exit(1);
    });
}

void BM_Logging(benchmark::State& state)
{
    besideEmptyChild(state, "logger", [] {
        CGlobal::initLogging(QStringLiteral("orv"));
        ORV_LOG_INFO(QStringLiteral("Arguments=-nosuchword"));
        CGlobal::releaseGlobalLogger();
    });
}

void BM_Database(benchmark::State& state)
{
    besideEmptyChild(state, "database", [] {
        CMigrationSequence migration;
        migration.runAtStartup(QStringLiteral("-nosuchword"));
        CGlobal::initDatabase();
    });
}

std::string ratioText(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

double ms(double seconds)
{
    return seconds * 1e3;
}

// Every figure of a start-up command: the times, and its ratios to both
// baselines, with the refused command's goals.
void reportCommand(const std::string& command, bool withSimulator)
{
    const std::string what = command + ", " + simulatorName(withSimulator);
    const auto it = g_results.find(what);
    if (it == g_results.end())
        return;
    const Sides& s = it->second;
    const bool refused = command == "orv -nosuchword";
    const double toMinimal = s.first / s.second;
    const double toSteps = s.first / s.third;
    std::printf("%s: %.2f ms; minimal Qt program %.2f ms, ratio %.2f%s; the same steps by the shortest means "
                "%.2f ms, ratio %.2f%s\n",
                what.c_str(), ms(s.first), ms(s.second), toMinimal, refused ? " (goal <= 2)" : "", ms(s.third), toSteps,
                refused ? " (goal <= 1.3)" : "");
    reportBenchResult(what, "the same required steps by the shortest means", ratioText(toSteps),
                      refused ? "<= 1.3x" : "-", toSteps <= 1.3);
    reportBenchResult(what, "minimal QCoreApplication", ratioText(toMinimal), refused ? "<= 2x" : "-",
                      toMinimal <= 2.0);
}

}  // namespace

BENCHMARK_CAPTURE(BM_RefusedCommand, no_controller, false)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VersionCommand, no_controller, false)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformCheck)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformCheckFloor)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoLoad)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoLoadFloor)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Logging)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Database)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefusedCommand, simulator_running, true)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VersionCommand, simulator_running, true)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusCommand)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    // The database exists after the first start, as on an installed host.
    forkAndRun([] {
        CMigrationSequence migration;
        migration.runAtStartup(QStringLiteral("-nosuchword"));
        CGlobal::initDatabase();
    });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_sim.reset();

    for (const bool withSimulator : {false, true}) {
        reportCommand("orv -nosuchword", withSimulator);
        reportCommand("orv -version", withSimulator);
    }
    const auto version = g_results.find("orv -version, no controller");
    for (const char* what : {"platform check", "platform check, instant lspci", "crypto load",
                             "crypto load, the library's path known", "logger", "database"}) {
        const auto it = g_results.find(what);
        if (it == g_results.end())
            continue;
        const double cost = it->second.first - it->second.second;
        std::printf("  %s: %.2f ms", what, ms(cost));
        if (version != g_results.end())
            std::printf(" (%.0f%% of the version command's time without a controller)",
                        100.0 * cost / version->second.first);
        std::printf("\n");
    }
    const auto status = g_results.find("orv -status");
    const auto refused = g_results.find("orv -nosuchword, simulator running");
    if (status != g_results.end()) {
        const Sides& st = status->second;
        const double ratio = st.first / st.second;
        std::printf("orv -status: %.2f ms, baseline %.2f ms, ratio %.2f; goal <= 1.5\n", ms(st.first), ms(st.second),
                    ratio);
        reportBenchResult("orv -status, simulator running", "startupbaseline_status: the same steps and requests",
                          ratioText(ratio), "<= 1.5x", ratio <= 1.5);
        if (refused != g_results.end()) {
            const double startup = refused->second.first;
            std::printf("  start-up (the refused command) %.2f ms, the requests (baseline beyond it) %.2f ms, the "
                        "rest (orv beyond the baseline) %.2f ms\n",
                        ms(startup), ms(st.second - startup), ms(st.first - st.second));
        }
    }
    // The refused command on a host whose lspci answers at once.
    const auto alone = g_results.find("orv -nosuchword, no controller");
    const auto fake = g_results.find("platform check");
    const auto floor = g_results.find("platform check, instant lspci");
    if (alone != g_results.end() && fake != g_results.end() && floor != g_results.end()) {
        const double host = alone->second.first - (fake->second.first - fake->second.second) +
                            (floor->second.first - floor->second.second);
        std::printf("orv -nosuchword with an instant lspci: ratio %.2f to the minimal Qt program (estimate)\n",
                    host / alone->second.second);
    }
    return 0;
}
