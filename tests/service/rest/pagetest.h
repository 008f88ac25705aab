// The fixture of the page reader, writer and access tests: the REST fixture,
// an adapter of the installed program on either tree, the agent's pages as
// the simulator holds them, and the shipped default pages.
#pragma once

#include "orv/chintent.h"
#include "orv/processstate.h"
#include "rest/koxadapter.h"
#include "resttest.h"

#include <QString>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <memory>
#include <string>
#include <vector>

namespace orvtest {

constexpr const char* kAppDir = "/opt/orv/bin";

// The URIs of one tree: the agent's pages by name ("" is its own page) and
// the management product's.
struct PageUris {
    bool isRedfish;
    std::string tree;  // the simulator's name of it
    std::string agent, settings, systemInventory, taskSettings, baseline, trTaskSettings;
};

inline PageUris redfishUris()
{
    const std::string a = "/redfish/v1/systems/1/zqorv/";
    const std::string p = "/redfish/v1/systems/1/zqserversettings/";
    return {true,
            "redfish",
            a,
            a + "settings/",
            a + "systeminventory/",
            a + "tasksettings/",
            p + "firmwaredriverbaselinesettings/",
            p + "tasksettings/"};
}

inline PageUris legacyUris()
{
    const std::string a = "/rest/v1/systems/1/zqorv";
    const std::string p = "/rest/v1/systems/1/zqserversettings";
    return {false,
            "rest",
            a,
            a + "/settings",
            a + "/systeminventory",
            a + "/tasksettings",
            p + "/firmwaredriverbaselinesettings",
            p + "/tasksettings"};
}

inline std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A record as the JSON value it writes out.
inline Json::Value jsonOf(const CHIntent& record)
{
    return parseJson(record.toJson().toStdString());
}

inline HSharedPtr recordOf(const Json::Value& value)
{
    return CHIntent::fromJson(QString::fromStdString(compactJson(value)));
}

// A shipped data file (the source tree's data/).
inline Json::Value dataFile(const std::string& name)
{
    return parseJson(readTextFile(sourceDir() + QStringLiteral("/data/") + QString::fromStdString(name)).toStdString());
}

class PageTest : public RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        // The system inventory's defaults carry their "@odata" members on a
        // Redfish controller.
        orvState().g_isSupportedPlatform = true;
    }

    static std::unique_ptr<CKOXAdapter> makeAdapter(bool isRedfish)
    {
        return std::make_unique<CKOXAdapter>(QString::fromLatin1(kAppDir), false, isRedfish);
    }
    static PageUris urisOf(bool isRedfish) { return isRedfish ? redfishUris() : legacyUris(); }

    // Valid content of the agent's three checked pages, as a fresh install
    // has them.
    static Json::Value agentPage() { return dataFile("ORV.json"); }
    static Json::Value settingsPage(bool isRedfish = true)
    {
        return dataFile(isRedfish ? "ORVSettings_Vor10.json" : "ORVSettings.json");
    }
    static Json::Value taskSettingsPage() { return dataFile("ORVTasksettings.json"); }
    void fillAgentPages(const std::string& tree, bool isRedfish = true)
    {
        sim->setAgentPage(tree, "", agentPage());
        sim->setAgentPage(tree, "settings", settingsPage(isRedfish));
        sim->setAgentPage(tree, "tasksettings", taskSettingsPage());
        Json::Value inventory;
        inventory["ComponentCount"] = 0;
        sim->setAgentPage(tree, "systeminventory", inventory);
    }
    Json::Value simPage(const std::string& tree, const std::string& page)
    {
        return sim->agentPages(tree)["pages"][page];
    }
    bool simHasPage(const std::string& tree, const std::string& page)
    {
        return sim->agentPages(tree)["pages"].isMember(page);
    }

    // "METHOD uri" of every request since the journal was last cleared.
    std::vector<std::string> journalLines()
    {
        std::vector<std::string> lines;
        for (const Json::Value& e : requests())
            lines.push_back(e["method"].asString() + " " + e["uri"].asString());
        return lines;
    }
    void clearJournal() { sim->redfishJournal(true); }
    // The same answer to every attempt of a retried request.
    void answerEveryAttempt(const std::string& method, const std::string& uri, const Json::Value& a)
    {
        script(method, uri, std::vector<Json::Value>(3, a));
    }
};

}  // namespace orvtest
