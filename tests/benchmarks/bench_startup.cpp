// Start-up of the shipped program beside a minimal QCoreApplication program
// started the same way (posix_spawn, output to /dev/null, waited for), each
// run in turn with the other: a command the parser refuses and the version
// command, as ratios to the baseline. Then where the time goes: the
// platform check, the crypto library load and the database steps, each in
// a fresh child process beside a child that does nothing.
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globalsystem.h"
#include "orv/migrationsequence.h"
#include "quietchild.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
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
