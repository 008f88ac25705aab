// Console reporter that also keeps each benchmark's time per iteration, so a
// benchmark program can print its ratio to the baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        // The fastest repetition: the machine's other load only ever adds time.
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            const double t = run.real_accumulated_time / double(run.iterations);
            double& best = times[run.run_name.function_name];
            if (best == 0 || t < best)
                best = t;
        }
        ConsoleReporter::ReportRuns(reports);
    }

    std::map<std::string, double> times;
};

// Initialises Google Benchmark with three repetitions unless the command line
// asks otherwise (a later argument wins). args keeps the changed argv alive.
inline void initializeWithRepetitions(int& argc, char**& argv, std::vector<char*>& args)
{
    static char repetitions[] = "--benchmark_repetitions=3";
    args.assign(argv, argv + argc);
    args.insert(args.begin() + 1, repetitions);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

// Both sides of a benchmark in turn, so that a change in the machine's load
// falls on both alike: the seconds each side took over the run. False, with
// the run skipped, when a side failed.
template <typename First, typename Second>
bool timeInTurn(benchmark::State& state, First first, Second second, const char* firstName, const char* secondName,
                double& firstTime, double& secondTime)
{
    firstTime = secondTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!first()) {
            state.SkipWithError(firstName);
            return false;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!second()) {
            state.SkipWithError(secondName);
            return false;
        }
        const auto t2 = std::chrono::steady_clock::now();
        firstTime += std::chrono::duration<double>(t1 - t0).count();
        secondTime += std::chrono::duration<double>(t2 - t1).count();
    }
    return true;
}

// The best ratio of each benchmark's measured runs (the ones with the most
// iterations, not the short ones that size them) and the rate of that run.
template <typename Key> class BestRatios
{
public:
    void record(const Key& key, benchmark::IterationCount iterations, double ratio, double rate)
    {
        Entry& e = entries[key];
        if (iterations > e.iterations)
            e = Entry{iterations, 0, 0};
        if (iterations == e.iterations && ratio > e.ratio) {
            e.ratio = ratio;
            e.rate = rate;
        }
    }
    struct Entry {
        benchmark::IterationCount iterations = 0;
        double ratio = 0;
        double rate = 0;
    };
    std::map<Key, Entry> entries;
};
