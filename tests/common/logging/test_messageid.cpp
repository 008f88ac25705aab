// Message codes to registry message identifiers.
#include "orv/globallogging.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/orvversion.h"
#include "orv/processstate.h"
#include "qtprint.h"

#include <gtest/gtest.h>

TEST(MessageId, CodesAndIdentifiers)
{
    // Both sides of each boundary are listed, because the codes in use have gaps: 7 has an
    // identifier and 8 does not, 123 has one and 124 does not. For a code without one the lookup
    // gives an empty string.
    const struct {
        int code;
        const char* id;
    } table[] = {{7, "ComponentFailedToDeploy"},
                 {33, "Success"},
                 {37, "InsufficientDiskSpace"},
                 {80, "RebootDetectionFailed"},
                 {83, "VmoQueuedUpdatePending"},
                 {86, "VmoQueuedUpdateCompleted"},
                 {120, "RebootingSystem"},
                 {123, "ComponentUptoDate"},
                 // No MessageId: below 7, gaps, update-mode codes, above 123.
                 {-1, ""},
                 {0, ""},
                 {6, ""},
                 {8, ""},
                 {41, ""},
                 {81, ""},
                 {82, ""},
                 {121, ""},
                 {122, ""},
                 {124, ""}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(messageIdForCode(row.code), QString::fromLatin1(row.id));
        // Filled beforehand to show that the call replaces the text and does not append to it. It
        // returns 0 for unknown codes too: code 8 gives just the prefix with its closing dot, so
        // the return value does not tell whether an identifier was found.
        QString full = "stale";
        EXPECT_EQ(CGlobal::composeMessageId(row.code, full), 0);
        EXPECT_EQ(full, QStringLiteral("ORV." ORV_VERSION_SHORT_TEXT ".") + QString::fromLatin1(row.id));
    }
}

// Every named code finds its own MessageId through the lookup, and the codes
// named without one find none: a number given to two names shows here.
TEST(MessageId, EveryNamedCodeFindsItsOwnId)
{
    // The rows come from the ORV_MESSAGE_CODES list, so a code added there is checked without a
    // change to this test. Codes outside that list are written out by hand with an empty
    // identifier.
    const struct {
        const char* name;
        int code;
        const char* id;
    } named[] = {
#define ORV_NAMED_CODE_ROW(name, code, id) {#name, MessageCode::name, id},
        ORV_MESSAGE_CODES(ORV_NAMED_CODE_ROW)
#undef ORV_NAMED_CODE_ROW
            {"kNoUpdateNeeded", MessageCode::kNoUpdateNeeded, ""},
        {"kLogArchiveEmpty", MessageCode::kLogArchiveEmpty, ""},
        {"kLogChunkCountNotWritten", MessageCode::kLogChunkCountNotWritten, ""},
        {"kLogChunksNotWritten", MessageCode::kLogChunksNotWritten, ""},
        {"kNothingQueued", MessageCode::kNothingQueued, ""},
        {"kLegacyRequest", MessageCode::kLegacyRequest, ""},
    };
    for (const auto& row : named)
        EXPECT_EQ(messageIdForCode(row.code), QString::fromLatin1(row.id)) << row.name << " " << row.code;
}

TEST(MessageId, PrefixFollowsThePlatformFlag)
{
    QString full;
    // The prefix is chosen from this flag when the identifier is composed: with false, code 33
    // gives "ZQORV." in place of "ORV.", and the rest stays the same.
    orvState().g_isSupportedPlatform = false;
    CGlobal::composeMessageId(33, full);
    EXPECT_EQ(full, "ZQORV." ORV_VERSION_SHORT_TEXT ".Success");
}
