// The channel object behind an HCHANNEL.
#pragma once

#include "orvctl/mrdci.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

// Aligned so the security context after it in the same block is too.
struct alignas(std::max_align_t) CHANNEL {
    char Tag[8];  // "Chan" and four zero bytes
    uint32_t Options;
    uint64_t SendBufferCount;
    uint64_t SendBufferSize;
    uint64_t RecvBufferCount;
    uint64_t RecvBufferSize;
    uint32_t Priority;
    uint32_t RecvTimeoutMs;
    MrdCiHandle* Device;
    std::recursive_mutex* Lock;
    uint32_t Secure;
    // Present only on a channel created secure, in the same block.
    void* SecurityContext;
    uint8_t* CipherRecvBuffer;
    uint8_t* CipherSendBuffer;
    uint8_t* ScratchBuffer;
    bool Negotiating;
    bool NeedsReset;
    bool Preparing;
    // Opened and settled ahead (KvatOpen); the first exchange prepares the rest.
    bool Settled;
    int32_t ChannelNumber;
    CHANNEL* Prev;
    CHANNEL* Next;
    alignas(std::recursive_mutex) unsigned char LockStorage[sizeof(std::recursive_mutex)];
};

// The module lock: the channel list and the module credentials.
std::recursive_mutex& KvatModuleLock();
