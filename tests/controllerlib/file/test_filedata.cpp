// Whole-file loading: the size limit, the two terminating zeros and the
// files that cannot be read.
#include "orvctl/filedata.h"
#include "testsupport.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool makeSparseFile(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

TEST(LibraryFileData, LoadsBytesFollowedByTwoZeros)
{
    ORV_REQUIRE_SANDBOX();
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/cert.pem", "-----BEGIN X-----\nAA==\n"));
    zqsrv::FileData f;
    ASSERT_TRUE(f.Load("/tmp/cert.pem"));
    EXPECT_EQ(f.Buffer.Length, 23u);
    EXPECT_EQ(f.Buffer.Data[23], 0);
    EXPECT_EQ(f.Buffer.Data[24], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.Buffer.Data), "-----BEGIN X-----\nAA==\n");

    ASSERT_TRUE(orvtest::writeTextFile("/tmp/empty", ""));
    ASSERT_TRUE(f.Load("/tmp/empty"));
    EXPECT_EQ(f.Buffer.Length, 0u);
    EXPECT_EQ(f.Buffer.Data[0], 0);
}

TEST(LibraryFileData, SizeLimitIsExactly64MiB)
{
    ORV_REQUIRE_SANDBOX();
    struct Case {
        off_t size;
        bool loads;
    } const cases[] = {{off_t(zqsrv::FileData::kMaxSize), true}, {off_t(zqsrv::FileData::kMaxSize) + 1, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(makeSparseFile("/tmp/big.bin", c.size));
        zqsrv::FileData f;
        EXPECT_EQ(f.Load("/tmp/big.bin"), c.loads) << c.size;
        EXPECT_EQ(f.Buffer.Length, c.loads ? uint64_t(c.size) : 0u) << c.size;
        ::unlink("/tmp/big.bin");
    }
}

TEST(LibraryFileData, UnreadableFilesFailAndLeaveNoLength)
{
    ORV_REQUIRE_SANDBOX();
    ::mkdir("/tmp/adir", 0755);
    ASSERT_TRUE(orvtest::writeTextFile("/tmp/some", "old content"));
    const char* const paths[] = {"/tmp/missing", "/tmp/adir", nullptr};
    for (const char* path : paths) {
        zqsrv::FileData f;
        ASSERT_TRUE(f.Load("/tmp/some"));
        EXPECT_FALSE(f.Load(path)) << (path ? path : "(null)");
        EXPECT_EQ(f.Buffer.Length, 0u) << (path ? path : "(null)");
    }
}

}  // namespace
