/*
 * Checks whether a channel can complete an exchange at all.
 */
#include "orvctl/getpellowinfocommand.h"

namespace TREL {
namespace CMD {

GetPellowInfo::GetPellowInfo() : COMMAND(RequestBytes, sizeof RequestBytes, kCommand, ReplyBytes, kReplyBytes, 0, true)
{}

bool GetPellowInfo::Ready(Channel* channel)
{
    // The result is ignored: a nonzero command status still means ready.
    Transaction(this, channel, 0);
    return channel && channel->Handle && channel->LastError == 0;
}

}  // namespace CMD
}  // namespace TREL
