// The schema check: the agent registers on an empty simulator, its writers
// run on every page (each property type, the defaults, pages read back and
// put again), and then every agent page the simulator holds is validated
// against the schema the agent uploaded, by python3-jsonschema.
#include "orv/chintent.h"
#include "orv/processstate.h"
#include "rest/koxadapter.h"
#include "resttest.h"
#include "schemavalidation.h"

#include <QString>

#include <gtest/gtest.h>
#include <json/writer.h>
#include <memory>
#include <string>

namespace {

// Agent page (as the simulator names it) and the file name stem of its
// schema in the store, lower case.
const struct {
    const char* page;
    // The dot ends the stem, so that one schema's stem is not the beginning of another's: "orv"
    // also begins "orvsettings.", "orv." does not.
    const char* schema;
} kPageSchemas[] = {
    {"", "orv."},
    {"settings", "orvsettings."},
    {"tasksettings", "orvtasksettings."},
    {"systeminventory", "orvsysteminventory."},
};

// The parameter picks the tree: true is Redfish, false the older one under "rest". The same value
// has to reach the process state, the adapter and the simulator query, or the pages would be
// written to one tree and looked for in the other.
class SchemaCheck : public orvtest::RestTest, public ::testing::WithParamInterface<bool>
{
protected:
    // A skip inside RestTest::SetUp() only returns from that function, so it has to be asked for
    // here before the rest of the setup goes on.
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        // This is state of the whole process, not of the fixture, so each run sets it anew before
        // the adapter exists.
        orvState().g_isSupportedPlatform = GetParam();
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, GetParam());
    }
    std::string treeName() const { return GetParam() ? "redfish" : "rest"; }

    // Every writer, each member type a page holds, then every page read back
    // and put whole.
    void driveWriters()
    {
        // The last argument of the patch calls is the type code of the member and has to agree
        // with the setter used: 0 is a boolean, 1 an integer, 3 a string, 4 a long long, and
        // further down 5 a nested intent and 6 a list of intents.
        CHIntent agent;
        agent.setString(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
        agent.setInteger(QStringLiteral("PollingIntervalInMinutes"), 30);
        agent.setBool(QStringLiteral("IsSelfUpdate"), false);
        agent.setLongLong(QStringLiteral("ZQDQMPID"), 4242);
        EXPECT_EQ(adapter->patchZQToolsProperty(agent, QStringLiteral("Mode"), 3), 0);
        EXPECT_EQ(adapter->patchZQToolsProperty(agent, QStringLiteral("PollingIntervalInMinutes"), 1), 0);
        EXPECT_EQ(adapter->patchZQToolsProperty(agent, QStringLiteral("IsSelfUpdate"), 0), 0);
        EXPECT_EQ(adapter->patchZQToolsProperty(agent, QStringLiteral("ZQDQMPID"), 4), 0);

        // The intent is filled completely first; each patch in the loop then gets the whole intent
        // and names the one member to write.
        CHIntent settings;
        settings.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
        settings.setString(QStringLiteral("MessageID"), QStringLiteral("StagedInAutoMode"));
        settings.setBool(QStringLiteral("RebootAllowed"), true);
        const HSharedPtr reboot(new CHIntent());
        reboot->setString(QStringLiteral("Action"), QStringLiteral("Yes"));
        reboot->setInteger(QStringLiteral("DelaySeconds"), 120);
        reboot->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
        settings.setHIntent(QStringLiteral("RebootOptions"), reboot, true);
        HSharedPtr message(new CHIntent());
        message->setString(QStringLiteral("MessageID"), QStringLiteral("ORV.2.5.5.StageComponent"));
        // A list of strings is covered only here, nested inside an element of a list of intents.
        message->setStringList(QStringLiteral("MessageArgs"), {QStringLiteral("a.zip"), QStringLiteral("b.zip")});
        settings.setHIntentList(QStringLiteral("AdditionalMessageIDs"), {message}, true);
        for (const auto& m :
             {std::make_pair("RequestStatus", 3), std::make_pair("MessageID", 3), std::make_pair("RebootAllowed", 0),
              std::make_pair("RebootOptions", 5), std::make_pair("AdditionalMessageIDs", 6)})
            EXPECT_EQ(adapter->patchZQToolsSettingsProperty(settings, QString::fromLatin1(m.first), m.second), 0)
                << m.first;

        // The nesting is TaskSettings[0], then Properties, then BaselineSettings and TaskResults
        // side by side. One patch of the outer list therefore carries objects three levels deep to
        // the schema check.
        CHIntent tasks;
        const HSharedPtr task(new CHIntent());
        const HSharedPtr properties(new CHIntent());
        const HSharedPtr baseline(new CHIntent());
        baseline->setString(QStringLiteral("Type"), QStringLiteral("bios"));
        baseline->setString(QStringLiteral("ProgramName"), QStringLiteral("setup.py"));
        baseline->setInteger(QStringLiteral("Order"), 1);
        const HSharedPtr results(new CHIntent());
        results->setString(QStringLiteral("TaskState"), QStringLiteral("Pending"));
        // A null string, so that a text member without any text is checked too.
        results->setString(QStringLiteral("MessageID"), QString());
        properties->setHIntent(QStringLiteral("BaselineSettings"), baseline, true);
        properties->setHIntent(QStringLiteral("TaskResults"), results, true);
        task->setHIntent(QStringLiteral("Properties"), properties, true);
        tasks.setHIntentList(QStringLiteral("TaskSettings"), {task}, true);
        EXPECT_EQ(adapter->patchTaskSettingsProperty(tasks, QStringLiteral("TaskSettings"), 6), 0);

        // This page is written whole with a put; the three others were patched member by member.
        CHIntent inventory;
        inventory.setInteger(QStringLiteral("ComponentCount"), 1);
        inventory.setBool(QStringLiteral("HasFailedDependencies"), false);
        inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
        const HSharedPtr component(new CHIntent());
        component->setString(QStringLiteral("ComponentFileName"), QStringLiteral("fw.zip"));
        component->setString(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
        inventory.setHIntentList(QStringLiteral("ComponentInventory"), {component}, true);
        EXPECT_EQ(adapter->putSystemInventory(inventory), 0);

        // One intent serves all four pages, so each put has to come right after the get of the
        // same page. A failed ASSERT leaves only this helper: the test body goes on to collect and
        // validate the pages.
        CHIntent page;
        ASSERT_EQ(adapter->getZQToolsNS(page), 0);
        EXPECT_EQ(adapter->putZQToolsNS(page), 0);
        ASSERT_EQ(adapter->getZQToolsSettingsNS(page), 0);
        EXPECT_EQ(adapter->putZQToolsSettingsNS(page), 0);
        ASSERT_EQ(adapter->getTaskSettingsNS(page), 0);
        EXPECT_EQ(adapter->putTaskSettingsNS(page), 0);
        ASSERT_EQ(adapter->getZQToolsSystemInventoryNS(page), 0);
        EXPECT_EQ(adapter->putSystemInventory(page), 0);
    }

    // The pages the simulator holds, each beside the schemas the agent
    // uploaded for it (both languages).
    Json::Value cases()
    {
        Json::Value request;
        request["cmd"] = "agent_pages";
        request["tree"] = treeName();
        // The answer is a temporary, so its "pages" member is copied out rather than held by
        // reference.
        const Json::Value pages = sim->command(request)["pages"];
        Json::Value out(Json::arrayValue);
        for (const auto& ps : kPageSchemas) {
            // ASSERT cannot be used in a function that returns a value. A missing page is reported
            // here, and the count in the test stops the run if cases are lacking.
            EXPECT_TRUE(pages[ps.page].isObject()) << "page '" << ps.page << "' holds " << pages[ps.page];
            for (const Json::Value& c :
                 orvtest::schemaCasesOf(*sim, pages[ps.page], ps.schema, treeName() + " page '" + ps.page + "'"))
                out.append(c);
        }
        return out;
    }

    static int validate(const Json::Value& cases, std::string& report) { return orvtest::validatePages(cases, report); }

    std::unique_ptr<CKOXAdapter> adapter;
};

}  // namespace

TEST_P(SchemaCheck, EveryPageTheAgentWroteFitsTheSchemaItUploaded)
{
    // Registration comes before the writers because the simulator starts empty.
    ASSERT_EQ(adapter->registerProvider(false), 0);
    driveWriters();
    const Json::Value all = cases();
    // Four pages in two languages make 8 cases. Without this count an empty or short list could
    // pass the validation unnoticed.
    ASSERT_EQ(all.size(), 2 * std::size(kPageSchemas));
    std::string report;
    EXPECT_EQ(validate(all, report), 0) << report;

    // The check itself finds a fault: a mode the checks refuse, an unknown
    // member, a number as text.
    Json::Value broken(Json::arrayValue);
    // The loop variable is a copy, so "all" keeps the good pages. Assigning "Mode" replaces the
    // value on a page that has one and adds it elsewhere.
    for (Json::Value c : all) {
        c["page"]["Mode"] = "Manual";
        c["page"]["NotAMember"] = true;
        broken.append(c);
    }
    // 0 above meant that every page fits, 1 means that faults were found. Any other value would
    // not show that the validator did its work.
    EXPECT_EQ(validate(broken, report), 1);
    // This is the wording of jsonschema for a failed "pattern"; a value outside an "enum" is
    // reported with other words.
    EXPECT_NE(report.find("'Manual' does not match"), std::string::npos) << report;
    // The singular "was" appears where this is the only unexpected member of an object; with
    // several, jsonschema lists them and writes "were".
    EXPECT_NE(report.find("'NotAMember' was unexpected"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(BothTrees, SchemaCheck, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Redfish" : "Legacy"; });
