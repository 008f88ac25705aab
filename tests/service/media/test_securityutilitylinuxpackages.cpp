// Component packages verified in a staging directory with Debian's rpm (the
// fake rpm hands every call to it with the sandbox's own key ring) and
// packages signed by the build's fixture keys: what a signature, a signer and
// the unsigned-components list of the key directory each decide, and names
// that rpm could read as options or macros.
#include "media/securityutilitylinux.h"
#include "otheruser.h"
#include "packagefixture.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using orvtest::PackageVerificationTest;

const QString kOptionName = QStringLiteral("--eval=%(touch PWNED).rpm");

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

// Another user's staging directory is never verified.
TEST_F(PackageVerificationTest, AStagingDirectoryOfAnotherUserIsNotVerified)
{
    ASSERT_EQ(orvtest::runAsOtherUser("mkdir /tmp/theirs"), 0);
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyComponents("/tmp/theirs"), 1);
}

namespace {

// The staged packages' signer queries in the tool journal: the arguments of
// each "rpm -q -p" call.
QList<QStringList> signerQueries()
{
    QList<QStringList> queries;
    for (const QStringList& call : orvtest::toolJournal())
        if (call.value(0) == "rpm" && call.value(1) == "-q" && call.value(2) == "-p")
            queries << call.mid(3);
    return queries;
}

}  // namespace

// The signers of the packages that passed the checksig come from one rpm
// query of their signature tags; a name that rpm would read as a macro is
// queried alone with the package on rpm's input. Each package gets its own
// record's signer.
TEST_F(PackageVerificationTest, OneSignerQueryForThePackagesOfPlainNames)
{
    importIntoRing("other");
    stage("signed.rpm", "fw-a.rpm");
    stage("other-signed.rpm", "fw-b.rpm");
    stage("signed.rpm", "fw-c.rpm");
    stage("unsigned.rpm", "fw-d.rpm");
    stage("signed.rpm", kOptionName);
    orvtest::clearToolJournal();
    const int from = int(logText().size());
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyComponents(kStage), 1);
    const QByteArray log = logText().mid(from);
    for (const char* name : {"fw-a.rpm", "fw-c.rpm", "--eval=%(touch PWNED).rpm"})
        EXPECT_TRUE(log.contains(QByteArray("Signer information for the component=[") + name + "] verified."))
            << name << log.toStdString();
    EXPECT_TRUE(log.contains("Signer information for the component=[fw-b.rpm] not available")) << log.toStdString();
    EXPECT_TRUE(log.contains("The components not verified are=[fw-b.rpm##fw-d.rpm]")) << log.toStdString();
    EXPECT_FALSE(macroRan());
    const QList<QStringList> queries = signerQueries();
    ASSERT_EQ(queries.size(), 2);
    EXPECT_EQ(queries[0].value(0), "--noglob");
    EXPECT_EQ(queries[0].mid(3), (QStringList{kStage + "/fw-a.rpm", kStage + "/fw-b.rpm", kStage + "/fw-c.rpm"}));
    EXPECT_EQ(queries[1].value(0), "--qf");
    EXPECT_EQ(queries[1].mid(2), (QStringList{"-"}));
}

// Canned answers of the checksig and of the one signer query of three
// packages: a package passes only with a signature that verified and a
// known signer in its own record; an answer short of a record queries each
// package alone, and those answers give no signer either.
TEST_F(PackageVerificationTest, TheOneSignerQueryIsReadAsStrictlyAsOnePerPackage)
{
    const QString signer = "RSA/SHA512, Sun Dec 27 19:07:16 2026, Key ID 00000000" + identifier("signer");
    const QString other = "RSA/SHA512, Sun Dec 27 19:07:16 2026, Key ID 00000000" + identifier("other");
    const QString none = "(none)\n(none)\n(none)\n(none)\n";
    const auto record = [](const QString& tags) { return "ORV-SIGNER-RECORD\n" + tags; };
    const auto signedBy = [&](const QString& key) { return key + "\n(none)\n" + key + "\n(none)\n"; };
    const auto checksig = [](const char* a, const char* b, const char* c) {
        return kStage + "/a.rpm: " + a + "\n" + kStage + "/b.rpm: " + b + "\n" + kStage + "/c.rpm: " + c + "\n";
    };
    const char* ok = "digests signatures OK";
    const struct {
        const char* label;
        QString checksig;
        QString query;
        int result;
        const char* logged;
        int queries;
    } cases[] = {
        {"each signed by the maker's key", checksig(ok, ok, ok),
         record(signedBy(signer)) + record(signedBy(signer)) + record(signedBy(signer)), 0,
         "Signer information for the component=[c.rpm] verified.", 1},
        {"the second unsigned in its record", checksig(ok, ok, ok),
         record(signedBy(signer)) + record(none) + record(signedBy(signer)), 1,
         "Unable to determine Signer Information for component [b.rpm]", 1},
        {"the second signed by a key that is not known", checksig(ok, ok, ok),
         record(signedBy(signer)) + record(signedBy(other)) + record(signedBy(signer)), 1,
         "Signer information for the component=[b.rpm] not available in the list of verified ZYN public keys", 1},
        {"the third with digests only", checksig(ok, ok, "digests OK"),
         record(signedBy(signer)) + record(signedBy(signer)), 1, "The components not verified are=[c.rpm]", 1},
        {"the third with a signature that did not verify", checksig(ok, ok, "digests SIGNATURES NOT OK"),
         record(signedBy(signer)) + record(signedBy(signer)), 1, "The components not verified are=[c.rpm]", 1},
        {"an answer short of a record", checksig(ok, ok, ok), record(signedBy(signer)) + record(signedBy(signer)), 1,
         "The components not verified are=[a.rpm##b.rpm##c.rpm]", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        freshStage();
        importIntoRing("other");
        for (const char* name : {"a.rpm", "b.rpm", "c.rpm"})
            stage("signed.rpm", name);
        orvtest::setFakeAnswer("rpm.checksig", c.checksig);
        orvtest::setFakeAnswer("rpm.query", c.query);
        orvtest::clearToolJournal();
        const int from = int(logText().size());
        CSecurityUtilityLinux utility;
        EXPECT_EQ(utility.verifyComponents(kStage), c.result);
        const QByteArray log = logText().mid(from);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(signerQueries().size(), c.queries);
        if (std::string(c.label) == "the third with digests only") {
            EXPECT_FALSE(log.contains("Checksig verification of c.rpm has been completed")) << log.toStdString();
        }
    }
    orvtest::clearFakeAnswer("rpm.checksig");
    orvtest::clearFakeAnswer("rpm.query");
}

// Under umask 000 the keys folder the verification makes in the staging
// directory is still owner-only and root's.
TEST_F(PackageVerificationTest, TheKeysFolderIsOwnerOnlyWhateverTheUmask)
{
    stage("signed.rpm", "fw.rpm");
    const mode_t old = ::umask(0);
    CSecurityUtilityLinux utility;
    const int result = utility.verifyComponents(kStage);
    ::umask(old);
    EXPECT_EQ(result, 0) << logText().toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(kStage + "/keys").constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(status.st_uid, ::geteuid());
}
