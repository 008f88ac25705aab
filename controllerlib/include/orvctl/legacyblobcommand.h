// TREL::CMD::LegacyBLOB (Command 0x0108): the list of a namespace's keys,
// in parts.
#pragma once

#include "orvctl/trelcommand.h"

namespace TREL {
namespace CMD {

class LegacyBLOB : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0108;
    static constexpr uint16_t kRequestBytes = 80;
    static constexpr uint32_t kReplyBytes = 4096;
    static constexpr int32_t kTimeoutMs = 30000;
    static constexpr uint32_t kKeysOffset = 44;

    LegacyBLOB();
    // The part of the list that starts at index. Only the transaction
    // counts: the status word says last part (0), more (1) or busy (101).
    bool List(Channel* channel, const char* nameSpace, uint32_t index);
    uint32_t Count() const;

    uint8_t RequestBytes[kRequestBytes];
    uint8_t ReplyBytes[kReplyBytes];
};

}  // namespace CMD
}  // namespace TREL
