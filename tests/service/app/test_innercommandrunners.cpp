// The inner command runners against the simulator: the installation backup
// beside the executable, removed once it is imported or not needed and kept
// when its import fails; the import and queued-update results and their log
// lines. The queued-update executor is not in this build: its stand-in fails
// with 1.
#include "../commands/executortest.h"
#include "app/innercommandrunners.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <string>

using orvtest::ExecutorTest;

namespace {

const char* const kInstalling = "/opt/orv/config/backup_cfg_installing.dat";

class InnerRunnerTest : public ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        orvState().g_applicationDir.setPath(QStringLiteral("/opt/orv/bin"));
    }
    static void leaveBackup()
    {
        QDir().mkpath(QStringLiteral("/opt/orv/config"));
        QFile f(QString::fromLatin1(kInstalling));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[<MODE>]\nAutoDeploy\n");
    }
};

}  // namespace

TEST_F(InnerRunnerTest, InstallingBackupWithAReadablePageIsOnlyRemoved)
{
    leaveBackup();
    orvtest::StdoutCapture out;
    EXPECT_EQ(importInstallingBackupConfig(false, kox.get(), adapter.get(), false), 1);
    EXPECT_EQ(out.take(), "");
    EXPECT_FALSE(QFile::exists(kInstalling));
    EXPECT_FALSE(logText().contains("IMPORTCONFIG"));
    EXPECT_FALSE(logText().contains("Unable to import settings from backup"));
}

TEST_F(InnerRunnerTest, InstallingBackupWithAnUnreadablePageIsImportedThenRemoved)
{
    leaveBackup();
    failRequests("GET", kMain, serverError(), 3);
    orvtest::StdoutCapture out;
    EXPECT_EQ(importInstallingBackupConfig(true, kox.get(), adapter.get(), false), 0);
    // Silent: the import's messages are logged, not printed.
    EXPECT_EQ(out.take(), "");
    EXPECT_FALSE(QFile::exists(kInstalling));
    EXPECT_EQ(agentPage("")["Mode"], "AutoDeploy");
    EXPECT_TRUE(logText().contains("Configuration settings imported successfully"));
    EXPECT_FALSE(logText().contains("Unable to import settings from backup"));
}

// The backup used to go whatever the import gave: an installation's
// settings were lost to one controller that refused the write. It stays
// until an import succeeds, and the log says where it is.
TEST_F(InnerRunnerTest, AnInstallingBackupTheImportCannotApplyIsKept)
{
    leaveBackup();
    const struct {
        const char* label;
        int pageFaults;  // PUTs of the main page refused
        bool kept;
    } attempts[] = {
        {"the controller refuses the write", 3, true},
        {"the next attempt", 0, false},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.label);
        failRequests("GET", kMain, serverError(), 3);
        if (a.pageFaults)
            failRequests("PUT", kMain, serverError(), a.pageFaults);
        useTree(true);
        const QByteArray before = logText();
        EXPECT_NE(importInstallingBackupConfig(true, kox.get(), adapter.get(), false) == 0, a.kept);
        EXPECT_EQ(QFile::exists(kInstalling), a.kept);
        EXPECT_EQ(logText()
                      .mid(before.size())
                      .contains("The settings of the interrupted installation are kept in "
                                "/opt/orv/config/backup_cfg_installing.dat"),
                  a.kept);
        EXPECT_EQ(agentPage("")["Mode"], a.kept ? "OnDemand" : "AutoDeploy");
    }
}

TEST_F(InnerRunnerTest, NoInstallingBackupNoWork)
{
    EXPECT_EQ(importInstallingBackupConfig(false, kox.get(), adapter.get(), false), 1);
    EXPECT_TRUE(sent().empty()) << describe(sent());
}

TEST_F(InnerRunnerTest, ImportOfAFileTakesOnlyZeroAsSuccess)
{
    orvtest::StdoutCapture out;
    EXPECT_EQ(importConfigFile(false, kox.get(), adapter.get(), false, "/opt/orv/vital/backup_cfg.dat", false), 1);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(logText().contains("Unable to import settings from backup"));
    EXPECT_FALSE(logText().contains("Unable to create import command executor object"));
}

TEST_F(InnerRunnerTest, QueuedUpdateNeedsTheTaskQueue)
{
    {
        orvtest::StdoutCapture out;
        EXPECT_EQ(runVmoQueuedUpdateCommand(false, kox.get(), adapter.get(), false, "0"), 1);
        EXPECT_EQ(out.take(), "");
        EXPECT_TRUE(logText().contains("vmoqueuedupdate command executor object creation failed"));
        EXPECT_FALSE(logText().contains("vmoqueuedupdate object creation successful"));
    }
    orvtest::StdoutCapture out;
    sim->redfishJournal(true);
    // The walk of an empty queue: its one read, and 0.
    EXPECT_EQ(runVmoQueuedUpdateCommand(true, kox.get(), adapter.get(), false, "0"), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(logText().contains("vmoqueuedupdate object creation successful"));
    EXPECT_EQ(of(sent(), "GET", kQueue).size(), 1u);
}
