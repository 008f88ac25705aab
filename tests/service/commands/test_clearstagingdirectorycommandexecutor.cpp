// Clearing the staging directory, built by the factory as the program builds
// it, against the simulator's pages: the state rule of the command, of the
// clearing step and of the task-queue mode; what clearing removes and keeps;
// the legacy location; and the folders that are refused with nothing lost.
#include "app/commandexecutorfactory.h"
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/commandindex.h"
#include "direntries.h"
#include "executortest.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

const QString kStage = QStringLiteral("/tmp/stagingdirectory");
const QString kMarker = QStringLiteral(".orvstaging");

// How the executor is built: the CLEARSTAGING command, or the clearing step
// of a compound command outside or inside the task-queue mode.
enum class Built { Command, InnerStep, TaskQueueStep };

struct ClearRun {
    int result = -1;
    std::string out;
    QByteArray log;
    bool printed(const std::string& text) const { return out.find(text) != std::string::npos; }
};

class ClearStagingTest : public orvtest::ExecutorTest
{
protected:
    CCommandExecutorSharedPtr build(Built how)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, how == Built::TaskQueueStep);
        if (how != Built::Command)
            return factory.createClearStagingExecutor();
        HIntentList none;
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(CommandIndex::kClearStaging, none, executor, false));
        return executor;
    }
    ClearRun run(Built how = Built::Command)
    {
        const CCommandExecutorSharedPtr executor = build(how);
        const int from = int(logText().size());
        ClearRun r;
        orvtest::StdoutCapture out;
        r.result = executor->run();
        r.out = out.take();
        r.log = logText().mid(from);
        return r;
    }
    void stageAt(const QString& directory)
    {
        Json::Value changes;
        changes["StagingDirectory"] = directory.toStdString();
        setMain(changes);
    }
    // A staging directory of ours with files and folders in it.
    static void fill(const QString& directory)
    {
        ASSERT_TRUE(CGlobal::checkStagingDirectory(directory, true));
        ASSERT_TRUE(orvtest::writeTextFile(directory + "/component.rpm", "rpm"));
        ASSERT_TRUE(orvtest::writeTextFile(directory + "/x64/rest/engine.conf", "conf"));
    }
};

}  // namespace

// RequestStatus (in any case) against the three ways the executor is built.
TEST_F(ClearStagingTest, TheRequestsStateDecidesWhoMayClear)
{
    const struct {
        const char* status;
        bool command;
        bool innerStep;
        bool taskQueue;
    } rules[] = {
        {"Staging", false, false, true},
        {"Installing", false, false, true},
        {"InstalledPendingReboot", false, false, true},
        {"Staged", false, true, true},
        {"staged", false, true, true},
        {"StageFailed", true, true, true},
        {"InstallFailed", true, true, true},
        {"Activated", true, true, true},
        {"Idle", true, true, true},
        {"", true, true, true},
    };
    stageAt(kStage);
    for (const auto& rule : rules) {
        // A page whose status is empty fails its check: the last row's empty
        // value comes from the cache that the executors copy.
        Json::Value settings;
        settings["RequestStatus"] = rule.status;
        if (*rule.status)
            setSettings(settings);
        else
            ASSERT_EQ(kox->setString(kNsSettings, SettingsMembers::kRequestStatus, QString()), 0);
        for (const Built how : {Built::Command, Built::InnerStep, Built::TaskQueueStep}) {
            SCOPED_TRACE(std::string(rule.status) + " built as " + std::to_string(int(how)));
            fill(kStage);
            const bool allowed = how == Built::Command     ? rule.command
                                 : how == Built::InnerStep ? rule.innerStep
                                                           : rule.taskQueue;
            const ClearRun r = run(how);
            if (allowed) {
                EXPECT_EQ(r.result, 0);
                EXPECT_EQ(r.out, "Cleared Staging directory\n");
                EXPECT_EQ(orvtest::entries(kStage), QStringList(kMarker));
            } else {
                EXPECT_EQ(r.result, 1);
                const std::string refusal = "Current deploy status is " + std::string(rule.status) +
                                            ". Staging directory cannot be cleared in this state\n";
                EXPECT_EQ(r.out, refusal);
                EXPECT_TRUE(r.log.contains(refusal.substr(0, refusal.size() - 1).c_str()));
                EXPECT_TRUE(QFileInfo::exists(kStage + "/component.rpm"));
            }
        }
    }
}

// Everything inside goes, links as links; the folder and its marker stay,
// and no page is written.
TEST_F(ClearStagingTest, ClearingRemovesLinksAsLinksAndKeepsTheMarker)
{
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/outside/kept.txt", "kept"));
    fill(kStage);
    ASSERT_TRUE(QFile::link("/etc", kStage + "/etc-link"));
    ASSERT_TRUE(QFile::link("/opt/orv/tmp/outside", kStage + "/x64/outside-link"));
    ASSERT_TRUE(QFile::link("/opt/orv/tmp/outside/kept.txt", kStage + "/file-link"));
    const QStringList etc = orvtest::entries("/etc");
    sent();
    const ClearRun r = run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Cleared Staging directory\n");
    EXPECT_TRUE(r.log.contains("Clearing staging directory /tmp/stagingdirectory"));
    EXPECT_EQ(orvtest::entries(kStage), QStringList(kMarker));
    EXPECT_EQ(orvtest::entries("/etc"), etc);
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/outside/kept.txt"), QByteArray("kept"));
    EXPECT_TRUE(of(sent(), "PATCH", kMain).empty());
}

// No folder named, or none there: reported, nothing made, and 0 so that a
// compound command goes on. A page with an empty value fails its check, so
// the empty value comes from the cache the executor copies.
TEST_F(ClearStagingTest, NoFolderToClearIsReportedAsSuccess)
{
    for (const QString& directory : {QStringLiteral("/tmp/no-such-folder"), QString()}) {
        SCOPED_TRACE(directory.toStdString());
        if (directory.isEmpty())
            ASSERT_EQ(kox->setString(kNsZqOrv, ZqOrvMembers::kStagingDirectory, directory), 0);
        else
            stageAt(directory);
        const ClearRun r = run();
        EXPECT_EQ(r.result, 0);
        const QString message = QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(directory);
        EXPECT_EQ(r.out, message.simplified().toStdString() + "\n");
        EXPECT_TRUE(r.log.contains("[ERROR]"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/no-such-folder"));
    }
}

// The earlier brand's location, in any case, moves to the log directory's
// staging folder, which is cleared; a failed page write does not stop it.
TEST_F(ClearStagingTest, TheLegacyLocationMovesToTheLogDirectory)
{
    const QString current = QStringLiteral("/opt/orv/tmp/stagingdirectory");
    ASSERT_TRUE(orvtest::writeTextFile("/opt/zq/zqorv/stagingdirectory/old.rpm", "old"));
    for (const bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "the page write fails" : "the page is written");
        stageAt(QStringLiteral("/OPT/ZQ/zqorv/StagingDirectory"));
        ASSERT_TRUE(orvtest::writeTextFile(current + "/staged.rpm", "staged"));
        if (writeFails)
            failRequests("PATCH", kMain, serverError(), 3);
        const ClearRun r = run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, "Cleared Staging directory\n");
        EXPECT_TRUE(r.log.contains("Updating branded staging directory to debranded one"));
        EXPECT_TRUE(r.log.contains("The new staging directory is: /opt/orv/tmp/stagingdirectory"));
        EXPECT_EQ(r.log.contains("Failed to update the new staging directory in Kox"), writeFails);
        EXPECT_EQ(agentPage("")["StagingDirectory"].asString(),
                  writeFails ? "/OPT/ZQ/zqorv/StagingDirectory" : current.toStdString());
        EXPECT_EQ(orvtest::entries(current), QStringList(kMarker));
        EXPECT_TRUE(QFileInfo::exists("/opt/zq/zqorv/stagingdirectory/old.rpm"));
    }
}

// A page names the folder: one that is the system's or the program's, not
// ours, or could be changed by another user is refused before anything is
// removed. The machine's own trees are read-only meanwhile, so a fault here
// cannot reach them.
TEST_F(ClearStagingTest, RefusedFoldersLoseNothing)
{
    ASSERT_TRUE(orvtest::makeMachineTreesReadOnly());
    ASSERT_TRUE(orvtest::writeTextFile("/etc/orv-sentinel", "sentinel"));
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/sentinel", "sentinel"));
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/work/stagingdirectory/sentinel", "sentinel"));
    ASSERT_TRUE(QDir::setCurrent("/opt/orv/tmp/work"));
    // A local user's link where the default staging directory would be.
    ASSERT_EQ(orvtest::runAsOtherUser("ln -s /etc /tmp/stagingdirectory"), 0);
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/theirs && echo sentinel > /tmp/theirs/sentinel"), 0);
    fill("/opt/orv/tmp/open/stage");
    ASSERT_EQ(::chmod("/opt/orv/tmp/open", 0777), 0);
    ASSERT_TRUE(orvtest::writeTextFile("/vmfs/volumes/datastore1/vm1/vm1.vmdk", "disk"));
    const struct {
        const char* directory;
        const char* sentinel;
    } cases[] = {
        {"/", "/opt/orv/sentinel"},
        {"/etc", "/etc/orv-sentinel"},
        {"/opt/orv", "/opt/orv/sentinel"},
        {"/opt/orv/bin", "/opt/orv/bin/orv"},
        {"stagingdirectory", "/opt/orv/tmp/work/stagingdirectory/sentinel"},
        {"/tmp/stagingdirectory", "/etc/orv-sentinel"},
        {"/tmp/theirs", "/tmp/theirs/sentinel"},
        {"/opt/orv/tmp/open/stage", "/opt/orv/tmp/open/stage/component.rpm"},
        {"/vmfs/volumes/datastore1/vm1", "/vmfs/volumes/datastore1/vm1/vm1.vmdk"},
        {"/vmfs/volumes/datastore1", "/vmfs/volumes/datastore1/vm1/vm1.vmdk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        stageAt(QString::fromLatin1(c.directory));
        const QStringList before = orvtest::entries(QString::fromLatin1(c.directory));
        const ClearRun r = run();
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(r.printed("The staging directory " + std::string(c.directory) + " is refused: ")) << r.out;
        EXPECT_TRUE(r.printed("Failed to clear staging directory\n")) << r.out;
        EXPECT_TRUE(QFileInfo::exists(QString::fromLatin1(c.sentinel)));
        EXPECT_EQ(orvtest::entries(QString::fromLatin1(c.directory)), before);
    }
    EXPECT_TRUE(QFileInfo("/tmp/stagingdirectory").isSymLink());
    EXPECT_EQ(orvtest::readTextFile("/etc/orv-sentinel"), QByteArray("sentinel"));
    QDir::setCurrent("/");
}
