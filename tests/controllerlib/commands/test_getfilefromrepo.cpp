// Repository file download against the simulator's repository: chunks,
// the bounded re-asks after empty first chunks, refused chunks, a full
// disk, and the reset request that ends every failed transfer.
#include "commandchannelfixture.h"
#include "controllersimulator.h"
#include "debuglogcapture.h"
#include "orvctl/clock.h"
#include "orvctl/getoemcommand.h"
#include "orvctl/vmo.h"
#include "otheruser.h"
#include "testsupport.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <json/value.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using orvtest::ControllerSimulator;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so an empty result does not
// prove that the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RepoTest : public orvtest::CommandChannelTest
{
protected:
    RepoTest() : CommandChannelTest(1000) {}
    void putFile(const std::string& name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a download asks for it.
        std::ofstream(sim.repositoryDir() + "/" + name, std::ios::binary) << bytes;
    }
    // (name, offset) of every GetOEM request; the reset request is ("", 0).
    std::vector<std::pair<std::string, unsigned>> asks()
    {
        // Covers the simulator's whole log, including earlier downloads of the same test. Callers
        // note the size beforehand and compare only what was added, or look at the last entry.
        std::vector<std::pair<std::string, unsigned>> out;
        for (const Json::Value& e : sim.repositoryLog())
            out.emplace_back(e["name"].asString(), e["offset"].asUInt());
        return out;
    }

    const std::string target = "/tmp/component.bin";
};

using Asks = std::vector<std::pair<std::string, unsigned>>;

}  // namespace

TEST_F(RepoTest, WholeFilesInChunksOf2048)
{
    struct Case {
        size_t size;
        // A chunk shorter than 2048 bytes ends the file. 2047 bytes need one ask, while 2048 need
        // a second one that comes back empty. 5000 bytes arrive as 2048, 2048 and 904.
        std::vector<unsigned> offsets;
    } const cases[] = {
        {0, {0, 0}}, {1, {0}}, {2047, {0}}, {2048, {0, 2048}}, {4096, {0, 2048, 4096}}, {5000, {0, 2048, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "pkg-" + std::to_string(c.size) + ".zip";
        const std::string bytes = ControllerSimulator::patternBytes(c.size);
        putFile(name, bytes);
        sim.command(std::string(R"({"cmd": "ping"})"));
        // The log goes on growing from case to case; this marks where the requests of this
        // download begin.
        const size_t before = asks().size();
        if (c.size == 0) {
            // An empty file only ever answers empty chunks: it is given up.
            EXPECT_EQ(Vmo::GetFileFromRepo(channel, name.c_str(), target.c_str()), 1);
            // The first ask, 30 repeats and the closing reset request make 32 entries.
            EXPECT_EQ(asks().size() - before, size_t(Vmo::kRepoEmptyChunkRetries + 2));
            continue;
        }
        EXPECT_EQ(Vmo::GetFileFromRepo(channel, name.c_str(), target.c_str()), 0);
        EXPECT_EQ(readFile(target), bytes);
        Asks expected;
        for (unsigned o : c.offsets)
            expected.emplace_back(name, o);
        const Asks all = asks();
        // The comparison is exact, so it also shows that a successful download sends no reset
        // request at its end.
        EXPECT_EQ(Asks(all.begin() + long(before), all.end()), expected);
    }
}

TEST_F(RepoTest, EmptyFirstChunksAreAskedAgainAtMostThirtyTimes)
{
    putFile("late.bin", "payload");
    struct Case {
        int empty;
        int result;
    } const cases[] = {{1, 0}, {30, 0}, {31, 1}, {40, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.empty);
        // A case that gives up early can leave part of its fault count unused, which must not
        // carry over into the next one.
        sim.clearFaults();
        sim.armFault(R"({"kind": "oem_empty", "command": 297, "count": )" + std::to_string(c.empty) + "}");
        const size_t before = asks().size();
        const uint64_t start = zqsrv::Clock::NowMs();
        EXPECT_EQ(Vmo::GetFileFromRepo(channel, "late.bin", target.c_str()), c.result);
        const uint64_t waited = zqsrv::Clock::NowMs() - start;
        const Asks all = asks();
        const Asks these(all.begin() + long(before), all.end());
        if (c.result == 0) {
            EXPECT_EQ(these.size(), size_t(c.empty + 1));
            EXPECT_EQ(readFile(target), "payload");
            // Thirty empty chunks mean at least 30000 ms on the library's clock. It is only a
            // lower bound because the requests themselves take time as well.
            EXPECT_GE(waited, uint64_t(c.empty) * 1000) << "1 s between asks";
        } else {
            // 31 asks for offset 0, then the reset request.
            ASSERT_EQ(these.size(), size_t(Vmo::kRepoEmptyChunkRetries + 2));
            EXPECT_EQ(these.back(), (std::pair<std::string, unsigned>("", 0)));
            EXPECT_EQ(these[these.size() - 2], (std::pair<std::string, unsigned>("late.bin", 0)));
        }
    }
}

TEST_F(RepoTest, RefusedChunksFailTheDownloadAndEndTheTransfer)
{
    putFile("big.bin", ControllerSimulator::patternBytes(6000));
    struct Case {
        const char* what;
        const char* fault;
    } const cases[] = {
        {"chunk length above 2048", R"({"kind": "oem_chunk", "length": 3000, "send": 2048})"},
        {"chunk beyond the reply", R"({"kind": "oem_chunk", "length": 1000, "send": 500})"},
        {"controller refuses", R"({"kind": "status", "word": 204})"},
        {"no answer", R"({"kind": "noreply"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(target.c_str());
        sim.clearFaults();
        std::string options = c.fault;
        // Puts the command number in front of the closing brace, so {"kind": "noreply"} becomes
        // {"kind": "noreply", "command": 297} and other commands are answered as usual.
        options.insert(options.size() - 1, R"(, "command": 297)");
        sim.clearLog();
        sim.armFault(options);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int localError = -1;
        EXPECT_EQ(Vmo::GetFileFromRepo(channel, "big.bin", target.c_str(), &localError), 1);
        EXPECT_EQ(localError, 0) << "the controller's side failed";
        EXPECT_EQ(asks().back(), (std::pair<std::string, unsigned>("", 0))) << "the reset request ends it";
        // The target was removed before the download, so this holds whether no file was made or an
        // empty one was left.
        EXPECT_EQ(readFile(target).size(), 0u) << "nothing of the refused chunk is written";
        int oemRequests = 0;
        // Counts the packets that arrived, so a repeated request would show even if it was never
        // answered. 0x0129 is 297, the number the faults are armed for.
        for (const orvtest::SimEvent& e : ControllerSimulator::packets(sim.log(), "in"))
            oemRequests += e.command == 0x0129;
        EXPECT_EQ(oemRequests, 2) << "one ask without a retry, then the reset request";
    }
}

TEST_F(RepoTest, MissingFilesAndNamesOutsideTheRepository)
{
    putFile("here.bin", "x");
    // A name that does not exist, a relative and an absolute path leading out of the repository,
    // an empty name and none at all: each one fails and is still followed by the reset request.
    const char* const names[] = {"absent.bin", "../orvsim.log", "/etc/passwd", "", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(Vmo::GetFileFromRepo(channel, name, target.c_str()), 1);
        EXPECT_EQ(asks().back(), (std::pair<std::string, unsigned>("", 0)));
    }
    // A missing target name and a target in a folder that does not exist give the same result 1 as
    // a refusal by the controller. Only the optional error argument tells the two sides apart.
    EXPECT_EQ(Vmo::GetFileFromRepo(channel, "here.bin", nullptr), 1);
    EXPECT_EQ(Vmo::GetFileFromRepo(channel, "here.bin", "/nonexistent/dir/file"), 1);
}

TEST_F(RepoTest, FullDiskFailsTheDownload)
{
    const std::string small = "/tmp/small";
    ::mkdir(small.c_str(), 0755);
    // Mounting needs privileges that not every environment grants, so the test is skipped there.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    // Three times what the 64 KiB file system holds, so the disk fills up in the middle of the
    // transfer, after many good chunks.
    putFile("huge.bin", ControllerSimulator::patternBytes(200000));
    const std::string kept = small + "/huge.bin";
    {
        std::ofstream old(kept);
        old << "the copy of an earlier download";
    }
    orvtest::DebugLogCapture debugLog;
    int localError = 0;
    EXPECT_EQ(Vmo::GetFileFromRepo(channel, "huge.bin", kept.c_str(), &localError), 1);
    EXPECT_EQ(asks().back(), (std::pair<std::string, unsigned>("", 0)));
    // The caller learns that the local disk, not the controller, failed.
    EXPECT_EQ(localError, ENOSPC);
    // 28 is the number of ENOSPC on Linux.
    EXPECT_TRUE(debugLog.contains("Vmo::GetFileFromRepo: Transaction failed (28)")) << debugLog.joined();
    // The earlier copy is still whole and nothing of the failed one is left.
    EXPECT_EQ(readFile(kept), "the copy of an earlier download");
    struct stat st;
    // Data is collected in a part file beside the target, which is why the earlier copy survives.
    // After the failure the part file has to go, or it would keep the small disk full.
    EXPECT_NE(::stat((kept + ".part").c_str(), &st), 0);
    ::umount(small.c_str());
}

TEST_F(RepoTest, WithoutAChannel)
{
    putFile("own.bin", ControllerSimulator::patternBytes(3000));
    // Gives up the fixture's channel, so the download has to open one itself and, as the last
    // check shows, release the module afterwards.
    releaseChannel();
    EXPECT_EQ(Vmo::GetFileFromRepo(nullptr, "own.bin", target.c_str()), 0);
    EXPECT_EQ(readFile(target), ControllerSimulator::patternBytes(3000));
    EXPECT_FALSE(IsKvatInitialized());
}

// A user who can write the target's folder plants a link at the part file's
// name: the download fails and neither what the link leads to nor the
// target is touched. A stale part file of an earlier run is no obstacle.
TEST_F(RepoTest, APlantedPartFileIsNeverWrittenThrough)
{
    putFile("pkg.zip", ControllerSimulator::patternBytes(3000));
    orvtest::DebugLogCapture debugLog;
    const std::string victim = "/etc/orv-victim";
    // The first link would let the download overwrite an existing file, the second would let it
    // create a new one. Both have to fail before a byte is written.
    const struct {
        const char* name;
        const char* linkTo;
    } cases[] = {
        {"a link to root's file", "/etc/orv-victim"},
        {"a dangling link", "/etc/orv-created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so the comparison below does not depend on what the case
        // before left behind.
        std::ofstream(victim) << "root's own";
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        ::unlink("/tmp/pkg.zip");
        ::unlink("/tmp/pkg.zip.part");
        ASSERT_EQ(orvtest::runAsOtherUser(QStringLiteral("ln -s %1 /tmp/pkg.zip.part").arg(c.linkTo)), 0);
        debugLog.clear();
        EXPECT_EQ(Vmo::GetFileFromRepo(channel, "pkg.zip", "/tmp/pkg.zip"), 1);
        EXPECT_EQ(readFile(victim), "root's own");
        struct stat status {};
        // lstat looks at the name itself. stat would follow a link and report a dangling one as
        // missing, which would hide a link left at one of these names.
        EXPECT_NE(::lstat("/etc/orv-created", &status), 0);
        EXPECT_NE(::lstat("/tmp/pkg.zip", &status), 0) << "no target, and never the link";
        ASSERT_EQ(::lstat("/tmp/pkg.zip.part", &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the plant is left as it was";
        EXPECT_EQ(asks().back(), (std::pair<std::string, unsigned>("", 0))) << "the transfer is ended";
        // 17 is EEXIST on Linux: the part file is refused because its name is already taken.
        EXPECT_TRUE(debugLog.contains("Vmo::GetFileFromRepo: Transaction failed (17)")) << debugLog.joined();
    }
    ::unlink("/tmp/pkg.zip.part");
    // This time a plain file of the caller's own stands in the way, longer-lived than the run that
    // wrote it. It must be replaced, and none of its text may end up in the download.
    std::ofstream("/tmp/pkg.zip.part") << "left by a run that was cut off";
    EXPECT_EQ(Vmo::GetFileFromRepo(channel, "pkg.zip", "/tmp/pkg.zip"), 0);
    EXPECT_EQ(readFile("/tmp/pkg.zip"), ControllerSimulator::patternBytes(3000));
    struct stat status {};
    ASSERT_EQ(::stat("/tmp/pkg.zip", &status), 0);
    // The mask includes the set-ID and sticky bits, so the finished file is readable and writable
    // by its owner and nothing more.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_NE(::lstat("/tmp/pkg.zip.part", &status), 0);
}
