// Console reporter that also keeps the counters of every measured run, so a
// benchmark program can report the figures its benchmarks set as counters.
#pragma once

#include "benchfigure.h"
#include "benchreport.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

class CounterReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as the library's own reporter: a log file
    // keeps plain lines.
    CounterReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            for (const auto& counter : run.counters)
                counters[name][counter.first].push_back(counter.second.value);
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // One value per repetition of a benchmark ("BM_Name", or "BM_Name/64"
    // with an argument); empty when it did not run or failed.
    const std::vector<double>& values(const std::string& benchmark, const std::string& counter)
    {
        return counters[benchmark][counter];
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
};

// One result line for each repetition of a counter: its value through format
// ("%.2fx the time"), and met(value) beside the goal ("-" for none).
template <typename Met>
void reportCounter(CounterReporter& reporter, const std::string& benchmark, const std::string& counter,
                   const std::string& what, const std::string& baseline, const char* format, const std::string& goal,
                   Met met)
{
    for (double value : reporter.values(benchmark, counter))
        reportBenchResult(what, baseline, benchFigure(format, value), goal, met(value));
}
