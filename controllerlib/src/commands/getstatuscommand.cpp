/*
 * Sends a status request, succeeding only if both exchange and command status are 0.
 */
#include "orvctl/getstatuscommand.h"

namespace TREL {
namespace CMD {

GetStatus::GetStatus() : COMMAND(RequestBytes, sizeof RequestBytes, kCommand, ReplyBytes, kReplyBytes, 0, true) {}

bool GetStatus::Run(Channel* channel)
{
    return Transaction(this, channel, 0);
}

}  // namespace CMD
}  // namespace TREL
