// One line per measured figure, which scripts/bench.sh gathers into the
// run's closing table. The figure and its goal are printed as given; met
// says whether the goal held in this run.
#pragma once

#include "benchfigure.h"

#include <cstdio>
#include <string>

// Tabs or line breaks in a field would split the table's columns.
inline std::string benchReportField(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// benchmark: what was measured ("orv -nosuchword"); baseline: what it was
// set beside ("minimal QCoreApplication"); figure: the measured value with
// its unit ("1.21x", "2.4 MiB", "1 handshake"); goal: "<= 1.3x" and the
// like, or "-" for a figure reported without one.
inline void reportBenchResult(const std::string& benchmark, const std::string& baseline, const std::string& figure,
                              const std::string& goal, bool met)
{
    std::printf("ORV-RESULT\t%s\t%s\t%s\t%s\t%s\n", benchReportField(benchmark).c_str(),
                benchReportField(baseline).c_str(), benchReportField(figure).c_str(), benchReportField(goal).c_str(),
                goal == "-" ? "-" : (met ? "met" : "not met"));
    std::fflush(stdout);
}
