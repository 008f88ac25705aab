// Channel security as seen by the packet layer: the status query, key
// agreement, login and logout, and the encryption of packets. Results are
// 0 or numbers of the Linux errno numbering, as in the packet layer.
#pragma once

#include <cstdint>

struct CHANNEL;

constexpr uint32_t kKvatSecContextSize = 688;

void KvatSec_Initialize();
void KvatSec_Terminate();
// 1 secure channels, 0 plain channels, -1 unknown. While the status is
// unknown it is asked on the channel being prepared; without one (a channel
// being created) it stays unknown.
int KvatSec_IsSupported(CHANNEL* preparing = nullptr);
uint32_t KvatSec_GetContextSize();
uint32_t KvatSec_InitChannel(CHANNEL* channel);
void KvatSec_CloseChannel(CHANNEL* channel);
// 0, 95 (not required) or an error number.
uint32_t KvatSec_NegotiateEncryption(CHANNEL* channel);
uint32_t KvatSec_Authenticate(CHANNEL* channel);
// True for a packet that travels encrypted on a secured channel.
bool KvatSec_NeedsEncryption(const void* packet);
uint32_t KvatSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** out,
                                   uint32_t* outLength);
// encryptedRequest: whether the request this packet answers went encrypted.
// Its reply must then be encrypted and authenticate; any other reply is
// passed on as it is. outLength: the capacity in, the bytes written out.
uint32_t KvatSec_ProcessRecvPacket(CHANNEL* channel, bool encryptedRequest, const void* packet, uint32_t length,
                                   void* out, uint32_t* outLength);
uint32_t KvatSec_CopySessionKey(CHANNEL* channel, void* key, uint32_t* length);
