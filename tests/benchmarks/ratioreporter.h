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
