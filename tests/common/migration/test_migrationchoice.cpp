// Finding the version directories of earlier installations and choosing the
// one to migrate from.
#include <gtest/gtest.h>

#include "paramname.h"

#include <QDir>
#include <QTemporaryDir>

#include "orv/migrationsequence.h"
#include "orv/processstate.h"
#include "testsupport.h"

namespace {

// Only DirWithDb entries are expected among the found directories. The other two kinds bear
// well-formed version names but must be passed over, one for lacking orv.pdb and one for not being
// a directory.
enum EntryKind { DirWithDb, DirWithoutDb, PlainFile };

struct Entry {
    const char* name;
    EntryKind kind;
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function, so
// the calling test body still runs on with an incomplete tree.
void buildTree(const QString& base, const QList<Entry>& entries)
{
    for (const Entry& e : entries) {
        const QString path = base + QLatin1Char('/') + QLatin1String(e.name);
        switch (e.kind) {
        case DirWithDb:
            // No mkpath comes first here, so this case depends on writeTextFile creating the
            // parent directory.
            ASSERT_TRUE(orvtest::writeTextFile(path + QStringLiteral("/orv.pdb"), "db"));
            break;
        case DirWithoutDb:
            ASSERT_TRUE(QDir().mkpath(path));
            // A different .pdb file keeps the directory from being empty, which shows that the
            // search goes by the exact file name.
            ASSERT_TRUE(orvtest::writeTextFile(path + QStringLiteral("/other.pdb"), "db"));
            break;
        case PlainFile:
            ASSERT_TRUE(orvtest::writeTextFile(path, "not a directory"));
            break;
        }
    }
}

// The order of found matters, because the lists are compared element by element. It is text order,
// so 10_0_0_0 stands before 9_9_9_9 although it is the higher version.
struct DiscoveryCase {
    const char* what;
    QList<Entry> entries;
    QStringList found;
    const char* versionFile;  // null: no version file
    QString chosen;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DiscoveryCase.
void PrintTo(const DiscoveryCase& c, std::ostream* os)
{
    *os << c.what;
}

class MigrationChoice : public ::testing::TestWithParam<DiscoveryCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        ASSERT_TRUE(m_logDir.isValid());
        // readVersionFile takes no path. The test steers it through this process-wide directory,
        // which must be set before the version file is written.
        orvState().g_logDir = QDir(m_logDir.path());
    }

    // Kept apart from the log directory so that orvversion.txt never becomes an entry of the
    // searched tree. Each case gets a new fixture object and thus an empty pair of directories.
    QTemporaryDir m_base;
    QTemporaryDir m_logDir;
};

TEST_P(MigrationChoice, findsAndChooses)
{
    const DiscoveryCase& c = GetParam();
    buildTree(m_base.path(), c.entries);
    // A null pointer leaves the file absent, while an empty string still creates an empty one.
    // Both are expected to fall back to the highest version.
    if (c.versionFile) {
        ASSERT_TRUE(orvtest::writeTextFile(orvState().g_logDir.filePath("orvversion.txt"), c.versionFile));
    }

    CMigrationSequence seq;
    const QStringList found = seq.findPreviousDatabase(QDir(m_base.path()), QStringLiteral("orv.pdb"));
    EXPECT_EQ(found, c.found) << c.what;
    // The choice is made from the list actually found, so a wrong search result can fail this
    // check as well.
    EXPECT_EQ(seq.readVersionFile(found), c.chosen) << c.what;
}

const DiscoveryCase kDiscoveryCases[] = {
    {"highest of two, no version file",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}},
     {"2_5_3_0", "2_5_4_0"},
     nullptr,
     "2_5_4_0"},
    {"fields compare as numbers",
     {{"9_9_9_9", DirWithDb}, {"10_0_0_0", DirWithDb}},
     {"10_0_0_0", "9_9_9_9"},
     nullptr,
     "10_0_0_0"},
    {"fourth field decides",
     {{"2_5_4_2", DirWithDb}, {"2_5_4_10", DirWithDb}, {"2_5_4_9", DirWithDb}},
     {"2_5_4_10", "2_5_4_2", "2_5_4_9"},
     nullptr,
     "2_5_4_10"},
    {"malformed and incomplete entries are ignored",
     {{"2_5_4", DirWithDb},
      {"2_5_4_0_0", DirWithDb},
      {"2_5_3_0_old", DirWithDb},
      {"v2_5_3_0", DirWithDb},
      {"2_5_x_0", DirWithDb},
      {"2.5.3.0", DirWithDb},
      {"2_5_4_1", PlainFile},
      {"2_5_4_2", DirWithoutDb},
      {"2_5_1_0", DirWithDb}},
     {"2_5_1_0"},
     nullptr,
     "2_5_1_0"},
    {"nothing there", {}, {}, nullptr, ""},
    {"a lone 0_0_0_0 is still chosen", {{"0_0_0_0", DirWithDb}}, {"0_0_0_0"}, nullptr, "0_0_0_0"},
    {"version file names an older directory",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}},
     {"2_5_3_0", "2_5_4_0"},
     "2.5.3.0",
     "2_5_3_0"},
    {"version file with a line end is trimmed",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}},
     {"2_5_3_0", "2_5_4_0"},
     "  2.5.3.0\r\n",
     "2_5_3_0"},
    {"version file in underscore form",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}},
     {"2_5_3_0", "2_5_4_0"},
     "2_5_3_0",
     "2_5_3_0"},
    {"version file naming no found directory",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}},
     {"2_5_3_0", "2_5_4_0"},
     "2.5.1.0",
     "2_5_4_0"},
    {"version file naming a directory without database",
     {{"2_5_3_0", DirWithDb}, {"2_5_4_2", DirWithoutDb}},
     {"2_5_3_0"},
     "2.5.4.2",
     "2_5_3_0"},
    {"empty version file", {{"2_5_3_0", DirWithDb}, {"2_5_4_0", DirWithDb}}, {"2_5_3_0", "2_5_4_0"}, "", "2_5_4_0"},
};

// GoogleTest demands unique test names, so each description in the table must differ from the
// others.
INSTANTIATE_TEST_SUITE_P(Trees, MigrationChoice, ::testing::ValuesIn(kDiscoveryCases),
                         orvtest::caseNames<DiscoveryCase>([](const DiscoveryCase& c) { return std::string(c.what); }));

TEST(MigrationChoiceHighest, takesTheLastPathComponentAndKeepsTheEarlierOfEquals)
{
    CMigrationSequence seq;
    // The two 2_5_4_0 entries tie and the first stays. 2_5_3_9 loses at its third field, before
    // its 9 is considered.
    EXPECT_EQ(seq.highestVersionDirectory({"/a/2_5_4_0", "/b/2_5_4_0", "/c/2_5_3_9"}), "/a/2_5_4_0");
    // The trailing slash leaves an empty last component, so 10_0_0_0 does not count as a version
    // and the lower 9_0_0_0 wins.
    EXPECT_EQ(seq.highestVersionDirectory({"/x/10_0_0_0/", "/y/9_0_0_0"}), "/y/9_0_0_0");
    EXPECT_EQ(seq.highestVersionDirectory({}), "");
}

// The flag is the expected answer to whether version is newer than other, in that order.
struct NewerCase {
    const char* version;
    const char* other;
    bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* os)
{
    *os << c.version << " vs " << c.other;
}

class MigrationNewer : public ::testing::TestWithParam<NewerCase>
{};

TEST_P(MigrationNewer, comparesThreeFields)
{
    CMigrationSequence seq;
    const NewerCase& c = GetParam();
    EXPECT_EQ(seq.isNewerVersion(c.version, c.other), c.newer) << c.version << " vs " << c.other;
}

const NewerCase kNewerCases[] = {
    {"2.5.5.0", "2.5.4.0", true},  {"2.5.5.0", "2.5.5.0", false}, {"2.5.5.0", "2.5.5.1", false},
    {"2.5.5.1", "2.5.5.0", false}, {"2.5.5.0", "2.4.9.9", true},  {"2.5.5.0", "10.0.0.0", false},
    {"10.0.0.0", "9.9.9.9", true}, {"2.5.5.0", "2.6.0.0", false}, {"2.5.5.0", "", true},
    {"2.5.5.0", "2.5", true},      {"2.5.5.0", "x.y.z.w", true},  {"2.5.5.0", "3.0.0.0", false},
};

INSTANTIATE_TEST_SUITE_P(Versions, MigrationNewer, ::testing::ValuesIn(kNewerCases),
                         orvtest::caseNames<NewerCase>([](const NewerCase& c) {
                             return std::string(c.version) + "_vs_" + c.other;
                         }));

}  // namespace
