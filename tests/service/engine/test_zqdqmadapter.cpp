// The engine adapter's class operations: which engine is staged, and the
// log collection with the fake script (which copy runs, with what, where
// its archive ends up and how many archives the agent keeps).
#include "engine/zqdqmadapter.h"
#include "gatherlogsfake.h"
#include "globalloggertest.h"
#include "orv/processstate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::GatherLogsFake;

namespace {

// The tests work on real absolute paths. The agent's own script goes into kAppDir, the staged one
// into kStaging, and the kept copies of archives are expected in kArchiveFolder. SetUp removes all
// three recursively, so whatever lay there before is lost.
const QString kAppDir = QStringLiteral("/opt/orv/bin");
const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kArchiveFolder = QStringLiteral("/opt/orv/tmp/logs");

// Each test starts with empty application and staging folders, no archive folder and an empty tool
// journal. It installs copies of the script, calls the static gatherlogs() and then compares three
// traces: runs() for what was started, logText() for what was logged, and the archive
// out-parameter with the files on disk.
class GatherLogsTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        // A skip in the base only returns from the base's SetUp. Without this check the recursive
        // removals below would still run in a skipped test.
        if (IsSkipped())
            return;
        // gatherlogs() takes no parameter for the agent's folder, so the tests set it through the
        // process-wide state.
        orvState().g_applicationDir.setPath(kAppDir);
        QDir(kAppDir).removeRecursively();
        QDir(kStaging).removeRecursively();
        // Removed but not made again, so that a test can see gatherlogs() create this folder
        // itself.
        QDir(kArchiveFolder).removeRecursively();
        QDir().mkpath(kAppDir);
        QDir().mkpath(kStaging);
        orvtest::clearToolJournal();
    }
    void TearDown() override
    {
        // One test points this process-wide path at a folder that does not exist. Putting it back
        // here also covers a test that an ASSERT ended early.
        orvState().g_tempDir.setPath(QStringLiteral("/opt/orv/tmp"));
        GlobalLoggerTest::TearDown();
    }
    // The folder and arguments of each run of the fake.
    static QList<QStringList> runs()
    {
        // A journal entry starts with the tool's name, which mid(1) drops. What is left is the
        // script's path at 0, its working folder at 1 and the arguments from 2 on.
        QList<QStringList> out;
        for (const QStringList& call : orvtest::toolJournal())
            if (call.value(0) == QLatin1String("gatherlogs.sh"))
                out.append(call.mid(1));
        return out;
    }

    GatherLogsFake fake;
};

}  // namespace

TEST_F(GatherLogsTest, DebrandedEngineByItsBuildFile)
{
    // The number after "dqm" decides, with the limit between 799 and 800, while the prefix does
    // not matter: zqdqm800 counts as debranded and dqm799 does not. A folder without a build file
    // is not debranded.
    struct Case {
        const char* buildFile;  // "" for none
        bool debranded;
    } const cases[] = {
        {"dqm810_b12.txt", true},
        {"zqdqm800_b3.txt", true},
        {"dqm799_b1.txt", false},
        {"zqdqm740_b3.txt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buildFile);
        // A build file left from the case before would lie next to the new one and could decide
        // the result.
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kStaging);
        if (*c.buildFile) {
            ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/" + c.buildFile, "build"));
        }
        EXPECT_EQ(CZQDQMAdapter::isDebrandedDqm(kStaging), c.debranded);
    }
}

TEST_F(GatherLogsTest, TheScriptThatRunsAndItsArguments)
{
    // The rows cover the choice of the copy. A preferred staged script wins, and the agent's own
    // stands in when the staged one is missing (row three). There is no fallback the other way: in
    // row four only a staged copy exists, it is not preferred, and nothing runs.
    struct Case {
        bool staged, agent, preferStaged, debugFolder, agentLogs;
        const char* ranIn;  // "" when nothing runs
        QStringList arguments;
    } const cases[] = {
        {true, true, true, false, false, "/opt/orv/tmp/stagingdirectory", {}},
        {true, true, false, false, true, "/opt/orv/bin", {"-orvlogs"}},
        {false, true, true, true, true, "/opt/orv/bin", {"--debuglogdir", "/opt/orv/tmp/dqm", "-orvlogs"}},
        {true, false, false, true, false, "", {}},
        {false, false, true, false, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.staged << c.agent << c.preferStaged);
        QFile::remove(kStaging + "/gatherlogs.sh");
        QFile::remove(kAppDir + "/gatherlogs.sh");
        if (c.staged) {
            ASSERT_TRUE(GatherLogsFake::installInto(kStaging));
        }
        if (c.agent) {
            ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
        }
        orvtest::clearToolJournal();
        // The log grows through the whole test, so its length before the call marks where this
        // call's own text begins.
        const int from = logText().size();
        QString archive = "unchanged";
        const bool ran = *c.ranIn != 0;
        // The call takes agentLogs before debugFolder, the reverse of their order in Case. The
        // third argument, false here, asks for the copy into the archive folder.
        EXPECT_EQ(
            CZQDQMAdapter::gatherlogs("Error", c.preferStaged, false, kStaging, archive, c.agentLogs, c.debugFolder),
            ran);
        const QByteArray log = logText().mid(from);
        // Both existence checks are logged whichever copy is chosen, and also when nothing runs.
        EXPECT_TRUE(log.contains(QByteArray(":: file exists ") + (c.staged ? "1" : "0")));
        EXPECT_TRUE(log.contains(QByteArray(":: app file exists ") + (c.agent ? "1" : "0")));
        if (!ran) {
            EXPECT_EQ(archive, "unchanged");
            EXPECT_TRUE(log.contains("[WARN]"));
            EXPECT_TRUE(log.contains("Unable to collect logs ; gatherlogs file doesn't exist"));
            EXPECT_TRUE(runs().isEmpty());
            continue;
        }
        ASSERT_EQ(runs().size(), 1);
        const QStringList run = runs().first();
        EXPECT_EQ(run.value(0), QString(c.ranIn) + "/gatherlogs.sh");
        EXPECT_EQ(run.value(1), c.ranIn) << "it runs in its own folder";
        EXPECT_EQ(run.mid(2), c.arguments);
        // The archive is renamed where the script wrote it: prefix "Error", an underscore, then
        // the name the script gave. The old name must therefore be gone.
        EXPECT_EQ(archive, QString(c.ranIn) + "/Error_DQM_ORV_Logs_fake.tar.gz");
        EXPECT_EQ(orvtest::readTextFile(archive), fake.archive());
        EXPECT_FALSE(QFile::exists(QString(c.ranIn) + "/DQM_ORV_Logs_fake.tar.gz"));
        EXPECT_TRUE(log.contains(("Logs file name: " + archive).toUtf8()));
        // Rows two and three produce the same path, so a leftover could pass for the later row's
        // archive.
        QFile::remove(archive);
    }
}

// Without "/opt/orv/tmp" the engine's debug folder goes into the staging
// directory.
TEST_F(GatherLogsTest, DebugFolderWithoutTheTemporaryFolder)
{
    ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
    // With the usual temporary folder the argument was /opt/orv/tmp/dqm. This path does not exist,
    // which forces the other choice.
    orvState().g_tempDir.setPath(QStringLiteral("/opt/orv/no-such-folder"));
    QString archive;
    const int from = logText().size();
    ASSERT_TRUE(CZQDQMAdapter::gatherlogs("Error", false, false, kStaging, archive, false, true));
    // value(0) gives an empty list when nothing ran, so the comparison fails instead of reading
    // past the end.
    EXPECT_EQ(runs().value(0).mid(2), QStringList({"--debuglogdir", kStaging + "/dqm"}));
    EXPECT_TRUE(logText().mid(from).contains(
        ("TEMP path is empty passing " + kStaging + " as debuglogdir to gatherlog").toUtf8()));
}

// Output without an archive name (or naming a file elsewhere) fails, and
// nothing is moved.
TEST_F(GatherLogsTest, OutputWithoutAnArchiveName)
{
    ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
    // The first row has a good name that the script does not print. The other two are printed but
    // do not have the form of a log archive's name.
    struct Case {
        const char* name;
        bool silent;
    } const cases[] = {
        {"DQM_ORV_Logs_fake.tar.gz", true},
        {"other_archive.zip", false},
        {"ZQDQM_Logs_.tar.bz2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setName(c.name);
        fake.setSilent(c.silent);
        QString archive = "unchanged";
        const int from = logText().size();
        EXPECT_FALSE(CZQDQMAdapter::gatherlogs("Error", false, false, kStaging, archive, true, false));
        EXPECT_EQ(archive, "unchanged");
        EXPECT_TRUE(logText().mid(from).contains("Error while locating logs file"));
        EXPECT_TRUE(QFile::exists(kAppDir + "/" + c.name)) << "left where the script wrote it";
        QFile::remove(kAppDir + "/" + c.name);
    }

    // A name that leads out of the script's folder is not one of its files.
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/DQM_ORV_Logs_x.tar.gz", "someone else's"));
    QFile::remove(kAppDir + "/gatherlogs.sh");
    // The printed name has the right beginning and ending, but from /opt/orv/bin its two ".."
    // steps lead to /opt/orv/DQM_ORV_Logs_x.tar.gz, the file written above.
    ASSERT_TRUE(orvtest::writeTextFile(kAppDir + "/gatherlogs.sh",
                                       "#!/bin/sh\necho DQM_ORV_Logs_/../../DQM_ORV_Logs_x.tar.gz\n"));
    ASSERT_TRUE(QFile::setPermissions(kAppDir + "/gatherlogs.sh", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString archive = "unchanged";
    EXPECT_FALSE(CZQDQMAdapter::gatherlogs("Error", false, false, kStaging, archive, true, false));
    EXPECT_EQ(archive, "unchanged");
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/DQM_ORV_Logs_x.tar.gz"), QByteArray("someone else's"));
}

// Only the prefix's .tar.gz archives of the DQM_ORV_Logs_ kind are copied;
// the archive folder keeps the newest six.
TEST_F(GatherLogsTest, CopyIntoTheArchiveFolder)
{
    ASSERT_TRUE(GatherLogsFake::installInto(kStaging));
    fake.setName("ZQDQM_Logs_1.zip");
    QString archive;
    // The zip is accepted as the result and gets its prefix, yet the copy that the third argument
    // asks for leaves it out.
    ASSERT_TRUE(CZQDQMAdapter::gatherlogs("Deploy", true, true, kStaging, archive, false, false));
    EXPECT_EQ(archive, kStaging + "/Deploy_ZQDQM_Logs_1.zip");
    EXPECT_TRUE(QFile::exists(archive));
    EXPECT_FALSE(QFile::exists(kArchiveFolder + "/Deploy_ZQDQM_Logs_1.zip"));

    // Seven older archives in the folder, one of them under the new name.
    QDir().mkpath(kArchiveFolder);
    // The seven files get times one minute apart, a day back, number 0 being the oldest. Files
    // written in one go could otherwise have times too close to order them.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 7; ++i) {
        const QString path = kArchiveFolder + QString("/Stage_DQM_ORV_Logs_%1.tar.gz").arg(i);
        ASSERT_TRUE(orvtest::writeTextFile(path, "old"));
        QFile f(path);
        // setFileTime() works only on an open file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(orvtest::writeTextFile(kArchiveFolder + "/Deploy_DQM_ORV_Logs_2.tar.gz", "stale"));
    ASSERT_TRUE(orvtest::writeTextFile(kArchiveFolder + "/unrelated.txt", "kept"));
    fake.setName("DQM_ORV_Logs_2.tar.gz");
    const int from = logText().size();
    ASSERT_TRUE(CZQDQMAdapter::gatherlogs("Deploy", true, true, kStaging, archive, false, false));
    EXPECT_TRUE(logText().mid(from).contains("Gatherlogs copied to /opt/orv/tmp/logs directory successfully"));
    EXPECT_EQ(orvtest::readTextFile(kArchiveFolder + "/Deploy_DQM_ORV_Logs_2.tar.gz"), fake.archive())
        << "the copy replaced the stale one";
    EXPECT_TRUE(QFile::exists(archive)) << "copied, not moved";
    const QStringList left = QDir(kArchiveFolder).entryList(QDir::Files, QDir::Name);
    // Seven Stage archives and the replaced Deploy one make eight. The newest six are Deploy and
    // Stage 2 to 6, so Stage 0 and 1 are deleted. unrelated.txt is neither counted nor removed.
    EXPECT_EQ(left, QStringList({"Deploy_DQM_ORV_Logs_2.tar.gz", "Stage_DQM_ORV_Logs_2.tar.gz",
                                 "Stage_DQM_ORV_Logs_3.tar.gz", "Stage_DQM_ORV_Logs_4.tar.gz",
                                 "Stage_DQM_ORV_Logs_5.tar.gz", "Stage_DQM_ORV_Logs_6.tar.gz", "unrelated.txt"}));
}

// The staged script runs as root only from a place nobody else can have
// changed; otherwise the agent's own collects the logs.
TEST_F(GatherLogsTest, AStagedScriptOthersCouldHaveChangedIsNotRun)
{
    ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
    QDir("/tmp/open").removeRecursively();
    ASSERT_TRUE(QDir().mkpath("/tmp/open/staging"));
    // The mode is set separately because the umask limits what mkpath() gives.
    ASSERT_EQ(::chmod("/tmp/open", 0777), 0);
    // The first three cases spoil the folder's owner, the script's mode and the script's owner. In
    // the last the staged tree is left as it is ("true" does nothing) and only the folder above it
    // is open to others.
    const struct {
        const char* staging;
        const char* spoil;  // a shell step on the staged tree
    } cases[] = {
        {"/opt/orv/tmp/stagingdirectory", "chown 65534 /opt/orv/tmp/stagingdirectory"},
        {"/opt/orv/tmp/stagingdirectory", "chmod 0777 /opt/orv/tmp/stagingdirectory/gatherlogs.sh"},
        {"/opt/orv/tmp/stagingdirectory", "chown 65534 /opt/orv/tmp/stagingdirectory/gatherlogs.sh"},
        {"/tmp/open/staging", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoil);
        // A changed owner or mode would otherwise carry over into the next case.
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kStaging));
        ASSERT_TRUE(GatherLogsFake::installInto(c.staging));
        ASSERT_EQ(QProcess::execute("sh", {"-c", c.spoil}), 0);
        orvtest::clearToolJournal();
        const int from = logText().size();
        QString archive;
        EXPECT_TRUE(CZQDQMAdapter::gatherlogs("Deploy", true, false, c.staging, archive, false, false));
        ASSERT_EQ(runs().size(), 1);
        EXPECT_EQ(runs().first().value(0), kAppDir + "/gatherlogs.sh");
        EXPECT_EQ(archive, kAppDir + "/Deploy_DQM_ORV_Logs_fake.tar.gz");
        const QByteArray log = logText().mid(from);
        EXPECT_TRUE(log.contains("[WARN]"));
        EXPECT_TRUE(log.contains(("The staged " + QString(c.staging) + "/gatherlogs.sh is not run").toUtf8()))
            << log.toStdString();
    }
}

// Under umask 000 the archive folder is made owner-only and root's; a link
// planted at its name gets nothing copied through it.
TEST_F(GatherLogsTest, TheArchiveFolderIsOwnerOnlyWhateverTheUmaskAndNeverALink)
{
    ASSERT_TRUE(GatherLogsFake::installInto(kStaging));
    fake.setName("DQM_ORV_Logs_1.tar.gz");
    QString archive;
    // With umask 0 a plain mkdir would give 0777, so a mode of 0700 must have been set on purpose.
    // The umask belongs to the whole process and is restored before the first assertion, which
    // could leave the test.
    const mode_t old = ::umask(0);
    const bool gathered = CZQDQMAdapter::gatherlogs("Deploy", true, true, kStaging, archive, false, false);
    ::umask(old);
    ASSERT_TRUE(gathered);
    struct stat status {};
    // lstat() does not follow a link, so a link at this name could not pass for the folder.
    ASSERT_EQ(::lstat(QFile::encodeName(kArchiveFolder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_TRUE(QFile::exists(kArchiveFolder + "/Deploy_DQM_ORV_Logs_1.tar.gz"));

    ASSERT_TRUE(QDir(kArchiveFolder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath("/tmp/elsewhere"));
    ASSERT_TRUE(QFile::link("/tmp/elsewhere", kArchiveFolder));
    // The collection still succeeds when the copy is refused; only the log tells of it.
    ASSERT_TRUE(CZQDQMAdapter::gatherlogs("Deploy", true, true, kStaging, archive, false, false));
    EXPECT_TRUE(QDir("/tmp/elsewhere").isEmpty());
    EXPECT_TRUE(logText().contains("Gatherlogs copy failed"));
}
