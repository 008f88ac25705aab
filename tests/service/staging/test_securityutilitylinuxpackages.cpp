// Component packages verified in a staging directory with Debian's rpm (the
// fake rpm hands every call to it with the sandbox's own key ring) and
// packages signed by the build's fixture keys: what a signature, a signer and
// the unsigned-components list of the key directory each decide, and names
// that rpm could read as options or macros.
#include "otheruser.h"
#include "packagefixture.h"
#include "staging/securityutilitylinux.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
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
