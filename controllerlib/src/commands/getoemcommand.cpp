/*
 * Requests a named file piece by piece, the caller choosing the offset of each piece.
 */
#include "orvctl/getoemcommand.h"

#include "util/littleendian.h"

namespace TREL {
namespace CMD {

GetOEM::GetOEM() : COMMAND(RequestBytes, kRequestBytes, kCommand, ReplyBytes, kReplyBytes, 0, false) {}

bool GetOEM::ReadFile(Channel* channel, uint32_t offset, const char* name)
{
    // Removes the previous call's parameters; the header stays.
    ClearRequest();
    zqsrv::PutLE32(Request, 8, 7);
    zqsrv::PutLE32(Request, 16, offset);
    zqsrv::PutText(Request, 24, 128, name);
    return Transaction(this, channel, 0);
}

uint32_t GetOEM::ChunkLength() const
{
    return zqsrv::GetLE32(Reply, 24);
}

}  // namespace CMD
}  // namespace TREL
