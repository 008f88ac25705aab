// TREL::CMD::GetPellowInfo: the readiness probe of the local Redfish
// transport; only its transaction matters, not its status word.
#pragma once

#include "orvctl/trelcommand.h"

namespace TREL {
namespace CMD {

class GetPellowInfo : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0124;
    static constexpr uint32_t kReplyBytes = 24;

    GetPellowInfo();
    // One transaction; the channel is ready when the holder still has its
    // channel and its last error is 0.
    bool Ready(Channel* channel);

    uint8_t RequestBytes[8];
    uint8_t ReplyBytes[kReplyBytes];
};

}  // namespace CMD
}  // namespace TREL
