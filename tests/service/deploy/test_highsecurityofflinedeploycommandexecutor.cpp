// The offline high-security deploy against the host's USB media (HostMedia),
// the media tree at /mnt/boot and stand-in packages, through the factory as
// the program builds it: the install set's rules, the copy into its own
// staging directory and the installation of each component with its wait.
#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "commands/commandindex.h"
#include "componentarchive.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "hostmedia.h"
#include "orv/logger.h"
#include "otheruser.h"
#include "testclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using orvtest::ComponentArchive;
using orvtest::HostMedia;

constexpr const char* kPackages = "/mnt/boot/packages";
constexpr const char* kStaging = "/var/tmp/orv/stagingdirectory";

class OfflineDeployTest : public orvtest::ExecutorTest
{
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        clock = testClock;
        host = std::make_unique<HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        host->addUsbMount("/mnt/usb0");
        host->addUsbMount("/mnt/usb1");
        orvtest::clearToolJournal();
    }
    void TearDown() override
    {
        host.reset();
        ExecutorTest::TearDown();
    }

    // The install set on the second USB medium.
    static void writeSet(const QByteArray& text)
    {
        ASSERT_TRUE(orvtest::writeTextFile("/mnt/usb1/installset.json", text));
    }
    static QByteArray entry(const char* fileName, const char* parameters = "", const char* wait = nullptr)
    {
        QByteArray e = R"({"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": ")" +
                       QByteArray(fileName) + R"(", "ExecutionParameters": ")" + QByteArray(parameters) + "\"";
        if (wait)
            e += R"(, "WaitTimeSeconds": )" + QByteArray(wait);
        return e + "}";
    }
    static QByteArray set(const QList<QByteArray>& entries)
    {
        QByteArray joined;
        for (const QByteArray& e : entries)
            joined += (joined.isEmpty() ? "" : ",") + e;
        return R"({"Sequence": [)" + joined + "]}";
    }
    // A package on the media: a zip holding a .vmexe of the same stem.
    static void putPackage(const QString& zip, const QString& folder = QString::fromLatin1(kPackages))
    {
        const QString stem = QString(zip).remove(QStringLiteral(".zip"));
        ASSERT_TRUE(ComponentArchive().addVmexe(stem + ".vmexe64").write(folder + "/" + zip));
    }

    struct Run {
        int result = -1;
        QByteArray log;
        QList<QStringList> calls;
        // The logger wraps long records: blanks and line breaks do not count.
        bool logged(const char* text) const { return squeezed(log).contains(squeezed(text)); }
        static QByteArray squeezed(QByteArray text) { return text.replace(' ', "").replace('\n', ""); }
        // The stand-in packages' runs: name and arguments.
        QList<QStringList> installs() const
        {
            QList<QStringList> out;
            for (const QStringList& call : calls)
                if (call.value(0).endsWith(".vmexe64"))
                    out << (QStringList{call.value(0)} + call.mid(2));
            return out;
        }
    };
    Run deploy(bool zephran = true)
    {
        HIntentList parameters{CCommandExecutorFactory::parameterRecord("offlinehighsecurity", "")};
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, zephran, false, false);
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(CommandIndex::kDeploy, parameters, executor, false));
        EXPECT_TRUE(executor.dynamicCast<CHighSecurityOfflineDeployCommandExecutor>());
        const int from = int(logText().size());
        orvtest::clearToolJournal();
        Run run;
        run.result = executor->run();
        run.log = logText().mid(from);
        run.calls = orvtest::toolJournal();
        return run;
    }
    static QStringList staged() { return QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    std::shared_ptr<orvtest::TestClock> clock;
    std::unique_ptr<HostMedia> host;
};

// Outside the offline mode only the refusal is written: no mount table is
// read and nothing is made.
TEST_F(OfflineDeployTest, OnlyInTheOfflineMode)
{
    writeSet(set({entry("a.zip")}));
    putPackage("a.zip");
    const Run run = deploy(false);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("[INFO]")) << run.log.toStdString();
    EXPECT_TRUE(run.logged("This command is not supported; it is supported only in offline mode"));
    EXPECT_EQ(run.log.count(" :: ["), 1) << run.log.toStdString();
    EXPECT_TRUE(run.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/var/tmp/orv"));
}

// The set on the second USB medium, its entries in order: each present
// component is recorded, installed with its parameters as words, and
// followed by its wait; the result is 0 when each one installed.
TEST_F(OfflineDeployTest, InstallsTheSetInItsOrderWithItsWaits)
{
    writeSet(set({entry("b.zip", "-x  y", "\"30\""), entry("a.zip", "", "30"), entry("c.zip", "-q", "2")}));
    for (const char* zip : {"a.zip", "b.zip", "c.zip", "unnamed.zip"})
        putPackage(zip);
    const Run run = deploy();
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_TRUE(run.logged("Floppy mounted at /mnt/usb1")) << run.log.toStdString();
    EXPECT_TRUE(run.logged("Deploying component (b.zip) with parameters (-x  y)"));
    EXPECT_TRUE(run.logged("Deploying component (a.zip) with parameters ()"));
    EXPECT_EQ(run.installs(),
              (QList<QStringList>{{"b.vmexe64", "-x", "y"}, {"a.vmexe64", "-s", "-f"}, {"c.vmexe64", "-q"}}));
    EXPECT_EQ(clock->sleeps(CClock::Purpose::ComponentWait), (std::vector<int64_t>{30000, 30000, 2000}));
    // Installed packages go; what the set did not name was never copied.
    EXPECT_EQ(staged(), QStringList());
    EXPECT_TRUE(QFileInfo::exists(QString(kPackages) + "/unnamed.zip"));
}

// What keeps an entry from installing makes the result 1, and the run goes
// on: a package the media lack, an installation that fails, a name that is
// no plain file name, a name that matches only without regard to case.
TEST_F(OfflineDeployTest, EntriesThatDoNotInstallFailTheRunButNotTheOthers)
{
    const struct {
        const char* label;
        QByteArray entry;
        const char* logged;
    } cases[] = {
        {"missing package", entry("gone.zip", "", "5"), "Component gone.zip do not exist in the staging directory"},
        {"failing installer", entry("bad.zip", "", "5"), "The installation of component bad.zip failed with"},
        {"wildcard", entry("*.zip"), "The install set names the file [*.zip], which is not a plain file name"},
        {"bracket", entry("[ab].zip"), "The install set names the file [[ab].zip], which is not a plain file name"},
        {"question mark", entry("?.zip"), "The install set names the file [?.zip], which is not a plain file name"},
        {"another folder", entry("../a.zip"), "The install set names the file [../a.zip], which is not a plain"},
        {"a path", entry("sub/a.zip"), "The install set names the file [sub/a.zip], which is not a plain file"},
        {"other case", entry("A.ZIP"), "Component A.ZIP do not exist in the staging directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        clock->clearSleeps();
        putPackage("a.zip");
        putPackage("bad.zip");
        orvtest::setPackageAnswers("bad.vmexe64", {orvtest::FakeCall{"", 1, "", "", "", SIGKILL}});
        writeSet(set({c.entry, entry("ok.zip")}));
        putPackage("ok.zip");
        const Run run = deploy();
        EXPECT_EQ(run.result, 1) << run.log.toStdString();
        EXPECT_TRUE(run.logged(c.logged)) << run.log.toStdString();
        EXPECT_TRUE(run.installs().contains({"ok.vmexe64", "-s", "-f"})) << run.log.toStdString();
        EXPECT_FALSE(run.installs().contains({"a.vmexe64", "-s", "-f"}));
        // A missing package gets no wait; a failed installation does.
        EXPECT_EQ(clock->count(CClock::Purpose::ComponentWait), QByteArray(c.label) == "failing installer" ? 1 : 0);
    }
}

// Each run starts from an empty staging directory: a package an earlier run
// left (a killed one, say) neither fails the copy nor stands in for the
// media's.
TEST_F(OfflineDeployTest, ASecondRunStartsFromAnEmptyStagingDirectory)
{
    writeSet(set({entry("a.zip")}));
    putPackage("a.zip");
    ASSERT_EQ(deploy().result, 0);
    ASSERT_TRUE(orvtest::writeTextFile(QString(kStaging) + "/a.zip", "left by a killed run"));
    ASSERT_TRUE(orvtest::writeTextFile(QString(kStaging) + "/other.zip", "left by a killed run"));
    const Run run = deploy();
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_FALSE(run.logged("Unable to copy folder"));
    EXPECT_EQ(run.installs(), (QList<QStringList>{{"a.vmexe64", "-s", "-f"}}));
    EXPECT_EQ(staged(), QStringList());
    EXPECT_EQ(QFileInfo("/var/tmp/orv").permissions() & 0x0077, 0);
}

// The staging directory lies below world-writable /var/tmp: what another
// user planted there refuses the run before anything is copied.
TEST_F(OfflineDeployTest, AStagingDirectoryOfAnotherUserRefusesTheRun)
{
    writeSet(set({entry("a.zip")}));
    putPackage("a.zip");
    const struct {
        const char* label;
        const char* script;
    } cases[] = {
        {"a link", "mkdir -p /tmp/elsewhere && ln -s /tmp/elsewhere /var/tmp/orv"},
        {"another owner", "mkdir -p /var/tmp/orv/stagingdirectory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(QProcess::execute("rm", {"-rf", "/var/tmp/orv", "/tmp/elsewhere"}), 0);
        ASSERT_EQ(orvtest::runAsOtherUser(c.script), 0);
        const Run run = deploy();
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.logged("The staging directory /var/tmp/orv/stagingdirectory is refused"))
            << run.log.toStdString();
        EXPECT_TRUE(run.installs().isEmpty());
        EXPECT_TRUE(QDir("/tmp/elsewhere").isEmpty());
        EXPECT_FALSE(QFileInfo::exists("/var/tmp/orv/stagingdirectory/a.zip"));
    }
}

// Failures before any component: each with its log line, result 1 and
// nothing copied.
TEST_F(OfflineDeployTest, RefusedInstallSetsCopyNothing)
{
    QByteArray many;
    for (int i = 0; i < 10000; ++i)
        many += (i ? "," : "") + entry("a.zip");
    const struct {
        const char* label;
        QByteArray text;  // null: no install set at all
        const char* logged;
        const char* plant;  // a shell line that plants the file instead
    } cases[] = {
        {"no install set", QByteArray(), "Could not find the installset.json file in all available mount paths",
         nullptr},
        {"not JSON", "not json at all", "error while parsing file; file content: not json at all", nullptr},
        {"a top-level array", "[" + entry("a.zip") + "]", "error while parsing file; file content: [{", nullptr},
        {"no Sequence", R"({"Other": []})", "file content: {\"Other\": []}", nullptr},
        {"every entry skipped",
         R"({"Sequence": [{"UpdatableBy": ["RuntimeAgent", "Uefi"], "Command": "ApplyUpdate", "Filename": "a.zip",
                           "ExecutionParameters": ""}]})",
         "No component found in installset.json or error while parsing file", nullptr},
        {"64 MiB", QByteArray(64 * 1024 * 1024, ' '), "holds 67108864 bytes, more than the 4194304 that are read",
         nullptr},
        {"10,000 entries", R"({"Sequence": [)" + many + "]}", "names 10000 components, more than the 1000 it may name",
         nullptr},
        // Links planted in place of the file: refused on the open, so
        // nothing is read without bound (a floppy holds no links).
        {"a link to /dev/zero", QByteArray(), "Could not read the file /mnt/usb1/installset.json: it is a link",
         "ln -s /dev/zero /mnt/usb1/installset.json"},
        {"a link to a set elsewhere", QByteArray(), "Could not read the file /mnt/usb1/installset.json: it is a link",
         "echo '{}' > /tmp/set.json && ln -s /tmp/set.json /mnt/usb1/installset.json"},
    };
    putPackage("a.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove("/mnt/usb1/installset.json");
        if (c.plant)
            ASSERT_EQ(QProcess::execute("sh", {"-c", c.plant}), 0);
        else if (!c.text.isNull())
            writeSet(c.text);
        const Run run = deploy();
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.logged(c.logged)) << run.log.left(2000).toStdString();
        EXPECT_TRUE(run.logged("[ERROR]"));
        EXPECT_TRUE(run.installs().isEmpty());
        EXPECT_TRUE(staged().isEmpty());
    }
    // No USB medium at all.
    host.reset();
    ASSERT_TRUE(orvtest::writeTextFile(HostMedia::fakeDir() + "/mounted", ""));
    const Run run = deploy();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("Unable to detect floppy mount location"));
}

// Only a local file system on a device path with "usb" in its name is the
// floppy: a share or a user's mount of that name is never read, and a mount
// point with a blank is taken whole.
TEST_F(OfflineDeployTest, TheFloppyIsALocalUsbMediumOfTheMountTable)
{
    putPackage("a.zip");
    for (const HostMedia::FloppyCase& c : HostMedia::floppySearchCases()) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(orvtest::writeTextFile(HostMedia::fakeDir() + "/mounted", ""));
        for (const HostMedia::Mount& m : c.mounts) {
            host->addMount(m.mountPoint, m.device, m.type);
            ASSERT_TRUE(orvtest::writeTextFile(QString(m.mountPoint) + "/installset.json", set({entry("a.zip")})));
        }
        const Run run = deploy();
        if (*c.floppy) {
            EXPECT_EQ(run.result, 0) << run.log.toStdString();
            EXPECT_TRUE(run.logged((QByteArray("Floppy mounted at ") + c.floppy).constData())) << run.log.toStdString();
            EXPECT_EQ(run.installs().size(), 1);
        } else {
            EXPECT_EQ(run.result, 1);
            EXPECT_TRUE(run.logged("Unable to detect floppy mount location")) << run.log.toStdString();
            EXPECT_FALSE(run.logged("Floppy mounted at"));
            EXPECT_TRUE(run.installs().isEmpty());
        }
    }
}

// The media's folders: "packages" first, even when it lacks the files; else
// "zq/swpackages"; neither, and the copy fails before any component.
TEST_F(OfflineDeployTest, PackageFolderOfTheMedia)
{
    writeSet(set({entry("a.zip")}));
    putPackage("a.zip", "/mnt/boot/zq/swpackages");
    Run run = deploy();
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_EQ(run.installs(), (QList<QStringList>{{"a.vmexe64", "-s", "-f"}}));

    putPackage("a.zip", "/mnt/boot/zq/swpackages");
    ASSERT_TRUE(QDir().mkpath(kPackages));
    run = deploy();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("Component a.zip do not exist in the staging directory"));

    ASSERT_TRUE(QDir("/mnt/boot").removeRecursively());
    run = deploy();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.logged("Unable to copy folder"));
    EXPECT_FALSE(run.logged("Deploying component"));
}

// A wait of a day and more: its milliseconds in 64 bits, waited in pieces
// that an int holds.
TEST_F(OfflineDeployTest, WaitsOfADayAndMore)
{
    const auto instant = orvtest::useClock<orvtest::InstantWaitClock>(CClock::Purpose::ComponentWait);
    writeSet(set({entry("a.zip", "", "86400"), entry("b.zip", "", "2147483647")}));
    putPackage("a.zip");
    putPackage("b.zip");
    const Run run = deploy();
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    const std::vector<int64_t> waits = instant->sleeps(CClock::Purpose::ComponentWait);
    int64_t total = 0;
    for (const int64_t piece : waits) {
        EXPECT_GT(piece, 0);
        EXPECT_LE(piece, 3600000);
        total += piece;
    }
    EXPECT_EQ(total, (86400 + int64_t(2147483647)) * 1000);
}

// "--no-sig-check" goes to the installer as it is, which warns of it (a
// warning also goes to the audit trail, as CInstall's tests show).
TEST_F(OfflineDeployTest, NoSignatureCheckIsPassedOnAndWarned)
{
    writeSet(set({entry("pkg1.zip", "--no-sig-check")}));
    ASSERT_TRUE(ComponentArchive().addFirmware("pkg1_VMw.zip").write(QString(kPackages) + "/pkg1.zip"));
    const Run run = deploy();
    EXPECT_EQ(run.result, 0) << run.log.toStdString();
    EXPECT_TRUE(run.logged("[WARN]"));
    EXPECT_TRUE(run.logged("The controller's parameter --no-sig-check turns off the signature check of the package "
                           "tool for the bundle pkg1_VMw.zip"))
        << run.log.toStdString();
    bool applied = false;
    for (const QStringList& call : run.calls)
        applied |= call.value(0) == "esxcli" && call.contains("--no-sig-check") && call.contains("apply");
    EXPECT_TRUE(applied);
}

// The entry rules, read straight from files: which entries are accepted and
// what their members give.
TEST(InstallSetReading, EntriesAndTheirMembers)
{
    ORV_REQUIRE_SANDBOX();
    const QString path = "/tmp/installset.json";
    const auto read = [&](const QByteArray& sequence) {
        EXPECT_TRUE(orvtest::writeTextFile(path, R"({"Sequence": [)" + sequence + "]}"));
        InstallSetEntries entries;
        CHighSecurityOfflineDeployCommandExecutor::readInstallSet(path, entries);
        QStringList out;
        for (const CInstallSetEntry& e : entries)
            out << e.fileName + "|" + e.executionParameters + "|" + QString::number(e.waitTimeSeconds);
        return out;
    };
    const QByteArray head = R"("UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate")";
    const struct {
        const char* label;
        QByteArray element;
        QStringList entries;
    } cases[] = {
        {"plain", "{" + head + R"(, "Filename": "a.zip", "ExecutionParameters": "-f"})", {"a.zip|-f|0"}},
        {"lower-case values",
         R"({"UpdatableBy": ["runtimeagent"], "Command": "applyupdate", "Filename": "a", "ExecutionParameters": ""})",
         {"a||0"}},
        {"two updaters",
         R"({"UpdatableBy": ["RuntimeAgent", "Uefi"], "Command": "ApplyUpdate", "Filename": "a",
             "ExecutionParameters": ""})",
         {}},
        {"updater as a string",
         R"({"UpdatableBy": "RuntimeAgent", "Command": "ApplyUpdate", "Filename": "a", "ExecutionParameters": ""})",
         {}},
        {"updater of records",
         R"({"UpdatableBy": [{"a": 1}], "Command": "ApplyUpdate", "Filename": "a", "ExecutionParameters": ""})",
         {}},
        {"another command",
         R"({"UpdatableBy": ["RuntimeAgent"], "Command": "Inventory", "Filename": "a", "ExecutionParameters": ""})",
         {}},
        {"member names in lower case", "{" + head + R"(, "filename": "a", "ExecutionParameters": ""})", {}},
        {"no parameters", "{" + head + R"(, "Filename": "a"})", {}},
        {"no file name", "{" + head + R"(, "ExecutionParameters": ""})", {}},
        {"wait as text",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": "30"})",
         {"a||30"}},
        {"wait as a number",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": 30})",
         {"a||30"}},
        {"negative wait",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": -5})",
         {"a||-5"}},
        {"wait no number",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": "x"})",
         {"a||0"}},
        {"wait too large",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": 99999999999})",
         {"a||0"}},
        {"numbers and null as text", "{" + head + R"(, "Filename": 7, "ExecutionParameters": null})", {"7|null|0"}},
        {"a boolean as text", "{" + head + R"(, "Filename": true, "ExecutionParameters": ""})", {"true||0"}},
        {"a record as file name", "{" + head + R"(, "Filename": {"a": 1}, "ExecutionParameters": ""})", {}},
        {"duplicates kept",
         "{" + head + R"(, "Filename": "a", "ExecutionParameters": ""},{)" + head +
             R"(, "Filename": "a", "ExecutionParameters": "", "WaitTimeSeconds": 1})",
         (QStringList{"a||0", "a||1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read(c.element), c.entries);
    }
    // Numbers alone make a number list, which is no updater list; mixed with
    // texts, or nested, they end the command with the record model's error
    // before anything else is done.
    EXPECT_EQ(read(R"({"UpdatableBy": [1], "Command": "ApplyUpdate", "Filename": "a", "ExecutionParameters": ""})"),
              QStringList());
    for (const char* updatableBy : {R"(["RuntimeAgent", 1])", R"([["RuntimeAgent"]])"}) {
        SCOPED_TRACE(updatableBy);
        EXPECT_THROW(read(R"({"UpdatableBy": )" + QByteArray(updatableBy) +
                          R"(, "Command": "ApplyUpdate", "Filename": "a", "ExecutionParameters": ""})"),
                     std::runtime_error);
    }
}

}  // namespace
