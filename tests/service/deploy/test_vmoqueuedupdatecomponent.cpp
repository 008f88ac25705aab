// The queued update of one component: refusals, the download and its
// check, configuration files, the agent's own package, the result log and
// what reaches the logs.
#include "orv/logger.h"
#include "orv/processstate.h"
#include "queuetest.h"
#include "testclock.h"

#include <QFileInfo>

namespace {

using orvtest::parseJson;

class ComponentTest : public orvtest::QueueTest
{
protected:
    // Bytes that do not compress.
    static QByteArray noise(int size)
    {
        QByteArray bytes(size, '\0');
        quint32 x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        return bytes;
    }
    // A depot in a zip, padded with this many bytes that do not compress.
    static QByteArray paddedDepot(int padBytes)
    {
        return orvtest::ComponentArchive()
            .addDepot(QStringLiteral("nicdepot.zip"))
            .add(QStringLiteral("pad.bin"), noise(padBytes))
            .bytes();
    }
    // The repository's component "1", nicfw.zip. With padding, the file is
    // a padded depot and its SizeBytes is given; without, the file stays as
    // it is and the record gives no size.
    void nicComponent(int padBytes = 0)
    {
        Json::Value c = parseJson(R"({"Name": "NIC", "Filename": "nicfw.zip", "ComponentUri": "nicfw.zip",
                                      "UpdatableBy": ["RuntimeAgent"]})");
        if (padBytes > 0) {
            const QByteArray zip = paddedDepot(padBytes);
            repositoryFile("nicfw.zip", zip);
            c["SizeBytes"] = Json::Int64(zip.size());
        }
        component("1", c);
    }
    // One Pending ApplyUpdate task of the agent for this component.
    void applyTask(const std::string& componentUri)
    {
        Json::Value m = parseJson(R"([{"Id": "1", "State": "Pending", "Command": "ApplyUpdate",
                                       "Filename": "nicfw.zip", "UpdatableBy": ["RuntimeAgent"]}])");
        m[0]["Component"] = componentUri;
        sim->setTaskQueue(m);
    }
    // The task's last write as "State/MessageId".
    std::string outcome()
    {
        const std::vector<Json::Value> w = writes("1");
        if (w.empty())
            return "none";
        return w.back()["State"].asString() + "/" + w.back()["Result"]["MessageId"].asString();
    }
    bool installed()
    {
        for (const QStringList& call : orvtest::toolJournal())
            if (call.mid(0, 4) == QStringList{"esxcli", "software", "component", "apply"})
                return true;
        return false;
    }
    // Long records are wrapped in the log: compare without white space.
    static bool logHas(QByteArray log, QByteArray text)
    {
        for (QByteArray* b : {&log, &text})
            b->replace(' ', "").replace('\n', "");
        return log.contains(text);
    }
    QByteArray logOf(const std::function<void()>& body)
    {
        const int before = logText().size();
        body();
        return logText().mid(before);
    }
};

// Components the agent must not install: each ends the task in Exception
// with its message id, and nothing is downloaded to or removed from
// anywhere but the staging directory.
TEST_F(ComponentTest, ComponentsThatAreRefused)
{
    const std::string longName = std::string(10000, 'a') + ".zip";
    const struct {
        const char* label;
        std::function<std::string()> setUp;  // the component's URI
        const char* outcome;
        const char* logged;
    } rows[] = {
        {"no component at its URI", [] { return orvtest::ControllerSimulator::repositoryComponentUri("missing"); },
         "Exception/UpdateBadParameter", "retry count 5"},
        {"a number array in the component",
         [this] { return agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"Targets": ["a", 1]})")); },
         "Exception/UpdateBadParameter", "component entry is NULL"},
        {"not the agent's",
         [this] { return agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"UpdatableBy": ["Uefi"]})")); },
         "Exception/UpdateBadParameter", "Component not to be updated by Agent"},
        {"no zip", [this] { return agentComponent("1", "nicfw.bin"); }, "Exception/UpdateInvalidOS",
         "The component is not a VMWARE component : nicfw.bin"},
        {"a name that leaves the staging directory",
         [this] { return agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"Filename": "../x.zip"})")); },
         "Exception/UpdateBadParameter", "nothing is downloaded"},
        {"an empty name", [this] { return agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"Filename": ""})")); },
         "Exception/UpdateBadParameter", "nothing is downloaded"},
        {"a name of 10,000 characters",
         [this, &longName] {
             Json::Value extra;
             extra["Filename"] = longName;
             return agentComponent("1", "nicfw.zip", "ok", extra);
         },
         "Exception/UpdateBadParameter", "nothing is downloaded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QFile::remove("/tmp/x.zip");
        applyTask(row.setUp());
        sim->command(std::string(R"({"cmd": "repository_log"})"));
        const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 93); });
        EXPECT_EQ(outcome(), row.outcome);
        EXPECT_TRUE(logged.contains(row.logged)) << logged.toStdString();
        EXPECT_FALSE(installed());
        EXPECT_FALSE(QFileInfo::exists("/tmp/x.zip"));
        EXPECT_EQ(messageId(), "VmoQueuedUpdateCompleted");
        orvtest::clearToolJournal();
    }
}

// The transfer takes a file as whole at its first short chunk: a file that
// is empty or whose size is not the repository's is refused and removed.
TEST_F(ComponentTest, DownloadsAreCheckedBeforeTheyAreInstalled)
{
    const struct {
        const char* label;
        std::function<void()> setUp;
        const char* outcome;
    } rows[] = {
        {"cut at chunk 3", [this] { sim->armFault(R"({"kind": "oem_empty", "command": 297, "skip": 2})"); },
         "Exception/UpdateRepositoryUnavailable"},
        {"empty", [this] { repositoryFile("nicfw.zip", QByteArray()); }, "Exception/UpdateRepositoryUnavailable"},
        {"SizeBytes wrong", [this] { agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"SizeBytes": 12})")); },
         "Exception/UpdateRepositoryUnavailable"},
        {"no ComponentUri", [this] { agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"ComponentUri": ""})")); },
         "Exception/UpdateRepositoryUnavailable"},
        {"SizeBytes absent", [this] { nicComponent(); }, "Complete/Success"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A component of more than three chunks.
        applyTask(agentComponent("1", "nicfw.zip"));
        nicComponent(8000);
        row.setUp();
        const int result = run();
        sim->clearFaults();
        EXPECT_EQ(outcome(), row.outcome);
        EXPECT_EQ(result, row.outcome[0] == 'E' ? 93 : 0);
        EXPECT_EQ(installed(), row.outcome[0] == 'C');
        EXPECT_FALSE(QFileInfo::exists(staged("nicfw.zip")));
        EXPECT_FALSE(QFileInfo::exists(staged("nicfw.zip.part")));
        orvtest::clearToolJournal();
    }
}

// A component past the blob store's 32-bit offsets was downloaded up to its
// 4 GiB mark and only then refused: the repository's size refuses it first.
TEST_F(ComponentTest, AComponentPastFourGibibytesIsNotDownloaded)
{
    applyTask(agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"SizeBytes": 4294967296})")));
    sim->repositoryLog();
    const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 93); });
    EXPECT_EQ(outcome(), "Exception/UpdateRepositoryUnavailable");
    EXPECT_TRUE(logged.contains("more than a download can carry (4 GiB)")) << logged.toStdString();
    EXPECT_EQ(sim->repositoryLog().size(), 0u);
    EXPECT_FALSE(installed());
    EXPECT_FALSE(QFileInfo::exists(staged("nicfw.zip.part")));
}

// A staging disk that fills during the download fails the task as a
// repository that fails it does, but the log and the task's ResultLog name
// the local disk; nothing of the download is left.
TEST_F(ComponentTest, AFullStagingDiskIsNamedAsTheCause)
{
    ASSERT_TRUE(orvtest::mountSmallDisk(QString::fromLatin1(kStaging), 64));
    ASSERT_TRUE(QFile::setPermissions(QString::fromLatin1(kStaging),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(orvtest::writeTextFile(staged(QStringLiteral(".orvstaging")), ""));
    applyTask(agentComponent("1", "nicfw.zip"));
    nicComponent(200000);
    const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 93); });
    EXPECT_EQ(outcome(), "Exception/UpdateRepositoryUnavailable");
    const std::vector<Json::Value> w = writes("1");
    ASSERT_FALSE(w.empty());
    const std::string resultLog = w.back()["ResultLog"].asString();
    const std::string named = "the local disk of the staging directory /tmp/stagingdirectory (tmpfs, mounted at "
                              "/tmp/stagingdirectory) is full";
    EXPECT_NE(resultLog.find("Downloading component nicfw.zip failed on this host: " + named), std::string::npos)
        << resultLog;
    EXPECT_TRUE(logHas(logged, QByteArray::fromStdString(named))) << logged.toStdString();
    EXPECT_TRUE(logHas(logged, "writing /tmp/stagingdirectory/nicfw.zip on the local disk failed (No space left on "
                               "device)"))
        << logged.toStdString();
    EXPECT_FALSE(installed());
    EXPECT_EQ(QDir(QString::fromLatin1(kStaging)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".orvstaging"});
}

// A component that is not installed is a failure that says why: the task
// ends Exception with "UpdateFailed" and the reason in its ResultLog.
TEST_F(ComponentTest, AComponentThatCannotBeUnpackedFailsWithItsReason)
{
    const struct {
        const char* label;
        std::function<void()> setUp;
        const char* reason;  // in the ResultLog
    } rows[] = {
        {"a download cut short without SizeBytes",
         [this] {
             nicComponent();
             sim->armFault(R"({"kind": "oem_empty", "command": 297, "skip": 2})");
         },
         "it could not be unpacked: Failed to unzip the component /tmp/stagingdirectory/nicfw.zip to directory "
         "/tmp/stagingdirectory/nicfw: Unable to open the zip file /tmp/stagingdirectory/nicfw.zip"},
        {"an entry that leaves its folder",
         [this] {
             repositoryFile("nicfw.zip", orvtest::ComponentArchive()
                                             .add(QStringLiteral("../evil.txt"), "x")
                                             .addDepot(QStringLiteral("nicdepot.zip"))
                                             .bytes());
             nicComponent();
         },
         "The entry ../evil.txt of /tmp/stagingdirectory/nicfw.zip names a place outside"},
        {"a name that names no folder of its own",
         [this] { agentComponent("1", ".zip", "ok", parseJson(R"({"Filename": ".zip", "ComponentUri": ".zip"})")); },
         "The component file name [.zip] is not a plain file name of the staging directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        repositoryFile("nicfw.zip", paddedDepot(8000));
        row.setUp();
        applyTask(orvtest::ControllerSimulator::repositoryComponentUri("1"));
        const int result = run();
        sim->clearFaults();
        EXPECT_EQ(result, 93);
        EXPECT_EQ(outcome(), "Exception/UpdateFailed");
        const std::vector<Json::Value> w = writes("1");
        ASSERT_FALSE(w.empty());
        const std::string resultLog = w.back()["ResultLog"].asString();
        EXPECT_NE(resultLog.find(row.reason), std::string::npos) << resultLog;
        EXPECT_NE(resultLog.find("Not installed: "), std::string::npos) << resultLog;
        EXPECT_FALSE(installed());
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.txt")));
        orvtest::clearToolJournal();
    }
}

// A configuration that cannot be used is logged and the component is
// installed all the same; only a plain name inside the staging directory
// is written, never through a link.
TEST_F(ComponentTest, ConfigurationFiles)
{
    const auto encoded = [](const char* json) { return QByteArray(json).toBase64().toStdString(); };
    const struct {
        const char* label;
        std::string configuration;
        const char* logged;
    } rows[] = {
        {"not Base64", "!!not base64!!", "Component configuration data can not be converted to JSON data"},
        {"not JSON", encoded("speed=auto"), "Component configuration data can not be converted to JSON data"},
        {"a registry entry", encoded(R"({"Type": "Registry", "FileName": "x", "Content": "y"})"),
         "Only file variable type is supported for component configuration"},
        {"a name that leaves the folder", encoded(R"({"Type": "File", "FileName": "../../etc/x", "Content": "y"})"),
         "Component Configuration file generation failed."},
        {"a file in any case", encoded(R"({"Type": "file", "FileName": "nic.cfg", "Content": "speed=auto"})"),
         "Deploying component (nicfw.zip)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value extra;
        extra["Configuration"] = row.configuration;
        applyTask(agentComponent("1", "nicfw.zip", "ok", extra));
        const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 0); });
        EXPECT_TRUE(logged.contains(row.logged)) << logged.toStdString();
        EXPECT_EQ(outcome(), "Complete/Success");
        EXPECT_TRUE(installed());
        EXPECT_FALSE(QFileInfo::exists("/etc/x"));
        orvtest::clearToolJournal();
    }
    EXPECT_EQ(orvtest::readTextFile(staged("nic.cfg")), "speed=auto");

    // A link planted at the name while the walk runs is replaced, not
    // followed: what it leads to stays as it was.
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/target.txt", "kept"));
    Json::Value extra;
    extra["Configuration"] = encoded(R"({"Type": "File", "FileName": "link.cfg", "Content": "new"})");
    applyTask(agentComponent("1", "nicfw.zip", "ok", extra));
    failRequests("GET", orvtest::ControllerSimulator::repositoryComponentUri("1"), serverError(), 3);
    testClock->setOnSleep([](CClock::Purpose) { QFile::link("/tmp/target.txt", staged("link.cfg")); });
    EXPECT_EQ(run(), 0);
    testClock->setOnSleep(nullptr);
    EXPECT_EQ(orvtest::readTextFile("/tmp/target.txt"), "kept");
    EXPECT_FALSE(QFileInfo(staged("link.cfg")).isSymLink());
    EXPECT_EQ(orvtest::readTextFile(staged("link.cfg")), "new");
}

// The controller may turn the package tool's signature check off: each use
// is one warning and one audit record.
TEST_F(ComponentTest, ASkippedSignatureCheckIsOneAuditRecord)
{
    applyTask(agentComponent("1", "nicfw.zip", "ok", parseJson(R"({"ExecutionParameters": "--no-sig-check"})")));
    sim->blackbox(true);
    const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 0); });
    orvState().g_logger->flushAudit();
    const QByteArray phrase = "turns off the signature check of the package tool";
    EXPECT_EQ(logged.count(phrase), 1) << logged.toStdString();
    EXPECT_EQ(auditBuffers().count(phrase), 1);
    bool passed = false;
    for (const QStringList& call : orvtest::toolJournal())
        passed |= call.mid(0, 5) == QStringList{"esxcli", "software", "component", "apply", "--no-sig-check"};
    EXPECT_TRUE(passed);
}

// The result log is at most 2048 bytes of UTF-8, cut on a character
// boundary and before a NUL; the component log keeps it whole.
TEST_F(ComponentTest, TheResultLogIsCutOnACharacterBoundary)
{
    const struct {
        QString text;
        int bytes;
    } rows[] = {
        {QString(5000, QLatin1Char('a')), 2048},
        {QString(1500, QChar(0x00e9)), 2048},
        {QString(1000, QChar(0x20ac)), 2046},
        {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), 2},
        {QStringLiteral("short"), 5},
    };
    for (const auto& row : rows) {
        const QString cut = CVMOQueuedUpdateExecutor::truncateResultLog(row.text);
        EXPECT_EQ(cut.toUtf8().size(), row.bytes);
        EXPECT_TRUE(row.text.startsWith(cut));
    }
}

// The agent's own package is compared with the installed one that the
// package tool names; an answer that cannot be read counts as not newer.
TEST_F(ComponentTest, TheAgentsOwnPackage)
{
    const auto line = [](const char* version) {
        orvtest::FakeCall c;
        c.out = QByteArray("orv\n   Name: orv\n   Version: ") + version + "\n";
        return c;
    };
    const struct {
        const char* label;
        const char* available;
        const char* installed;  // null: no answer
        const char* bundle;  // null: no answer
        bool installs;
    } rows[] = {
        {"a newer version", "2020.04.02", "2020.04.01-17", nullptr, true},
        {"an older one", "2019.12.31", "2020.04.01-17", nullptr, false},
        {"missing fields count as 0", "2020.4", "2020.04.01-17", nullptr, false},
        {"the same version with a newer build", "2020.4.1", "2020.04.01-17", "2020.04.01-18", true},
        {"the same build", "2020.04.01", "2020.04.01-17", "2020.04.01-17", false},
        {"a build that is no number", "2020.04.01", "2020.04.01-17", "2020.04.01-0.0.15", false},
        {"an installed version that cannot be read", "2099.01.01", nullptr, nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        orvtest::clearCallAnswers();
        Json::Value extra;
        extra["Name"] = " Orvane  Bundle ";
        extra["Version"] = row.available;
        applyTask(agentComponent("1", "orvane.zip", "ok", extra));
        if (row.installed)
            orvtest::setEsxcliAnswers("software-vib-get", "orv", {line(row.installed)});
        if (row.bundle)
            orvtest::setEsxcliAnswers("software-sources-vib-get", "orv", {line(row.bundle)});
        Json::Value main;
        main["IsSelfUpdate"] = false;
        setMain(main);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(installed(), row.installs);
        EXPECT_EQ(outcome(), row.installs ? "Complete/Success" : "Complete/AlreadyUpToDate");
        EXPECT_EQ(agentPage("")["IsSelfUpdate"].asBool(), row.installs);
        if (!row.installs) {
            EXPECT_EQ(writes("1").back()["ResultLog"],
                      "Component (orvane.zip) is already up to date. skipping the update");
        }
        orvtest::clearToolJournal();
    }
}

// A self-update that finished under the new agent is written from the
// return code it was given: a failed one is no success. An interrupted
// update of another component is not taken for it.
TEST_F(ComponentTest, TheTaskOfASelfUpdateAfterTheNewAgentStarted)
{
    const struct {
        const char* label;
        const char* name;
        const char* returnCode;
        const char* outcome;
        bool selfUpdateAfter;
    } rows[] = {
        {"a failed self-update", "Orvane Bundle", "93", "Exception/UpdateFailed", false},
        {"a good one", "Orvane Bundle", "", "Complete/Success", false},
        {"another component, interrupted", "NIC firmware", "", "Exception/UpdateFailed", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Json::Value extra;
        extra["Name"] = row.name;
        Json::Value m = parseJson(R"([{"Id": "1", "State": "InProgress", "Command": "ApplyUpdate",
                                       "Filename": "nicfw.zip", "ResultLog": "!ORV!", "UpdatableBy": ["RuntimeAgent"]}])");
        m[0]["Component"] = agentComponent("1", "nicfw.zip", "ok", extra);
        sim->setTaskQueue(m);
        Json::Value main;
        main["IsSelfUpdate"] = true;
        main["ZQDQMPID"] = 4321;
        setMain(main);
        kox->reloadNamespaces(true, true, true, true);
        kox->determineUpdateMode();
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, false, true);
        HIntentList parameters{CCommandExecutorFactory::parameterRecord("orvreturncode", row.returnCode)};
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::kQueuedUpdate, parameters, executor, false));
        sent();
        executor->run();
        journal = sent();
        EXPECT_EQ(outcome(), row.outcome);
        EXPECT_EQ(agentPage("")["IsSelfUpdate"].asBool(), row.selfUpdateAfter);
        EXPECT_EQ(agentPage("")["ZQDQMPID"].asInt(), row.selfUpdateAfter ? 4321 : 0);
        EXPECT_FALSE(installed());
    }
}

// Log lines of task and component contents leave out the configuration
// and mask the credentials of a URI.
TEST_F(ComponentTest, NoSecretReachesTheLog)
{
    const QByteArray secret = "S3cret-pw";
    Json::Value extra;
    extra["Configuration"] = QByteArray(R"({"Type": "File", "FileName": "a.cfg", "Content": "password=S3cret-pw"})")
                                 .toBase64()
                                 .toStdString();
    extra["DeviceClass"] = "https://admin:S3cret-pw@host/device";
    Json::Value m = parseJson(R"([{"Id": "1", "State": "Complete", "Result": {"MessageId": "Success"},
                                   "Filename": "https://admin:S3cret-pw@host/nic.zip"},
                                  {"Id": "2", "State": "Pending", "Command": "ApplyUpdate", "Filename": "nicfw.zip",
                                   "UpdatableBy": ["RuntimeAgent"]}])");
    m[1]["Component"] = agentComponent("1", "nicfw.zip", "ok", extra);
    sim->setTaskQueue(m);
    const QByteArray logged = logOf([&] { EXPECT_EQ(run(), 0); });
    EXPECT_TRUE(logged.contains("Task Queue Item Contents")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Component Content  :")) << logged.toStdString();
    EXPECT_FALSE(allLogs().contains(secret));
    EXPECT_FALSE(allLogs().contains(QByteArray(extra["Configuration"].asCString()).left(24)));
    EXPECT_EQ(orvtest::readTextFile(staged("a.cfg")), "password=S3cret-pw");
}

}  // namespace
