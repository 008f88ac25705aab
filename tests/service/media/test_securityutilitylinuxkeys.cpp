// The maker's package-signing keys: the known keys that the ring lacks,
// imported from the key directory; the record of key packages seen
// imported; and a folder of key files and key archives (IMPORTKEYS), whose
// archives are unpacked only when they hold nothing but files below it.
#include "direntries.h"
#include "media/securityutilitylinux.h"
#include "otheruser.h"
#include "packagefixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using orvtest::PackageVerificationTest;

// Only the keys the ring lacks are imported, from the key directory where
// they are; a key file that is not there imports nothing.
TEST_F(PackageVerificationTest, TheKnownKeysThatTheRingLacksAreImported)
{
    knowKeys({"signer", "other"});
    orvtest::clearToolJournal();
    CSecurityUtilityLinux utility;
    ASSERT_EQ(utility.importKnownKeys(), 0);
    const QString signerFile = kKeys + "/" + identifier("signer").toUpper() + ".pub";
    const QString otherFile = kKeys + "/" + identifier("other").toUpper() + ".pub";
    EXPECT_TRUE(orvtest::toolJournal().contains(QStringList{"rpm", "--import", signerFile, otherFile}));
    EXPECT_EQ(orvtest::runTool("rpm", {"-q", "gpg-pubkey"}).out,
              (keyPackage("signer") + "\n" + keyPackage("other") + "\n").toLatin1());

    orvtest::clearToolJournal();
    EXPECT_EQ(utility.importKnownKeys(), 0);
    EXPECT_TRUE(logText().contains("All needed Keys are installed on the system, import not required."));
    EXPECT_EQ(orvtest::toolJournal(), (QList<QStringList>{{"rpm", "-q", "gpg-pubkey"}}));

    QDir(QStringLiteral("/root/.rpmdb")).removeRecursively();
    ASSERT_TRUE(QFile::remove(otherFile));
    orvtest::clearToolJournal();
    EXPECT_EQ(utility.importKnownKeys(), 1);
    EXPECT_EQ(orvtest::toolJournal().size(), 1);
    EXPECT_TRUE(logText().contains("is not in the key directory"));

    // No key is known: a list of other lines, an empty one, none, no folder.
    for (const QByteArray& list : {QByteArray("abc def\n# comment\n"), QByteArray()}) {
        ASSERT_TRUE(orvtest::writeTextFile(kKeys + "/knownkeys.txt", list));
        EXPECT_EQ(utility.importKnownKeys(), 1);
    }
    ASSERT_TRUE(QFile::remove(kKeys + "/knownkeys.txt"));
    EXPECT_EQ(utility.importKnownKeys(), 1);
    ASSERT_TRUE(QDir(kKeys).removeRecursively());
    EXPECT_EQ(utility.importKnownKeys(), 1);
    EXPECT_TRUE(logText().contains("No package-signing key is known: nothing can be imported."));
}

// The record of the key packages seen imported: read only when nobody else
// can have written it, merged with the known keys, and extended by a new
// file that replaces it.
TEST_F(PackageVerificationTest, TheRecordOfKnownKeyPackages)
{
    CSecurityUtilityLinux utility;
    ASSERT_TRUE(QFile::remove(kRecord));
    EXPECT_TRUE(utility.getKnownKeyPackages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(kRecord));
    // Without a record no signer passes: the list alone can vouch.
    stage("signed.rpm", "fw.rpm");
    EXPECT_EQ(utility.verifyComponents(kStage), 1);
    EXPECT_TRUE(logText().contains("GPG key imported list was empty. Verification failed for [fw.rpm]"));

    ASSERT_TRUE(orvtest::writeTextFile(kRecord, "gpg-pubkey-0badcafe-00000001 gpg-pubkey-0badcafe-00000002;"));
    EXPECT_EQ(utility.getKnownKeyPackages(),
              (QStringList{"gpg-pubkey-0badcafe-00000001 gpg-pubkey-0badcafe-00000002", "", keyPackage("signer")}));
    EXPECT_EQ(orvtest::readTextFile(kRecord),
              ("gpg-pubkey-0badcafe-00000001 gpg-pubkey-0badcafe-00000002;" + keyPackage("signer") + ";").toLatin1());
    EXPECT_EQ(utility.getKnownKeyPackages().count(keyPackage("signer")), 1);
    EXPECT_TRUE(utility.addKnownKeyPackage("gpg-pubkey-12345678-9abcdef0"));
    EXPECT_TRUE(orvtest::readTextFile(kRecord).endsWith(";gpg-pubkey-12345678-9abcdef0;"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(kRecord).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A record that others may write decides nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(kRecord).constData(), 0666), 0);
    EXPECT_TRUE(utility.getKnownKeyPackages().isEmpty());
    EXPECT_FALSE(utility.addKnownKeyPackage("gpg-pubkey-12345678-9abcdef0"));
    // A link in its place is never written through.
    ASSERT_TRUE(QFile::remove(kRecord));
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/elsewhere", "kept"));
    ASSERT_TRUE(QFile::link("/opt/orv/tmp/elsewhere", kRecord));
    EXPECT_FALSE(utility.addKnownKeyPackage("gpg-pubkey-12345678-9abcdef0"));
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/elsewhere"), QByteArray("kept"));
}

namespace {

const QString kImport = QStringLiteral("/opt/orv/tmp/import");

// A folder of keys to import, made anew: key files named by the fixture
// keys' identifiers, as the maker ships them.
void freshImportFolder()
{
    QDir(kImport).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(kImport));
}

// An archive of files laid out in a work folder, made with tar; extra tar
// options come first (-P keeps absolute names and "..").
void makeArchive(const QString& name, const QStringList& members, const QStringList& options = {},
                 const QString& from = "/opt/orv/tmp/archive-work")
{
    const orvtest::ToolRun run =
        orvtest::runTool("tar", options + QStringList{"-czf", kImport + "/" + name} + members, {}, from);
    ASSERT_EQ(run.rc, 0) << run.err.toStdString();
}

}  // namespace

// Key files of the folder and of its archives go into the ring and the
// record; what the record knows installed is not imported again.
TEST_F(PackageVerificationTest, AFolderOfKeysAndKeyArchivesIsImported)
{
    freshImportFolder();
    const QString work = "/opt/orv/tmp/archive-work";
    ASSERT_TRUE(QDir().mkpath(work));
    const QString signerName = identifier("signer").toUpper() + ".pub";
    const QString otherName = identifier("other").toUpper() + ".pub";
    ASSERT_TRUE(QFile::copy(fixture("other.pub"), work + "/" + otherName));
    makeArchive("keys.tar.gz", {otherName});
    ASSERT_TRUE(QFile::copy(fixture("signer.pub"), kImport + "/" + signerName));

    CSecurityUtilityLinux utility;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent("/opt/orv/tmp"));
    EXPECT_EQ(utility.importPublicKeyArchive("import"), 0);
    EXPECT_EQ(QDir::currentPath(), "/opt/orv/tmp");
    QDir::setCurrent(previous);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("Successfully unzipped the keys.tar.gz file"));
    EXPECT_TRUE(log.contains(("Import of public key=[" + signerName + "] has succeeded").toLatin1()));
    EXPECT_TRUE(log.contains(("Import of public key=[" + otherName + "] has succeeded").toLatin1()));
    EXPECT_TRUE(ring().contains(keyPackage("other").toLatin1()));
    EXPECT_TRUE(ring().contains(keyPackage("signer").toLatin1()));
    // The known key merged first, then each import, in name order.
    QStringList imported{keyPackage("signer"), keyPackage("other")};
    if (otherName.compare(signerName, Qt::CaseInsensitive) < 0)
        imported = QStringList{keyPackage("other"), keyPackage("signer")};
    EXPECT_EQ(orvtest::readTextFile(kRecord), (keyPackage("signer") + ";" + imported.join(";") + ";").toLatin1());

    // Everything recorded and installed: nothing is imported again.
    orvtest::clearToolJournal();
    EXPECT_EQ(utility.importKeysFromTarball(kImport), 0);
    EXPECT_TRUE(logText().contains("Found no new keys to import from the input set of public keys"));
    for (const QStringList& call : orvtest::toolJournal())
        EXPECT_NE(call.value(1), "--import");

    // Of a name ending in ".PUB" the key name is the whole name: no
    // installed package holds it, so the key goes in every time.
    ASSERT_TRUE(QFile::rename(kImport + "/" + signerName, kImport + "/" + identifier("signer").toUpper() + ".PUB"));
    orvtest::clearToolJournal();
    EXPECT_EQ(utility.importKeysFromTarball(kImport), 0);
    EXPECT_TRUE(orvtest::toolJournal().contains(
        QStringList{"rpm", "--import", kImport + "/" + identifier("signer").toUpper() + ".PUB"}));
}

// An archive that would reach outside the folder, or bring a link, is not
// unpacked at all; nothing it holds appears anywhere.
TEST_F(PackageVerificationTest, KeyArchivesThatReachOutsideAreNotUnpacked)
{
    const QString work = "/opt/orv/tmp/archive-work";
    ASSERT_TRUE(QDir().mkpath(work + "/inner"));
    ASSERT_TRUE(QFile::copy(fixture("signer.pub"), work + "/inner/SIGNER.pub"));
    ASSERT_TRUE(orvtest::writeTextFile(work + "/x", "planted\n"));
    ASSERT_TRUE(QFile::link("/etc/passwd", work + "/LINK.pub"));
    // Archived by its absolute name, then gone: the archive must not bring it back.
    ASSERT_TRUE(orvtest::writeTextFile("/etc/x", "planted\n"));
    const struct {
        const char* label;
        QStringList members;
        QStringList options;
        QString from;
        QString outside;  // what must not appear
        const char* refusal;
    } cases[] = {
        {"an absolute name", {"/etc/x", "inner/SIGNER.pub"}, {"-P"}, work, "/etc/x", "an absolute name"},
        {"a name with ..",
         {"../x", "SIGNER.pub"},
         {"-P"},
         work + "/inner",
         "/opt/orv/tmp/x",
         "a name that leads out of the folder"},
        {"a link",
         {"LINK.pub", "inner/SIGNER.pub"},
         {},
         work,
         kImport + "/LINK.pub",
         "an entry that is no file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        freshImportFolder();
        makeArchive("keys.tar.gz", c.members, c.options, c.from);
        QFile::remove("/etc/x");
        CSecurityUtilityLinux utility;
        EXPECT_EQ(utility.importKeysFromTarball(kImport), 1);
        EXPECT_TRUE(logText().contains(c.refusal)) << logText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.outside) || QFileInfo(c.outside).isSymLink());
        EXPECT_EQ(orvtest::entries(kImport), QStringList{"keys.tar.gz"});
        EXPECT_FALSE(QFileInfo::exists(kImport + "/SIGNER.pub") || QFileInfo::exists(kImport + "/inner"));
        EXPECT_TRUE(logText().contains("No Keys to import. Verification of components might have a problem."));
    }
    EXPECT_EQ(orvtest::readTextFile(work + "/x"), QByteArray("planted\n"));
}

// Names with shell words stay names; a folder that is missing, empty, not a
// folder, or one others can write imports nothing.
TEST_F(PackageVerificationTest, KeyFoldersThatImportNothing)
{
    freshImportFolder();
    const QString shellName = "k$(touch PWNED);`touch PWNED`.pub";
    ASSERT_TRUE(QFile::copy(fixture("signer.pub"), kImport + "/" + shellName));
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.importKeysFromTarball(kImport), 0);
    EXPECT_TRUE(ring().contains(keyPackage("signer").toLatin1()));
    EXPECT_FALSE(macroRan());
    EXPECT_FALSE(QFileInfo::exists(kImport + "/PWNED"));

    ASSERT_TRUE(QFile::remove(kImport + "/" + shellName));
    EXPECT_EQ(utility.importKeysFromTarball(kImport), 1);
    EXPECT_EQ(utility.importKeysFromTarball("/opt/orv/tmp/no-such-folder"), 1);
    EXPECT_EQ(utility.importKeysFromTarball(QString()), 1);
    ASSERT_TRUE(orvtest::writeTextFile("/opt/orv/tmp/a-file", "x"));
    EXPECT_EQ(utility.importKeysFromTarball("/opt/orv/tmp/a-file"), 1);
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/theirs && cp " + fixture("other.pub") + " /tmp/theirs/OTHER.pub"), 0);
    EXPECT_EQ(utility.importKeysFromTarball("/tmp/theirs"), 1);
    EXPECT_FALSE(ring().contains(keyPackage("other").toLatin1()));
    EXPECT_TRUE(logText().contains("The key folder /tmp/theirs cannot be used: /tmp/theirs belongs to user 65534"));
}
