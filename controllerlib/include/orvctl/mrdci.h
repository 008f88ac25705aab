// Host-channel device access: find the channel devices, open one free
// channel exclusively, write one packet, read one packet with a time limit.
// Results are device status codes (CiStatus).
#pragma once

#include <cstdint>

typedef uint32_t CiStatus;

enum : CiStatus {
    kCiSuccess = 0,
    kCiNoDevices = 1,
    kCiOutOfMemory = 3,
    kCiAllBusy = 12,
    kCiBusyOnWrite = 20,
    kCiTimedOut = 21,
    kCiAccessDenied = 24,
    kCiIoError = 38,
    kCiInvalid = 39,
};

struct MrdCiHandle {
    char Tag[4];  // "Vmo!"
    uint64_t SendBufferCount;
    uint64_t SendBufferSize;
    uint64_t RecvBufferCount;
    uint64_t RecvBufferSize;
    uint32_t Priority;
    int32_t Descriptor;
    uint32_t ChannelNumber;
    // On this machine a channel path may be a SOCK_SEQPACKET socket.
    bool IsSocket;
};

// Counted: the first call finds the devices. 0, or 1 when none exist.
int MrdCiInitialize(void* context);
void MrdCiTerminate();
CiStatus MrdCiCreate(void* reserved, MrdCiHandle** handle, uint64_t sendCount, uint64_t sendSize, uint64_t recvCount,
                     uint64_t recvSize, uint32_t priority);
CiStatus MrdCiClose(MrdCiHandle* handle);
// Bytes written, 0 on failure.
uint32_t MrdCiSend(MrdCiHandle* handle, const void* buffer, uint32_t length, CiStatus* status);
// Bytes read, 0 on failure. A null timeout means 0 ms.
uint32_t MrdCiRecv(MrdCiHandle* handle, void* buffer, uint32_t capacity, CiStatus* status, const uint32_t* timeoutMs);
// -1 for an invalid handle (status 39).
int32_t MrdCiGetChannelNumber(MrdCiHandle* handle, CiStatus* status);
