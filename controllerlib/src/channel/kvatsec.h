// Channel security as seen by the packet layer. For now a plain-only seam:
// security is unavailable, so every channel is plain.
#pragma once

#include <cstdint>

struct CHANNEL;

constexpr uint32_t kKvatSecContextSize = 688;

void KvatSec_Initialize();
void KvatSec_Terminate();
// 1 secure channels, 0 plain channels, -1 unknown.
int KvatSec_IsSupported();
uint32_t KvatSec_GetContextSize();
uint32_t KvatSec_InitChannel(CHANNEL* channel);
void KvatSec_CloseChannel(CHANNEL* channel);
// 0, 95 (not required) or an error number.
uint32_t KvatSec_NegotiateEncryption(CHANNEL* channel);
uint32_t KvatSec_Authenticate(CHANNEL* channel);
bool KvatSec_NeedsEncryption(const void* packet);
uint32_t KvatSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** out,
                                   uint32_t* outLength);
uint32_t KvatSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, uint32_t length, void* out,
                                   uint32_t* outLength);
uint32_t KvatSec_CopySessionKey(CHANNEL* channel, void* key, uint32_t* length);
