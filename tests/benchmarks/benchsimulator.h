// The controller simulator a benchmark runs against, started quietly.
#pragma once

#include "controllersimulator.h"
#include "testsupport.h"

#include <QString>
#include <json/reader.h>
#include <json/value.h>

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

// A page as a fresh install has it: its data file in /opt/orv/data.
inline Json::Value freshPage(const char* dataFile)
{
    Json::Value value;
    Json::Reader().parse(
        orvtest::readTextFile(QStringLiteral("/opt/orv/data/") + QLatin1String(dataFile)).toStdString(), value);
    return value;
}

// The agent's main and Settings pages as a fresh install has them, on a
// registered agent.
inline void setFreshAgentPages(orvtest::ControllerSimulator& sim)
{
    sim.setAgentRegistered("redfish", true);
    sim.setAgentPage("redfish", "", freshPage("ORV.json"));
    sim.setAgentPage("redfish", "settings", freshPage("ORVSettings_Vor10.json"));
}

// The pages of an agent in AutoDeploy mode whose Settings enable the
// controller's task queue, with no request of the management product.
inline void setAutoDeployQueuePages(orvtest::ControllerSimulator& sim)
{
    setFreshAgentPages(sim);
    Json::Value main = freshPage("ORV.json");
    main["Mode"] = "AutoDeploy";
    sim.setAgentPage("redfish", "", main);
    Json::Value settings = freshPage("ORVSettings_Vor10.json");
    settings["EnableVmoQueuedUpdates"] = true;
    settings["RequestStatus"] = "Idle";
    sim.setAgentPage("redfish", "settings", settings);
    sim.setAgentPage("redfish", "tasksettings", freshPage("ORVTasksettings.json"));
    Json::Value inventory;
    inventory["NodeStatus"] = "Idle";
    inventory["ComponentCount"] = 0;
    sim.setAgentPage("redfish", "systeminventory", inventory);
    sim.setProductPage("redfish", "firmwaredriverbaselinesettings", Json::Value());
}

}  // namespace orvbench
