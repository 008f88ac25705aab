// The base of every controller command: a fixed-size request with the
// command code in its packet header, a reply whose status word sits at
// offset 8, the transaction with its single reset-and-retry, and the
// mapping of the outcome to a result code.
#pragma once

#include "orvctl/trelchannel.h"

#include <cstdint>

namespace TREL {

class COMMAND
{
public:
    virtual ~COMMAND();
    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

    // Copies the reply's status word into CommandStatus.
    virtual void OnResponse();

    // True when both the transaction and the command succeeded. timeoutMs 0:
    // the command's own time-out.
    static bool Transaction(COMMAND* command, Channel* channel, int32_t timeoutMs);
    // Stamps the next sequence number and exchanges; the result is also the
    // holder's last error.
    static uint32_t Exchange(Channel* channel, void* request, void* reply, uint32_t capacity, int32_t timeoutMs);
    // 0xFFFF after a failed transaction, else the mapped command status.
    static uint32_t GetResult(const COMMAND* command);
    static void LogFailure(const char* name, const COMMAND* command);

    // Tests only: the counter the next sequence number is drawn from.
    static void SetSequenceCounter(uint32_t value);

    // Zeroes the request after its header.
    void ClearRequest();
    // Refuses a reply the layers above cannot read as a failed transaction,
    // also as the holder's last error.
    void FailTransaction(uint32_t error);
    // The reply's PktLen: how much of the reply may be read.
    uint32_t ReplyLength() const;

    Channel* Holder;
    uint32_t ReplyCapacity;
    uint8_t* Request;
    uint8_t* Reply;
    uint32_t TransactionStatus;  // 84 until a transaction ran
    uint32_t CommandStatus;
    int32_t TimeoutMs;  // 0: the channel's receive time-out
    uint8_t StatusFlag;
    uint8_t RetryFlag;

protected:
    COMMAND(uint8_t* request, uint16_t requestBytes, uint16_t commandCode, uint8_t* reply, uint32_t replyCapacity,
            int32_t timeoutMs, bool retry);
};

}  // namespace TREL
