// The engine's files verified in a staging directory: one table of staging
// fixtures for the three schemes (aggregate hash list, single hash, checksum
// list of the engine's version), with lists and signature files made by the
// reference tools (sha512sum, openssl) and the build's test keys in the key
// directory. Trust comes only from the key directory; the process's working
// directory never changes.
#include "compsigfile.h"
#include "globalloggertest.h"
#include "media/securityutilitylinux.h"
#include "orv/globalcrypto.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "toolrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Every list names its files relative to this directory, so the helpers run sha512sum from here
// and the names in its output match the entries of the two tables below.
const QString kStage = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kKeys = QStringLiteral("/opt/orv/data/keys");
// The order matters: lists are made in it, the single hash covers the lines in it, and the case
// that drops a line picks index 4, which is x64/dqm_drop_table_x64. A reordered table needs that
// case adjusted.
const QStringList kNewNaming{
    "gatherlogs.sh",          "x64/zqoncfg",         "x64/dqm_bin_x64",      "x64/dqm_service_x64",
    "x64/dqm_drop_table_x64", "x64/libzqoncfg64.so", "x64/dqm_migration_x64"};
// Four of the seven names differ from the new naming (bin, service, drop_table and migration carry
// zqdqm); the other three are the same in both.
const QStringList kOldNaming{"gatherlogs.sh",
                             "x64/zqoncfg",
                             "x64/zqdqm_bin_x64",
                             "x64/zqdqm_service_x64",
                             "x64/zqdqm_drop_table_x64",
                             "x64/libzqoncfg64.so",
                             "x64/zqdqm_migration_x64"};

QString key(const QString& name)
{
    // The key folder must be a string literal macro set by the build, because it is joined to "/"
    // at compile time.
    return QStringLiteral(ORV_TEST_KEY_DIR "/") + name;
}

QString staged(const QString& name)
{
    return kStage + "/" + name;
}

// What a shell line prints, run by the reference shell in the staging
// directory: the oracle for the lists the maker makes.
QByteArray shellOutput(const QString& line)
{
    // Going through sh -c lets a line hold a pipe, as the single hash needs. File names reach the
    // shell unquoted, so the tables must keep to names without blanks or shell characters.
    const orvtest::ToolRun run = orvtest::runTool("sh", {"-c", line}, {}, kStage);
    // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function.
    // After a failed command the caller still gets whatever was printed.
    EXPECT_EQ(run.rc, 0) << line.toStdString() << run.err.toStdString();
    return run.out;
}

// Shared ground for the verification tests. SetUp fills the key directory once per test; a test
// then calls layOutEngine, makes a list from the files just written and, for the signed schemes,
// passes it to writeSigned. That order is fixed, since each layout has new random contents and
// wipes earlier lists. The helpers are static so that lambdas capturing nothing can call them.
class EngineVerificationTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before anything is written.
        if (IsSkipped())
            return;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without OpenSSL or its keys.
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        ASSERT_TRUE(QDir().mkpath(kKeys));
        for (const char* name : {"NEWVMO5.pem", "VMO5.rsa"}) {
            // QFile::copy never overwrites, so a key file left from an earlier test would fail the
            // set-up here.
            ASSERT_TRUE(QFile::copy(key(name), kKeys + "/" + name)) << name;
        }
    }

    // A fresh staging directory with the engine of either naming and its
    // build file.
    static void layOutEngine(bool newNaming, const QString& buildFile)
    {
        QDir(kStage).removeRecursively();
        QDir keys(kKeys);
        // Version lists live in the key directory and would outlast the staging directory. Without
        // this, the dqm810.sha512 of one case would still be there for the case that expects it to
        // be lacking. The pattern leaves the public keys in place.
        for (const QString& list : keys.entryList({"dqm*.sha512"}, QDir::Files))
            keys.remove(list);
        ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
        for (const QString& file : newNaming ? kNewNaming : kOldNaming) {
            // The name in front makes the contents differ per file and gives edits a known spot;
            // the random bytes make them differ per layout, so a list made for an earlier layout
            // cannot fit this one.
            ASSERT_TRUE(orvtest::writeTextFile(staged(file), file.toUtf8() + orvtest::randomBytes(3000)));
        }
        if (!buildFile.isEmpty()) {
            ASSERT_TRUE(orvtest::writeTextFile(staged(buildFile), "build 1\n"));
        }
    }
    // The aggregate list as the maker writes it: digest, blanks, path.
    static QByteArray aggregateList() { return shellOutput("sha512sum " + kNewNaming.join(' ')); }
    // The single hash as the maker's shell line makes it.
    static QByteArray singleHash(bool newNaming)
    {
        // The second sha512sum reads the text of the first, so this one digest depends on the
        // contents, names and order of all seven files. Its own line ends in "-", the name
        // sha512sum prints for standard input.
        return shellOutput("sha512sum " + (newNaming ? kNewNaming : kOldNaming).join(' ') + " | sha512sum");
    }
    // The list and its signature file made with the test key (or another).
    static void writeSigned(const QString& list, const QByteArray& content,
                            const QString& privateKey = key("private.pem"))
    {
        // The list must be on disk before it is signed, as writeCompsig is given its path.
        ASSERT_TRUE(orvtest::writeTextFile(staged(list), content));
        // Only the last extension is replaced: dqm_aggr_linux64.hash gets
        // dqm_aggr_linux64.compsig.
        const QString signature = list.left(list.lastIndexOf('.')) + ".compsig";
        ASSERT_TRUE(
            orvtest::writeCompsig(staged(list), staged(signature), privateKey, orvtest::kImageMarker + "image block"));
    }
    static void editFile(const QString& path, const std::function<void(QByteArray&)>& change)
    {
        // The edit leaves signatures and lists as they were, which is how a case makes a file
        // disagree with what was recorded for it earlier.
        QByteArray content = orvtest::readTextFile(path);
        change(content);
        ASSERT_TRUE(orvtest::writeTextFile(path, content));
    }
};

// One row of the scheme table: stage builds the whole fixture, then the verification must return
// result and write logged.
struct SchemeCase {
    const char* label;
    std::function<void()> stage;
    // 0 when the engine is verified, 1 when it is refused.
    int result;
    // A text the log must gain during this verification. It tells apart refusals that all return
    // 1.
    const char* logged;
};

}  // namespace

// Each staging fixture against the whole verification.
TEST_F(EngineVerificationTest, EachSchemeByItsStagingFixture)
{
    const auto aggregate = [](const std::function<void(QByteArray&)>& change) {
        layOutEngine(true, "dqm810_b1.txt");
        QByteArray list = aggregateList();
        // The change comes before signing, so the signature fits the altered list and a refusal
        // must come from comparing digests, not from the signature.
        change(list);
        writeSigned("dqm_aggr_linux64.hash", list);
    };
    const auto single = [](bool newNaming, const std::function<void(QByteArray&)>& change) {
        // The build file follows the naming, but no version list is put in the key directory, so a
        // pass here can only come from the single hash.
        layOutEngine(newNaming, newNaming ? "dqm810_b1.txt" : "zqdqm740_b1.txt");
        QByteArray hash = singleHash(newNaming);
        change(hash);
        writeSigned("dqm_linux64.hash", hash);
    };
    const auto versionList = [](const QString& version) {
        // Call this after layOutEngine, which deletes such lists. For "810" the file is
        // dqm810.sha512; it has no signature file, its place in the key directory is what vouches
        // for it.
        ASSERT_TRUE(orvtest::writeTextFile(kKeys + "/dqm" + version + ".sha512",
                                           shellOutput("sha512sum " + kNewNaming.join(' '))));
    };
    const auto unchanged = [](QByteArray&) {};
    // The debranded engine's controller tool and host-channel driver beside
    // it, in the list or not.
    const auto withTools = [](const QStringList& listed, const QStringList& unlisted) {
        layOutEngine(true, "dqm810_b1.txt");
        // Both groups are written to the staging directory, but only the listed one enters the
        // signed list below.
        for (const QString& file : listed + unlisted)
            ASSERT_TRUE(orvtest::writeTextFile(staged(file), file.toUtf8() + orvtest::randomBytes(500)));
        writeSigned("dqm_aggr_linux64.hash", shellOutput("sha512sum " + (kNewNaming + listed).join(' ')));
    };
    // Each stage function begins with a fresh layout, so rows can be added, moved or run alone. An
    // ASSERT inside one returns only from that function; the loop still runs the verification for
    // the row.
    const std::vector<SchemeCase> cases = {
        {"the tool and driver files the aggregate list names",
         [&] {
             withTools({"x64/rest/vmorest", "x64/kvatdriver/kvat.o"}, {});
         },
         0, "Verification of x64/kvatdriver/kvat.o has succeeded"},
        {"a driver file changed after the aggregate list",
         [&] {
             withTools({"x64/rest/vmorest", "x64/kvatdriver/kvat.o"}, {});
             // Byte 3 lies in the name at the start of the contents: "/" (0x2f) becomes "."
             // (0x2e). One flipped bit is enough to change the digest.
             editFile(staged("x64/kvatdriver/kvat.o"), [](QByteArray& c) { c[3] = char(c[3] ^ 1); });
         },
         1, "Verification failed for x64/kvatdriver/kvat.o"},
        {"a staged tool file the aggregate list does not name",
         [&] { withTools({"x64/rest/vmorest"}, {"x64/rest/vmorest.conf"}); }, 0,
         "x64/rest/vmorest.conf is not in the signed hash list"},
        {"an aggregate list", [&] { aggregate(unchanged); }, 0, "Verification of x64/dqm_migration_x64 has succeeded"},
        {"an aggregate list in upper case", [&] { aggregate([](QByteArray& l) { l = l.toUpper(); }); }, 0,
         "Verification of gatherlogs.sh has succeeded"},
        {"an aggregate list without one file's line",
         [&] {
             aggregate([](QByteArray& l) {
                 QList<QByteArray> lines = l.split('\n');
                 // Index 4 is the fifth file's line. The split also yields an empty last element
                 // after the final line end, so the join keeps that line end.
                 lines.removeAt(4);
                 l = lines.join('\n');
             });
         },
         1, "Verification failed for x64/dqm_drop_table_x64"},
        {"an aggregate digest of 127 digits", [&] { aggregate([](QByteArray& l) { l.remove(0, 1); }); }, 1,
         "Verification failed for gatherlogs.sh"},
        {"an engine file changed after the list",
         [&] {
             aggregate(unchanged);
             // Done after the list is signed: byte 10 of "x64/dqm_bin_x64" turns from "n" to "o",
             // while list and signature stay valid.
             editFile(staged("x64/dqm_bin_x64"), [](QByteArray& c) { c[10] = char(c[10] ^ 1); });
         },
         1, "Verification failed for x64/dqm_bin_x64"},
        {"an engine file missing",
         [&] {
             aggregate(unchanged);
             QFile::remove(staged("x64/libzqoncfg64.so"));
         },
         1, "Unable to generate sha512sum hash for x64/libzqoncfg64.so"},
        {"both lists: the aggregate one decides",
         [&] {
             aggregate(unchanged);
             // This single hash is wrong and unsigned, so the row could not pass if it were
             // consulted.
             ASSERT_TRUE(orvtest::writeTextFile(staged("dqm_linux64.hash"), "not the hash\n"));
         },
         0, "Verification of x64/dqm_migration_x64 has succeeded"},
        {"a single hash of a new engine", [&] { single(true, unchanged); }, 0,
         "Verification of dqm hash has succeeded"},
        {"a single hash of an old engine (PKCS#1 key)", [&] { single(false, unchanged); }, 0,
         "Verification of dqm hash has succeeded"},
        {"a single hash without its line end", [&] { single(true, [](QByteArray& h) { h = h.trimmed(); }); }, 0,
         "Verification of dqm hash has succeeded"},
        {"a single hash of other files", [&] { single(true, [](QByteArray& h) { h[0] = h[0] == 'a' ? 'b' : 'a'; }); },
         1, "Hash strings of DQM files in KPF did not match with the hash strings carried by ORV"},
        {"an empty single hash", [&] { single(true, [](QByteArray& h) { h.clear(); }); }, 1,
         "Hash strings of DQM files in KPF did not match with the hash strings carried by ORV"},
        {"the version's checksum list",
         [&] {
             layOutEngine(true, "dqm810_b1.txt");
             versionList("810");
         },
         0, "The SHA512 verification of version=[810] has succeeded. Running verified DQM."},
        {"two build files, the second verifies",
         [&] {
             layOutEngine(true, "dqm805_b1.txt");
             // The key directory gets a list for 810 only, so the 805 build file cannot verify;
             // the row shows that this does not end the search.
             ASSERT_TRUE(orvtest::writeTextFile(staged("dqm810_b2.txt"), "build 2\n"));
             versionList("810");
         },
         0, "The verification of DQM Files for version=[810] has succeeded."},
        {"a version list the key directory lacks", [&] { layOutEngine(true, "dqm810_b1.txt"); }, 1,
         "The SHA512 file=[dqm810.sha512] could not be located in the key directory"},
        {"a version list that does not fit",
         [&] {
             layOutEngine(true, "dqm810_b1.txt");
             versionList("810");
             // The list was made from the unchanged file, so the added bytes make one digest
             // differ.
             editFile(staged("gatherlogs.sh"), [](QByteArray& c) { c += "changed"; });
         },
         1, "The SHA512 verification of version=[810] has failed. DQM not verified."},
        {"a build file without a version", [&] { layOutEngine(true, "zqdqm_b1.txt"); }, 1,
         "The version string is empty. verification will fail."},
        {"a build file name without \"_\"",
         [&] {
             layOutEngine(true, "dqm810b1.txt");
             // The fitting list is there, so the refusal comes from the file name alone: with no
             // "_" after 810, no version is read from it.
             versionList("810");
         },
         1, "The ZQDQM version cannot be determined at stagingDirectory=[/opt/orv/tmp/stagingdirectory]."},
        {"no build file and no list", [&] { layOutEngine(true, QString()); }, 1,
         "The ZQDQM version cannot be determined at stagingDirectory=[/opt/orv/tmp/stagingdirectory]."},
    };
    const QString workingDirectory = QDir::currentPath();
    for (const SchemeCase& c : cases) {
        SCOPED_TRACE(c.label);
        c.stage();
        // Several rows expect the same text, so only what is logged from this point on may count.
        // The mark is taken after staging and before the verification.
        const int from = int(logText().size());
        CSecurityUtilityLinux utility;
        EXPECT_EQ(utility.verifyDqmFiles(kStage), c.result);
        const QByteArray log = logText().mid(from);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        // Checked for refusals as well as passes, since the relative names in the lists would
        // tempt an implementation to change directory and leave early without going back.
        EXPECT_EQ(QDir::currentPath(), workingDirectory);
    }
}

// A signature file that is not exactly the maker's fails the check that
// uses it, whatever the scheme.
TEST_F(EngineVerificationTest, SignatureFilesThatAreNotTheMakersFail)
{
    // Must follow the same naming rule as writeSigned, or the edits would touch a file the
    // verification does not read.
    const auto signatureOf = [](const QString& list) { return staged(list.left(list.lastIndexOf('.')) + ".compsig"); };
    const auto edit = [signatureOf](const std::function<void(QByteArray&)>& change) {
        // Both captures are copies, because the returned function is stored in the table and runs
        // after the arguments of edit are gone.
        return [signatureOf, change](const QString& list) { editFile(signatureOf(list), change); };
    };
    const struct {
        const char* label;
        std::function<void(const QString& list)> change;
    } cases[] = {
        {"one byte short", edit([](QByteArray& c) { c.chop(1); })},
        {"one byte long", edit([](QByteArray& c) { c += 'x'; })},
        {"without \"Signature: \"", edit([](QByteArray& c) { c.replace("Signature: ", "Sig: "); })},
        {"without \"Fingerprint Length\"", edit([](QByteArray& c) { c.replace("Fingerprint Length", "Length"); })},
        {"cut before the marker", edit([](QByteArray& c) { c.truncate(c.indexOf(orvtest::kImageMarker)); })},
        {"made with a 4096-bit key",
         [](const QString& list) { writeSigned(list, orvtest::readTextFile(staged(list)), key("private4096.pem")); }},
    };
    for (const bool aggregate : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (aggregate ? " (aggregate list)" : " (single hash)"));
            // The previous case left a damaged signature file behind, so each one starts from a
            // new layout.
            layOutEngine(true, "dqm810_b1.txt");
            const QString list = aggregate ? "dqm_aggr_linux64.hash" : "dqm_linux64.hash";
            writeSigned(list, aggregate ? aggregateList() : singleHash(true));
            CSecurityUtilityLinux utility;
            // The control: the untouched fixture has to pass first, so that the refusal below can
            // only come from the one change. The same object is used for both calls, so an earlier
            // pass must not carry over.
            ASSERT_EQ(utility.verifyDqmFiles(kStage), 0);
            c.change(list);
            // Taken after the control run, so that its messages are not searched.
            const int from = int(logText().size());
            EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);
            // Damage to the layout of the signature file is expected to end in the same message as
            // a signature by the wrong key.
            EXPECT_TRUE(logText().mid(from).contains("EVP_DigestVerifyFinal failure"))
                << logText().mid(from).toStdString();
        }
    }
}

// Keys and lists in the staging directory decide nothing: the baseline (or
// whoever wrote there) cannot bring its own trust. The copies left there
// are the key directory's.
TEST_F(EngineVerificationTest, TrustComesOnlyFromTheKeyDirectory)
{
    // The attacker's pair: its public key beside lists it signed.
    const QString attacker = QStringLiteral("/opt/orv/tmp/attacker");
    ASSERT_TRUE(QDir().mkpath(attacker));
    ASSERT_EQ(orvtest::runTool("openssl", {"genrsa", "-out", attacker + "/private.pem", "2048"}).rc, 0);
    // The public half gets the very name that the key directory uses, so that a lookup in the
    // staging directory would find it.
    ASSERT_EQ(orvtest::runTool("openssl",
                               {"rsa", "-in", attacker + "/private.pem", "-pubout", "-out", attacker + "/NEWVMO5.pem"})
                  .rc,
              0);
    layOutEngine(true, "dqm810_b1.txt");
    // The digests are right and the signature is well formed; only the key that made it is
    // foreign.
    writeSigned("dqm_aggr_linux64.hash", aggregateList(), attacker + "/private.pem");
    ASSERT_TRUE(QFile::copy(attacker + "/NEWVMO5.pem", staged("NEWVMO5.pem")));
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);
    // The planted key was a different one, so equal contents now mean that the verification
    // replaced it with the key directory's copy.
    EXPECT_EQ(orvtest::readTextFile(staged("NEWVMO5.pem")), orvtest::readTextFile(kKeys + "/NEWVMO5.pem"));

    // A version list the baseline brought itself.
    layOutEngine(true, "dqm810_b1.txt");
    // The list fits the files, and layOutEngine has cleared the key directory of version lists, so
    // only its location can be the reason for the refusal.
    ASSERT_TRUE(orvtest::writeTextFile(staged("dqm810.sha512"), shellOutput("sha512sum " + kNewNaming.join(' '))));
    EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);

    // No key directory, an empty one, or one that others may change.
    layOutEngine(true, "dqm810_b1.txt");
    writeSigned("dqm_aggr_linux64.hash", aggregateList());
    // From here the staged files stay as they are and only the key directory changes; this pass
    // shows that each later refusal comes from that directory.
    ASSERT_EQ(utility.verifyDqmFiles(kStage), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(kKeys).constData(), 0777), 0);
    EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);
    EXPECT_TRUE(logText().contains("The key directory /opt/orv/data/keys cannot be used: /opt/orv/data/keys can be"));
    // The mode is put back first, so that the next refusal is due to the missing key and not to
    // the permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(kKeys).constData(), 0755), 0);
    ASSERT_TRUE(QFile::remove(kKeys + "/NEWVMO5.pem"));
    EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);
    EXPECT_TRUE(logText().contains("Unable to find VMO.rsa public key file"));
    // Comes last, because nothing can be verified once the directory is gone.
    ASSERT_TRUE(QDir(kKeys).removeRecursively());
    EXPECT_EQ(utility.verifyDqmFiles(kStage), 1);
}

// The staging directory passes its check first: another user's folder is
// never verified.
TEST_F(EngineVerificationTest, AStagingDirectoryOfAnotherUserIsNotVerified)
{
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/theirs"), 0);
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyDqmFiles("/tmp/theirs"), 1);
    // The folder is empty, so the result of 1 alone would not show why it was refused; the message
    // does.
    EXPECT_TRUE(logText().contains("The staging directory /tmp/theirs is not verified."));
}

// A plain TEST: the function is static and works on strings alone, so neither keys nor a staging
// directory are needed.
TEST(SecurityUtilityText, TheFirstFieldOfTheFirstLineThatHoldsTheKey)
{
    // The first two lines differ in the case of the path. Searching for "x64/zqoncfg" must give
    // "abc" from the first line; a search that minded case would skip it and give "DEF".
    const QString text = "abc  x64/ZQONCFG\nDEF x64/zqoncfg\n\nghi";
    EXPECT_EQ(CSecurityUtilityLinux::splitCommandOutput(text, "x64/zqoncfg"), "abc");
    // The key may itself be the first field, and the blank line before it does not stop the
    // search.
    EXPECT_EQ(CSecurityUtilityLinux::splitCommandOutput(text, "ghi"), "ghi");
    EXPECT_EQ(CSecurityUtilityLinux::splitCommandOutput(text, "missing"), "");
    // An empty key would be found in any line, so it needs its own rule: it yields nothing, not
    // "abc".
    EXPECT_EQ(CSecurityUtilityLinux::splitCommandOutput(text, ""), "");
    EXPECT_EQ(CSecurityUtilityLinux::splitCommandOutput("", "abc"), "");
}
