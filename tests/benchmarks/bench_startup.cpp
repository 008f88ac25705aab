// Start-up of the shipped program beside a minimal QCoreApplication program
// started the same way (posix_spawn, output to /dev/null, waited for), each
// run in turn with the other: a command the parser refuses and the version
// command, as ratios to the baseline. Then where the time goes: the
// platform check, the crypto library load and the database steps, each in
// a fresh child process beside a child that does nothing. Last `orv -status`
// of a staged agent against the simulator beside a baseline that runs the
// same start-up steps and makes the same requests through the controller
// library alone (goal: at most 1.5x).
#include "benchsimulator.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globalsystem.h"
#include "orv/migrationsequence.h"
#include "quietchild.h"
#include "ratioreporter.h"
#include "statusrequests.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

// Seconds per run of each side, from the repetitions with the most
// iterations: the fastest of them, since other load only ever adds time.
struct Sides {
    benchmark::IterationCount iterations = 0;
    double first = 0;
    double second = 0;
};
std::map<std::string, Sides> g_results;

void record(const std::string& what, benchmark::IterationCount iterations, double first, double second)
{
    Sides& s = g_results[what];
    const double f = first / double(iterations);
    const double b = second / double(iterations);
    if (iterations > s.iterations)
        s = Sides{iterations, f, b};
    else if (iterations == s.iterations && f + b < s.first + s.second)
        s = Sides{iterations, f, b};
}

void besideBaseline(benchmark::State& state, const char* what, const char* argument)
{
    double orvTime = 0;
    double baseTime = 0;
    if (!timeInTurn(
            state, [argument] { return spawnAndWait(kOrv, argument); },
            [] { return spawnAndWait(ORV_STARTUP_BASELINE, "-nosuchword"); }, "orv did not run",
            "the baseline did not run", orvTime, baseTime))
        return;
    state.counters["ratio"] = orvTime / baseTime;
    record(what, state.iterations(), orvTime, baseTime);
}

void besideEmptyChild(benchmark::State& state, const char* what, const std::function<void()>& step)
{
    double stepTime = 0;
    double emptyTime = 0;
    if (!timeInTurn(
            state, [&step] { return forkAndRun(step); }, [] { return forkAndRun([] {}); }, "the step failed",
            "the empty child failed", stepTime, emptyTime))
        return;
    state.counters["step_ms"] = (stepTime - emptyTime) / double(state.iterations()) * 1e3;
    record(what, state.iterations(), stepTime, emptyTime);
}

void BM_RefusedCommand(benchmark::State& state)
{
    besideBaseline(state, "refused command", "-nosuchword");
}

void BM_VersionCommand(benchmark::State& state)
{
    besideBaseline(state, "version command", "-version");
}

void BM_StatusCommand(benchmark::State& state)
{
    double orvTime = 0;
    double baseTime = 0;
    if (!timeInTurn(
            state, [] { return spawnAndSucceed(kOrv, "-status"); },
            [] { return spawnAndSucceed(ORV_STATUS_BASELINE, "status"); }, "orv -status failed",
            "the status baseline failed", orvTime, baseTime))
        return;
    state.counters["ratio"] = orvTime / baseTime;
    record("status command", state.iterations(), orvTime, baseTime);
}

void BM_PlatformCheck(benchmark::State& state)
{
    besideEmptyChild(state, "platform check", [] { CGlobal::detectSupportedController(); });
}

// The same shell pipeline with an instant listing in the place of the fake
// lspci (a shell script of the test tree): what the check costs on a host.
void BM_PlatformCheckFloor(benchmark::State& state)
{
    besideEmptyChild(state, "platform check, instant lspci", [] {
        if (std::system("cat /dev/null | grep -E \"1f3c:2930\" > /dev/null") == -1)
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

void BM_Database(benchmark::State& state)
{
    besideEmptyChild(state, "database", [] {
        CMigrationSequence migration;
        migration.runAtStartup(QStringLiteral("-nosuchword"));
        CGlobal::initDatabase();
    });
}

}  // namespace

BENCHMARK(BM_RefusedCommand)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersionCommand)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusCommand)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformCheck)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformCheckFloor)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoLoad)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Database)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    // A staged agent with two components on the simulator, and the login
    // stored once, as on an installed host.
    const std::unique_ptr<orvtest::ControllerSimulator> sim = orvbench::startSimulator();
    if (sim) {
        orvbench::setFreshAgentPages(*sim);
        Json::Value state;
        state["users"][orvbench::kStatusUser] = orvbench::kStatusPassword;
        sim->setState(state);
        Json::Value settings = orvbench::freshPage("ORVSettings_Vor10.json");
        settings["RequestStatus"] = "Staged";
        settings["UriBaseline"] = "http://images.example.com/spp.iso";
        settings["UriBaselineVersion"] = "2026.12";
        sim->setAgentPage("redfish", "settings", settings);
        Json::Value inventory;
        Json::Reader().parse(R"({"HasFailedDependencies": false, "HasOmittedComponents": false,
            "RebootRequiredAfterDeploy": true, "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1,
            "FirmwareComponentCount": 1, "ComponentInventory": [
              {"ComponentFileName": "cp0421.zip", "ComponentName": "NIC firmware", "ComponentType": "firmware",
               "InstalledVersion": "1.2", "VersionInBaseline": "1.4", "RebootRequired": "Yes"},
              {"ComponentFileName": "drv.zip", "ComponentName": "NIC driver", "ComponentType": "driver",
               "InstalledVersion": "7.0", "VersionInBaseline": "7.1", "RebootRequired": "No"}]})",
                             inventory);
        sim->setAgentPage("redfish", "systeminventory", inventory);
        Json::Value product;
        product["EnableVmoQueuedUpdates"] = false;
        product["BaselineUri"] = "None";
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
        // The password goes in on the prompt's input, never on a command line.
        QProcess store;
        store.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        store.setStandardOutputFile(QProcess::nullDevice());
        store.start(
            QString::fromLatin1(kOrv),
            {QStringLiteral("-set"), QStringLiteral("vmousername=") + QString::fromLatin1(orvbench::kStatusUser)});
        if (store.waitForStarted()) {
            store.write(QByteArray(orvbench::kStatusPassword) + '\n');
            store.closeWriteChannel();
        }
        if (!store.waitForFinished(60000) || store.exitStatus() != QProcess::NormalExit)
            std::fprintf(stderr, "the login was not stored\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto ms = [](double seconds) { return seconds * 1e3; };
    for (const char* what : {"refused command", "version command"}) {
        const auto it = g_results.find(what);
        if (it == g_results.end())
            continue;
        const Sides& s = it->second;
        std::printf("%s: %.2f ms, baseline %.2f ms, ratio %.2f%s\n", what, ms(s.first), ms(s.second),
                    s.first / s.second, std::string(what) == "refused command" ? "; goal <= 2" : "");
    }
    const auto full = g_results.find("version command");
    for (const char* what : {"platform check", "platform check, instant lspci", "crypto load", "database"}) {
        const auto it = g_results.find(what);
        if (it == g_results.end())
            continue;
        const double cost = it->second.first - it->second.second;
        std::printf("  %s: %.2f ms", what, ms(cost));
        if (full != g_results.end())
            std::printf(" (%.0f%% of the version command's time)", 100.0 * cost / full->second.first);
        std::printf("\n");
    }
    const auto status = g_results.find("status command");
    const auto refusedCommand = g_results.find("refused command");
    if (status != g_results.end() && refusedCommand != g_results.end()) {
        const Sides& st = status->second;
        const double startup = refusedCommand->second.first;
        std::printf("status command: %.2f ms, baseline %.2f ms, ratio %.2f; goal <= 1.5\n", ms(st.first), ms(st.second),
                    st.first / st.second);
        std::printf("  start-up (the refused command) %.2f ms, the requests (baseline beyond it) %.2f ms, the rest "
                    "(orv beyond the baseline) %.2f ms\n",
                    ms(startup), ms(st.second - startup), ms(st.first - st.second));
    }
    // The refused command on a host whose lspci answers at once.
    const auto refused = g_results.find("refused command");
    const auto fake = g_results.find("platform check");
    const auto floor = g_results.find("platform check, instant lspci");
    if (refused != g_results.end() && fake != g_results.end() && floor != g_results.end()) {
        const double host = refused->second.first - (fake->second.first - fake->second.second) +
                            (floor->second.first - floor->second.second);
        std::printf("refused command with an instant lspci: ratio %.2f (estimate)\n", host / refused->second.second);
    }
    return 0;
}
