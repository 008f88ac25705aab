// The staged engine's files and version, the baseline's bundle file and the
// journal files of the engine's databases: the fake engine answering the
// version query in a staging tree of either naming, the controller
// simulator giving the security state, and trees planted where other users
// can write.
#include "../resources/koxinterfacetest.h"
#include "ctlcryptofixtures.h"
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "fakeengine.h"
#include "orv/processstate.h"
#include "otheruser.h"
#include "qtprint.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using orvtest::FakeEngine;

namespace {

// stage() wipes and refills the first folder. The second is the engine's own folder in /tmp, where
// the journal file tests plant their trees.
const QString kStaging = QStringLiteral("/tmp/stagingdirectory");
const QString kEngineTmp = QStringLiteral("/tmp/ZQDQM");

// A test lays out a tree with stage(), builds an adapter of the same naming with adapterFor(), and
// reads the outcome from the return value, the fake's recorded calls and logSince().
class EngineFilesTest : public orvtest::KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        orvtest::clearToolJournal();
    }
    // A fresh staging tree with the fake engine of that naming.
    std::unique_ptr<FakeEngine> stage(bool debranded)
    {
        // Tests remove files from the tree or change owners and modes in it, so it is built from
        // nothing each time. The files stay when the returned object is destroyed; one test drops
        // it at once and still uses the tree.
        QDir(kStaging).removeRecursively();
        auto engine = std::make_unique<FakeEngine>(kStaging, debranded);
        // EXPECT, because gtest's fatal assertions need a function that returns void.
        EXPECT_TRUE(engine->layOut());
        return engine;
    }
    // The adapter gets plain pointers to the fixture's objects, so it must not be used after they
    // are gone. The naming has to match the one given to stage().
    std::unique_ptr<CZQDQMAdapter> adapterFor(bool debranded)
    {
        return std::make_unique<CZQDQMAdapter>(kStaging, kStaging, kox.get(), adapter.get(), false, debranded);
    }
    // Takes a log length noted before a call and returns only what was logged since.
    QByteArray logSince(int from) const { return logText().mid(from); }
};

// A controller of generation 5, whose security state the simulator sets.
class SecureEngineFilesTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        // Past RestTest's own set-up, whose simulator is not secured: this
        // one starts a secured controller after its CA is trusted.
        orvtest::GlobalLoggerTest::SetUp();  // NOLINT(bugprone-parent-virtual-call)
        if (IsSkipped())
            return;
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        testClock = orvtest::usePacedClock(100);
        sim = std::make_unique<orvtest::ControllerSimulator>(R"({"state": )" +
                                                             orvtest::secureControllerState("rsa2048") + "}");
        ASSERT_TRUE(sim->running()) << sim->startError();
        // Made only once the simulator is known to run, and given the user and password meant for
        // it.
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
        adapter->setVmoCredentials(orvtest::kSimUser, orvtest::kSimPassword);
    }
    void TearDown() override
    {
        // The adapter goes first, while what RestTest set up is still there. As a member it would
        // otherwise last until after TearDown.
        adapter.reset();
        RestTest::TearDown();
    }
    std::unique_ptr<CKOXAdapter> adapter;
};

}  // namespace

TEST_F(EngineFilesTest, VersionOutputGivesTheVersionAndTheResult)
{
    const QByteArray twoMiB(2 * 1024 * 1024, 'A');
    // The version kept is major and minor only, so 7.4.1 becomes "7.4". The lowest accepted is
    // 7.4: 7.3.0 gives 48. The parts are compared as numbers, as 10.2 passes and 6.10 does not. A
    // major number alone leaves the version empty, but 8 is still accepted and 7 is not. The
    // length 13 keeps the NUL after the 12 characters in the array; such output is refused
    // although 8.1 would pass.
    const struct Case {
        QByteArray output;
        int result;
        const char* version;
    } cases[] = {
        {"Dequimor 7.4.1", 0, "7.4"},
        {"  dequimor 8.1.0 \n", 0, "8.1"},
        {"Dequimor 10.2", 0, "10.2"},
        {"Dequimor 8.0", 0, "8.0"},
        {"Dequimor 8", 0, ""},
        {"Dequimor 7.3.0", 48, "7.3"},
        {"Dequimor 6.10", 48, "6.10"},
        {"Dequimor 7.x", 48, "7.x"},
        {"Dequimor 7", 48, ""},
        {"Dequimor", 48, ""},
        {"", 48, ""},
        {"no version here at all", 48, ""},
        {QByteArray("Dequimor 8.1\0", 13), 48, ""},
        {twoMiB, 48, ""},
    };
    for (bool debranded : {false, true}) {
        // One tree serves all outputs of a naming, since only the bytes that the fake prints
        // change.
        const auto engine = stage(debranded);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << debranded << " " << c.output.left(40).toStdString());
            engine->setVersionBytes(c.output);
            orvtest::clearToolJournal();
            // A new adapter for each case, so that a version read earlier cannot show up in the
            // next one.
            const auto dqm = adapterFor(debranded);
            const int from = logText().size();
            EXPECT_EQ(dqm->getDqmVersion(), c.result);
            EXPECT_EQ(dqm->dqmVersion(), c.version);
            ASSERT_EQ(engine->calls().size(), 1);
            // The engine runs in its own folder with "-v" as its only argument.
            EXPECT_EQ(engine->calls().first(), QStringList({engine->engineFolder(), "-v"}));
            if (!c.output.contains('\0')) {
                EXPECT_TRUE(logSince(from).contains("DQM version :")) << logSince(from).toStdString();
            }
            EXPECT_LT(logSince(from).size(), 4096) << "a long output is not logged whole";
        }
    }
}

// Below 8.1 the engine may not run while the controller is in a higher
// security state than "Production"; an unreadable state lets it run.
TEST_F(SecureEngineFilesTest, HigherSecurityStateNeedsEngine81)
{
    QDir(kStaging).removeRecursively();
    FakeEngine engine(kStaging, true);
    ASSERT_TRUE(engine.layOut());
    // In state 4, 8.1.0 passes and 8.0.2 gives 105; a bare 8 does not count as 8.1 either. 7.2.0
    // gives 48 and not 105, so the general minimum comes before the security state. On an
    // unsupported platform the state does not matter: 7.4.1 passes even in state 6. States 3 and 0
    // let old engines run.
    const struct {
        int state;
        const char* output;
        bool supportedPlatform;
        int result;
    } cases[] = {
        {4, "Dequimor 8.1.0", true, 0},  {4, "Dequimor 9.0", true, 0},   {4, "Dequimor 8.0.2", true, 105},
        {4, "Dequimor 8", true, 105},    {5, "Dequimor 7.5", true, 105}, {6, "Dequimor 7.4.1", false, 0},
        {4, "Dequimor 7.2.0", true, 48}, {3, "Dequimor 7.4.1", true, 0}, {3, "Dequimor 8", true, 0},
        {0, "Dequimor 7.4.1", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.output);
        Json::Value state;
        state["security_state"] = c.state;
        sim->setState(state);
        engine.setVersionOutput(c.output);
        // This flag is process-wide and keeps its value, so each row sets it anew.
        orvState().g_isSupportedPlatform = c.supportedPlatform;
        // The version query needs only the controller adapter here, so the other interface is
        // null.
        CZQDQMAdapter dqm(kStaging, kStaging, nullptr, adapter.get(), false, true);
        EXPECT_EQ(dqm.getDqmVersion(), c.result);
    }
    // Both texts are looked for once, in the log of all rows together.
    EXPECT_TRUE(logText().contains("Vmo is in High Security mode"));
    EXPECT_TRUE(logText().contains("Security State in Vmo is unknown")) << "the unreadable state";
}

// The engine runs as root: only from a staging tree that nobody else can
// have changed. Otherwise, and when it cannot run at all, 45 (branded) or
// 98 (debranded), and nothing is started.
TEST_F(EngineFilesTest, AnEngineThatMayNotOrCannotRun)
{
    // The lambdas capture nothing and so convert to plain function pointers. An ASSERT inside one
    // leaves only the lambda, and the checks of that case still follow. The first two cases make
    // the engine impossible to run; the other four leave it runnable but open to another user.
    const struct Case {
        const char* what;
        void (*spoil)(const FakeEngine&);
    } cases[] = {
        {"engine missing", [](const FakeEngine& e) { QFile::remove(e.programPath()); }},
        {"not executable", [](const FakeEngine& e) { QFile::setPermissions(e.programPath(), QFileDevice::ReadOwner); }},
        {"staging directory of another user",
         [](const FakeEngine&) { ASSERT_EQ(::chown(kStaging.toUtf8().constData(), orvtest::kOtherUid, 0), 0); }},
        {"engine folder others can write",
         [](const FakeEngine& e) { ::chmod(e.engineFolder().toUtf8().constData(), 0777); }},
        {"engine others can write", [](const FakeEngine& e) { ::chmod(e.programPath().toUtf8().constData(), 0757); }},
        {"engine of another user",
         [](const FakeEngine& e) {
             ASSERT_EQ(::chown(e.programPath().toUtf8().constData(), orvtest::kOtherUid, 0), 0);
         }},
    };
    for (bool debranded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (debranded ? " debranded" : " branded"));
            // The damage of the case before, such as a foreign owner, must not reach this one.
            const auto engine = stage(debranded);
            c.spoil(*engine);
            orvtest::clearToolJournal();
            const auto dqm = adapterFor(debranded);
            EXPECT_EQ(dqm->getDqmVersion(), debranded ? 98 : 45);
            // The runs start nothing either, and read no report.
            HIntentList needsInstall;
            bool found = false;
            QString file;
            EXPECT_EQ(dqm->stage(needsInstall, found, file, 600000), 1);
            EXPECT_EQ(dqm->install(), 1);
            EXPECT_EQ(dqm->verify(needsInstall), 1);
            // The journal was cleared before the version query, so this covers all four calls:
            // getDqmVersion(), stage(), install() and verify().
            EXPECT_TRUE(engine->calls().isEmpty());
        }
    }
    // A staging directory below a folder that others can write.
    QDir("/tmp/open").removeRecursively();
    ASSERT_TRUE(QDir().mkpath("/tmp/open"));
    // Mode 0777 has no sticky bit, so any user could rename or replace what lies in this folder.
    // /tmp is normally open as well but sticky, and a tree directly below it is accepted in the
    // other tests.
    ASSERT_EQ(::chmod("/tmp/open", 0777), 0);
    FakeEngine below("/tmp/open/staging", true);
    ASSERT_TRUE(below.layOut());
    orvtest::clearToolJournal();
    const int from = logText().size();
    // adapterFor() is tied to kStaging, so this tree needs an adapter of its own.
    CZQDQMAdapter dqm("/tmp/open/staging", "/tmp/open/staging", kox.get(), adapter.get(), false, true);
    EXPECT_EQ(dqm.getDqmVersion(), 98);
    EXPECT_TRUE(below.calls().isEmpty());
    EXPECT_TRUE(logSince(from).contains("[ERROR]"));
    // The log names the folder that caused the refusal, here a parent of the staging directory,
    // and not just the engine.
    EXPECT_TRUE(logSince(from).contains("dqm_bin_x64 is not run: /tmp/open can be written"))
        << logSince(from).toStdString();
}

TEST_F(EngineFilesTest, EveryEngineFileInEitherNaming)
{
    // The order matters: the names stand in the order in which the check looks for them, and the
    // count of log lines below relies on it.
    const QStringList branded{"zqoncfg", "zqdqm_bin_x64", "libzqoncfg64.so", "zqdqm_service_x64", "gatherlogs.sh"};
    const QStringList debranded{"zqoncfg",       "dqm_bin_x64", "libzqoncfg64.so", "dqm_service_x64",
                                "gatherlogs.sh", "vmorest",     "vmorest_kvat.so", "redfish.conf"};
    for (bool isDebranded : {false, true}) {
        SCOPED_TRACE(isDebranded ? "debranded" : "branded");
        const QStringList files = isDebranded ? debranded : branded;
        stage(isDebranded);
        int from = logText().size();
        // The result is inverted: false means that every file was found, true that one is missing.
        EXPECT_FALSE(adapterFor(isDebranded)->compareZQDQMFiles()) << "found in x64/rest and in upper case";
        QByteArray log = logSince(from);
        EXPECT_TRUE(log.contains("In CZQDQMAdapter::compareZQDQMFiles():\n"));
        for (const QString& name : files)
            EXPECT_TRUE(log.contains(("DQM Files : " + name + "\n").toUtf8())) << name.toStdString();

        for (int i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files.at(i).toStdString());
            // The round before removed a file, so the full tree is laid out again and exactly one
            // name is missing.
            stage(isDebranded);
            QDirIterator it(kStaging, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // Names are compared without regard to case and in all subfolders, as the check
                // finds them that way too. The loop goes on after a match, so no second copy can
                // satisfy the check.
                if (QFileInfo(path).fileName().compare(files.at(i), Qt::CaseInsensitive) == 0) {
                    ASSERT_TRUE(QFile::remove(path));
                }
            }
            from = logText().size();
            EXPECT_TRUE(adapterFor(isDebranded)->compareZQDQMFiles());
            log = logSince(from);
            // With the third file missing (i is 2), three names are logged: two that were found
            // and the one that was not.
            EXPECT_EQ(log.count("DQM Files : "), i + 1) << "the check stops at the first missing file";
        }
    }
}

TEST_F(EngineFilesTest, BundleFileVersion)
{
    // Well-formed XML nested 100000 levels deep, so only its depth can be the reason for refusing
    // it.
    const QByteArray deep = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
    QByteArray large = "<bundle><version value=\"2026.09.0\" revision=\"1\"/>";
    // One pad element is 12 bytes, so a twelfth of the limit plus one of them exceeds the limit by
    // themselves. The version at the front is valid, which leaves the size as the only fault.
    large += QByteArray("<pad>x</pad>").repeated(int(EngineReportFields::kMaxReportBytes / 12) + 1) + "</bundle>";
    // File names match in either case, and BP001.xml wins over bp002.xml although it is written
    // second. A version element that occurs twice is treated like one without a value. An empty
    // revision leaves no trailing space.
    const struct Case {
        const char* what;
        QList<QPair<QString, QByteArray>> files;
        int result;
        const char* version;  // "" when unchanged
        const char* log;
    } cases[] = {
        {"none", {}, 1, "", "Bundle XML file is not found in this ISO; ISO is not a valid KPF"},
        {"with revision",
         {{"bp001.xml", "<b><version value=\"2019.03.0\" revision=\"1\"/></b>"}},
         0,
         "2019.03.0 1",
         "KPF version is : 2019.03.0 1"},
        {"empty revision",
         {{"bp001.xml", "<b><version value=\"2019.03.0\" revision=\"\"/></b>"}},
         0,
         "2019.03.0",
         "KPF version is : 2019.03.0"},
        {"two of them",
         {{"bp002.xml", "<b><version value=\"2.0\"/></b>"}, {"BP001.xml", "<b><version value=\"1.0\"/></b>"}},
         0,
         "1.0",
         "BP001.xml and KPF version is : 1.0"},
        {"not XML", {{"bp001.xml", "version=2019"}}, 1, "", "Failed to read the contents of file"},
        {"cut", {{"bp001.xml", "<b><version value=\"2019.03.0\" revi"}}, 1, "", "Failed to read the contents of file"},
        {"too deep", {{"bp001.xml", deep}}, 1, "", "Failed to read the contents of file"},
        {"above the cap", {{"bp001.xml", large}}, 1, "", "more than the 16777216 that are read"},
        {"version twice",
         {{"bp001.xml", "<b><version value=\"1\" revision=\"1\"/><version value=\"2\" revision=\"2\"/></b>"}},
         1,
         "",
         "version field is empty in xml file"},
        {"no attributes", {{"bp001.xml", "<b><version>2019.03.0</version></b>"}}, 1, "", "version field is empty"},
        {"no value", {{"bp001.xml", "<b><version revision=\"1\"/></b>"}}, 1, "", "version field is empty"},
        {"no version", {{"bp001.xml", "<b><name>x</name></b>"}}, 1, "", "version field is empty"},
    };
    const QString folder = QStringLiteral("/tmp/baseline");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& file : c.files)
            ASSERT_TRUE(orvtest::writeTextFile(folder + "/" + file.first, file.second));
        QString version = "unchanged";
        const int from = logText().size();
        EXPECT_EQ(CZQDQMAdapter::readBundleVersion(folder, version), c.result);
        // The out-parameter changes only on success; each failing case leaves it as it was.
        EXPECT_EQ(version, *c.version ? QString(c.version) : QString("unchanged"));
        EXPECT_TRUE(logSince(from).contains(c.log)) << logSince(from).toStdString();
        // This and findBundleXmlFile() go by the file's presence alone, so a broken or oversized
        // file still counts as found.
        EXPECT_EQ(CZQDQMAdapter::isBundleXmlMissing(folder), c.files.isEmpty());
        QString found = "unchanged";
        EXPECT_EQ(CZQDQMAdapter::findBundleXmlFile(folder, found), !c.files.isEmpty());
        if (c.files.isEmpty()) {
            EXPECT_EQ(found, "unchanged");
        }
    }
}

// The journal files go wherever they lie in the tree, and nothing that a
// link leads to goes with them.
TEST_F(EngineFilesTest, JournalFilesOfTheEngineDatabases)
{
    QString folder;
    ASSERT_TRUE(CZQDQMAdapter::getDqmDatabasePaths(folder));
    EXPECT_EQ(folder, "/tmp/ZQDQM/");
    QDir(kEngineTmp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(kEngineTmp));
    // The result tells whether journal files were removed, so a tree with none gives false.
    EXPECT_FALSE(CZQDQMAdapter::removeDatabaseJournalFiles(folder)) << "an empty tree";

    // Subfolders are searched and the ending may be in upper case. The databases themselves stay,
    // and so does anything hidden, be it the file or a folder above it.
    const QStringList removed{"a.pdb-wal", "b.pdb-shm", "sub/c.pdb-wal", "sub/deeper/d.PDB-SHM"};
    const QStringList kept{"keep.pdb", "sub/keep.pdb", ".hidden/e.pdb-wal", "sub/.f.pdb-wal"};
    for (const QString& name : removed + kept)
        ASSERT_TRUE(orvtest::writeTextFile(kEngineTmp + "/" + name, "journal"));
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/vital/orv.pdb-wal", "the agent's own"));
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/vital/orv.pdb-shm", "the agent's own"));
    // One link leads to a folder and one to a single file. The second even has a journal file's
    // name, yet both the link and its target must remain.
    ASSERT_TRUE(QFile::link("/opt/orv/vital", kEngineTmp + "/sub/vital"));
    ASSERT_TRUE(QFile::link("/opt/orv/vital/orv.pdb-shm", kEngineTmp + "/x.pdb-shm"));

    EXPECT_TRUE(CZQDQMAdapter::removeDatabaseJournalFiles(folder));
    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(kEngineTmp + "/" + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(kEngineTmp + "/" + name)) << name.toStdString();
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/vital/orv.pdb-wal"), "the agent's own");
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/vital/orv.pdb-shm"), "the agent's own");
    EXPECT_TRUE(QFileInfo(kEngineTmp + "/x.pdb-shm").isSymLink());
}

// /tmp is everybody's: a link planted at the engine's folder, or a folder
// that another user made or can write, is not walked.
TEST_F(EngineFilesTest, AnEngineFolderPlantedInTmp)
{
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/vital/orv.pdb-wal", "the agent's own"));
    // The first and third trees must belong to the other user, so that user's own process makes
    // them. In the last case "-m" sets the mode regardless of the umask.
    const struct {
        const char* what;
        const char* asOtherUser;  // made by the other user; "" for none
        const char* asRoot;  // made by root; "" for none
    } cases[] = {
        {"link of another user", "ln -s /opt/orv/vital /tmp/ZQDQM", ""},
        {"link of root", "", "ln -s /opt/orv/vital /tmp/ZQDQM"},
        {"folder of another user", "mkdir /tmp/ZQDQM && ln -s /opt/orv/vital /tmp/ZQDQM/v", ""},
        {"folder others can write", "", "mkdir -m 0777 /tmp/ZQDQM && touch /tmp/ZQDQM/z.pdb-wal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: this removes a link itself. Were the link still there, the recursive
        // removal could go through it and empty /opt/orv/vital.
        QFile::remove(kEngineTmp);
        QDir(kEngineTmp).removeRecursively();
        if (*c.asOtherUser) {
            ASSERT_EQ(orvtest::runAsOtherUser(c.asOtherUser), 0);
        }
        if (*c.asRoot) {
            ASSERT_EQ(QProcess::execute("sh", {"-c", c.asRoot}), 0);
        }
        const int from = logText().size();
        EXPECT_FALSE(CZQDQMAdapter::removeDatabaseJournalFiles("/tmp/ZQDQM/"));
        EXPECT_TRUE(logSince(from).contains("The engine's folder /tmp/ZQDQM is not cleaned"))
            << logSince(from).toStdString();
        EXPECT_EQ(orvtest::readTextFile("/opt/orv/vital/orv.pdb-wal"), "the agent's own");
    }
    // The last case's tree is still in place, and its journal file has a name that would be
    // removed from an accepted folder.
    EXPECT_TRUE(QFileInfo::exists("/tmp/ZQDQM/z.pdb-wal"));
}

TEST_F(EngineFilesTest, InstallDetailsReportRemoval)
{
    for (bool debranded : {false, true}) {
        SCOPED_TRACE(debranded);
        const QString path = CZQDQMAdapter::getInstallDetailsFilePath(debranded);
        // Either a folder or a file may lie at this path from before, and each needs its own way
        // of removal.
        QDir(path).removeRecursively();
        QFile::remove(path);
        // True means that something is still there after the call, so both a missing report and a
        // removed one give false.
        EXPECT_FALSE(CZQDQMAdapter::removeInstallDetailsFile(debranded)) << "none there";
        ASSERT_TRUE(orvtest::writeTextFile(path, "<report/>"));
        EXPECT_FALSE(CZQDQMAdapter::removeInstallDetailsFile(debranded));
        EXPECT_FALSE(QFileInfo::exists(path));
        // This makes the report's path a folder with something in it, which removing a file cannot
        // delete.
        ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        EXPECT_TRUE(CZQDQMAdapter::removeInstallDetailsFile(debranded)) << "a folder in its place stays";
        QDir(path).removeRecursively();
    }
}
