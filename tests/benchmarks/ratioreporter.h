// Console reporter that also keeps each benchmark's time per iteration, so a
// benchmark program can print its ratio to the baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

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
