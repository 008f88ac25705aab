// The host's SMBIOS table: loading limits, walking short, cut and lying
// tables, finding structures by type and the trusted-module flag.
#include "orvctl/fixedpaths.h"
#include "orvctl/smbios.h"
#include "smbiosfixture.h"
#include "testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using orvtest::SmbiosFixture;

// Writes SMBIOS table files, some well formed and some cut or lying, and checks what zqsrv::SMBIOS
// makes of them. Most tests write a file, construct a reader and then ask it for the table length,
// the structure count, a structure by type and index, or the trusted-module flag. The file at the
// fixed device path is the state shared between fixture and reader, so the order of writing and
// asking matters. One test keeps a single reader across several writes to show when the file is
// read again, and the last one asks the process-wide reader.
class SmbiosTest : public ::testing::Test
{
protected:
    void SetUp() override { ORV_REQUIRE_SANDBOX(); }
};

// The handle of the structure found, or nothing.
std::optional<unsigned> handleOf(zqsrv::SMBIOS& smbios, unsigned type, unsigned n)
{
    const zqsrv::SmbiosStructure s = smbios.Find(type, n);
    if (!s)
        return std::nullopt;
    // A wrong type is reported without ending the function, since the fatal ASSERT macros cannot
    // be used in a function that returns a value.
    EXPECT_EQ(s.Type(), type);
    return s.Handle();
}

TEST_F(SmbiosTest, WithoutTheDeviceFileNothingIsFound)
{
    zqsrv::SMBIOS smbios(true);
    for (unsigned type : {0u, 1u, 42u, 127u, 224u})
        EXPECT_FALSE(smbios.Find(type, 0)) << type;
    EXPECT_FALSE(smbios.IsTpmEnabledAndPresent());
    EXPECT_EQ(smbios.StructureCount(), 0u);
    EXPECT_FALSE(zqsrv::IsTpmEnabledAndPresent());
}

TEST_F(SmbiosTest, ADirectoryAtThePathGivesNoTable)
{
    // Something exists at the path but cannot be read as a file, which has to end like a missing
    // file: length 0 and nothing found.
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(zqsrv::kSmbiosDevicePath)));
    zqsrv::SMBIOS smbios(true);
    EXPECT_EQ(smbios.TableLength(), 0u);
    EXPECT_FALSE(smbios.Find(127, 0));
}

TEST_F(SmbiosTest, OnlyFilesOf32To65535BytesAreTaken)
{
    // The entry point, an end-of-table structure (6 bytes), then zeros.
    const struct {
        // The table starts at offset 31, so its length is the file size less 31: 37 gives 6, just
        // the end-of-table structure, and 65535 gives 65504. At 32 the file is taken, but the
        // single table byte is no whole header, so nothing is found. Sizes outside the limits give
        // length 0; a file that is too large is not cut down to fit.
        int fileSize;
        unsigned tableLength;
        bool endFound;
    } cases[] = {
        {0, 0, false},        {31, 0, false},    {32, 1, false},     {37, 6, true},
        {65535, 65504, true}, {65536, 0, false}, {200000, 0, false},
    };
    for (const auto& c : cases) {
        QByteArray content = SmbiosFixture().addEnd().file();
        // With true as the last argument this also shortens: the content is cut for the small
        // sizes and filled up with zeros for the large ones.
        content = content.leftJustified(c.fileSize, '\0', true);
        ASSERT_TRUE(SmbiosFixture::writeFile(content));
        zqsrv::SMBIOS smbios(true);
        EXPECT_EQ(smbios.TableLength(), c.tableLength) << c.fileSize;
        EXPECT_EQ(bool(smbios.Find(127, 0)), c.endFound) << c.fileSize;
    }
}

TEST_F(SmbiosTest, WalkAndFindOverTableShapes)
{
    // n counts from 0 among the structures of that type alone, and an empty handle means that
    // nothing may be found. The type is compared at full width: 256 + 42 would become 42 if it
    // were cut to a byte, and must find nothing.
    struct Lookup {
        unsigned type;
        unsigned n;
        std::optional<unsigned> handle;
    };
    // The raw bytes start with type, length and a handle stored low byte first, so 02 06 02 01 is
    // type 2, length 6, handle 0x0102. That structure counts although its strings never end,
    // because its six bytes are all there. In 2a 40 the length claims 64 bytes where 8 exist, and
    // 2a 0b is half a header; neither is counted, but the structure before them stays.
    const struct {
        const char* name;
        SmbiosFixture::Steps build;
        unsigned structureCount;
        std::vector<Lookup> lookups;
    } cases[] = {
        {"several types, two of type 42",
         [](SmbiosFixture& f) {
             // The fixture numbers the structures it adds from 0x100 in order, which is how the
             // lookups tell the two of type 42 apart: 0x101 and 0x103.
             f.add(1, QByteArray(4, '\x11'), {"Maker", "Model"})
                 .addHostInterface({})
                 .add(2, QByteArray(2, '\x22'))
                 .addHostInterface({})
                 .addEnd();
         },
         5,
         {{1, 0, 0x100},
          {42, 0, 0x101},
          {42, 1, 0x103},
          {42, 2, std::nullopt},
          {2, 0, 0x102},
          {127, 0, 0x104},
          {3, 0, std::nullopt},
          {256 + 42, 0, std::nullopt},
          {1000, 0, std::nullopt}}},
        {"structures after the end-of-table structure are walked",
         [](SmbiosFixture& f) { f.addEnd().add(3, QByteArray(1, '\x01')); },
         2,
         {{127, 0, 0x100}, {3, 0, 0x101}}},
        {"strings holding bytes like a header are skipped",
         [](SmbiosFixture& f) {
             // Read as a header, 2a 0b would be a type-42 structure of 11 bytes. The walk has to
             // pass the whole string set before it looks for the next structure.
             f.add(1, QByteArray(), {"\x2a\x0b", "x"}).add(4, QByteArray());
         },
         2,
         {{1, 0, 0x100}, {42, 0, std::nullopt}, {4, 0, 0x101}}},
        {"the last structure lacks the end of its string set",
         [](SmbiosFixture& f) { f.add(1, QByteArray()).addRaw(QByteArray::fromHex("02060201aabb") + "text"); },
         2,
         {{1, 0, 0x100}, {2, 0, 0x0102}}},
        {"the last structure claims more bytes than the table holds",
         [](SmbiosFixture& f) { f.add(1, QByteArray()).addRaw(QByteArray::fromHex("2a40020140080200")); },
         1,
         {{1, 0, 0x100}, {42, 0, std::nullopt}}},
        {"a length below the header ends the walk",
         [](SmbiosFixture& f) { f.add(1, QByteArray()).add(5, QByteArray(), {}, 2).add(6, QByteArray()); },
         1,
         {{1, 0, 0x100}, {5, 0, std::nullopt}, {6, 0, std::nullopt}}},
        {"a table cut inside a header",
         [](SmbiosFixture& f) { f.add(1, QByteArray()).addRaw(QByteArray::fromHex("2a0b")); },
         1,
         {{1, 0, 0x100}, {42, 0, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SmbiosFixture::writeBuilt(c.build));
        zqsrv::SMBIOS smbios(true);
        EXPECT_EQ(smbios.StructureCount(), c.structureCount);
        // Lookups with an empty handle matter as much as the others: they show that a structure
        // left out of the count cannot be found either.
        for (const Lookup& l : c.lookups)
            EXPECT_EQ(handleOf(smbios, l.type, l.n), l.handle) << "Find(" << l.type << ", " << l.n << ")";
    }
}

TEST_F(SmbiosTest, TrustedModuleFlag)
{
    // The flag is byte 4, the first after the header, and bit 0 decides: 0x03 is enabled, 0x02 is
    // not. The byte counts only if it lies within both the structure's length and the table.
    const struct {
        const char* name;
        SmbiosFixture::Steps build;
        bool enabled;
    } cases[] = {
        {"flag 0x01", [](SmbiosFixture& f) { f.add(1, QByteArray()).addTpm(0x01).addEnd(); }, true},
        {"flag 0x03", [](SmbiosFixture& f) { f.addTpm(0x03); }, true},
        {"flag 0x02: only bit 0 counts", [](SmbiosFixture& f) { f.addTpm(0x02); }, false},
        {"flag 0x00", [](SmbiosFixture& f) { f.addTpm(0x00); }, false},
        {"no type-224 structure", [](SmbiosFixture& f) { f.add(1, QByteArray(4, '\x01')).addEnd(); }, false},
        {"only the first type-224 structure counts", [](SmbiosFixture& f) { f.addTpm(0x00).addTpm(0x01); }, false},
        // Byte 4 would be the string's first byte, 'A' (bit 0 set).
        {"short structure followed by a string", [](SmbiosFixture& f) { f.add(224, QByteArray(), {"A"}); }, false},
        // The table ends after the header, so byte 4 lies past the copy.
        {"last structure claims a byte past the table's end",
         [](SmbiosFixture& f) { f.addRaw(QByteArray::fromHex("e0050001")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SmbiosFixture::writeBuilt(c.build));
        zqsrv::SMBIOS smbios(false);
        EXPECT_EQ(smbios.IsTpmEnabledAndPresent(), c.enabled);
    }
}

TEST_F(SmbiosTest, TableIsReadAgainOnlyWhileNoStructureIsKnown)
{
    // One reader serves the whole test, made before there is a file, since a new one would load
    // the table afresh and hide what is kept.
    zqsrv::SMBIOS smbios(false);
    EXPECT_FALSE(smbios.IsTpmEnabledAndPresent());
    ASSERT_TRUE(SmbiosFixture().addTpm(0x01).write());
    // The first query found no structure, so this one reads the file again and sees the new table.
    EXPECT_TRUE(smbios.IsTpmEnabledAndPresent());
    ASSERT_TRUE(SmbiosFixture().addTpm(0x00).write());
    // The file now says 0x00, but the reader already knows a structure and keeps answering from
    // the table it has.
    EXPECT_TRUE(smbios.IsTpmEnabledAndPresent());
}

TEST_F(SmbiosTest, ProcessWideFlag)
{
    // Written before the first use of the process-wide reader, which would keep an earlier table
    // once it held a structure.
    ASSERT_TRUE(SmbiosFixture().add(1, QByteArray()).addTpm(0x03).addEnd().write());
    EXPECT_TRUE(zqsrv::IsTpmEnabledAndPresent());
    // The three are types 1, 224 and 127; the end-of-table structure is counted too.
    EXPECT_EQ(zqsrv::ProcessSmbios().StructureCount(), 3u);
    // Both calls have to return the same object, or a table loaded through one would not serve the
    // next.
    EXPECT_EQ(&zqsrv::ProcessSmbios(), &zqsrv::ProcessSmbios());
}

}  // namespace
