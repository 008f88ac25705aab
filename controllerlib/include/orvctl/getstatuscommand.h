// TREL::CMD::GetStatus: the controller's model, generation, firmware
// version and date, and security state, in a 100-byte reply.
#pragma once

#include "orvctl/trelcommand.h"

namespace TREL {
namespace CMD {

class GetStatus : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0002;
    static constexpr uint32_t kReplyBytes = 100;

    GetStatus();
    bool Run(Channel* channel);

    uint8_t RequestBytes[8];
    uint8_t ReplyBytes[kReplyBytes];
};

}  // namespace CMD
}  // namespace TREL
