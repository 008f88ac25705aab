// The blob store against the simulator's store: chunked writes and reads,
// ETags, names cut to their fields, refused Read replies, and the list.
#include "commandchannelfixture.h"
#include "controllersimulator.h"
#include "orvctl/blobcommand.h"
#include "orvctl/clock.h"
#include "orvctl/vmoblob.h"
#include "testsupport.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

// The tests run against the channel and simulator of the base fixture. The helpers here turn what
// the simulator logged and stored into plain values, so a test can compare the client's result
// with both the packets that went out and the blob that is left in the store.
class BlobTest : public orvtest::CommandChannelTest
{
protected:
    // Blob requests of one operation in the packet log: (offset, length) of
    // writes and reads.
    std::vector<std::pair<uint32_t, uint32_t>> chunks(uint32_t operation)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in")) {
            // The furthest field read below ends at byte 132 (124 + 4 + 4), so the size check
            // keeps the copies inside the packet. A shorter blob request is passed over and looks
            // to a test as if it was not sent.
            if (e.command != 0x011C || e.bytes.size() < 132)
                continue;
            uint32_t op, a, b;
            std::memcpy(&op, e.bytes.data() + 8, 4);
            if (op != operation)
                continue;
            // Writes (operation 2) carry offset and length at bytes 124 and 128. Everything else
            // is decoded at 60 and 64, which is where reads (operation 4) have them.
            const size_t at = operation == 2 ? 124 : 60;
            std::memcpy(&a, e.bytes.data() + at, 4);
            std::memcpy(&b, e.bytes.data() + at + 4, 4);
            out.emplace_back(a, b);
        }
        return out;
    }
    // Searches the simulator's own list, past the client code under test. A blob that is not
    // stored gives a null value and no test failure. The hex text of the contents is asked for
    // with bytes set.
    Json::Value blob(const std::string& nameSpace, const std::string& key, bool bytes = false)
    {
        for (const Json::Value& b : sim.blobs(bytes))
            if (b["ns"].asString() == nameSpace && b["key"].asString() == key)
                return b;
        return Json::Value();
    }
    // Lower-case hex with the high half first, so 0x4B becomes "4b". The loop variable is unsigned
    // because a negative char would index outside the digit table.
    static std::string hexOf(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
};

using Chunks = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

// Sizes on both sides of the 3820-byte chunk limit. 3821 spills one byte into a second chunk at
// offset 3820, while 7640 fills exactly two chunks and must not add an empty third. An empty blob
// needs no write at all.
TEST_F(BlobTest, WritesGoInChunksOf3820AndReadBack)
{
    struct Case {
        size_t size;
        Chunks writes;
    } const cases[] = {
        {0, {}}, {1, {{0, 1}}}, {3820, {{0, 3820}}}, {3821, {{0, 3820}, {3820, 1}}}, {7640, {{0, 3820}, {3820, 3820}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string key = "k" + std::to_string(c.size);
        const std::string bytes = ControllerSimulator::patternBytes(c.size);
        // Each size has its own key ("k0", "k1", ...), so no Create meets a blob left by an
        // earlier row.
        ASSERT_EQ(Vmo::BLOB::Create(channel, "orv", key.c_str(), nullptr, nullptr), 0u);
        sim.clearLog();
        ASSERT_EQ(Vmo::BLOB::Write(channel, "orv", key.c_str(), bytes.data(), bytes.size(), nullptr, nullptr), 0u);
        EXPECT_EQ(chunks(2), c.writes);
        EXPECT_EQ(blob("orv", key, true)["hex"].asString(), hexOf(bytes));

        sim.clearLog();
        zqsrv::Buffer out;
        Vmo::BlobInfo info{};
        ASSERT_EQ(Vmo::BLOB::Read(channel, "orv", key.c_str(), &out, &info, nullptr), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data), size_t(out.Length)), bytes);
        // For the empty blob this means no Read request either: the client must know the length
        // before it asks for bytes.
        EXPECT_EQ(chunks(4), c.writes) << "reads ask for the same chunks";
        // Create was given no BlobInfo, so these checks pin the values a blob has when the caller
        // describes nothing.
        EXPECT_STREQ(info.ContentType, "application/json");
        EXPECT_STREQ(info.Owner, "zevazidi");
        EXPECT_EQ(info.Kind, 2u);
    }
}

TEST_F(BlobTest, NamesAreCutToTheirFieldsAndArgumentsChecked)
{
    // Names that are too long are accepted, not refused: a 20-character namespace and a
    // 40-character key still give 0. The lookup that follows uses their first 15 and 31
    // characters.
    ASSERT_EQ(Vmo::BLOB::Create(channel, "abcdefghijklmnopqrst", std::string(40, 'K').c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(blob("abcdefghijklmno", std::string(31, 'K'))["length"].asInt(), 0);

    zqsrv::Buffer out;
    std::vector<zqsrv::String> keys;
    const char data[] = "x";
    // Each row spoils one argument and keeps the rest usable, so a wrong result points at the
    // check for that argument. The null info and ETag arguments are allowed and are not what a row
    // tests.
    struct Case {
        uint32_t got;
        const char* what;
    } const cases[] = {
        {Vmo::BLOB::Create(nullptr, "orv", "k", nullptr, nullptr), "null channel"},
        {Vmo::BLOB::Create(channel, "", "k", nullptr, nullptr), "empty namespace"},
        {Vmo::BLOB::Write(channel, "orv", nullptr, data, 1, nullptr, nullptr), "null key"},
        {Vmo::BLOB::Write(channel, "orv", "k", nullptr, 1, nullptr, nullptr), "null data"},
        {Vmo::BLOB::Read(channel, "orv", "k", nullptr, nullptr, nullptr), "null buffer"},
        {Vmo::BLOB::Delete(channel, nullptr, "k", nullptr), "null namespace"},
        {Vmo::BLOB::List(channel, "orv", nullptr), "null list"},
        {Vmo::BLOB::Redfish(channel, data, 0, &out), "empty request"},
    };
    sim.clearLog();
    for (const Case& c : cases)
        EXPECT_EQ(c.got, Vmo::BLOB::kInvalidArgument) << c.what;
    EXPECT_TRUE(ControllerSimulator::packets(sim.log(), "in").empty()) << "nothing is sent";
}

// The steps build on each other: the blob starts with ETag v1, a write moves it to v2, and a
// delete removes it. Result 12 stands for a condition that did not hold and 4 for a blob that is
// not there, so moving a line changes what the later ones should get.
TEST_F(BlobTest, ETagsOfTheStore)
{
    Vmo::BlobInfo info = Vmo::BlobInfo::Default();
    std::strcpy(info.ETag, "v1");
    std::strcpy(info.ContentType, "application/octet-stream");
    ASSERT_EQ(Vmo::BLOB::Create(channel, "orv", "e", &info, nullptr), 0u);
    const char data[] = "0123456789";
    // 5000 bytes do not fit one chunk and go out as 3820 and 1180, so the condition of the write
    // has to hold for more than one request.
    const std::string big = ControllerSimulator::patternBytes(5000);
    // The last argument of Create is a condition against an existing blob: "*" refuses whatever
    // its ETag is, and "v1" refuses because the stored one is the same.
    EXPECT_EQ(Vmo::BLOB::Create(channel, "orv", "e", nullptr, "*"), 12u) << "exists";
    EXPECT_EQ(Vmo::BLOB::Create(channel, "orv", "e", nullptr, "v1"), 12u) << "same ETag";
    // The refused write must leave the blob at v1, since the next write names v1 as its condition.
    EXPECT_EQ(Vmo::BLOB::Write(channel, "orv", "e", data, 10, "v0", nullptr), 12u) << "stale If-Match";
    // A chunked write keeps its If-Match and new ETag for every chunk.
    EXPECT_EQ(Vmo::BLOB::Write(channel, "orv", "e", big.data(), big.size(), "v1", "v2"), 0u);
    EXPECT_EQ(blob("orv", "e")["etag"].asString(), "v2");
    zqsrv::Buffer out;
    Vmo::BlobInfo read{};
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "e", &out, &read, "v1"), 12u);
    EXPECT_EQ(out.Length, 0u) << "nothing half read";
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "e", &out, &read, "v2"), 0u);
    EXPECT_STREQ(read.ETag, "v2");
    // Write takes no content type, so the one given to Create has to survive the new contents and
    // the new ETag.
    EXPECT_STREQ(read.ContentType, "application/octet-stream");
    EXPECT_EQ(out.Length, big.size());
    // The delete with the old ETag has to fail first and leave the blob in place for the one with
    // v2.
    EXPECT_EQ(Vmo::BLOB::Delete(channel, "orv", "e", "v1"), 12u);
    EXPECT_EQ(Vmo::BLOB::Delete(channel, "orv", "e", "v2"), 0u);
    EXPECT_EQ(Vmo::BLOB::Delete(channel, "orv", "e", nullptr), 4u) << "gone";
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "e", &out, nullptr, nullptr), 4u);
    EXPECT_EQ(Vmo::BLOB::Write(channel, "orv", "e", data, 10, nullptr, nullptr), 4u);
}

TEST_F(BlobTest, InfoTextsAreCutAtTheirLastByte)
{
    // A controller that fills every text field to the last byte.
    TREL::CMD::BLOB command;
    // The lengths below are one less than fields of 64, 32, 64, 64 and 140 bytes, 364 in all, and
    // the fill covers them without a single terminator. Info() has to end each text itself, or
    // strlen would run on into the next field.
    std::memset(command.ReplyBytes + 16, 'A', 368);
    const Vmo::BlobInfo info = command.Info();
    EXPECT_EQ(std::strlen(info.ContentType), 63u);
    EXPECT_EQ(std::strlen(info.ContentEncoding), 31u);
    EXPECT_EQ(std::strlen(info.ETag), 63u);
    EXPECT_EQ(std::strlen(info.Owner), 63u);
    EXPECT_EQ(std::strlen(info.Access), 139u);
}

TEST_F(BlobTest, ReadLimitAndRefusedReadReplies)
{
    // 0x2000001 is 32 MiB plus one byte, the smallest size over the limit. The simulator makes the
    // blob itself, so nothing that large has to be written through the channel.
    sim.putPatternBlob("orv", "huge", 0x2000001);
    zqsrv::Buffer out;
    sim.clearLog();
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "huge", &out, nullptr, nullptr), 0xFFFFu);
    EXPECT_TRUE(chunks(4).empty()) << "no Read beyond 32 MiB";

    // 9000 bytes need three reads (3820, 3820 and 1360), so a single logged chunk shows that the
    // client stopped at the first bad reply.
    sim.putPatternBlob("orv", "r", 9000);
    // Accepting zero bytes would leave the offset where it was and repeat the same read, and
    // accepting more than was asked or received would copy bytes that do not belong to the chunk.
    struct Case {
        const char* fault;
        const char* what;
    } const cases[] = {
        {R"({"kind": "read_zero", "blob_op": 4})", "zero bytes before the end"},
        {R"({"kind": "read_more", "blob_op": 4, "extra": 1})", "more than asked"},
        {R"({"kind": "read_beyond", "blob_op": 4, "short": 16})", "more than the packet holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.armFault(c.fault);
        sim.clearLog();
        EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "r", &out, nullptr, nullptr), 0xFFFFu);
        EXPECT_EQ(channel->LastError, uint32_t(EPROTO));
        EXPECT_EQ(out.Length, 0u);
        EXPECT_EQ(chunks(4).size(), 1u) << "refused at the first chunk, without a retry";
    }
    // An armed fault is used up by one reply. The failed read is followed by a plain one on the
    // same channel, which must return all 9000 bytes without a reset in between.
    sim.armFault(R"({"kind": "read_zero", "blob_op": 4})");
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "r", &out, nullptr, nullptr), 0xFFFFu);
    EXPECT_EQ(Vmo::BLOB::Read(channel, "orv", "r", &out, nullptr, nullptr), 0u) << "the channel still works";
    EXPECT_EQ(out.Length, 9000u);
}

// A slash ends a key and does not merely separate two. "a//b/" therefore gives a, an empty key and
// b, with nothing after the last slash, and "/" gives one empty key. A last key without its slash
// still counts, as in "a/b".
TEST_F(BlobTest, KeysOfOneListText)
{
    struct Case {
        const char* text;
        std::vector<std::string> keys;
    } const cases[] = {
        {"a//b/", {"a", "", "b"}}, {"a/b", {"a", "b"}}, {"", {}}, {"/", {""}}, {"solo", {"solo"}}, {"//", {"", ""}},
    };
    for (const Case& c : cases) {
        std::vector<zqsrv::String> keys;
        Vmo::BLOB::SplitKeys(c.text, uint32_t(std::strlen(c.text)), &keys);
        std::vector<std::string> got;
        for (const zqsrv::String& k : keys)
            got.emplace_back(k.Data());
        EXPECT_EQ(got, c.keys) << c.text;
    }
}

TEST_F(BlobTest, ListInPartsBusyAndRefusedReplies)
{
    // With two keys to a part, the five keys below arrive as 2, 2 and 1, and the client has to ask
    // again from index 2 and then 4.
    Json::Value part;
    part["list_part_keys"] = 2;
    sim.setState(part);
    for (const char* k : {"a", "b", "c", "d", "e"})
        sim.putBlob("logs", k, "x");
    // Collects the start index, at byte 32, of every list request now in the log. Command 0x0108
    // is the 264 named in the faults below.
    auto listIndexes = [&] {
        std::vector<uint32_t> out;
        for (const SimEvent& e : ControllerSimulator::packets(sim.log(), "in")) {
            if (e.command != 0x0108)
                continue;
            uint32_t index;
            std::memcpy(&index, e.bytes.data() + 32, 4);
            out.push_back(index);
        }
        return out;
    };
    std::vector<zqsrv::String> keys;
    sim.clearLog();
    ASSERT_EQ(Vmo::BLOB::List(channel, "logs", &keys), 0u);
    std::vector<std::string> got;
    for (const zqsrv::String& k : keys)
        got.emplace_back(k.Data());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(listIndexes(), (std::vector<uint32_t>{0, 2, 4}));

    // Word 101 means busy: the client waits 2.5 s and asks for the same index once more, hence 0,
    // 0, 2, 4. Busy twice in a row ends with result 6. Word 205 is not retried, and neither is a
    // part that promises more keys but brings none, which could otherwise go on without end.
    struct Case {
        const char* fault;
        uint32_t result;
        std::vector<uint32_t> indexes;
        // A lower bound in Clock time; rows with 0 put no condition on the wait.
        uint64_t waitedMs;
    } const cases[] = {
        {R"({"kind": "status", "command": 264, "word": 101})", 0, {0, 0, 2, 4}, 2500},
        {R"({"kind": "status", "command": 264, "word": 101, "count": 2})", 6, {0, 0}, 2500},
        {R"({"kind": "list_more_zero", "command": 264})", 0xFFFF, {0}, 0},
        {R"({"kind": "status", "command": 264, "word": 205})", 5, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fault that an earlier row did not use up would otherwise hit this one.
        sim.clearFaults();
        sim.armFault(c.fault);
        sim.clearLog();
        const uint64_t start = zqsrv::Clock::NowMs();
        EXPECT_EQ(Vmo::BLOB::List(channel, "logs", &keys), c.result);
        const uint64_t waited = zqsrv::Clock::NowMs() - start;
        EXPECT_EQ(listIndexes(), c.indexes);
        EXPECT_GE(waited, c.waitedMs);
        // Only the reply the client itself refuses sets EPROTO here; the other results come from
        // the controller's status word.
        if (c.result == 0xFFFF) {
            EXPECT_EQ(channel->LastError, uint32_t(EPROTO));
        }
    }
    // A namespace without blobs is a success with an empty list, not the result 4 of a missing
    // blob.
    EXPECT_EQ(Vmo::BLOB::List(channel, "empty", &keys), 0u);
    EXPECT_TRUE(keys.empty());
}
