// CGlobal::runOfflineGatherLogs, which the service library fills in before
// main: in the offline mode the engine's logs reach the simulator's blob
// store through adapters of its own; otherwise nothing happens.
#include "../rest/resttest.h"
#include "gatherlogsfake.h"
#include "orv/globalconsole.h"
#include "orv/processstate.h"

#include <QDir>

#include <gtest/gtest.h>

using orvtest::GatherLogsFake;

namespace {

using OfflineGatherLogsStep = orvtest::RestTest;

// The blob of namespace "tmp" under the key; empty when there is none.
QByteArray blob(orvtest::ControllerSimulator& sim, const std::string& key)
{
    for (const Json::Value& b : sim.blobs(true))
        if (b["ns"].asString() == "tmp" && b["key"].asString() == key)
            return QByteArray::fromHex(QByteArray::fromStdString(b["hex"].asString()));
    return QByteArray();
}

}  // namespace

TEST_F(OfflineGatherLogsStep, UploadsTheEngineLogsInTheOfflineMode)
{
    orvState().g_applicationDir.setPath("/opt/orv/bin");
    ASSERT_TRUE(GatherLogsFake::installInto("/opt/orv/bin"));
    QDir().mkpath("/opt/orv/tmp/stagingdirectory");
    GatherLogsFake fake;
    fake.setSize(20000);

    CGlobal::runOfflineGatherLogs("/opt/orv/bin", false, true);
    EXPECT_TRUE(orvtest::toolJournal().isEmpty());
    EXPECT_EQ(sim->blobs().size(), 0u);

    CGlobal::runOfflineGatherLogs("/opt/orv/bin", true, true);
    EXPECT_EQ(blob(*sim, "FWU_ZQDQMDETAILLOG_NCHUNKS"), QByteArray("2"));
    EXPECT_EQ(blob(*sim, "FWU_ZQDQMDETAILLOG_CHUNK0") + blob(*sim, "FWU_ZQDQMDETAILLOG_CHUNK1"), fake.archive());
    const QList<QStringList> journal = orvtest::toolJournal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].mid(3), QStringList({"-orvlogs"}));
    EXPECT_TRUE(logText().contains(":: Logs file name: /opt/orv/bin/Error_DQM_ORV_Logs_fake.tar.gz\n"));
}
