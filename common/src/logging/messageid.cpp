/*
 * Maps numeric message codes to their text ids and builds a full message id from them. The table
 * is expanded at compile time from ORV_MESSAGE_CODES, and two static assertions check it during
 * the build, so nothing needs setting up before the first lookup. Composing joins a prefix chosen
 * by the platform flag, the short version and the looked-up id.
 */
#include "orv/messageid.h"
#include "orv/messagecodes.h"
#include "orv/orvversion.h"

#include "orv/globallogging.h"
#include "orv/processstate.h"

#include <iterator>

namespace {

struct MessageIdEntry {
    int code;
    const char* id;
};

// Codes not listed have none.
constexpr MessageIdEntry kMessageIds[] = {
#define ORV_MESSAGE_ID_ENTRY(name, code, id) {MessageCode::name, id},
    ORV_MESSAGE_CODES(ORV_MESSAGE_ID_ENTRY)
#undef ORV_MESSAGE_ID_ENTRY
};

// One MessageId per code: a code listed twice would hide its second id.
constexpr bool ascendingCodes()
{
    // Comparing neighbours is enough: in a strictly ascending list equal codes cannot stand apart.
    // Codes 5, 7, 7 fail at the third entry.
    for (size_t i = 1; i < std::size(kMessageIds); ++i)
        if (kMessageIds[i - 1].code >= kMessageIds[i].code)
            return false;
    return true;
}
static_assert(ascendingCodes(), "ORV_MESSAGE_CODES must list each code once, in ascending order");

constexpr bool hasMessageId(int code)
{
    for (const MessageIdEntry& entry : kMessageIds)
        if (entry.code == code)
            return true;
    return false;
}
static_assert(!hasMessageId(MessageCode::kNoUpdateNeeded) && !hasMessageId(MessageCode::kLogArchiveEmpty) &&
                  !hasMessageId(MessageCode::kLogChunkCountNotWritten) &&
                  !hasMessageId(MessageCode::kLogChunksNotWritten) && !hasMessageId(MessageCode::kNothingQueued) &&
                  !hasMessageId(MessageCode::kLegacyRequest),
              "a code without a MessageId shares its number with none of ORV_MESSAGE_CODES");

}  // namespace

QString messageIdForCode(int code)
{
    for (const MessageIdEntry& entry : kMessageIds)
        if (entry.code == code)
            return QLatin1String(entry.id);
    return QString();
}

int CGlobal::composeMessageId(int code, QString& messageId)
{
    const QString prefix = orvState().g_isSupportedPlatform ? QStringLiteral("orv") : QStringLiteral("zqorv");
    // For a code without an id the text ends in the dot after the version, and the result is still
    // 0.
    messageId = prefix.toUpper() + QLatin1Char('.') + QLatin1String(kOrvShortVersion) + QLatin1Char('.') +
                messageIdForCode(code);
    return 0;
}
