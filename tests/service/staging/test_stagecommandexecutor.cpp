// STAGE against the simulator, a baseline image the host shows behind its
// virtual DVD, the fake engine and the key directory: the whole workflow to
// "Staged" for either engine, what each outcome publishes, the budget on the
// test clock, and the refusals before anything starts.
#include "stagetest.h"

#include "orv/processstate.h"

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
