// The controller simulator a benchmark runs against, started quietly.
#pragma once

#include "controllersimulator.h"

#include <cstdio>
#include <memory>
#include <string>

namespace orvbench {

// Null, after saying why on standard error, when the simulator did not start.
inline std::unique_ptr<orvtest::ControllerSimulator> startSimulator(const std::string& config = R"({"log": false})")
{
    auto sim = std::make_unique<orvtest::ControllerSimulator>(config);
    if (!sim->running()) {
        std::fprintf(stderr, "no simulator: %s\n", sim->startError().c_str());
        return nullptr;
    }
    return sim;
}

}  // namespace orvbench
