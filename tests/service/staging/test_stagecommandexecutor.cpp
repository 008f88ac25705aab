// STAGE against the simulator, a baseline image the host shows behind its
// virtual DVD, the fake engine and the key directory: the whole workflow to
// "Staged" for either engine, what each outcome publishes, the budget on the
// test clock, and the refusals before anything starts.
#include "stagetest.h"

#include "../rest/schemavalidation.h"
#include "gatherlogsfake.h"

#include "orv/processstate.h"
#include "orv/updateengineconstants.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using orvtest::BaselineImage;
using orvtest::parseJson;

class StageCommandTest : public orvtest::StageTest
{
protected:
    // A registered agent's pending request for the branded image, whose dry
    // run names two packages.
    void brandedRequest()
    {
        ASSERT_EQ(adapter->registerProvider(true), 0);
        // The registration made the pages anew.
        setSettings(parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "UriBaseline": ")") +
                              kUrl + "\"}"));
        useTree(true);
        useImage();
        dryRunNeeds({"sd.rpm", "nicfw.tsexe"});
    }
};

}  // namespace

// The branded engine with the package database: the applicable packages
// are checked, the dry run names two, and those two are staged with what
// belongs to them; the image goes back and the inventory tells the run.
TEST_F(StageCommandTest, ABrandedBaselineIsStaged)
{
    ASSERT_NO_FATAL_FAILURE(brandedRequest());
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
    // The page fits the schema the agent uploaded for it.
    std::string report;
    EXPECT_EQ(
        orvtest::validatePages(orvtest::schemaCasesOf(*sim, inventory, "orvsysteminventory.", "the stage"), report), 0)
        << report;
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

// The budget on the test clock: the clock jumps at the first wait for the
// host (the stage's timer started just before), and the two waits of the
// mount (15 s and 5 s) are the only time that passes besides. A copy that
// fails within 120 minutes is a copy error, after them a time-out; the dry
// run starts only with more than 300,000 ms left, and gets exactly what is
// left as its limit.
TEST_F(StageCommandTest, TheBudgetDecidesOnTheTestClock)
{
    constexpr int64_t kMountWaits = 20000;
    const struct {
        const char* label;
        int64_t jumpMs;
        bool blockEngineCopy;  // a folder where an engine file goes
        int result;
        const char* logged;
    } cases[] = {
        {"a copy failing after 119 minutes", 119 * 60000 - kMountWaits, true, 44,
         "DQM could not be copied to staging directory; Staging Failed"},
        {"a copy failing after 121 minutes", 121 * 60000 - kMountWaits, true, 54,
         "TimeOut occured; total time elapsed = 121 minutes, staging allowed time = 120 minutes"},
        {"301,000 ms left: the dry run runs", 7200000 - 301000 - kMountWaits, false, 33, "Remaining time = 301000"},
        {"300,000 ms left: no dry run", 7200000 - 300000 - kMountWaits, false, 54,
         "DQM Inventory could not be completed successfully because of time out occured; Staging Failed"},
    };
    useImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setSettings(parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "StageRetryDelay": 0, "UriBaseline": ")") +
                              kUrl + "\"}"));
        useTree(true);
        dryRunNeeds({"sd.rpm"});
        orvtest::clearToolJournal();
        atFirstMediaWait = [&] {
            clock->advance(c.jumpMs);
            if (c.blockEngineCopy) {
                ASSERT_TRUE(QDir().mkpath(kStage + "/x64/zqoncfg"));
            }
        };
        EXPECT_EQ(stage(), c.result) << printed << log.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        // Only a dry run with its time left starts the engine beyond its
        // version query.
        EXPECT_EQ(engine->calls().size(), c.result == 33 ? 2 : c.blockEngineCopy ? 0 : 1);
        if (c.result != 33) {
            EXPECT_EQ(stagedTree(), QStringList());
        }
        host->look();
    }
}

// The mount and its retries: the attempts that StageRetryCount gives (the
// nearer bound outside 0 to 10), the delay counted on the test clock, and
// the image ejected after each failed attempt; a busy controller at the
// last attempt is 40.
TEST_F(StageCommandTest, MountAttemptsAndWhatEndsThem)
{
    ASSERT_TRUE(QDir().mkpath("/tmp/images"));
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/images/not-an.iso", QByteArray(300000, 'x')));
    const struct {
        const char* label;
        Json::Value retries;
        int delay;
        bool busy;
        int attempts;
        int result;
    } cases[] = {
        {"an image that is no ISO, two retries", 2, 30, false, 3, 39},
        {"a negative count: one attempt", -1, 30, false, 1, 39},
        {"eleven: ten retries", 11, 1, false, 11, 39},
        {"2^31: ten retries", Json::Value(Json::Int64(2147483648LL)), 1, false, 11, 39},
        {"a negative delay waits nothing", 1, -5, false, 2, 39},
        {"the controller busy at the last attempt", 1, 30, true, 2, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings =
            parseJson(std::string(R"({"RequestStatus": "Pending", "UriBaseline": ")") + kUrl + "\"}");
        settings["StageRetryCount"] = c.retries;
        settings["StageRetryDelay"] = c.delay;
        setSettings(settings);
        Json::Value state;
        state["virtual_media_limit"] = c.busy ? Json::Value(1) : Json::Value();
        sim->setState(state);
        useTree(true);
        if (c.busy) {
            ASSERT_EQ(adapter->insertVirtualMedia("http://depot.example/config.img", "Floppy"), 0);
        }
        host->addImage(kUrl, "/tmp/images/not-an.iso");
        clock->clearSleeps();
        EXPECT_EQ(stage(), c.result) << printed;
        EXPECT_EQ(int(printed.find("ISO Mounting failed; Staging Failed\n") != std::string::npos), 1) << printed;
        int attempts = 0;
        for (size_t at = printed.find("Mounting Baseline URI"); at != std::string::npos;
             at = printed.find("Mounting Baseline URI", at + 1))
            ++attempts;
        EXPECT_EQ(attempts, c.attempts) << printed;
        EXPECT_EQ(waitsOf(std::max(c.delay, 0) * 1000).size(), size_t(c.attempts - 1));
        EXPECT_FALSE(dvdInserted());
        if (c.busy) {
            EXPECT_NE(printed.find("Vmo Virtual Media is busy\n"), std::string::npos);
            ASSERT_EQ(adapter->ejectVirtualMedia("Floppy"), 0);
        }
        host->look();
    }
}

// Values of the pages that the stage must refuse before it mounts or
// copies anything: a staging directory that is not ours is refused with 52
// naming it. A baseline URL of another scheme never reaches the stage: the
// page reader refuses the page.
TEST_F(StageCommandTest, PageValuesThatRefuse)
{
    useImage();
    ASSERT_TRUE(QDir().mkpath("/tmp/elsewhere"));
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", "/tmp/linkedstage"));
    const struct {
        const char* label;
        const char* settings;
        const char* main;
        int result;  // -1: the page is refused (an exception)
        const char* argument;  // of the additional message; null: none
    } cases[] = {
        {"another scheme", R"({"UriBaseline": "ftp://depot.example/sp/baseline.iso"})", "{}", -1, nullptr},
        {"an extension in capitals passes, to the mount", R"({"UriBaseline": "HTTP://depot.example/sp/OTHER.ISO"})",
         "{}", 39, nullptr},
        {"the root as staging directory", "{}", R"({"StagingDirectory": "/"})", 52, "/"},
        {"the program's folder", "{}", R"({"StagingDirectory": "/opt/orv"})", 52, "/opt/orv"},
        {"a link", "{}", R"({"StagingDirectory": "/tmp/linkedstage"})", 52, "/tmp/linkedstage"},
        {"a relative path", "{}", R"({"StagingDirectory": "tmp/stagingdirectory"})", 52, "tmp/stagingdirectory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings = parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "UriBaseline": ")") + kUrl + "\"}");
        const Json::Value changes = parseJson(c.settings);
        for (const std::string& name : changes.getMemberNames())
            settings[name] = changes[name];
        fillAgentPages("redfish", true);
        setSettings(settings);
        setMain(parseJson(c.main));
        useTree(true);
        const Json::Value patchesBefore = sim->virtualMedia()["patches"];
        if (c.result < 0) {
            EXPECT_THROW(stage(), std::runtime_error);
            EXPECT_EQ(sim->virtualMedia()["patches"].size(), patchesBefore.size()) << "nothing was attached";
            continue;
        }
        EXPECT_EQ(stage(), c.result) << printed;
        EXPECT_EQ(requestStatus(), "StageFailed");
        if (c.argument) {
            const Json::Value entries = settingsPage()["AdditionalMessageIDs"];
            bool found = false;
            for (const Json::Value& e : entries)
                for (const Json::Value& a : e["MessageArgs"])
                    found = found || a.asString() == c.argument;
            EXPECT_TRUE(found) << entries.toStyledString();
            EXPECT_TRUE(log.contains("is refused")) << log.toStdString();
            EXPECT_EQ(sim->virtualMedia()["patches"].size(), patchesBefore.size()) << "nothing was attached";
        }
        EXPECT_TRUE(QDir("/tmp/elsewhere").isEmpty());
        host->look();
    }
}

// A page member that cannot be read once "Staging" is published (the
// getter throws): at each such read, before the mount and after it, the
// error goes on to the caller, but the image goes back and the stage ends
// "StageFailed" with nothing staged, as a stage that fails any other way.
TEST_F(StageCommandTest, AnUnreadableMemberAfterStagingEndsAsAFailedStage)
{
    const char* const directDeploy = R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "sd.rpm"}]})";
    const struct {
        const char* label;
        const char* settings;
        const char* main;
    } cases[] = {
        {"the retry count, before the mount", R"({"StageRetryCount": "three"})", "{}"},
        {"DirectDeploy, first read after the mount", R"({"DirectDeploy": "yes"})", "{}"},
        {"the self-update flag of a direct deploy", directDeploy, R"({"IsSelfUpdate": "yes"})"},
        {"the agent's package name of a direct deploy", directDeploy, R"({"IsSelfUpdate": false, "ORVCompName": 7})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fillAgentPages("redfish", true);
        Json::Value settings = parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "StageRetryDelay": 0, "UriBaseline": ")") +
                                         kUrl + "\"}");
        const Json::Value changes = parseJson(c.settings);
        for (const std::string& name : changes.getMemberNames())
            settings[name] = changes[name];
        setSettings(settings);
        setMain(parseJson(c.main));
        useTree(true);
        QDir(kStage).removeRecursively();
        useImage();
        bool mounted = false;
        atFirstMediaWait = [&mounted] { mounted = true; };
        EXPECT_THROW(stage(), std::runtime_error);
        EXPECT_EQ(mounted, std::string(c.label).find("before the mount") == std::string::npos);
        EXPECT_FALSE(dvdInserted());
        EXPECT_EQ(requestStatus(), "StageFailed");
        EXPECT_EQ(messageId(), "UnknownDataInZQServerSettings");
        EXPECT_EQ(stagedTree(), QStringList()) << stagedTree().join(' ').toStdString();
        atFirstMediaWait = nullptr;
        host->look();
    }
}

// The offline mode: the image is already at /mnt/boot and no virtual media
// is used; the package database is not read, the dry run looks at the
// image's own folder, and a failed stage stores the engine's logs in the
// controller's blob store.
TEST_F(StageCommandTest, TheOfflineModeStagesFromMntBoot)
{
    const QString appDir = QStringLiteral("/opt/orv/bin");
    orvState().g_applicationDir.setPath(appDir);
    ASSERT_TRUE(orvtest::GatherLogsFake::installInto(appDir));
    for (const bool baseline : {true, false}) {
        SCOPED_TRACE(baseline ? "a baseline" : "no bundle file");
        setSettings(parseJson(R"({"RequestStatus": "Pending", "OperationMode": "Offline",
            "UriBaseline": "http://depot.example/sp/baseline.iso"})"));
        useTree(true);
        BaselineImage::Options options;
        options.bundleFile = baseline;
        image = std::make_unique<BaselineImage>(QStringLiteral("/mnt/boot"), options);
        ASSERT_TRUE(image->build());
        ASSERT_TRUE(image->trustAnchors());
        engine = std::make_unique<orvtest::FakeEngine>(kStage, false);
        dryRunNeeds({"sd.rpm"});
        EXPECT_EQ(stage(true), baseline ? 33 : 42) << printed << log.toStdString();
        EXPECT_TRUE(sim->virtualMedia()["patches"].empty());
        EXPECT_TRUE(log.contains("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
        EXPECT_FALSE(log.contains("BaselineDB.pdb"));
        const Json::Value blobs = sim->blobs();
        EXPECT_EQ(blobs.toStyledString().find("FWU_ZQDQMDETAILLOG_NCHUNKS") != std::string::npos, !baseline)
            << blobs.toStyledString();
        if (baseline) {
            EXPECT_TRUE(stagedTree().contains("sd.rpm"));
            EXPECT_EQ(requestStatus(), "Staged");
        } else {
            EXPECT_NE(printed.find("Successful collection of gatherlogs during offline mode"), std::string::npos)
                << printed;
            EXPECT_EQ(stagedTree(), QStringList());
        }
    }
}

// Before anything starts: an operation mode that does not fit the
// environment, and a request that may not be staged now, change no state.
TEST_F(StageCommandTest, RefusalsChangeNothing)
{
    const struct {
        const char* label;
        const char* settings;
        bool zephran;
        const char* printed;
    } cases[] = {
        {"offline mode online", R"({"OperationMode": "Offline"})", false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
        {"online mode offline", R"({"OperationMode": "Online"})", true,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed"},
        {"a failed stage", R"({"RequestStatus": "StageFailed"})", false,
         "Current deploy status is StageFailed. Staging not allowed"},
        {"an activated request", R"({"RequestStatus": "Activated"})", false,
         "Current deploy status is Activated. Staging not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fillAgentPages("redfish", true);
        setSettings(parseJson(c.settings));
        useTree(true);
        const Json::Value before = settingsPage();
        EXPECT_EQ(stage(c.zephran), 14);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(settingsPage()["RequestStatus"], before["RequestStatus"]);
        EXPECT_EQ(settingsPage()["MessageID"], before["MessageID"]);
    }
    // A staged request may be staged again ("staged" in any case).
    setSettings(parseJson(std::string(R"({"RequestStatus": "staged", "UriBaseline": ")") + kUrl + "\"}"));
    useTree(true);
    EXPECT_EQ(stage(), 39) << printed;
}

// A controller that takes none of the Settings page's writes: "Staging"
// does not reach it, so nothing is staged and the command fails saying so.
TEST_F(StageCommandTest, AStagingStateTheControllerRefusesFailsTheStage)
{
    useImage();
    dryRunNeeds({"sd.rpm"});
    for (const char* method : {"PATCH", "PUT"})
        failRequests(method, kSettings, serverError(), 1000);
    const int result = stage();
    sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 33);
    EXPECT_NE(printed.find("The management controller refused the request state Staging"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Staging in progress"), std::string::npos) << printed;
    EXPECT_EQ(requestStatus(), "Pending");
    EXPECT_TRUE(stagedTree().isEmpty()) << stagedTree().join('\n').toStdString();
    EXPECT_TRUE(engine->runs().isEmpty());
    EXPECT_FALSE(dvdInserted());
}

// Under umask 000 every folder the stage makes in the staging directory (the
// configuration folders and their subfolders, the engine's) is still
// owner-only and root's.
TEST_F(StageCommandTest, EveryStagedFolderIsOwnerOnlyWhateverTheUmask)
{
    ASSERT_NO_FATAL_FAILURE(brandedRequest());
    const mode_t old = ::umask(0);
    const int result = stage();
    ::umask(old);
    ASSERT_EQ(result, 33) << printed << log.toStdString();
    QStringList folders{QString()};
    for (const QString& entry : stagedTree())
        if (QFileInfo(kStage + "/" + entry).isDir())
            folders << entry;
    for (const char* expected : {"sd_conf", "sd_conf/deeper", "nicfw.tsexe_conf", "x64"})
        EXPECT_TRUE(folders.contains(QLatin1String(expected))) << expected;
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(kStage + "/" + folder).constData(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, mode_t(0700));
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}
