// The fixture of the executor tests: the namespace cache fixture (real
// adapter and CKOXInterface against the simulator) with a small executor
// that runs nothing of its own, so the base's services can be called.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "commands/commandexecutor.h"
#include "orv/processstate.h"

namespace orvtest {

class ProbeExecutor : public CCommandExecutor
{
public:
    using CCommandExecutor::CCommandExecutor;
    int execute() override { return 0; }
};

class ExecutorTest : public KoxInterfaceTest
{
protected:
    // The management product made the request; its page holds state.
    void teramisRequest(const std::string& state)
    {
        Json::Value main = dataFile("ORV.json");
        main["OperationRequestor"] = "ZQTeramis";
        sim->setAgentPage("redfish", "", main);
        Json::Value product = parseJson(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None"})");
        product["InstallState"]["State"] = state;
        product["InstallState"]["MessageID"] = "";
        product["InstallState"]["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    }
    static std::vector<std::string> messageIds(const Json::Value& list)
    {
        std::vector<std::string> ids;
        for (const Json::Value& e : list)
            ids.push_back(e["MessageID"].asString());
        return ids;
    }
};

}  // namespace orvtest
