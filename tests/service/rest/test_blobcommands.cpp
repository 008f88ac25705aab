// Blob-store commands and component downloads through the adapter against
// the simulator's blob store and repository: what reaches the store, the
// command parser, every failure with its message and its three attempts,
// and a channel of its own for each attempt.
#include "orv/restoperationconstants.h"
#include "qtprint.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"
#include "resttest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <string>

using orvtest::ControllerSimulator;

namespace {

const QString kWork = QStringLiteral("/opt/orv/tmp/work");

class BlobCommandTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        QDir().mkpath(kWork);
        adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    }
    void TearDown() override
    {
        adapter.reset();
        RestTest::TearDown();
    }
    int blob(const QString& command, QByteArray& output)
    {
        return adapter->executeRedfishCall(kRedfishOpZqGooey, command, output, QString());
    }
    int blob(const QString& command)
    {
        QByteArray output;
        return blob(command, output);
    }
    // The store's blob, or null.
    Json::Value stored(const std::string& nameSpace, const std::string& key)
    {
        for (const Json::Value& b : sim->blobs(true))
            if (b["ns"].asString() == nameSpace && b["key"].asString() == key)
                return b;
        return Json::Value();
    }
    static std::string hexOf(const std::string& bytes)
    {
        return QByteArray::fromStdString(bytes).toHex().toStdString();
    }
    // The log from an offset, its long records joined again.
    QByteArray logSince(int from) { return logText().mid(from).replace('\n', ""); }

    std::unique_ptr<CKOXAdapter> adapter;
};

}  // namespace

TEST_F(BlobCommandTest, ListReadWriteAndDeleteReachTheStore)
{
    const std::string big = ControllerSimulator::patternBytes(9000);  // three chunks each way
    sim->putBlob("tmp", "chunk_1", big);
    sim->putBlob("tmp", "chunk_0", "first");
    sim->putBlob("tmp", "count", "2");
    sim->putBlob("other", "elsewhere", "x");

    QByteArray output = "kept ";
    EXPECT_EQ(blob("--list --namespace tmp", output), 0);
    EXPECT_EQ(output, QByteArray("kept chunk_0\nchunk_1\ncount\n")) << "appended, a line feed after each";
    output.clear();
    EXPECT_EQ(blob("--list --namespace empty_space", output), 0);
    EXPECT_TRUE(output.isEmpty());

    EXPECT_EQ(blob("--read --key chunk_1 --namespace tmp -f " + kWork + "/chunk_1"), 0);
    EXPECT_EQ(orvtest::readTextFile(kWork + "/chunk_1").toStdString(), big);

    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/upload", QByteArray::fromStdString(big)));
    EXPECT_EQ(blob("--write --key upload_0 --namespace tmp -f " + kWork + "/upload"), 0);
    EXPECT_EQ(stored("tmp", "upload_0")["hex"].asString(), hexOf(big));
    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/empty", QByteArray()));
    EXPECT_EQ(blob("--write --key empty_0 --namespace tmp -f " + kWork + "/empty"), 0);
    EXPECT_EQ(stored("tmp", "empty_0")["length"].asInt(), 0);

    const int from = logText().size();
    EXPECT_EQ(blob("--delete --key upload_0 --namespace tmp"), 0);
    EXPECT_TRUE(stored("tmp", "upload_0").isNull());
    EXPECT_TRUE(logSince(from).contains("Name upload_0 deleted from tmp"));
    EXPECT_EQ(pauses(), 0);
    // Each command opened a channel of its own and closed it.
    const std::vector<orvtest::SimEvent> events = sim->log();
    EXPECT_EQ(ControllerSimulator::count(events, "connect"), 6);
    EXPECT_EQ(ControllerSimulator::count(events, "disconnect"), 6);
    EXPECT_TRUE(sim->clients().empty());
    EXPECT_EQ(sim->redfishJournal().size(), 0u) << "nothing went through the Redfish service";
}

TEST_F(BlobCommandTest, ArgumentsAreFoundByTheirFlags)
{
    struct Case {
        const char* command;
        bool ok;
        const char* nameSpace;
        const char* key;
        const char* file;
    } const cases[] = {
        {"--list --namespace tmp", true, "tmp", "", ""},
        {"--list --namespace", false, "", "", ""},
        {"--delete --key k --namespace tmp", true, "tmp", "k", ""},
        {"--delete --key k", false, "", "k", ""},
        {"--read --key k --namespace tmp -f /x/y", true, "tmp", "k", "/x/y"},
        {"--read --key k --namespace tmp", false, "tmp", "k", ""},
        {"--write --namespace tmp -f /x/y", false, "tmp", "", "/x/y"},
        {"--WRITE --KEY k --NAMESPACE tmp -F /x/y", true, "tmp", "k", "/x/y"},
        // A value holding "-f" is a flag: the next word becomes the file.
        {"--read --key a-Fb --namespace tmp -f /x/y", false, "", "a-Fb", "/x/y"},
        // Two spaces make an empty word, and it is a value like any other.
        {"--read --key k --namespace tmp -f  /x/y", false, "tmp", "k", ""},
        {"--read --key  k --namespace tmp -f /x/y", false, "tmp", "", "/x/y"},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QString nameSpace = "stale", key = "stale", file = "stale";
        EXPECT_EQ(CRedfishLib::parseBlobArguments(QString::fromLatin1(c.command), nameSpace, key, file), c.ok);
        EXPECT_EQ(nameSpace, c.nameSpace);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(file, c.file);
    }
}

// Every failure is 1 with its message, after three attempts and three
// pauses, each attempt on a fresh channel, and nothing changes in the store.
TEST_F(BlobCommandTest, FailuresWithTheirMessages)
{
    sim->putBlob("tmp", "there", "abc");
    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/source", "data"));
    struct Case {
        QString command;
        const char* fault;  // armed for every attempt, or ""
        const char* message;  // "" when the failure has none
    } const cases[] = {
        {"--list --namespace", "", "--list --namespace is not a valid Blob operation, could not perform."},
        {"--copy --key there --namespace tmp", "", "is not a valid Blob operation, could not perform."},
        {"--delete --key there", "", ""},
        {"--write --key k --namespace tmp", "", ""},
        {"--read --key there --namespace tmp", "", "Cannot read from the blob, one of the argument value is empty"},
        {"--read --key missing --namespace tmp -f " + kWork + "/out", "",
         "BLOB Read failed for missing, error code = 4"},
        {"--read --key there --namespace tmp -f " + kWork + "/no/such/dir/out", "", "Unable to write to file"},
        {"--delete --key missing --namespace tmp", "", "BLOB Store error code = 4"},
        {"--list --namespace tmp", R"({"kind": "status", "word": 209, "command": 264})", "Can't list namespace: tmp"},
        {"--list --namespace tmp", R"({"kind": "error", "command": 264})", "TREL error during BLOB operation"},
        {"--delete --key there --namespace tmp", R"({"kind": "error", "command": 284, "blob_op": 5})",
         "TREL error during BLOB operation"},
        {"--write --key k --namespace tmp -f " + kWork + "/source",
         R"({"kind": "status", "word": 212, "command": 284, "blob_op": 1})",
         "BLOB Create failed for k, error code = 12"},
        {"--write --key k --namespace tmp -f " + kWork + "/source",
         R"({"kind": "status", "word": 222, "command": 284, "blob_op": 2})",
         "BLOB Write failed for k, error code = 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        SCOPED_TRACE(c.fault);
        sim->clearFaults();
        if (*c.fault) {
            std::string text = c.fault;
            text.insert(text.size() - 1, ", \"count\": 100");
            sim->armFault(text);
        }
        testClock->clearSleeps();
        sim->clearLog();
        const int from = logText().size();
        QByteArray output = "before";
        EXPECT_EQ(blob(c.command, output), 1);
        EXPECT_EQ(output, QByteArray("before"));
        EXPECT_EQ(pauses(), 3);
        const QByteArray log = logSince(from);
        if (*c.message) {
            EXPECT_EQ(log.count(c.message), 3) << log.toStdString();
        }
        EXPECT_EQ(log.count("REST call failed, wait 2 seconds before retrying"), 3);
        EXPECT_EQ(ControllerSimulator::count(sim->log(), "connect"), 3);
        EXPECT_TRUE(sim->clients().empty());
        // A Write that failed leaves the blob its Create made: removing it
        // is the caller's business.
        sim->command(std::string(R"({"cmd": "clear_faults"})"));
        for (const Json::Value& b : sim->blobs())
            EXPECT_TRUE(b["key"].asString() == "there" || (b["key"].asString() == "k" && b["length"].asInt() == 0))
                << b["key"].asString();
        if (!stored("tmp", "k").isNull())
            blob("--delete --key k --namespace tmp");
    }
    EXPECT_EQ(stored("tmp", "there")["hex"].asString(), hexOf("abc"));
}

// A source that cannot be read fails before the store is asked for a blob.
TEST_F(BlobCommandTest, AnUnreadableSourceCreatesNoBlob)
{
    ASSERT_TRUE(QDir().mkpath(kWork + "/a_directory"));
    for (const QString& source : {kWork + "/missing", kWork + "/a_directory"}) {
        SCOPED_TRACE(source.toStdString());
        sim->clearLog();
        const int from = logText().size();
        EXPECT_EQ(blob("--write --key chunk_0 --namespace tmp -f " + source), 1);
        EXPECT_EQ(logSince(from).count(("Unable to read from file " + source).toUtf8()), 3);
        EXPECT_EQ(sim->blobs().size(), 0u);
        for (const orvtest::SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            EXPECT_NE(e.command, 0x011C) << "no blob request";
    }
}

// A channel opens without a word to the controller: its ping is the first
// exchange, and what fails there when every channel is busy or no
// controller is there at all.
TEST_F(BlobCommandTest, AnUnreachableControllerAndAFlakyStore)
{
    sim->hold({0, 1, 2, 3});
    int from = logText().size();
    EXPECT_EQ(blob("--list --namespace tmp"), 1);
    EXPECT_EQ(logSince(from).count("Can't communicate with Vmo."), 3);
    sim->hold({0, 1, 2, 3}, false);

    // One refused Create: the second attempt makes the blob whole.
    ASSERT_TRUE(orvtest::writeTextFile(kWork + "/source", "payload"));
    sim->armFault(R"({"kind": "status", "word": 209, "command": 284, "blob_op": 1})");
    testClock->clearSleeps();
    EXPECT_EQ(blob("--write --key k --namespace tmp -f " + kWork + "/source"), 0);
    EXPECT_EQ(pauses(), 1);
    EXPECT_EQ(stored("tmp", "k")["hex"].asString(), hexOf("payload"));

    sim->stop();
    from = logText().size();
    EXPECT_EQ(blob("--list --namespace tmp"), 1);
    EXPECT_EQ(logSince(from).count("Can't communicate with Vmo."), 3);
}

// A read that cannot be written whole keeps the file that was there.
TEST_F(BlobCommandTest, AReadOntoAFullDiskKeepsTheOldFile)
{
    const QString disk = QStringLiteral("/opt/orv/tmp/small");
    ASSERT_TRUE(orvtest::mountSmallDisk(disk, 64));
    ASSERT_TRUE(orvtest::writeTextFile(disk + "/log.tar", "old"));
    sim->putPatternBlob("tmp", "big", 100000);
    EXPECT_EQ(blob("--read --key big --namespace tmp -f " + disk + "/log.tar"), 1);
    EXPECT_EQ(orvtest::readTextFile(disk + "/log.tar"), QByteArray("old"));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{"log.tar"});
}

// A component the local disk cannot hold is told apart from one the
// repository did not give, and nothing of it is left.
TEST_F(BlobCommandTest, AComponentDownloadOntoAFullDiskSaysSo)
{
    const QString disk = QStringLiteral("/opt/orv/tmp/small");
    ASSERT_TRUE(orvtest::mountSmallDisk(disk, 64));
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromStdString(sim->repositoryDir() + "/big.zip"),
                                       QByteArray::fromStdString(ControllerSimulator::patternBytes(100000))));
    const int from = logText().size();
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("big.zip"), disk + "/big.zip"), RestResult::kLocalDiskFull);
    // Long records are wrapped: compared without blanks.
    const QByteArray wanted = "Error while downloading component big.zip from repository: writing " + disk.toUtf8() +
                              "/big.zip on the local disk failed (No space left on device)";
    EXPECT_TRUE(logSince(from).replace(' ', "").contains(QByteArray(wanted).replace(' ', "")))
        << logSince(from).toStdString();
    EXPECT_TRUE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(BlobCommandTest, ComponentDownloads)
{
    const std::string component = ControllerSimulator::patternBytes(5000);
    ASSERT_TRUE(orvtest::writeTextFile(QString::fromStdString(sim->repositoryDir() + "/cp012345.zip"),
                                       QByteArray::fromStdString(component)));
    const QString target = kWork + "/staging/cp012345.zip";
    ASSERT_TRUE(QDir().mkpath(kWork + "/staging"));
    int from = logText().size();
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("cp012345.zip"), target), 0);
    EXPECT_EQ(orvtest::readTextFile(target).toStdString(), component);
    QByteArray log = logSince(from);
    EXPECT_TRUE(log.contains("Performing component download from cp012345.zip to path " + target.toUtf8()));
    EXPECT_TRUE(log.contains("Component to be downloaded is cp012345.zip and destLocation is " + target.toUtf8()));
    EXPECT_EQ(pauses(), 0);
    bool asked = false;
    for (const Json::Value& e : sim->repositoryLog())
        asked = asked || e["name"].asString() == "cp012345.zip";
    EXPECT_TRUE(asked);

    // Missing files, names the repository refuses and an empty name: three
    // attempts each, and the target stays as it was.
    struct Case {
        QString name;
        bool reachesRepository;
    } const cases[] = {{"missing.zip", true}, {"../cp012345.zip", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        sim->command(std::string(R"({"cmd": "clear_log"})"));
        const int before = int(sim->repositoryLog().size());
        testClock->clearSleeps();
        from = logText().size();
        EXPECT_EQ(adapter->downloadComponent(c.name, target), 1);
        EXPECT_EQ(pauses(), 3);
        log = logSince(from);
        EXPECT_EQ(log.count(("Error while downloading component " + c.name + " from repository").toUtf8()), 3);
        EXPECT_EQ(int(sim->repositoryLog().size()) > before, c.reachesRepository);
        EXPECT_EQ(orvtest::readTextFile(target).toStdString(), component);
    }
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}
