/*
 * Fetches one part of a namespace's key list, starting at a given index; Count then tells how many
 * entries that part held, so the caller can work out the next index.
 */
#include "orvctl/legacyblobcommand.h"

#include "util/littleendian.h"

namespace TREL {
namespace CMD {

LegacyBLOB::LegacyBLOB() : COMMAND(RequestBytes, kRequestBytes, kCommand, ReplyBytes, kReplyBytes, kTimeoutMs, true) {}

bool LegacyBLOB::List(Channel* channel, const char* nameSpace, uint32_t index)
{
    ClearRequest();
    Request[8] = 7;
    zqsrv::PutLE16(Request, 10, 25);
    zqsrv::PutText(Request, 16, 12, nameSpace);
    Request[28] = '/';
    zqsrv::PutLE32(Request, 32, index);
    Transaction(this, channel, 0);
    // True means only that the exchange worked; the caller still has to look at CommandStatus.
    return TransactionStatus == 0;
}

uint32_t LegacyBLOB::Count() const
{
    return zqsrv::GetLE32(Reply, 40);
}

}  // namespace CMD
}  // namespace TREL
