// Error texts, allocation and secrets, and the byte buffer's growth.
#include "orvctl/buffer.h"
#include "orvctl/errors.h"
#include "orvctl/memory.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Codes run downwards from 0, so 1 and -37 are the nearest values outside the two ends. INT32_MIN
// matters on its own: it has no positive counterpart, so a lookup that simply negated the code
// would overflow.
TEST(LibraryErrors, NamesCoverExactlyZeroToMinus36)
{
    struct Case {
        int32_t code;
        const char* text;
    } const cases[] = {
        {0, "No error."},
        {-1, "General failure."},
        {-8, "Access denied."},
        {-24, "Public and private keys doesn't match."},
        {-30, "Operation timed out."},
        {-34, "End of file."},
        {-35, "Certificate doesn't match the server name."},
        {-36, "Certificate isn't valid yet."},
        {-37, "UNKNOWN"},
        {1, "UNKNOWN"},
        {INT32_MIN, "UNKNOWN"},
        {INT32_MAX, "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(zqsrv::ErrorName(c.code), c.text) << c.code;
}

// Sizes below 64 go up to the next multiple of 16 above them, even from a multiple: 16 gives 32
// and 47 gives 48. From 64 on an exact size is kept. Without exact, the size first goes to the
// next higher power of two, so 64 gives 128, and 20 gives 32 and then 48.
TEST(LibraryBuffer, ReserveRoundsTheWantedSize)
{
    struct Case {
        uint64_t size;
        bool exact;
        uint64_t capacity;
    } const cases[] = {
        {20, false, 48},  // next power of two 32, then the 32..47 class
        {20, true, 32},  {100, false, 128}, {1, false, 16}, {15, true, 16},   {16, true, 32},     {47, true, 48},
        {48, true, 64},  {63, true, 64},    {64, true, 64}, {64, false, 128}, {1000, true, 1000},
    };
    for (const Case& c : cases) {
        zqsrv::Buffer b;
        b.Reserve(c.size, c.exact);
        EXPECT_EQ(b.Capacity, c.capacity) << c.size << (c.exact ? " exact" : "");
        EXPECT_EQ(b.Length, 0u);
    }
}

// A smaller request must neither shrink nor move the block, so pointers into Data stay good across
// it.
TEST(LibraryBuffer, ReserveKeepsCapacityThatIsEnough)
{
    zqsrv::Buffer b;
    b.Reserve(100, true);
    uint8_t* data = b.Data;
    b.Reserve(50, false);
    EXPECT_EQ(b.Capacity, 100u);
    EXPECT_EQ(b.Data, data);
}

TEST(LibraryBuffer, BorrowedBytesAreCopiedWhenGrowingAndNeverFreed)
{
    // A borrowed block exactly as long as its bytes: growing must not read
    // or keep a pointer into it.
    char* block = static_cast<char*>(std::malloc(5));
    std::memcpy(block, "abcde", 5);  // NOLINT(bugprone-not-null-terminated-result): no terminator, on purpose
    {
        // The inner scope destroys the buffer before the block is looked at again. Capacity 0
        // beside a set Data marks the bytes as borrowed; if the buffer released them, the read and
        // the free below would touch freed memory.
        zqsrv::Buffer b;
        b.Borrow(block, 5);
        EXPECT_EQ(b.Capacity, 0u);
        b.Resize(8);
        EXPECT_NE(b.Data, reinterpret_cast<uint8_t*>(block));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data), 8), std::string("abcde\0\0\0", 8));
    }
    EXPECT_EQ(std::string(block, 5), "abcde");
    std::free(block);
}

// The request of 20 is less than the 200 bytes already held. Sizing the copy by the request alone
// would give 48 bytes and lose the other 152, so the held length has to win.
TEST(LibraryBuffer, OwningALongBorrowedBlockKeepsAllOfIt)
{
    const std::string text(200, 'x');
    zqsrv::Buffer b;
    b.Borrow(text.data(), text.size());
    b.Reserve(20, false);
    EXPECT_GE(b.Capacity, 200u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data), b.Length), text);
}

// SetLength(2) leaves the old 0xAB in bytes 2 and 3. Resize(4) must clear them although no
// allocation is needed, giving AB AB 00 00.
TEST(LibraryBuffer, SetLengthLeavesAndResizeZeroFillsNewBytes)
{
    zqsrv::Buffer b;
    b.Resize(4);
    std::memset(b.Data, 0xAB, 4);
    b.SetLength(2);
    b.Resize(4);
    EXPECT_EQ(b.Data[1], 0xAB);
    EXPECT_EQ(b.Data[2], 0);
    EXPECT_EQ(b.Data[3], 0);
    b.Free();
    EXPECT_EQ(b.Data, nullptr);
    EXPECT_EQ(b.Length, 0u);
    EXPECT_EQ(b.Capacity, 0u);
}

// StrDup gives a real allocation even for null, so its result can go to Free without a check. The
// case changes leave the hyphen, space and digit alone.
TEST(LibraryMemory, StrDupOfNullIsEmptyAndCaseChangesAreInPlace)
{
    char* empty = zqsrv::StrDup(nullptr);
    EXPECT_STREQ(empty, "");
    zqsrv::Free(empty);
    char* text = zqsrv::StrDup("Host-Name 1");
    zqsrv::ToUpper(text);
    EXPECT_STREQ(text, "HOST-NAME 1");
    zqsrv::ToLower(text);
    EXPECT_STREQ(text, "host-name 1");
    zqsrv::WipeString(text);
    zqsrv::WipeString(nullptr);
    zqsrv::ToUpper(nullptr);
}

TEST(LibraryMemory, SecureZeroClearsEveryByte)
{
    unsigned char secret[64];
    std::memset(secret, 0x5A, sizeof secret);
    zqsrv::SecureZero(secret, sizeof secret);
    for (unsigned char c : secret)
        ASSERT_EQ(c, 0);
    // A null pointer is accepted even with a length that is not zero.
    zqsrv::SecureZero(nullptr, 10);
}

int g_onceRuns = 0;
void countOnce()
{
    ++g_onceRuns;
}

// Both the control and the counter live as long as the process, so the count is still 1 if the
// test is repeated in it.
TEST(LibraryMemory, RunOnceRunsOnce)
{
    static pthread_once_t control = PTHREAD_ONCE_INIT;
    zqsrv::RunOnce(&control, countOnce);
    zqsrv::RunOnce(&control, countOnce);
    EXPECT_EQ(g_onceRuns, 1);
}

}  // namespace
