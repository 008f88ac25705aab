// TREL::CMD::GetOEM, sub-operation 7: one chunk of a file of the
// controller's component repository.
#pragma once

#include "orvctl/trelcommand.h"

namespace TREL {
namespace CMD {

class GetOEM : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0129;
    static constexpr uint16_t kRequestBytes = 152;
    static constexpr uint32_t kReplyBytes = 2088;
    static constexpr uint32_t kMaxChunk = 2048;
    static constexpr uint32_t kChunkOffset = 40;

    GetOEM();
    // Asks for the chunk at offset of the file; a null name is sent empty.
    bool ReadFile(Channel* channel, uint32_t offset, const char* name);
    // The chunk length the reply claims (offset 24).
    uint32_t ChunkLength() const;
    const uint8_t* ChunkData() const { return ReplyBytes + kChunkOffset; }

    uint8_t RequestBytes[kRequestBytes];
    uint8_t ReplyBytes[kReplyBytes];
};

}  // namespace CMD
}  // namespace TREL
