// What the shared constants carry: how they compare with outside text and
// what their patterns accept.
#include "orv/actuatorconstants.h"
#include "orv/baseconstants.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/installconstants.h"
#include "orv/packageverificationconstants.h"
#include "orv/restoperationconstants.h"
#include "orv/taskstateconstants.h"
#include "orv/updateengineconstants.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <iterator>

namespace {

bool found(const QString& pattern, const QString& text)
{
    return QRegularExpression(pattern).match(text).hasMatch();
}

}  // namespace

TEST(Constants, CredentialPatternNeedsAColonThenAnAtAfterTheScheme)
{
    struct Case {
        const char* text;
        bool match;
    } cases[] = {
        {"https://admin:secret@vmo.local/path", true}, {"http://admin:secret@10.0.0.1", true},
        {"see httpsps://u:p@h for details", true},  // any run of p and s
        {"https://admin@vmo.local:8443/x", false},  // the only @ before the only :
        {"https://vmo.local:8443/x", false},           {"ftp://admin:secret@host", false},
        {"HTTPS://admin:secret@host", false},  // the pattern itself is case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(kUrlCredentialsRegex, c.text), c.match) << c.text;
    EXPECT_EQ(kSecretMask.size(), 10);
    EXPECT_EQ(QLatin1String(FixedPaths::kInstallRootDir) + kGpgImportKeysFile,
              QStringLiteral("/opt/orv/.GPGimportkeys"));
}

TEST(Constants, RequestStatesAreASetCheckedWithoutCase)
{
    for (const char* s : {"Pending", "staged", "INSTALLEDPENDINGREBOOT", "scheduleFailed", "Activated"})
        EXPECT_TRUE(kUpdateTaskStates.contains(s, Qt::CaseInsensitive)) << s;
    for (const char* s : {"Idle", "Uninitialized", "", "InProgress", " Staged", "Staged ", "Stage d"})
        EXPECT_FALSE(kUpdateTaskStates.contains(s, Qt::CaseInsensitive)) << s;
    EXPECT_EQ(kUpdateTaskStates.size(), 12);
}

TEST(Constants, ControllerVersionPatternReadsGenerationAndTwoDecimals)
{
    struct Case {
        const char* text;
        bool match;
        int generation;
        const char* version;
    } cases[] = {
        // The controller library's own text.
        {"Vmo 5 version 2.30 (09/17/2020)", true, 5, "2.30"},
        {"Vmo 4 version 2.305", true, 4, "2.30"},
        {"controller Vmo 5 version 10.01", true, 5, "10.01"},
        {"Vmo 5 version 2.3", false, 0, ""},
        {"Vmo 6 version 2.30", false, 0, ""},
        {"VMO 5 version 2.30", false, 0, ""},
        {"vmo 5 version 2.30", false, 0, ""},
    };
    const QRegularExpression re(kVmoVersionRegex);
    for (const auto& c : cases) {
        const QRegularExpressionMatch m = re.match(c.text);
        ASSERT_EQ(m.hasMatch(), c.match) << c.text;
        if (m.hasMatch()) {
            EXPECT_EQ(m.captured(1).toInt(), c.generation) << c.text;
            EXPECT_EQ(m.captured(2), QString(c.version)) << c.text;
        }
    }
}

// A signature that verified, never digests alone: rpm says "digests OK" of
// an unsigned package.
TEST(Constants, SignatureCheckPatternNeedsASignatureAndAFinalOk)
{
    struct Case {
        const char* text;
        bool match;
        const char* package;
    } cases[] = {
        {"/stage/dir/pkg-1.0.x86_64.rpm: digests signatures OK", true, "/stage/dir/pkg-1.0.x86_64.rpm"},
        {"a.rpm: rsa sha1 (md5) pgp md5 OK", true, "a.rpm"},
        {"a.rpm: (sha1) dsa sha1 md5 gpg OK", true, "a.rpm"},
        {"a.rpm: digests OK", false, ""},
        {"a.rpm: sha1 md5 OK", false, ""},
        {"/stage/signatures.rpm: digests OK", false, ""},
        {"/stage/pgp/a.rpm: digests OK", false, ""},
        {"a.rpm: digests SIGNATURES NOT OK", false, ""},
        {"a.rpm: RSA sha1 ((MD5) PGP) md5 NOT OK", false, ""},
        {"a.rpm: digests signaturesOK", false, ""},
        {"a.rpm: digests signatures OK ", false, ""},
        {"a.rpm: digests signatures ok", false, ""},
        {"A.RPM: digests signatures OK", false, ""},
    };
    const QRegularExpression re(kRpmCheckSigOkRegex);
    for (const auto& c : cases) {
        const QRegularExpressionMatch m = re.match(c.text);
        ASSERT_EQ(m.hasMatch(), c.match) << c.text;
        if (m.hasMatch()) {
            EXPECT_EQ(m.captured(1), QString(c.package));
        }
    }
}

TEST(Constants, ActuatorPatternsMatchWholeListingLinesCaseSensitively)
{
    // A listing gives one key per line; only a whole line is a key, so a
    // signature file or a longer name is none.
    const QStringList lines = {"biosActuatorZIP1",    "biosActuatorZIP10",       "biosActuatorZIP",
                               "biosActuatorZIP.sig", "biosActuatorZIP1x",       "xbiosActuatorZIP2",
                               "BIOSACTUATORZIP3",    "localStorageActuatorZIP7"};
    QStringList keys;
    const QRegularExpression bios(kBiosActuatorZipRegex);
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = bios.match(line);
        if (m.hasMatch())
            keys << m.captured(1);
    }
    EXPECT_EQ(keys, QStringList({"biosActuatorZIP1", "biosActuatorZIP10", "biosActuatorZIP"}));
    EXPECT_TRUE(found(kLocalStorageActuatorZipRegex, "localStorageActuatorZIP7"));
    EXPECT_FALSE(found(kLocalStorageActuatorZipRegex, "localStorageActuatorZIP.sig"));
    EXPECT_EQ(QString("BiosActuatorZip.SIG").compare(kBiosActuatorZipSig, Qt::CaseInsensitive), 0);
}

TEST(Constants, OperationNamesOfBothSetsSelectTheSameOperation)
{
    // The caller's name and the name the REST client recognises carry one
    // text, and recognition, which ignores case, can never confuse two.
    const QString* pairs[][2] = {
        {&kRestToolRawPost, &kRedfishOpRawPost},   {&kRestToolRawGet, &kRedfishOpRawGet},
        {&kRestToolRawPatch, &kRedfishOpRawPatch}, {&kRestToolRawDelete, &kRedfishOpRawDelete},
        {&kRestToolRawPut, &kRedfishOpRawPut},     {&kRestToolDownloadComp, &kRedfishOpDownloadComp},
        {&kRestToolZqGooey, &kRedfishOpZqGooey},
    };
    QSet<QString> recognised;
    for (const auto& p : pairs) {
        EXPECT_EQ(*p[0], *p[1]);
        recognised << p[1]->toLower();
    }
    EXPECT_EQ(recognised.size(), int(std::size(pairs)));
}

TEST(Constants, BannersAndPatternsHoldTheirShape)
{
    for (const QString* banner : {&kInstallLogHeader, &kInstallLogFooter}) {
        EXPECT_TRUE(banner->startsWith('\n') && banner->endsWith('\n'));
    }
    EXPECT_EQ(kInstallLogFooter, "\n" + QString(66, '=') + "\n");
    EXPECT_FALSE(kInstallLogMissingText.startsWith(kInstallLogHeader));

    const QRegularExpression build(QRegularExpression::wildcardToRegularExpression(kDqmBuildTextPattern),
                                   QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(build.match("ZQDQM_2.1.0_b45.TXT").hasMatch());
    EXPECT_TRUE(build.match("dqm_b1.txt").hasMatch());
    EXPECT_FALSE(build.match("dqm_b1.txt.bak").hasMatch());

    const QRegularExpressionMatch vor = QRegularExpression(kServerVorRegex).match("Orvane Server Vor 10");
    ASSERT_TRUE(vor.hasMatch());
    EXPECT_EQ(vor.captured(1), QStringLiteral("Vor 10"));
    const QRegularExpressionMatch product =
        QRegularExpression(kProductNameRegex).match("\tProduct Name: Orvane Server Vor10\n");
    ASSERT_TRUE(product.hasMatch());
    EXPECT_EQ(product.captured(1).trimmed(), QStringLiteral("Orvane Server Vor10"));

    EXPECT_TRUE(kZqOrvProviderPathSlash.startsWith(kZqOrvProviderPath));
    EXPECT_TRUE(QStringLiteral("/redfish/v1/Systems/1/ZQORV/").endsWith(kZqOrvProviderPathSlash, Qt::CaseInsensitive));
}
