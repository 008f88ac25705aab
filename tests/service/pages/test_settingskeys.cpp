// The settings keys and the value check of each: what passes, what it is
// rewritten to, and the message a refusal prints.
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "pages/settingskeys.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QHash>
#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each test a running log, which SilentChecksOnlyLog reads back from the file named in the
// process state. The logger is global, so it is started and released around each test and none
// inherits it from the one before.
class SettingsKeysTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        CGlobal::initLogging(QStringLiteral("orv"));
    }
    // googletest calls this even when SetUp ends early by a fatal failure or a skip.
    void TearDown() override { CGlobal::releaseGlobalLogger(); }
};

// These texts are compared with the whole captured output, final newline included, so a message
// printed twice or with anything beside it fails.
const std::string kRange2To1440 = "Invalid options: Value given is out of range (2-1440)\n";
const std::string kRange60To3600 = "Invalid options: Value given is out of range (60-3600)\n";
const std::string kRange0To10 = "Invalid options: Value given is out of range (0-10)\n";
const std::string kTrueFalse = "Invalid options: Supported values are true or false\n";
const std::string kMode = "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n";
const std::string kForce =
    "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None\n";
const std::string kComponents = "Invalid options: Supported values are SNMP, QRB, WBEM, or None\n";
const std::string kAction = "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded\n";
const std::string kBaseline = "Invalid options: Baselineuri value must start with http/https and end with .iso\n";
const std::string kMessage = "Invalid options: Maximum allowed length for rebootmessage is 256 characters\n";
const std::string kStaging = "Invalid options: Staging directory path cannot be empty\n";

}  // namespace

TEST_F(SettingsKeysTest, EveryValueCheck)
{
    // 256 characters is the greatest accepted length for key 8; the row after it adds one more and
    // expects the refusal.
    const QString longest(256, QLatin1Char('m'));
    // For the ranges, the rows take both limits and the values just outside them. 4294967298 is
    // 2^32 + 2: cut to 32 bits it would become 2 and pass for key 1, so its refusal shows that
    // large numbers are not wrapped into the range.
    const struct {
        // The index that initSetKeyTable gives a key, 1 to 28. The rows with 0, -3 and 99 lie
        // outside it and expect the value to pass unchanged and without a message.
        int key;
        QString value;
        bool accepted;
        // A refused value stays as it was. An accepted one is rewritten in a few cases:
        // "firmware,all" becomes "ALL" for key 4, "always" becomes "Always" for key 7, and "yes"
        // becomes "True" for key 23, though "true" is left in lower case there.
        QString after;  // the value after the check
        // Empty for every accepted value, and also for the one refusal of key 21, which prints
        // nothing.
        std::string printed;
    } cases[] = {
        {1, "2", true, "2", ""},
        {1, "1440", true, "1440", ""},
        {1, "1", false, "1", kRange2To1440},
        {1, "1441", false, "1441", kRange2To1440},
        {1, "-5", false, "-5", kRange2To1440},
        {1, "ten", false, "ten", kRange2To1440},
        {1, "", false, "", kRange2To1440},
        {1, "4294967298", false, "4294967298", kRange2To1440},
        {9, "60", true, "60", ""},
        {9, "3600", true, "3600", ""},
        {9, "59", false, "59", kRange60To3600},
        {9, "3601", false, "3601", kRange60To3600},
        {12, "0", true, "0", ""},
        {12, "10", true, "10", ""},
        {12, "11", false, "11", kRange0To10},
        {12, "-1", false, "-1", kRange0To10},
        {12, "many", true, "many", ""},
        {12, "", true, "", ""},
        {2, "auto", false, "auto", kMode},
        {2, "AutoDeployReboot", true, "AutoDeployReboot", ""},
        {2, "aUtOdEpLoYrEbOoT", true, "aUtOdEpLoYrEbOoT", ""},
        {2, "ondemand", true, "ondemand", ""},
        {3, "", false, "", kStaging},
        {3, "/staging", true, "/staging", ""},
        {4, "firmware,all", true, "ALL", ""},
        {4, "firmware,software", true, "firmware,software", ""},
        {4, "firmware,", false, "firmware,", kForce},
        {4, "", false, "", kForce},
        {4, "none", true, "none", ""},
        {4, "downgrade,bogus,all", false, "downgrade,bogus,all", kForce},
        {5, "TRUE", true, "TRUE", ""},
        {11, "false", true, "false", ""},
        {13, "yes", false, "yes", kTrueFalse},
        {24, "", false, "", kTrueFalse},
        {6, "wbem,snmp", true, "wbem,snmp", ""},
        {6, "", false, "", kComponents},
        {6, "wbem,,snmp", false, "wbem,,snmp", kComponents},
        // The reboot compares the stored action exactly: each has one form.
        {7, "yes", true, "Yes", ""},
        {7, "IfNeeded", true, "IfNeeded", ""},
        {7, "always", true, "Always", ""},
        {7, "NEVER", true, "Never", ""},
        {7, "ifneeded", true, "IfNeeded", ""},
        {7, "no", true, "No", ""},
        {7, "sometimes", false, "sometimes", kAction},
        {8, longest, true, longest, ""},
        {8, longest + "m", false, longest + "m", kMessage},
        {8, "", true, "", ""},
        {10, "None", true, "None", ""},
        {10, "nOnE", true, "nOnE", ""},
        {10, "HTTP://host/b.ISO", true, "HTTP://host/b.ISO", ""},
        {10, "https://user:pw@host/b.iso", true, "https://user:pw@host/b.iso", ""},
        {10, "ftp://host/b.iso", false, "ftp://host/b.iso", kBaseline},
        {10, "http://host/b.img", false, "http://host/b.img", kBaseline},
        {10, "http://host/b.iso.txt", false, "http://host/b.iso.txt", kBaseline},
        {10, "", false, "", kBaseline},
        // Refused without a word.
        {21, "StagedInAutoVmoQueuedMode", true, "StagedInAutoVmoQueuedMode", ""},
        {21, "deployedinondemandmode", true, "deployedinondemandmode", ""},
        {21, "", true, "", ""},
        {21, "NONE", true, "NONE", ""},
        {21, "StagedSomehow", false, "StagedSomehow", ""},
        {23, "yes", true, "True", ""},
        {23, "No", true, "False", ""},
        {23, "true", true, "true", ""},
        {23, "maybe", false, "maybe", kTrueFalse},
        // Unchecked keys.
        {25, "", true, "", ""},
        {26, "any thing", true, "any thing", ""},
        {28, "/c.pem", true, "/c.pem", ""},
        {14, "whatever", true, "whatever", ""},
        {22, "x", true, "x", ""},
        {0, "x", true, "x", ""},
        {-3, "x", true, "x", ""},
        {99, "x", true, "x", ""},
    };
    for (const auto& c : cases) {
        // The check may rewrite its argument in place, so it gets a copy and the table row stays
        // constant.
        QString value = c.value;
        // The capture encloses just the one call. It is taken back before the expectations run, so
        // that their failure messages reach the real output; googletest also allows only one
        // capture of standard output at a time.
        testing::internal::CaptureStdout();
        const bool accepted = CSettingsKeys::validateOptionValue(c.key, value, false);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Key and value together name the failing row, as the rows have no label of their own.
        const std::string label = std::to_string(c.key) + " " + c.value.toStdString();
        EXPECT_EQ(accepted, c.accepted) << label;
        EXPECT_EQ(value, c.after) << label;
        EXPECT_EQ(printed, c.printed) << label;
    }
}

TEST_F(SettingsKeysTest, SilentChecksOnlyLog)
{
    // The start of three valid modes but not itself one: the check wants the full name.
    QString value = QStringLiteral("auto");
    testing::internal::CaptureStdout();
    // The last argument is what differs from the calls in EveryValueCheck: with true the refusal
    // stays, but its message goes to the log alone.
    EXPECT_FALSE(CSettingsKeys::validateOptionValue(CSettingsKeys::kKeyMode, value, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(orvtest::readTextFile(orvState().g_logFilePath)
                    .contains(":: Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
                              "AutoDeployReboot\n"));
}

TEST_F(SettingsKeysTest, KeyTables)
{
    // Both tables start with content, to show how each is treated: STALE has to disappear from the
    // public one, KEPT has to survive in the internal one, and VERIFY has to lose its old index 1.
    QHash<QString, int> publicKeys{{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internalKeys{{QStringLiteral("KEPT"), 98}, {QStringLiteral("VERIFY"), 1}};
    CSettingsKeys::initSetKeyTable(publicKeys, internalKeys);
    // 19 public and 9 internal keys make up the 28 indexes. The internal table then counts 10,
    // since KEPT comes on top and VERIFY, present before, is not counted twice.
    EXPECT_EQ(publicKeys.size(), 19);
    EXPECT_FALSE(publicKeys.contains(QStringLiteral("STALE")));
    // The internal table is added to, not emptied; a present key takes the new index.
    EXPECT_EQ(internalKeys.size(), 10);
    EXPECT_EQ(internalKeys.value(QStringLiteral("KEPT")), 98);
    EXPECT_EQ(internalKeys.value(QStringLiteral("VERIFY")), 22);

    const struct {
        const char* key;
        int index;
        bool isPublic;
    } spotChecks[] = {{"POLLINGINTERVALINMINUTES", 1, true},
                      {"TPMBYPASSFLAG", 13, true},
                      {"INSTALLSTAGEOCCURREDMODE", 21, true},
                      {"VMOCERTIFICATE", 28, true},
                      {"OPERATIONREQUESTOR", 14, false},
                      {"BASELINEVERSION", 20, false},
                      {"DIRECTDEPLOY", 27, false}};
    for (const auto& k : spotChecks) {
        const QHash<QString, int>& table = k.isPublic ? publicKeys : internalKeys;
        const QHash<QString, int>& other = k.isPublic ? internalKeys : publicKeys;
        // The fallback of -1 is no key's index, so a missing key shows up as a plain mismatch.
        EXPECT_EQ(table.value(QString::fromLatin1(k.key), -1), k.index) << k.key;
        EXPECT_FALSE(other.contains(QString::fromLatin1(k.key))) << k.key;
    }
    // Every index from 1 to 28 is in exactly one table.
    QList<int> indexes = publicKeys.values() + internalKeys.values();
    // 98 belongs to the KEPT entry put in above, not to a key of the program.
    indexes.removeAll(98);
    // A QHash returns its values in no fixed order, so they are sorted before being compared with
    // the ascending list.
    std::sort(indexes.begin(), indexes.end());
    QList<int> expected;
    for (int i = 1; i <= 28; ++i)
        expected.append(i);
    // Equal lists mean that no index is missing and none is used twice, within one table or across
    // both.
    EXPECT_EQ(indexes, expected);
}

TEST_F(SettingsKeysTest, InternalKeysFromAFileOnlyDuringASelfUpdate)
{
    // Runs past both ends of the valid indexes 1 to 28, so that unknown keys are seen to be
    // refused as well.
    for (int key = -1; key <= 29; ++key) {
        // This is not the same set as the internal table: DIRECTDEPLOY, index 27, is in that table
        // but is expected to be refused here even during a self update.
        const bool internalState = (key >= 14 && key <= 20) || key == 22;
        EXPECT_EQ(CSettingsKeys::isInternalOptionAllowed(key, QStringLiteral("x"), true, false), internalState) << key;
        EXPECT_FALSE(CSettingsKeys::isInternalOptionAllowed(key, QStringLiteral("x"), false, false)) << key;
    }
}
