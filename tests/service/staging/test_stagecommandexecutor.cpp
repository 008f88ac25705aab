// STAGE against the simulator, a baseline image the host shows behind its
// virtual DVD, the fake engine and the key directory: the whole workflow to
// "Staged" for either engine, what each outcome publishes, the budget on the
// test clock, and the refusals before anything starts.
#include "stagetest.h"

#include "orv/processstate.h"
#include "orv/updateengineconstants.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using orvtest::BaselineImage;
using orvtest::parseJson;

class StageCommandTest : public orvtest::StageTest
{};

}  // namespace

// The branded engine with the package database: the applicable packages
// are checked, the dry run names two, and those two are staged with what
// belongs to them; the image goes back and the inventory tells the run.
TEST_F(StageCommandTest, ABrandedBaselineIsStaged)
{
    useImage();
    dryRunNeeds({"sd.rpm", "nicfw.tsexe"});
    EXPECT_EQ(stage(), 33) << printed << log.toStdString();
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(messageId(), "Success");
    EXPECT_NE(printed.find("Staged 2 components to [/tmp/stagingdirectory]\n"), std::string::npos) << printed;
    const QStringList tree = stagedTree();
    for (const char* name :
         {"sd.rpm", "sd.compsig", "sd_conf/settings.xml", "sd_conf/deeper/more.xml", "nicfw.tsexe",
          "nicfw.tsexe_conf/nic.cfg", "bp001.xml", "x64/zqdqm_bin_x64", "x64/zqoncfg", "gatherlogs.sh",
          "zqdqm740_b1.txt", "zqapi_en.qm", "DQMRegistryEN.json", "dqm_linux64.hash"})
        EXPECT_TRUE(tree.contains(QLatin1String(name))) << name << "\n" << tree.join('\n').toStdString();
    for (const char* name : {"foo.rpm", "extra.rpm", "nicdrv.rpm", "db"})
        EXPECT_FALSE(tree.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(dvdInserted());
    EXPECT_EQ(waitsOf(10000).size(), 1u);
    const Json::Value inventory = agentPage("systeminventory");
    EXPECT_EQ(inventory["ComponentCount"].asInt(), 2) << inventory.toStyledString();
    EXPECT_EQ(inventory["BundleVersion"].asString(), "2026.09.0 1");
    EXPECT_EQ(inventory["StageStartTime"].asString().size(), 14u);
    EXPECT_TRUE(inventory.isMember("TotalStageTimeInSecs"));
    EXPECT_EQ(settingsPage()["UriBaselineVersion"].asString(), "2026.09.0 1");
    // The database decided: the packages it names for this server were
    // checked before the dry run.
    for (const char* logged :
         {"copying file: /media/zqorvvmediaiso/packages/sd.rpm", "copying file: /media/zqorvvmediaiso/packages/foo.rpm",
          "copying file: /media/zqorvvmediaiso/packages/extra.rpm"})
        EXPECT_TRUE(log.contains(logged)) << logged;
    EXPECT_FALSE(log.contains("copying file: /media/zqorvvmediaiso/packages/nicdrv.rpm"));
}

namespace {

// One stage from a fresh fixture: its image, the pages, the dry run's list
// and a step of its own; what it should end with.
struct OutcomeCase {
    const char* label;
    BaselineImage::Options image;
    const char* settings;  // members changed on the Settings page (JSON)
    const char* main;  // and on the agent's page
    QStringList dryRun;  // null: the dry run lists nothing
    int result;
    const char* state;
    const char* messageId;
    const char* printed;  // a line of the console
    std::function<void(orvtest::StageTest&)> before;
    std::function<void(orvtest::StageTest&)> after;
};

BaselineImage::Options debrandedImage()
{
    BaselineImage::Options o;
    o.debranded = true;
    return o;
}

BaselineImage::Options imageWith(BaselineImage::Database database, bool linked = false)
{
    BaselineImage::Options o;
    o.database = database;
    o.linkedPackage = linked;
    return o;
}

}  // namespace

// The outcomes of the workflow, each from a fresh image and fresh pages: the
// engines, the package database's variants, the dry run's answers and the
// faults the stage must not let through. A failed stage leaves nothing
// staged behind it.
TEST_F(StageCommandTest, EachOutcomeByItsFixture)
{
    const QString sentinel = QStringLiteral("/etc/orv-sentinel");
    const auto sentinelKept = [sentinel](orvtest::StageTest&) {
        EXPECT_EQ(orvtest::readTextFile(sentinel), QByteArray("sentinel\n"));
    };
    const auto onlyListedStaged = [](orvtest::StageTest& t) {
        const QStringList tree = t.stagedTree();
        EXPECT_TRUE(tree.contains("sd.rpm")) << tree.join(' ').toStdString();
        EXPECT_FALSE(tree.contains("extra.rpm")) << tree.join(' ').toStdString();
        EXPECT_TRUE(t.log.contains("all components will be downloaded")) << t.log.toStdString();
        // Before the dry run every package was copied and checked.
        EXPECT_TRUE(t.log.contains("copying file: /media/zqorvvmediaiso/packages/extra.rpm"));
    };
    const auto nothingStaged = [](orvtest::StageTest& t) {
        EXPECT_EQ(t.stagedTree(), QStringList()) << t.stagedTree().join(' ').toStdString();
    };
    const OutcomeCase cases[] = {
        {"the debranded engine with its tool and driver, checked by the aggregate list",
         debrandedImage(),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components to [/tmp/stagingdirectory]",
         nullptr,
         [](orvtest::StageTest& t) {
             const QStringList tree = t.stagedTree();
             for (const char* name : {"x64/dqm_bin_x64", "x64/rest/vmorest", "x64/rest/REDFISH.CONF",
                                      "x64/kvatdriver/kvat.o", "x64/kvatdriver/lib/kvatlib.so", "sd.rpm", "sd.compsig"})
                 EXPECT_TRUE(tree.contains(QLatin1String(name))) << name;
             EXPECT_TRUE(t.log.contains("Verification of x64/kvatdriver/kvat.o has succeeded"));
         }},
        {"the zq/swpackages folder",
         [] {
             BaselineImage::Options o;
             o.zqFolder = true;
             return o;
         }(),
         "{}",
         "{}",
         {"nicfw.tsexe"},
         33,
         "Staged",
         "Success",
         "Staging nicfw.tsexe : nicfw.tsexe",
         nullptr,
         nullptr},
        {"a database without CSWKey",
         imageWith(BaselineImage::Database::NoSwKey),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         nullptr,
         onlyListedStaged},
        {"a database without CComponent",
         imageWith(BaselineImage::Database::NoComponent),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         nullptr,
         onlyListedStaged},
        {"a database of random bytes",
         imageWith(BaselineImage::Database::RandomBytes),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         nullptr,
         onlyListedStaged},
        {"hostile names in the database are dropped",
         imageWith(BaselineImage::Database::Hostile),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         nullptr,
         [](orvtest::StageTest& t) {
             EXPECT_TRUE(t.log.contains("The package database name \"../x.rpm\"")) << t.log.toStdString();
             EXPECT_TRUE(t.log.contains("The package database name \"*.rpm\""));
             EXPECT_TRUE(t.log.contains("(10004 characters) is not one plain file name"));
             // "*.rpm" matched nothing but itself: what the database left out
             // stayed out.
             EXPECT_FALSE(t.log.contains("copying file: /media/zqorvvmediaiso/packages/nicdrv.rpm"));
         }},
        {"a link in the image is never copied",
         imageWith(BaselineImage::Database::Missing, true),
         "{}",
         "{}",
         {"sd.rpm"},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         nullptr,
         [](orvtest::StageTest& t) {
             EXPECT_FALSE(t.stagedTree().contains("x.rpm"));
             EXPECT_TRUE(t.log.contains("/packages/x.rpm is a link; it is not copied"));
         }},
        {"the dry run lists nothing: up to date",
         BaselineImage::Options(),
         "{}",
         "{}",
         {},
         33,
         "Activated",
         "Success",
         "No applicable components found",
         nullptr,
         [](orvtest::StageTest& t) { EXPECT_EQ(t.agentPageOf("systeminventory")["ComponentCount"].asInt(), 0); }},
        {"a component the engine needs and the image lacks",
         BaselineImage::Options(),
         "{}",
         "{}",
         {"sd.rpm", "gone.rpm"},
         44,
         "StageFailed",
         "FileCopyError",
         "Staging failed gone.rpm : gone.rpm",
         nullptr,
         nothingStaged},
        {"the engine's own file name from its report leads outside",
         imageWith(BaselineImage::Database::Missing),
         "{}",
         "{}",
         {"../../etc/orv-sentinel"},
         44,
         "StageFailed",
         "FileCopyError",
         "Components could not be copied to staging directory/swpackages; Staging Failed",
         [sentinel](orvtest::StageTest&) { ASSERT_TRUE(orvtest::writeTextFile(sentinel, "sentinel\n")); },
         sentinelKept},
        {"only a refused signature: the stage fails",
         BaselineImage::Options(),
         "{}",
         "{}",
         {},
         79,
         "StageFailed",
         "CompSecurityVerficationFailed",
         "Signature verification of components failed; Staging Failed",
         [](orvtest::StageTest& t) {
             t.dryRunNeeds({}, "<faileddependencyreport><system><component><filename>sd.rpm</filename><name>sd"
                               "</name><version>1</version><failed_dependencies_list><failed_dependency>" +
                                   kDqmSignatureFailureReason +
                                   "</failed_dependency></failed_dependencies_list></component></system>"
                                   "</faileddependencyreport>");
             // The flag of the system element says so too.
         },
         nothingStaged},
        {"DirectDeploy: the install set's components, no dry run",
         BaselineImage::Options(),
         R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "sd.rpm"}, {"InstallComponent": "SD.RPM"},
             {"InstallComponent": "nicfw.tsexe"}]})",
         R"({"IsSelfUpdate": false})",
         {},
         33,
         "Staged",
         "Success",
         "Staged 2 components to [/tmp/stagingdirectory]",
         nullptr,
         [](orvtest::StageTest& t) {
             EXPECT_TRUE(t.engine->calls().size() == 1) << "only the version query";
             EXPECT_TRUE(t.stagedTree().contains("sd.rpm"));
         }},
        {"DirectDeploy: a wildcard in the install set copies nothing",
         BaselineImage::Options(),
         R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "*"}]})",
         "{}",
         {},
         44,
         "StageFailed",
         "FileCopyError",
         "Components could not be copied to staging directory/swpackages; Staging Failed",
         nullptr,
         nothingStaged},
        {"DirectDeploy: an install-set component the image lacks",
         BaselineImage::Options(),
         R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "sd.rpm"}, {"InstallComponent": "gone.rpm"}]})",
         "{}",
         {},
         44,
         "StageFailed",
         "FileCopyError",
         "The install set component gone.rpm is not in the baseline",
         nullptr,
         nothingStaged},
        {"DirectDeploy: the page's agent package name leads outside",
         BaselineImage::Options(),
         R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "sd.rpm"}]})",
         R"({"IsSelfUpdate": true, "ORVCompName": "../../etc/orv-sentinel"})",
         {},
         33,
         "Staged",
         "Success",
         "Staged 1 components",
         [sentinel](orvtest::StageTest&) { ASSERT_TRUE(orvtest::writeTextFile(sentinel, "sentinel\n")); },
         sentinelKept},
        {"the image is no baseline: the credentials stay masked",
         [] {
             BaselineImage::Options o;
             o.bundleFile = false;
             return o;
         }(),
         R"({"UriBaseline": "http://reader:pw-Secret9@depot.example/sp/baseline.iso"})",
         "{}",
         {},
         42,
         "StageFailed",
         "BaselineUriIsNotAnKPF",
         "Mounted ISO is not an KPF image\nStaging Failed",
         [](orvtest::StageTest& t) {
             t.host->addImage("http://reader:pw-Secret9@depot.example/sp/baseline.iso", kImageRoot);
         },
         [](orvtest::StageTest& t) {
             const std::string page = t.settingsPage()["AdditionalMessageIDs"].toStyledString();
             EXPECT_EQ(page.find("pw-Secret9"), std::string::npos) << page;
             EXPECT_NE(page.find("http://<********>depot.example/sp/baseline.iso"), std::string::npos) << page;
             EXPECT_EQ(t.printed.find("pw-Secret9"), std::string::npos) << t.printed;
             EXPECT_FALSE(t.wholeLog().contains("pw-Secret9"));
         }},
        {"an image without the engine",
         [] {
             BaselineImage::Options o;
             o.engine = false;
             return o;
         }(),
         "{}",
         "{}",
         {},
         45,
         "StageFailed",
         "ZQDQMExecutionError",
         "Mounted KPF does not contain DQM; Staging Failed",
         nullptr,
         nothingStaged},
        {"a configuration folder that cannot be copied",
         BaselineImage::Options(),
         "{}",
         "{}",
         {"sd.rpm"},
         44,
         "StageFailed",
         "FileCopyError",
         "Components could not be copied to staging directory/swpackages; Staging Failed",
         [](orvtest::StageTest& t) {
             // Once the staging directory is cleared, a file where the
             // folder goes.
             t.atFirstMediaWait = [] { orvtest::writeTextFile(kStage + "/sd_conf", "in the way\n"); };
         },
         nothingStaged},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.label);
        fillAgentPages("redfish", true);
        setSettings(parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "StageRetryDelay": 0, "UriBaseline": ")") +
                              kUrl + "\"}"));
        Json::Value settings = settingsPage();
        const Json::Value changes = parseJson(c.settings);
        for (const std::string& name : changes.getMemberNames())
            settings[name] = changes[name];
        sim->setAgentPage("redfish", "settings", settings);
        setMain(parseJson(c.main));
        useTree(true);
        QDir(kStage).removeRecursively();
        orvtest::clearToolJournal();
        useImage(c.image);
        if (!c.dryRun.isEmpty() || c.result == 33)
            dryRunNeeds(c.dryRun);
        if (c.before)
            c.before(*this);
        EXPECT_EQ(stage(), c.result) << printed << log.toStdString();
        EXPECT_EQ(requestStatus(), c.state);
        EXPECT_EQ(messageId(), c.messageId);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_FALSE(dvdInserted());
        if (c.after)
            c.after(*this);
        atFirstMediaWait = nullptr;
        // The host takes away what the ejected DVD showed.
        host->look();
    }
}
