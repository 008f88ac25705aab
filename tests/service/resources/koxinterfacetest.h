// The fixture of the namespace cache tests: the REST fixture, the real
// adapter of the installed program on either tree with a CKOXInterface over
// it, the agent's pages as a fresh install has them, and what the
// simulator's journal recorded since the last look.
#pragma once

#include "../rest/resttest.h"
#include "orv/chintent.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QString>

#include <gtest/gtest.h>
#include <initializer_list>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <memory>
#include <string>
#include <vector>

namespace orvtest {

class KoxInterfaceTest : public RestTest
{
protected:
    static constexpr const char* kMain = "/redfish/v1/systems/1/zqorv";
    static constexpr const char* kSettings = "/redfish/v1/systems/1/zqorv/settings";
    static constexpr const char* kInventory = "/redfish/v1/systems/1/zqorv/systeminventory";
    static constexpr const char* kTasks = "/redfish/v1/systems/1/zqorv/tasksettings";
    static constexpr const char* kProduct = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";
    static constexpr const char* kProductTasks = "/redfish/v1/systems/1/zqserversettings/tasksettings";
    static constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";
    static constexpr const char* kDateTime = "/redfish/v1/Managers/1/DateTime";

    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        // The inventory's defaults carry their "@odata" members on Redfish.
        orvState().g_isSupportedPlatform = true;
        fillAgentPages("redfish", true);
        useTree(true);
    }
    void TearDown() override
    {
        kox.reset();
        adapter.reset();
        RestTest::TearDown();
    }

    // A new adapter and interface on the Redfish or the legacy tree; the
    // journal starts empty.
    void useTree(bool isRedfish)
    {
        kox.reset();
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, isRedfish);
        kox = std::make_unique<CKOXInterface>(adapter.get(), false);
        sim->redfishJournal(true);
    }

    void fillAgentPages(const std::string& tree, bool isRedfish)
    {
        sim->setAgentRegistered(tree, true);
        sim->setAgentPage(tree, "", dataFile("ORV.json"));
        sim->setAgentPage(tree, "settings", dataFile(isRedfish ? "ORVSettings_Vor10.json" : "ORVSettings.json"));
        sim->setAgentPage(tree, "tasksettings", dataFile("ORVTasksettings.json"));
        sim->setAgentPage(tree, "systeminventory", parseJson(R"({"NodeStatus": "Idle", "ComponentCount": 0})"));
    }
    // A page of a fresh install (its data file) with members changed.
    void setChangedPage(const std::string& page, const char* dataFileName, const Json::Value& changes)
    {
        Json::Value content = dataFile(dataFileName);
        for (const std::string& name : changes.getMemberNames())
            content[name] = changes[name];
        sim->setAgentPage("redfish", page, content);
    }
    void setSettings(const Json::Value& changes) { setChangedPage("settings", "ORVSettings_Vor10.json", changes); }
    void setMain(const Json::Value& changes) { setChangedPage("", "ORV.json", changes); }
    Json::Value agentPage(const std::string& page) { return sim->agentPages()["pages"][page]; }
    Json::Value productPage() { return sim->agentPages()["product"]["firmwaredriverbaselinesettings"]; }

    // The next count requests of method on uri (after skip of them, and of
    // that query only when one is given) answer the answer.
    void failRequests(const std::string& method, const std::string& uri, const Json::Value& answer, int count,
                      int skip = 0)
    {
        Json::Value c;
        c["cmd"] = "request_fault";
        c["method"] = method;
        c["uri"] = uri;
        c["answer"] = answer;
        c["count"] = count;
        c["skip"] = skip;
        ASSERT_TRUE(sim->command(c)["ok"].asBool());
    }
    // Every answer of GET uri carries these members.
    void answerMembers(const std::string& uri, const Json::Value& members)
    {
        Json::Value c;
        c["cmd"] = "answer_members";
        c["method"] = "GET";
        c["uri"] = uri;
        c["members"] = members;
        c["count"] = Json::Value();
        ASSERT_TRUE(sim->command(c)["ok"].asBool());
    }
    // A 500 for every attempt of one REST call.
    static Json::Value serverError() { return answer(500, R"({"error": {"code": "Base.1.0.GeneralError"}})"); }

    // The requests since the last call (session requests left out), and the
    // journal cleared.
    Json::Value sent()
    {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : sim->redfishJournal(true))
            if (normalized(e["uri"].asString()).find("/sessionservice/sessions") == std::string::npos)
                out.append(e);
        return out;
    }
    // Of these requests, those of method on uri (any query).
    static std::vector<Json::Value> of(const Json::Value& requests, const std::string& method, const std::string& uri)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : requests)
            if (e["method"].asString() == method && normalized(e["uri"].asString()) == normalized(uri))
                out.push_back(e);
        return out;
    }
    // Of these requests, the writes to the agent's own pages.
    static std::vector<Json::Value> agentPageWrites(const Json::Value& requests)
    {
        std::vector<Json::Value> out;
        for (const char* method : {"PUT", "PATCH", "POST", "DELETE"})
            for (const char* uri : {kMain, kSettings, kInventory, kTasks})
                for (const Json::Value& e : of(requests, method, uri))
                    out.push_back(e);
        return out;
    }
    static std::string describe(const Json::Value& requests)
    {
        std::string text;
        for (const Json::Value& e : requests)
            text += e["method"].asString() + " " + e["uri"].asString() + " " + e["body"].asString() + "\n";
        return text;
    }
    static std::string normalized(const std::string& uri)
    {
        std::string path = uri.substr(0, uri.find('?'));
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        for (char& c : path)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return path;
    }

    // Task queue members in these states, with the Ids 1, 2, ...
    static Json::Value entries(std::initializer_list<const char*> states)
    {
        Json::Value list(Json::arrayValue);
        int id = 1;
        for (const char* state : states) {
            Json::Value e;
            e["Id"] = std::to_string(id++);
            e["State"] = state;
            list.append(e);
        }
        return list;
    }
    static Json::Value bodyOf(const Json::Value& request) { return parseJson(request["body"].asString()); }
    static Json::Value dataFile(const std::string& name)
    {
        return parseJson(
            readTextFile(sourceDir() + QStringLiteral("/data/") + QString::fromStdString(name)).toStdString());
    }
    static HSharedPtr recordOf(const char* json) { return CHIntent::fromJson(QString::fromUtf8(json)); }
    // The waits of getVmoDateTime so far, in ms.
    std::vector<int64_t> waits() const { return testClock->sleeps(CClock::Purpose::ControllerTimeRetry); }

    std::unique_ptr<CKOXAdapter> adapter;
    std::unique_ptr<CKOXInterface> kox;
};

}  // namespace orvtest
