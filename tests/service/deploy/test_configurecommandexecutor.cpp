// CONFIGURE against the simulator (task pages, blob store, virtual floppy),
// the host's media (HostMedia), keys made with gpg and the fake python: the
// walk over the task list, each state published before the next step, the
// program read, joined, checked and run, and the floppy staging.
#include "configuretest.h"
#include "orv/fixedpaths.h"
#include "stdoutcapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <csignal>

namespace {

using orvtest::ConfigureTest;

Json::Value listOf(const Json::Value& task)
{
    Json::Value list(Json::arrayValue);
    list.append(task);
    return list;
}

// The programs' working directory as pwd gives it.
const QString kCwd = QString(ConfigureTest::kFolder).chopped(1);
const QString kBiosProgram = QString(ConfigureTest::kFolder) + "biosActuatorZIP";
const QString kStorageProgram = QString(ConfigureTest::kFolder) + "localStorageActuatorZIP";

class ConfigureRunTest : public ConfigureTest
{
protected:
    void SetUp() override
    {
        ConfigureTest::SetUp();
        if (IsSkipped())
            return;
        makeSigner();
        putProgram("biosActuatorZIP", "bios program\n");
        putProgram("localStorageActuatorZIP", "storage program\n");
    }
    // A whole program in namespace "tmp", signed.
    void putProgram(const char* key, const QByteArray& content)
    {
        sim->putBlob("tmp", key, content.toStdString());
        sign(key, content);
    }
    // Each write of the agent's task page in order: the states of its tasks.
    std::vector<std::string> published(const Json::Value& requests, const char* uri)
    {
        std::vector<std::string> states;
        for (const Json::Value& r : requests) {
            if (r["method"].asString() == "GET" || normalized(r["uri"].asString()) != normalized(uri))
                continue;
            const Json::Value list = bodyOf(r)["TaskSettings"];
            std::string line;
            for (Json::ArrayIndex i = 0; i < list.size(); ++i)
                line += (i ? " " : "") + stateOf(list, int(i));
            states.push_back(line);
        }
        return states;
    }
};

// Refusals before any page is read: outside the offline mode, and without
// any request; the requests a parameter makes.
TEST_F(ConfigureTest, AdmissionAndRequests)
{
    setTasks(Json::Value(Json::arrayValue));
    orvtest::StdoutCapture console;
    Run run = configure({"options=BIOS"}, false);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(console.take(), "Configure Command, Mode is recognised as Online. Will not continue\n");
    run = configure({"serversettings"});
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("None of the flags are set. Configure operation will not do anything."));
    EXPECT_TRUE(sent().empty()) << describe(sent());
    // "stage" in any case wins over the task requests: no task runs.
    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    run = configure({"options=bios", "Stage"});
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("Floppy URI not found in TaskSettings."));
    EXPECT_TRUE(run.pythonRuns().isEmpty());
}

// The run order is the Order map: ascending, a later task with the same
// Order replaces the earlier (logged), tasks without a readable Type or an
// integer Order, or without Properties, are left out (logged), a task not
// Pending is skipped, and a type that is no configure task does nothing.
// Each state is on the page before the next step.
TEST_F(ConfigureRunTest, TasksRunInOrderAndEachStateIsPublishedFirst)
{
    Json::Value list(Json::arrayValue);
    list.append(task("BIOS", 5, "/tmp/biosActuatorZIP"));
    list.append(task("STORAGE", 2, "/tmp/localStorageActuatorZIP"));
    list.append(task("BIOS", 7, "/tmp/biosActuatorZIP", "Running"));
    list.append(task("Registry", 8, "/tmp/biosActuatorZIP"));
    list.append(task("BIOS", 9, "/tmp/dropped"));
    list.append(task("BIOS", 9, "/tmp/biosActuatorZIP", "Failed"));
    Json::Value noOrder = task("BIOS", 1, "/tmp/biosActuatorZIP");
    noOrder["Properties"]["BaselineSettings"]["Order"] = "first";
    list.append(noOrder);
    Json::Value bare;
    bare["Name"] = "no properties";
    list.append(bare);
    setTasks(list);
    const Run run = configure({"options=BIOS,LOCALSTORAGE"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_EQ(run.pythonRuns(), (QList<QStringList>{{kCwd, kStorageProgram}, {kCwd, kBiosProgram}}))
        << run.log.toStdString();
    EXPECT_TRUE(run.logged("Task 5 has the Order 9 of task 4, which is dropped")) << run.log.toStdString();
    EXPECT_TRUE(run.logged("Task 6 is left out"));
    EXPECT_TRUE(run.logged("Task 7 is left out"));
    EXPECT_TRUE(run.logged("Task 3 of type Registry is no configure task; it is skipped"));
    EXPECT_TRUE(run.logged("No configuration requested for BIOS; skipping configuration for BIOS"));

    const std::vector<std::string> states = published(sent(), kTasks);
    const std::string rest = " Running/ Pending/ Pending/ Failed/ Pending/ /";
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0], "Pending/ Running/" + rest);
    EXPECT_EQ(states[1], "Pending/ Activated/Success" + rest);
    EXPECT_EQ(states[2], "Running/ Activated/Success" + rest);
    EXPECT_EQ(states[3], "Activated/Success Activated/Success" + rest);
    EXPECT_EQ(stateOf(productTasks(), 0), "Activated/Success");
    EXPECT_EQ(stateOf(productTasks(), 1), "Activated/Success");
}

// With "serversettings" the list is the management product's page, written
// there alone.
TEST_F(ConfigureRunTest, ServerSettingsUseTheProductsPageAlone)
{
    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    const Run run = configure({"options=BIOS", "serversettings"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    const Json::Value requests = sent();
    EXPECT_EQ(published(requests, kProductTasks), (std::vector<std::string>{"Running/", "Activated/Success"}));
    EXPECT_TRUE(published(requests, kTasks).empty());
    EXPECT_EQ(stateOf(agentTasks(), 0), "Pending/");
}

// The first failure ends the walk: later tasks stay Pending.
TEST_F(ConfigureRunTest, TheFirstFailureStopsTheWalk)
{
    Json::Value list(Json::arrayValue);
    list.append(task("BIOS", 1, "/tmp/biosActuatorZIP"));
    list.append(task("STORAGE", 2, "/tmp/localStorageActuatorZIP"));
    setTasks(list);
    pythonAnswers({exiting(3)});
    const Run run = configure({"options=BIOS LOCALSTORAGE"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.pythonRuns().size(), 1);
    EXPECT_EQ(stateOf(agentTasks(), 0), "Failed/BiosSettingFailApplySettings");
    EXPECT_EQ(stateOf(agentTasks(), 1), "Pending/");
    // An empty list is a failure too.
    setTasks(Json::Value(Json::arrayValue));
    EXPECT_EQ(configure({"options=BIOS"}).result, 1);
}

// The paced clock, leaping past the program's limit once the fake python
// says it has started.
class LeapOnceStartedClock : public orvtest::PacedClock
{
public:
    static constexpr const char* kStarted = "/tmp/python-started";
    LeapOnceStartedClock() : PacedClock(100) {}
    int64_t monotonicMs() override
    {
        return PacedClock::monotonicMs() +
               (QFileInfo::exists(kStarted) ? CConfigureCommandExecutor::kProgramLimitMs : 0);
    }
};

// How the program ends decides the task, for both types.
TEST_F(ConfigureRunTest, ProgramEndings)
{
    const struct {
        const char* type;
        PythonAnswer answer;
        int result;
        const char* state;
    } cases[] = {
        {"BIOS", exiting(0), 0, "Activated/Success"},
        {"STORAGE", exiting(0), 0, "Activated/Success"},
        {"BIOS", exiting(16), 1, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", exiting(16), 0, "Activated/Success"},
        {"BIOS", exiting(171), 1, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", exiting(171), 1, "Failed/LssTarvikMismatchGuid"},
        {"BIOS", exiting(12), 1, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", exiting(12), 1, "Failed/IncorrectExitCodeForConfigure"},
        {"BIOS", exiting(201), 1, "Failed/BiosWriteResultToBlobFailed"},
        {"STORAGE", dying(SIGKILL), 1, "Failed/UnableToRunScript"},
        {"BIOS", running("touch /tmp/python-started; exec sleep 600\n"), 1, "Failed/UnableToRunScript"},
    };
    // The 75 minutes pass once the program has started.
    orvtest::useClock<LeapOnceStartedClock>();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.answer.rc) + " " + c.answer.script.toStdString());
        QFile::remove(LeapOnceStartedClock::kStarted);
        const bool bios = std::string(c.type) == "BIOS";
        setTasks(listOf(task(c.type, 1, bios ? "/tmp/biosActuatorZIP" : "/tmp/localStorageActuatorZIP")));
        pythonAnswers({c.answer});
        testClock->clearSleeps();
        const Run run = configure({bios ? "options=BIOS" : "options=LOCALSTORAGE"});
        EXPECT_EQ(run.result, c.result) << run.log.toStdString();
        EXPECT_EQ(stateOf(agentTasks(), 0), c.state);
        EXPECT_FALSE(QFileInfo::exists(FixedPaths::kConfigureRunningTask));
    }
}

// The exit-code tables, as one table.
TEST(ConfigureExitCodes, TheTablesOfBothTypes)
{
    const struct {
        int code;
        const char* bios;
        const char* storage;
    } rows[] = {
        {1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
        {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
        {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
        {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, "IncorrectExitCodeForConfigure", "LssReinitializeControllerFailed"},
        {6, "IncorrectExitCodeForConfigure", "LssInternalError"},
        {7, "IncorrectExitCodeForConfigure", "LssMultipleLogicalDrives"},
        {8, "IncorrectExitCodeForConfigure", "LssMismatchGuid"},
        {9, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupported"},
        {10, "IncorrectExitCodeForConfigure", "LssLogicalDriveAddFailed"},
        {11, "IncorrectExitCodeForConfigure", "LssSetPriorityNoneFailed"},
        {12, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {13, "IncorrectExitCodeForConfigure", "LssInternalErrorDuringExecution"},
        {14, "IncorrectExitCodeForConfigure", "LssWriteResultToBlobFailed"},
        {15, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupportedYevDrivetype"},
        {16, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {101, "BiosSettingInternalError", "IncorrectExitCodeForConfigure"},
        {111, "IncorrectExitCodeForConfigure", "LssSetPriorityPrimaryFailed"},
        {170, "IncorrectExitCodeForConfigure", "LssNoLogicalDriveResent"},
        {171, "IncorrectExitCodeForConfigure", "LssTarvikMismatchGuid"},
        {172, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {173, "IncorrectExitCodeForConfigure", "LssUnableDeleteLogicalDrive"},
        {174, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {201, "BiosWriteResultToBlobFailed", "IncorrectExitCodeForConfigure"},
        {-1, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {-171, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeToResult(r.code, "bios").toStdString(), r.bios);
        EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeToResult(r.code, "STORAGE").toStdString(), r.storage);
    }
}

// The keys of a listing: whole lines only, chunks in the order of their
// numbers with the bare key their output, a cut-off last line left out.
TEST(ConfigureProgramKeys, FromANamespaceListing)
{
    QByteArray twelve;
    QStringList twelveKeys;
    for (int i = 12; i >= 1; --i)
        twelve += "biosActuatorZIP" + QByteArray::number(i) + "\n";
    for (int i = 1; i <= 12; ++i)
        twelveKeys << "biosActuatorZIP" + QString::number(i);
    const struct {
        const char* label;
        QByteArray listing;
        bool ok;
        QStringList keys;
    } cases[] = {
        {"empty", "", true, {}},
        {"the bare key", "biosActuatorZIP\n", true, {"biosActuatorZIP"}},
        {"twelve chunks and the bare key", "biosActuatorZIP\n" + twelve, true, twelveKeys},
        {"signature and longer names", "biosActuatorZIP.sig\nbiosActuatorZIP1x\nxbiosActuatorZIP\n", true, {}},
        {"a cut-off last line", "biosActuatorZIP1\nbiosActuatorZIP2", true, {"biosActuatorZIP1"}},
        {"after a zero byte", QByteArray("biosActuatorZIP1\n\0biosActuatorZIP2\n", 36), true, {"biosActuatorZIP1"}},
        {"line ends of two bytes",
         "biosActuatorZIP2\r\nbiosActuatorZIP1\r\n",
         true,
         {"biosActuatorZIP1", "biosActuatorZIP2"}},
        {"the same key twice", "biosActuatorZIP1\nbiosActuatorZIP1\n", true, {"biosActuatorZIP1"}},
        {"a gap", "biosActuatorZIP1\nbiosActuatorZIP3\n", false, {}},
        {"no first chunk", "biosActuatorZIP2\n", false, {}},
        {"two names for one number", "biosActuatorZIP1\nbiosActuatorZIP01\n", false, {}},
        {"a chunk zero", "biosActuatorZIP0\n", false, {}},
        // Only the plain decimal form numbers a chunk.
        {"a leading zero alone", "biosActuatorZIP01\n", false, {}},
        {"a sign is no key", "biosActuatorZIP+1\n", true, {}},
        {"another type's keys", "localStorageActuatorZIP1\n", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList keys{"stale"};
        QString why;
        EXPECT_EQ(CConfigureCommandExecutor::programKeys(c.listing, "BIOS", keys, &why), c.ok) << why.toStdString();
        if (c.ok) {
            EXPECT_EQ(keys, c.keys);
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

// The program from the blob store: a bare key used as it is, chunks joined
// in the order of their numbers (twelve of them), and every way the read
// fails ends "ScriptReadFromBlobFailed" with python never run.
TEST_F(ConfigureRunTest, TheProgramFromTheBlobStore)
{
    QByteArray whole;
    for (int i = 1; i <= 12; ++i) {
        const QByteArray part = "part " + QByteArray::number(i) + "\n";
        sim->putBlob("tmp", "biosActuatorZIP" + std::to_string(i), part.toStdString());
        whole += part;
    }
    // The bare key is there too: with chunks it is the join's output.
    sim->putBlob("tmp", "biosActuatorZIP.sig", "not a key");
    sign("biosActuatorZIP", whole);
    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    Run run = configure({"options=BIOS"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_EQ(orvtest::readTextFile(kBiosProgram), whole);
    EXPECT_EQ(run.pythonRuns(), (QList<QStringList>{{kCwd, kBiosProgram}}));

    const struct {
        const char* label;
        const char* program;
        const char* fault;  // armed before the run
        const char* logged;
    } cases[] = {
        {"no slash", "biosActuatorZIP", nullptr, "InvalidConfigureScript"},
        {"two parts list nothing", "/biosActuatorZIP", nullptr, "Copy from Blob failed. No matching file found"},
        {"a namespace without the program", "/other/biosActuatorZIP", nullptr, "ScriptReadFromBlobFailed"},
        {"a namespace that is no word", "/a b/biosActuatorZIP", nullptr, "Unable to list the blob namespace [a b]"},
        {"a chunk whose read fails", "/tmp/biosActuatorZIP",
         R"({"kind": "status", "word": 222, "command": 284, "blob_op": 4, "key": "biosActuatorZIP7", "count": 100})",
         "Copying of file biosActuatorZIP7 from Blob failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->clearFaults();
        if (c.fault)
            sim->armFault(c.fault);
        setTasks(listOf(task("BIOS", 1, c.program)));
        run = configure({"options=BIOS"});
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.logged(c.logged)) << run.log.toStdString();
        EXPECT_TRUE(run.pythonRuns().isEmpty());
        const std::string expected =
            std::string(c.label) == "no slash" ? "Failed/InvalidConfigureScript" : "Failed/ScriptReadFromBlobFailed";
        EXPECT_EQ(stateOf(agentTasks(), 0), expected);
        // Past the name's check, the earlier run's program is gone: nothing
        // stale can run.
        EXPECT_EQ(QFileInfo::exists(kBiosProgram), std::string(c.label) == "no slash");
    }
}

// A program of twelve chunks is listed and read over the session's channel:
// the configure connects to the controller as often as for a program of one
// blob, and the store sees every read.
TEST_F(ConfigureRunTest, TheChunksAreReadOverTheSessionsChannel)
{
    const auto connectsOfRun = [this](const char* label) {
        SCOPED_TRACE(label);
        setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
        sim->clearLog();
        const Run run = configure({"options=BIOS"});
        EXPECT_EQ(run.result, 0) << run.log.toStdString();
        const std::vector<orvtest::SimEvent> events = sim->log();
        EXPECT_TRUE(sim->clients().size() <= 1u);
        return orvtest::ControllerSimulator::count(events, "connect");
    };
    const int single = connectsOfRun("one blob");
    QByteArray whole;
    for (int i = 1; i <= 12; ++i) {
        const QByteArray part = "part " + QByteArray::number(i) + "\n";
        sim->putBlob("tmp", "biosActuatorZIP" + std::to_string(i), part.toStdString());
        whole += part;
    }
    sign("biosActuatorZIP", whole);
    EXPECT_EQ(connectsOfRun("twelve chunks"), single);
    EXPECT_LE(single, 1);
    EXPECT_EQ(orvtest::readTextFile(kBiosProgram), whole);
}

// The keys come from the key directory alone: the floppy's public key is
// never imported, a missing configure keyring or a bad signature keep the
// program from running, and gpg leaves no home of its own behind.
TEST_F(ConfigureRunTest, OnlyTheConfigureKeysOfTheKeyDirectoryVouch)
{
    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    // The floppy brought its own key and signature of another program.
    ASSERT_EQ(gpg({"--export", "-o", QString(kSignatures) + "signer.pub"}).rc, 0);
    const struct {
        const char* label;
        std::function<void()> arrange;
        const char* state;
    } cases[] = {
        {"no configure keyring", [] { QFile::remove(kKeyring); }, "Failed/SignatureValidationFailed"},
        {"a signature of other bytes",
         [] {
             ASSERT_TRUE(orvtest::writeTextFile(kKeyring, gpg({"--export"}).out));
             sign("biosActuatorZIP", "another program\n");
         },
         "Failed/SignatureValidationFailed"},
        {"no signature", [] { QFile::remove(QString(kSignatures) + "biosActuatorZIP.sig"); },
         "Failed/SignatureValidationFailed"},
        {"a good signature", [] { sign("biosActuatorZIP", "bios program\n"); }, "Activated/Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
        const Run run = configure({"options=BIOS"});
        EXPECT_EQ(stateOf(agentTasks(), 0), c.state) << run.log.toStdString();
        EXPECT_EQ(run.pythonRuns().size(), std::string(c.state) == "Activated/Success" ? 1 : 0);
        for (const QStringList& call : run.calls)
            EXPECT_NE(call.value(0), "gpg") << call.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists("/root/.gnupg"));
        EXPECT_TRUE(QDir("/opt/orv/tmp").entryList({"gnupg-*"}, QDir::Dirs).isEmpty());
    }
}

}  // namespace

namespace {

// The floppy staging: the image's files into the signature folder, with as
// few virtual-media requests as the host's media allow.
class FloppyStagingTest : public ConfigureTest
{
protected:
    static constexpr const char* kImage = "http://depot.example/config.img";

    void SetUp() override
    {
        ConfigureTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(orvtest::writeTextFile("/tmp/images/floppy/biosActuatorZIP.sig", "signature"));
        ASSERT_TRUE(orvtest::writeTextFile("/tmp/images/floppy/signer.pub", "key"));
        ASSERT_TRUE(orvtest::writeTextFile("/tmp/images/floppy/sub/deeper.txt", "not copied"));
    }
    void useImage(const char* uri)
    {
        host->addImage(uri, "/tmp/images/floppy");
        Json::Value list(Json::arrayValue);
        list.append(task("STORAGE", 1, "/tmp/localStorageActuatorZIP", "Failed"));
        list.append(task("BIOS", 2, "/tmp/biosActuatorZIP", "Activated", uri));
        setTasks(list);
    }
    int mediaRequests()
    {
        int count = 0;
        for (const Json::Value& r : sent())
            count += normalized(r["uri"].asString()).find("virtualmedia") != std::string::npos ? 1 : 0;
        return count;
    }
    // The images the program put into the virtual media, "eject" for each
    // eject, since the last look.
    std::vector<std::string> mediaChanges()
    {
        std::vector<std::string> images;
        for (const Json::Value& r : sent()) {
            if (r["method"].asString() != "PATCH" ||
                normalized(r["uri"].asString()).find("virtualmedia") == std::string::npos)
                continue;
            const Json::Value body = bodyOf(r);
            images.push_back(body["Image"].isNull() ? "eject" : body["Image"].asString());
        }
        return images;
    }
    // The program's run, and the host's look after its last eject.
    Run stage(const QStringList& words)
    {
        const Run run = configure(words);
        host->look();
        return run;
    }
    static QStringList signatureFiles() { return QDir(kSignatures).entryList(QDir::Files); }
};

// A floppy the host already shows: its top folder copied, each file made
// owner-executable, and no request to the controller's virtual media.
TEST_F(FloppyStagingTest, AMountedFloppyIsCopiedWithoutAnyMediaRequest)
{
    useImage(kImage);
    host->addUsbMount("/mnt/usb0");
    ASSERT_EQ(QProcess::execute("cp", {"-R", "/tmp/images/floppy/.", "/mnt/usb0/"}), 0);
    ASSERT_TRUE(orvtest::writeTextFile(QString(kSignatures) + "stale.sig", "from an earlier floppy"));
    const Run run = configure({"stage"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_EQ(mediaRequests(), 0);
    EXPECT_EQ(signatureFiles(), (QStringList{"biosActuatorZIP.sig", "signer.pub"}));
    EXPECT_TRUE(QFileInfo(QString(kSignatures) + "signer.pub").permissions() & QFile::ExeOwner);
    EXPECT_TRUE(run.logged("The contents of the floppy image have been copied from /mnt/usb0 to "
                           "/opt/orv/signature_files"));
    EXPECT_TRUE(QFileInfo::exists("/mnt/usb0/biosActuatorZIP.sig"));
}

// The floppy is a local USB medium of the mount table: a share or a user's
// mount of that name with the marker files is never copied from, and a
// mount point with a blank is taken whole.
TEST_F(FloppyStagingTest, TheFloppyIsALocalUsbMediumOfTheMountTable)
{
    for (const orvtest::HostMedia::FloppyCase& c : orvtest::HostMedia::floppySearchCases()) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(orvtest::writeTextFile(orvtest::HostMedia::fakeDir() + "/mounted", ""));
        ASSERT_TRUE(QDir(kSignatures).removeRecursively());
        for (const orvtest::HostMedia::Mount& m : c.mounts) {
            host->addMount(m.mountPoint, m.device, m.type);
            ASSERT_EQ(QProcess::execute("cp", {"-R", "/tmp/images/floppy/.", QString(m.mountPoint) + "/"}), 0);
        }
        const Run run = configure({"stage"});
        EXPECT_EQ(mediaRequests(), 0);
        if (*c.floppy) {
            EXPECT_EQ(run.result, 0) << run.log.toStdString();
            EXPECT_TRUE(run.logged((QByteArray("Floppy location = ") + c.floppy).constData())) << run.log.toStdString();
            EXPECT_EQ(signatureFiles(), (QStringList{"biosActuatorZIP.sig", "signer.pub"}));
        } else {
            EXPECT_EQ(run.result, 1);
            EXPECT_TRUE(run.logged("ORV will mount the correct image available in TaskSettings."))
                << run.log.toStdString();
            EXPECT_FALSE(run.logged("Floppy location ="));
            EXPECT_TRUE(signatureFiles().isEmpty());
        }
    }
}

// A USB stick without the markers while the floppy is empty: the image is
// inserted, found, copied and ejected; a stale image in the floppy is
// ejected first, with the pause after it.
TEST_F(FloppyStagingTest, TheImageIsInsertedCopiedAndEjected)
{
    useImage(kImage);
    host->addUsbMount("/mnt/stick");
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "a stale image inserted" : "nothing inserted");
        if (stale) {
            ASSERT_EQ(adapter->insertVirtualMedia("http://depot.example/old.img", "Floppy"), 0);
        }
        sent();
        testClock->clearSleeps();
        const Run run = stage({"STAGE"});
        EXPECT_EQ(run.result, 0) << run.log.toStdString();
        const std::vector<std::string> images = mediaChanges();
        const std::vector<std::string> inserted{kImage, "eject"};
        EXPECT_EQ(images, stale ? (std::vector<std::string>{"eject", kImage, "eject"}) : inserted);
        EXPECT_EQ(testClock->sleeps(CClock::Purpose::MediaRetry),
                  stale ? std::vector<int64_t>{15000} : std::vector<int64_t>{});
        EXPECT_EQ(signatureFiles(), (QStringList{"biosActuatorZIP.sig", "signer.pub"}));
        EXPECT_EQ(host->floppyMount(), "");
        EXPECT_EQ(run.logged("Vmo Virtual Media USB/Floppy is not mounted, dismount not required."), !stale);
    }
}

// An image inserted by the run that shows none of the signature files:
// staging fails, and the image is ejected all the same.
TEST_F(FloppyStagingTest, AnImageWithoutTheSignatureFilesIsEjected)
{
    ASSERT_TRUE(QFile::remove("/tmp/images/floppy/biosActuatorZIP.sig"));
    useImage(kImage);
    sent();
    const Run run = stage({"stage"});
    EXPECT_EQ(run.result, 1) << run.log.toStdString();
    EXPECT_TRUE(run.logged("The discovered floppy path is incorrect"));
    EXPECT_EQ(mediaChanges(), (std::vector<std::string>{kImage, "eject"}));
    EXPECT_FALSE(sim->mediaInserted("Floppy"));
    EXPECT_EQ(host->floppyMount(), "");
}

// The image's URI: http or https and ".img" in any case; another scheme or
// suffix is refused without a mount attempt; credentials never reach the
// log.
TEST_F(FloppyStagingTest, TheImageUri)
{
    const struct {
        const char* uri;
        int result;
    } cases[] = {
        {"HTTPS://DEPOT.EXAMPLE/CONFIG.IMG", 0}, {"http://user:Fl0ppy-S3cret@depot.example/config.img", 0},
        {"ftp://depot.example/config.img", 1},   {"http://depot.example/config.iso", 1},
        {"depot.example/config.img", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        useImage(c.uri);
        sent();
        const Run run = stage({"stage"});
        EXPECT_EQ(run.result, c.result) << run.log.toStdString();
        EXPECT_EQ(mediaChanges().size(), c.result == 0 ? 2u : 0u);
        EXPECT_FALSE(run.log.contains("Fl0ppy-S3cret")) << run.log.toStdString();
    }
    EXPECT_FALSE(logText().contains("Fl0ppy-S3cret"));
}

// A controller whose virtual media stay busy: three attempts 60 s apart,
// then staging fails; no task list with a URI fails at once.
TEST_F(FloppyStagingTest, ABusyControllerGetsThreeAttempts)
{
    useImage(kImage);
    Json::Value state;
    state["virtual_media_limit"] = 0;
    sim->setState(state);
    const Run run = stage({"stage"});
    EXPECT_EQ(run.result, 1);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(run.logged(("mount attempt " + std::to_string(attempt) + " retry count 3").c_str()))
            << run.log.toStdString();
    EXPECT_EQ(run.log.count("Vmo Virtual Media is busy."), 3);
    EXPECT_TRUE(run.logged("sleeping for 60 seconds before retry 2 out of total 3 retries."));
    EXPECT_TRUE(run.logged("sleeping for 60 seconds before retry 3 out of total 3 retries."));
    EXPECT_FALSE(run.logged("Successfully mounted the floppy drive."));
    EXPECT_EQ(testClock->sleeps(CClock::Purpose::MediaRetry), (std::vector<int64_t>{60000, 60000}));

    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    EXPECT_EQ(configure({"stage"}).result, 1);
}

}  // namespace

namespace {

// A folder's mode bits and owner, -1 when it is no folder (or a link).
std::pair<int, int> folderModeAndOwner(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {-1, -1};
    return {int(status.st_mode & 07777), int(status.st_uid)};
}

// Sets the umask for one test and gives the old one back.
class UmaskZero
{
public:
    UmaskZero() : m_old(::umask(0)) {}
    ~UmaskZero() { ::umask(m_old); }
    UmaskZero(const UmaskZero&) = delete;
    UmaskZero& operator=(const UmaskZero&) = delete;

private:
    mode_t m_old;
};

}  // namespace

// Under umask 000 the folders CONFIGURE makes are still owner-only and
// root's: the floppy's signature copy and the folder the program runs from.
TEST_F(ConfigureRunTest, TheTaskFolderIsOwnerOnlyWhateverTheUmask)
{
    const UmaskZero umask;
    sim->putBlob("tmp", "biosActuatorZIP", "print('bios')\n");
    sign("biosActuatorZIP", "print('bios')\n");
    setTasks(listOf(task("BIOS", 1, "/tmp/biosActuatorZIP")));
    const Run run = configure({"options=BIOS"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    for (const QString& folder : {kCwd, QFileInfo(kCwd).absolutePath()}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(folderModeAndOwner(folder), std::make_pair(0700, int(::geteuid())));
    }
}

TEST_F(FloppyStagingTest, TheSignatureFolderIsOwnerOnlyWhateverTheUmask)
{
    const UmaskZero umask;
    useImage(kImage);
    host->addUsbMount("/mnt/usb0");
    ASSERT_EQ(QProcess::execute("cp", {"-R", "/tmp/images/floppy/.", "/mnt/usb0/"}), 0);
    const Run run = configure({"stage"});
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_EQ(folderModeAndOwner(QString(kSignatures).chopped(1)), std::make_pair(0700, int(::geteuid())));

    // An older run's folder that others may write loses that access.
    ASSERT_TRUE(QFile::setPermissions(kSignatures, QFileDevice::Permissions(0x7777)));
    EXPECT_EQ(configure({"stage"}).result, 0);
    EXPECT_EQ(folderModeAndOwner(QString(kSignatures).chopped(1)).first & 0022, 0);
}
