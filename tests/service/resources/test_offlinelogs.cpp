// The offline log upload through the real adapter into the simulator's blob
// store: chunk counts at the edges, keys of an earlier upload, failed
// writes and what they leave, failed gatherings that send nothing, and the
// scratch files that a planted link or a blank in a path cannot turn into
// another file.
#include "../rest/resttest.h"
#include "engine/zqdqmadapter.h"
#include "gatherlogsfake.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::GatherLogsFake;

namespace {

const QString kAppDir = QStringLiteral("/opt/orv/bin");
const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kCountFile = QStringLiteral("/opt/orv/tmp/chunknumber");
const QString kChunkFile = QStringLiteral("/opt/orv/tmp/temp.txt");
const std::string kCount = "FWU_ZQDQMDETAILLOG_NCHUNKS";
const int kChunk = 15280;

std::string chunkKey(int k)
{
    return "FWU_ZQDQMDETAILLOG_CHUNK" + std::to_string(k);
}

// One blob request as the store received it.
struct BlobRequest {
    int op;  // 1 Create, 2 Write, 5 Delete, ...
    std::string key;
};

class OfflineLogsTest : public orvtest::RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        if (IsSkipped())
            return;
        orvState().g_applicationDir.setPath(kAppDir);
        QDir().mkpath(kStaging);
        ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
        adapter = std::make_unique<CKOXAdapter>(kAppDir, true, true);
        kox = std::make_unique<CKOXInterface>(adapter.get(), true);
    }
    void TearDown() override
    {
        kox.reset();
        adapter.reset();
        RestTest::TearDown();
    }
    int upload(qint64 size)
    {
        fake.setSize(size);
        sim->clearLog();
        return CZQDQMAdapter::gatherOfflineLogs(*kox, kStaging, QStringLiteral("Error"));
    }
    // The namespace "tmp", key by key.
    std::map<std::string, QByteArray> store()
    {
        std::map<std::string, QByteArray> out;
        for (const Json::Value& b : sim->blobs(true))
            if (b["ns"].asString() == "tmp")
                out[b["key"].asString()] = QByteArray::fromHex(QByteArray::fromStdString(b["hex"].asString()));
        return out;
    }
    QByteArray joinedChunks(int count)
    {
        const std::map<std::string, QByteArray> blobs = store();
        QByteArray all;
        for (int k = 0; k < count; ++k)
            all += blobs.count(chunkKey(k)) ? blobs.at(chunkKey(k)) : QByteArray("<missing>");
        return all;
    }
    std::vector<BlobRequest> blobRequests()
    {
        std::vector<BlobRequest> out;
        for (const orvtest::SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            if (e.command == 0x011C && e.bytes.size() >= 60) {
                const std::string key = e.bytes.substr(28, 32);
                out.push_back({int(static_cast<unsigned char>(e.bytes[8])), key.substr(0, key.find('\0'))});
            }
        return out;
    }
    // Blob-store requests of any kind, the key list included.
    int storeRequests()
    {
        int n = 0;
        for (const orvtest::SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            n += e.command == 0x011C || e.command == 0x0108;
        return n;
    }
    QByteArray logSince(int from) { return logText().mid(from).replace('\n', ""); }
    static bool archiveLeft() { return !QDir(kAppDir).entryList({"*DQM_ORV_Logs_*"}, QDir::Files).isEmpty(); }

    GatherLogsFake fake;
    std::unique_ptr<CKOXAdapter> adapter;
    std::unique_ptr<CKOXInterface> kox;
};

}  // namespace

TEST_F(OfflineLogsTest, ChunksAtTheEdgesReadBackWhole)
{
    struct Case {
        qint64 size;
        std::vector<int> chunks;
    } const cases[] = {
        {1, {1}},
        {15279, {15279}},
        {15280, {15280, 0}},
        {40000, {15280, 15280, 9440}},
        {3 * kChunk, {kChunk, kChunk, kChunk, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        sim->command(std::string(R"({"cmd": "clear_blobs"})"));
        orvtest::clearToolJournal();
        const int from = logText().size();
        ASSERT_EQ(upload(c.size), 0);
        const std::map<std::string, QByteArray> blobs = store();
        const int n = int(c.chunks.size());
        EXPECT_EQ(blobs.size(), size_t(n + 1)) << "the chunks and the count, nothing else";
        EXPECT_EQ(blobs.at(kCount), QByteArray::number(n));
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(blobs.at(chunkKey(k)).size(), c.chunks[size_t(k)]) << k;
        EXPECT_EQ(joinedChunks(n), fake.archive()) << "byte for byte";
        const QByteArray log = logSince(from);
        EXPECT_TRUE(log.contains("The Number of chunks to be written is " + QByteArray::number(n)));
        EXPECT_TRUE(log.contains("The Logs have been correctly written onto the blob. Gatherlogs successful."));
        EXPECT_EQ(log.contains("Reading from original file failed"), c.chunks.back() == 0);
        // The agent's script, with the agent's logs; this engine is branded.
        const QList<QStringList> journal = orvtest::toolJournal();
        ASSERT_EQ(journal.size(), 1);
        EXPECT_EQ(journal[0].mid(1), QStringList({kAppDir + "/gatherlogs.sh", kAppDir, "-orvlogs"}));
        EXPECT_FALSE(archiveLeft());
        EXPECT_FALSE(QFileInfo::exists(kCountFile));
        EXPECT_FALSE(QFileInfo::exists(kChunkFile));
    }
}

// Keys an earlier upload left: the count and every listed chunk key that is
// written again are deleted first, since the store keeps old bytes past a
// shorter write; a chunk beyond the new count stays.
TEST_F(OfflineLogsTest, KeysOfAnEarlierUpload)
{
    sim->putBlob("tmp", kCount, "9");
    sim->putPatternBlob("tmp", chunkKey(1), 20000);
    sim->putBlob("tmp", chunkKey(5), "old five");
    sim->putBlob("tmp", "unrelated", "kept");
    const int from = logText().size();
    ASSERT_EQ(upload(40000), 0);
    std::map<std::string, QByteArray> blobs = store();
    EXPECT_EQ(blobs.at(kCount), QByteArray("3"));
    EXPECT_EQ(joinedChunks(3), fake.archive());
    EXPECT_EQ(blobs.at(chunkKey(5)), QByteArray("old five"));
    EXPECT_EQ(blobs.at("unrelated"), QByteArray("kept"));
    const QByteArray log = logSince(from);
    EXPECT_TRUE(log.contains("Deleted FWU_ZQDQMDETAILLOG_NCHUNKS, return code=0"));
    EXPECT_TRUE(log.contains("Deleted FWU_ZQDQMDETAILLOG_CHUNK1, return code=0"));
    EXPECT_FALSE(log.contains("Deleted FWU_ZQDQMDETAILLOG_CHUNK0"));
    EXPECT_FALSE(log.contains("Deleted FWU_ZQDQMDETAILLOG_CHUNK5"));
    // Each deletion comes before that key's Create.
    std::vector<std::string> order;
    for (const BlobRequest& r : blobRequests())
        if (r.op == 1 || r.op == 5)
            order.push_back((r.op == 5 ? "delete " : "create ") + r.key);
    EXPECT_EQ(order,
              (std::vector<std::string>{"delete " + kCount, "create " + kCount, "create " + chunkKey(0),
                                        "delete " + chunkKey(1), "create " + chunkKey(1), "create " + chunkKey(2)}));

    // A small archive after a large one: chunk 0 is deleted first too, and
    // reads back exactly.
    ASSERT_EQ(upload(1000), 0);
    blobs = store();
    EXPECT_EQ(blobs.at(kCount), QByteArray("1"));
    EXPECT_EQ(blobs.at(chunkKey(0)), fake.archive());
    EXPECT_EQ(blobs.at(chunkKey(0)).size(), 1000);
}

// A failed write of chunk 2 of 5: chunks 0 and 1 stay, the count reads "0".
TEST_F(OfflineLogsTest, AFailedChunkWriteRevertsTheCount)
{
    sim->armFault(R"({"kind": "status", "word": 222, "command": 284, "blob_op": 2, "key": "FWU_ZQDQMDETAILLOG_CHUNK2",
                      "count": 3})");
    const int from = logText().size();
    EXPECT_EQ(upload(5 * kChunk - 1), MessageCode::kLogChunksNotWritten);
    const std::map<std::string, QByteArray> blobs = store();
    EXPECT_EQ(blobs.at(kCount), QByteArray("0"));
    EXPECT_EQ(blobs.at(chunkKey(0)) + blobs.at(chunkKey(1)), fake.archive().left(2 * kChunk));
    EXPECT_EQ(blobs.count(chunkKey(3)), 0u);
    EXPECT_EQ(blobs.count(chunkKey(4)), 0u);
    const QByteArray log = logSince(from);
    EXPECT_TRUE(
        log.contains("The write operation numbered 2 has failed. Reverting changes, Gatherlogs operation failed"));
    EXPECT_TRUE(log.contains("Successfully reverted the content from Blob data."));
    EXPECT_TRUE(log.contains("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
    EXPECT_FALSE(archiveLeft());
    EXPECT_FALSE(QFileInfo::exists(kCountFile));
}

// No archive, an empty one, or a key list the store does not give: nothing
// is written to the store.
TEST_F(OfflineLogsTest, NothingGatheredNothingSent)
{
    struct Case {
        const char* what;
        int result;
        const char* message;
    } const cases[] = {
        {"no script", 1, "Unable to gatherlogs"},
        {"no name printed", 1, "Unable to gatherlogs"},
        {"empty archive", MessageCode::kLogArchiveEmpty,
         "The gatherlogs were not correctly zipped. There will not be any logs in the blob."},
        {"no key list", 1, "Unable to list the blob namespace tmp. There will not be any logs in the blob."},
    };
    sim->putBlob("tmp", kCount, "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GatherLogsFake::installInto(kAppDir));
        fake.setSilent(false);
        qint64 size = 1000;
        const std::string what = c.what;
        if (what == "no script")
            QFile::remove(kAppDir + "/gatherlogs.sh");
        if (what == "no name printed")
            fake.setSilent(true);
        if (what == "empty archive")
            size = 0;
        if (what == "no key list")
            sim->armFault(R"({"kind": "status", "word": 209, "command": 264, "count": 3})");
        const int from = logText().size();
        EXPECT_EQ(upload(size), c.result);
        EXPECT_TRUE(logSince(from).contains(c.message));
        const int expectedRequests = what == "no key list" ? 3 : 0;  // the list's three attempts
        EXPECT_EQ(storeRequests(), expectedRequests);
        EXPECT_EQ(store().size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(kCountFile));
        if (what != "no name printed") {
            EXPECT_FALSE(archiveLeft());
        }
        QDir(kAppDir).removeRecursively();
    }
}

// Failures that once went unnoticed: a chunk file that cannot be made, and
// an archive that reads short or not at all. Each reverts the count.
TEST_F(OfflineLogsTest, ChunkFileAndReadFailuresRevert)
{
    ASSERT_TRUE(QDir().mkpath(kChunkFile));
    sim->putBlob("tmp", chunkKey(2), "an earlier chunk");
    const int from = logText().size();
    EXPECT_EQ(upload(40000), MessageCode::kLogChunksNotWritten);
    std::map<std::string, QByteArray> blobs = store();
    EXPECT_EQ(blobs.at(kCount), QByteArray("0"));
    EXPECT_EQ(blobs.count(chunkKey(0)), 0u) << "no chunk written";
    EXPECT_TRUE(logSince(from).contains("Unable to create /opt/orv/tmp/temp.txt for the chunk numbered 0. Reverting "
                                        "changes, Gatherlogs operation failed"));
    ASSERT_TRUE(QDir(kChunkFile).removeRecursively());

    // Straight calls: the count says 3 where the archive holds one full
    // chunk, and an archive whose first read fails.
    const QString archive = kStaging + "/archive";
    ASSERT_TRUE(orvtest::writeTextFile(archive, QByteArray::fromStdString(ControllerSimulator::patternBytes(kChunk))));
    struct Case {
        QString path;
        int chunks;
        bool firstChunkWritten;
    } const cases[] = {
        {archive, 3, true},
        {"/proc/self/mem", 2, false},
        {kStaging + "/missing", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        sim->command(std::string(R"({"cmd": "clear_blobs"})"));
        sim->putBlob("tmp", kCount, std::to_string(c.chunks));
        EXPECT_EQ(kox->writeBlobChunks(c.chunks, kStaging, c.path, {}), 1);
        blobs = store();
        EXPECT_EQ(blobs.at(kCount), QByteArray("0"));
        EXPECT_EQ(blobs.count(chunkKey(0)), c.firstChunkWritten ? 1u : 0u);
        EXPECT_EQ(blobs.count(chunkKey(1)), 0u) << "no empty chunk for a read that failed";
        EXPECT_FALSE(QFileInfo::exists(kChunkFile));
    }
    EXPECT_EQ(kox->writeBlobChunks(0, kStaging, archive, {}), 1);
}

// A count file that cannot be written leaves no count entry behind.
TEST_F(OfflineLogsTest, RevertWithoutACountFileRemovesTheCount)
{
    sim->putBlob("tmp", kCount, "4");
    sim->putBlob("tmp", chunkKey(0), "zero");
    ASSERT_TRUE(QDir().mkpath(kCountFile + "/inside"));
    kox->revertBlobChunks();
    const std::map<std::string, QByteArray> blobs = store();
    EXPECT_EQ(blobs.count(kCount), 0u);
    EXPECT_EQ(blobs.at(chunkKey(0)), QByteArray("zero"));

    // Through a failed chunk write as well.
    sim->putBlob("tmp", kCount, "2");
    sim->armFault(R"({"kind": "status", "word": 222, "command": 284, "blob_op": 2, "key": "FWU_ZQDQMDETAILLOG_CHUNK1",
                      "count": 3})");
    const QString archive = kStaging + "/archive";
    ASSERT_TRUE(orvtest::writeTextFile(archive, QByteArray(20000, 'a')));
    EXPECT_EQ(kox->writeBlobChunks(2, kStaging, archive, {}), 1);
    EXPECT_EQ(store().count(kCount), 0u);
}

// The scratch files: a link planted at their names is replaced, never
// followed, and they are made for the owner alone.
TEST_F(OfflineLogsTest, PlantedLinksAreNotFollowed)
{
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/victim", "precious"));
    ASSERT_TRUE(QFile::link("/opt/orv/victim", kCountFile));
    ASSERT_TRUE(QFile::link("/opt/orv/victim", kChunkFile));
    ASSERT_EQ(upload(40000), 0);
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/victim"), QByteArray("precious"));
    EXPECT_EQ(joinedChunks(3), fake.archive());

    // The revert leaves its count file: a plain file of mode 0600.
    ASSERT_TRUE(QFile::link("/opt/orv/victim", kCountFile));
    kox->revertBlobChunks();
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/victim"), QByteArray("precious"));
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(kCountFile).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(orvtest::readTextFile(kCountFile), QByteArray("0"));
    EXPECT_EQ(store().at(kCount), QByteArray("0"));
}

// Blob commands are split at blanks: a staging directory with one no longer
// names the chunk file, and an archive path with one is refused.
TEST_F(OfflineLogsTest, BlanksInPaths)
{
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/secret", "SECRET"));
    QDir().mkpath("/opt/orv/secret -x");
    fake.setSize(40000);
    ASSERT_EQ(CZQDQMAdapter::gatherOfflineLogs(*kox, "/opt/orv/secret -x", "Error"), 0);
    EXPECT_EQ(joinedChunks(3), fake.archive());
    for (const auto& blob : store())
        EXPECT_FALSE(blob.second.contains("SECRET")) << blob.first;

    const QString spaced = "/opt/orv/my bin";
    ASSERT_TRUE(GatherLogsFake::installInto(spaced));
    orvState().g_applicationDir.setPath(spaced);
    sim->clearLog();
    const int from = logText().size();
    EXPECT_EQ(upload(1000), MessageCode::kLogChunksNotWritten);
    EXPECT_TRUE(logSince(from).contains("Refusing to write FWU_ZQDQMDETAILLOG_CHUNK0 from /opt/orv/my "
                                        "bin/Error_DQM_ORV_Logs_fake.tar.gz: a blob command cannot carry a path "
                                        "with a blank"));
    EXPECT_EQ(store().at(kCount), QByteArray("0"));
    for (const BlobRequest& r : blobRequests()) {
        if (r.key == chunkKey(0)) {
            EXPECT_EQ(r.op, 5) << "the earlier chunk 0 deleted, nothing written";
        }
    }
    EXPECT_EQ(store().count(chunkKey(0)), 0u);
}
