// Component packages verified in a staging directory with Debian's rpm (the
// fake rpm hands every call to it with the sandbox's own key ring) and
// packages signed by the build's fixture keys: what a signature, a signer and
// the unsigned-components list of the key directory each decide, names that
// rpm could read as options or macros, and the known keys' import and record.
#include "globalloggertest.h"
#include "orv/globalsafepath.h"
#include "otheruser.h"
#include "staging/securityutilitylinux.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const QString kStage = QStringLiteral("/opt/orv/tmp/stagingdirectory");
const QString kKeys = QStringLiteral("/opt/orv/data/keys");
const QString kRecord = QStringLiteral("/opt/orv/.GPGimportkeys");
const QString kUnsignedList = kKeys + QStringLiteral("/kpfUnsignedComponents.sha512");
const QString kOptionName = QStringLiteral("--eval=%(touch PWNED).rpm");

QString fixture(const QString& name)
{
    return QStringLiteral(ORV_PACKAGE_FIXTURE_DIR "/") + name;
}

// "gpg-pubkey-<identifier>-<release>" of a fixture key.
QString keyPackage(const QString& key)
{
    return QString::fromLatin1(orvtest::readTextFile(fixture(key + ".package")).trimmed());
}

QString identifier(const QString& key)
{
    return keyPackage(key).section('-', 2, 2);
}

QString release(const QString& key)
{
    return keyPackage(key).section('-', 3, 3);
}

class PackageVerificationTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_FALSE(keyPackage("signer").isEmpty());
        ASSERT_TRUE(orvtest::writeTextFile(kRecord, ""));
        freshStage();
        knowKeys({"signer"});
    }

    // An empty staging directory and key ring; the key directory's list
    // names one package that is not staged.
    static void freshStage()
    {
        QDir(kStage).removeRecursively();
        QDir(QStringLiteral("/root/.rpmdb")).removeRecursively();
        ASSERT_TRUE(orvtest::writeTextFile(kUnsignedList, QByteArray(128, '0') + "  unrelated.tsexe\n"));
        ASSERT_TRUE(CGlobal::checkStagingDirectory(kStage, true));
    }
    // knownkeys.txt and the key files of these fixture keys.
    static void knowKeys(const QStringList& keys)
    {
        QByteArray list;
        for (const QString& key : keys) {
            list += (identifier(key) + "  " + release(key) + "\n").toLatin1();
            const QString file = kKeys + "/" + identifier(key).toUpper() + ".pub";
            QFile::remove(file);
            ASSERT_TRUE(QFile::copy(fixture(key + ".pub"), file));
        }
        ASSERT_TRUE(orvtest::writeTextFile(kKeys + "/knownkeys.txt", list));
    }
    static void stage(const QString& fixtureName, const QString& stagedName)
    {
        ASSERT_TRUE(QFile::copy(fixture(fixtureName), kStage + "/" + stagedName)) << stagedName.toStdString();
    }
    static void stageFile(const QString& stagedName, const QByteArray& content)
    {
        ASSERT_TRUE(orvtest::writeTextFile(kStage + "/" + stagedName, content));
    }
    // The unsigned-components list as the maker makes it, over staged files.
    static void listInKeyDirectory(const QStringList& names, const QString& list = kUnsignedList)
    {
        const orvtest::ToolRun run = orvtest::runTool("sha512sum", names, {}, kStage);
        ASSERT_EQ(run.rc, 0) << run.err.toStdString();
        ASSERT_TRUE(orvtest::writeTextFile(list, run.out));
    }
    static void importIntoRing(const QString& key)
    {
        ASSERT_EQ(orvtest::runTool("rpm", {"--import", fixture(key + ".pub")}).rc, 0);
    }
    // Nowhere that rpm could have run a macro of a name.
    static bool macroRan()
    {
        for (const QString& folder : {kStage, QDir::currentPath(), QStringLiteral("/"), QStringLiteral("/tmp")})
            if (QFileInfo::exists(folder + "/PWNED"))
                return true;
        return false;
    }
};

struct PackageCase {
    const char* label;
    std::function<void()> stage;
    int result;
    const char* logged;
    const char* notLogged;
};

}  // namespace

TEST_F(PackageVerificationTest, WhatSignatureSignerAndListEachDecide)
{
    const std::vector<PackageCase> cases = {
        {"signed with the maker's key", [] { stage("signed.rpm", "fw-1.0.noarch.rpm"); }, 0,
         "Signer information for the component=[fw-1.0.noarch.rpm] verified.", nullptr},
        {"signed with a key that is not in the ring", [] { stage("other-signed.rpm", "fw.rpm"); }, 1,
         "1 components could not be verified through signature", "Checksig verification of fw.rpm has been completed"},
        {"signed with a key of the ring that is not known",
         [] {
             importIntoRing("other");
             stage("other-signed.rpm", "fw.rpm");
         },
         1, "Signer information for the component=[fw.rpm] not available in the list of verified ZYN public keys",
         nullptr},
        {"the same, vouched for by the list",
         [] {
             importIntoRing("other");
             stage("other-signed.rpm", "fw.rpm");
             listInKeyDirectory({"fw.rpm"});
         },
         0, "The verification of the entire component list has succeeded.", nullptr},
        {"unsigned, its description naming the maker's key", [] { stage("unsigned.rpm", "fw.rpm"); }, 1,
         "The verification failed. The components not verified are=[fw.rpm].",
         "Checksig verification of fw.rpm has been completed"},
        {"unsigned and named like an option", [] { stage("unsigned.rpm", kOptionName); }, 1,
         "The verification failed. The components not verified are=[--eval=%(touch PWNED).rpm].", nullptr},
        {"signed and named like an option", [] { stage("signed.rpm", kOptionName); }, 0,
         "Signer information for the component=[--eval=%(touch PWNED).rpm] verified.", nullptr},
        {"signed, its name in upper case", [] { stage("signed.rpm", "FW.RPM"); }, 1,
         "The components not verified are=[FW.RPM].", "Signer information for the component=[FW.RPM] verified."},
        {"signed, a colon in its name", [] { stage("signed.rpm", "fw:1.rpm"); }, 1,
         "The name of fw:1.rpm holds a colon or a line break", nullptr},
        {"a self-extracting package on the list",
         [] {
             stageFile("fw.tsexe", "self-extracting");
             listInKeyDirectory({"fw.tsexe"});
         },
         0, "The verification of the component=[fw.tsexe] succeeded.", nullptr},
        {"a self-extracting package not on the list",
         [] {
             stageFile("fw.tsexe", "self-extracting");
             stageFile("other.tsexe", "other");
             listInKeyDirectory({"other.tsexe"});
         },
         1, "The component [fw.tsexe] was not found in the RPM checksig command output.", nullptr},
        {"a self-extracting package changed after listing",
         [] {
             stageFile("fw.tsexe", "self-extracting");
             listInKeyDirectory({"fw.tsexe"});
             stageFile("fw.tsexe", "changed");
         },
         1, "SHA512SUM verification of TSEXEs has failed.", nullptr},
        {"a package whose name ends another listed one",
         [] {
             stageFile("xfw.tsexe", "listed");
             stageFile("fw.tsexe", "not listed");
             listInKeyDirectory({"xfw.tsexe"});
         },
         1, "The components not verified are=[fw.tsexe].", nullptr},
        {"a package listed only in a folder below",
         [] {
             stageFile("sub/fw.tsexe", "self-extracting");
             listInKeyDirectory({"sub/fw.tsexe"});
             stageFile("fw.tsexe", "another file");
         },
         1, "The components not verified are=[fw.tsexe].", nullptr},
        {"a list that the staging directory brings",
         [] {
             stageFile("fw.tsexe", "self-extracting");
             listInKeyDirectory({"fw.tsexe"}, kStage + "/kpfUnsignedComponents.sha512");
             QFile::remove(kUnsignedList);
         },
         1, "RPM verification failed to run. Staging will not proceed.", nullptr},
        {"no package at all", [] {}, 0, "The import of the public keys is successful.", nullptr},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.label);
        freshStage();
        c.stage();
        const int from = int(logText().size());
        CSecurityUtilityLinux utility;
        EXPECT_EQ(utility.verifyComponents(kStage), c.result);
        const QByteArray log = logText().mid(from);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        if (c.notLogged) {
            EXPECT_FALSE(log.contains(c.notLogged)) << log.toStdString();
        }
        EXPECT_FALSE(macroRan());
        // The list left in the staging directory is the key directory's.
        if (QFileInfo::exists(kUnsignedList)) {
            EXPECT_EQ(orvtest::readTextFile(kStage + "/kpfUnsignedComponents.sha512"),
                      orvtest::readTextFile(kUnsignedList));
        }
    }
}

// One package's digests and signature, and its signer: only a signature
// that verified counts, and the signer comes from rpm's signature tags,
// never from the package's text.
TEST_F(PackageVerificationTest, SinglePackageChecks)
{
    importIntoRing("signer");
    importIntoRing("other");
    const struct {
        const char* fixture;
        const char* name;
        int signature;
        int knownKey;
    } cases[] = {
        {"signed.rpm", "fw.rpm", 0, 0},
        {"signed.rpm", "--eval=%(touch PWNED).rpm", 0, 0},
        {"other-signed.rpm", "other.rpm", 0, 1},
        {"unsigned.rpm", "unsigned.rpm", 1, 1},
        {"unsigned.rpm", "--eval=%(touch PWNED)-unsigned.rpm", 1, 1},
    };
    CSecurityUtilityLinux utility;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage(c.fixture, c.name);
        EXPECT_EQ(utility.verifyRpmSignature(kStage + "/" + c.name), c.signature);
        EXPECT_EQ(utility.isSignedByKnownKey(kStage + "/" + c.name), c.knownKey);
        EXPECT_FALSE(macroRan());
    }
    // A key ring without the signer's key: the signature does not verify.
    QDir(QStringLiteral("/root/.rpmdb")).removeRecursively();
    EXPECT_EQ(utility.verifyRpmSignature(kStage + "/fw.rpm"), 1);
    EXPECT_TRUE(logText().contains("SIGNATURES NOT OK"));
}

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

// Another user's staging directory is never verified.
TEST_F(PackageVerificationTest, AStagingDirectoryOfAnotherUserIsNotVerified)
{
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/theirs"), 0);
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyComponents("/tmp/theirs"), 1);
}
