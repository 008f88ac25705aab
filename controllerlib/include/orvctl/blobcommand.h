// TREL::CMD::BLOB (Command 0x011C): the operations of the controller's blob
// store and the Redfish request carried through it.
#pragma once

#include "orvctl/blobinfo.h"
#include "orvctl/trelcommand.h"

namespace TREL {
namespace CMD {

class BLOB : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x011C;
    static constexpr uint16_t kRequestBytes = 4016;
    static constexpr uint32_t kReplyBytes = 4096;
    static constexpr int32_t kTimeoutMs = 30000;
    static constexpr int32_t kRedfishTimeoutMs = 60000;
    static constexpr uint32_t kChunk = 3820;

    enum Operation : uint32_t { kCreate = 1, kWrite = 2, kGetInfo = 3, kRead = 4, kDelete = 5, kRedfish = 7 };

    BLOB();

    // Clears the request and sets operation, namespace and key; false (and
    // transaction status 22) for an empty namespace or key.
    bool SetName(uint32_t operation, const char* nameSpace, const char* key);

    bool Create(Channel* channel, const char* nameSpace, const char* key, const Vmo::BlobInfo& info,
                const char* ifNoneMatch);
    bool Write(Channel* channel, const char* nameSpace, const char* key, uint32_t offset, const void* data,
               uint32_t length, const char* ifMatch, const char* newETag);
    bool GetInfo(Channel* channel, const char* nameSpace, const char* key);
    bool Read(Channel* channel, const char* nameSpace, const char* key, uint32_t offset, uint32_t length,
              const char* ifMatch);
    bool Delete(Channel* channel, const char* nameSpace, const char* key, const char* ifMatch);

    // The Redfish request's frame: operation 7 and the reply blob's name;
    // the caller adds the placement and the request.
    void PrepareRedfish(const char* replyNameSpace, const char* replyKey);

    // GetInfo reply fields.
    uint32_t DataLength() const;
    Vmo::BlobInfo Info() const;
    // Read reply: the count the reply claims and its bytes.
    uint32_t ReturnedCount() const;
    const uint8_t* ReturnedData() const { return ReplyBytes + 16; }

    uint8_t RequestBytes[kRequestBytes];
    uint8_t ReplyBytes[kReplyBytes];
};

}  // namespace CMD
}  // namespace TREL
