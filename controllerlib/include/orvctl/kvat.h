// Host-channel packets and channels: the packet header, the channel object
// with its request/response exchange, preparation and reset. Results are 0
// or positive numbers of the Linux errno numbering.
#pragma once

#include <cstdint>

// Packet header, little-endian on the wire.
struct KVATHDR {
    uint16_t PktLen;  // total length, header included
    uint16_t Sequence;  // a reply carries its request's value
    uint16_t Command;  // 0xFFFF in a reply: error reply
    uint8_t Service;
    uint8_t Flags;  // bit 0: packet of a secured session
};
static_assert(sizeof(KVATHDR) == 8, "the header is 8 bytes");

struct CHANNEL;
typedef CHANNEL* HCHANNEL;

namespace zqsrv {
struct Credentials;
}

constexpr uint16_t kKvatErrorCommand = 0xFFFF;
constexpr uint32_t kKvatAccessDeniedCode = 0xFFFF0004;
constexpr uint16_t kKvatPingSequence = 0xFFEE;
constexpr uint16_t kKvatPingCommand = 0x0FFF;
constexpr uint32_t kKvatDefaultTimeoutMs = 15000;
constexpr uint32_t kKvatMaxPacket = 4096;

// Header fields read and written little-endian.
void KvatWriteHeader(void* packet, uint16_t pktLen, uint16_t sequence, uint16_t command, uint8_t service = 0,
                     uint8_t flags = 0);
KVATHDR KvatReadHeader(const void* packet);

void KvatInitialize(void* context);
void KvatTerminate();
bool IsKvatInitialized();

uint32_t KvatCreate(HCHANNEL* channel, uint32_t options);
uint32_t KvatCreateDefault(HCHANNEL* channel);
uint32_t KvatClose(HCHANNEL channel);

// timeoutMs 0: the channel's receive time-out.
uint32_t KvatPacketExchange(HCHANNEL channel, const void* request, void* response, uint32_t capacity,
                            int32_t timeoutMs);
uint32_t KvatPacketExchangeDefault(HCHANNEL channel, const void* request, void* response, uint32_t capacity);
uint32_t KvatPing(HCHANNEL channel);
uint32_t KvatReset(HCHANNEL channel, int force);
uint32_t KvatResetDefault(HCHANNEL channel);
// Opens the channel's device and waits out the settle pause a new device
// needs, so that the pause can pass beside other work; the first exchange
// does the rest of the preparation. 0 also when the device is open already.
uint32_t KvatOpen(HCHANNEL channel);
uint32_t KvatResetAndVerify(HCHANNEL channel, uint32_t seconds);
// 1 or 0, or 84 / 22.
uint32_t KvatNeedsReset(HCHANNEL channel);
uint32_t KvatGetSessionKey(HCHANNEL channel, void* key, uint32_t* length);

// Installs the login of secured channels from an unprocessed credential
// record (the library keeps its own copy), in place of the one held: 0, or
// 22, 71, 95, 84, 13 or 5 by the processing's error. A refused record leaves
// no credentials. Channels already prepared keep their sessions.
uint32_t KvatUseCredentials(const zqsrv::Credentials* credentials);
// 1 when channels log in with the module credentials: the crypto library is
// there and the controller secures its channels, or its generation is not
// known yet; else 0.
int KvatSecuresChannels();
// 1 when a Redfish session can start with the credentials at hand.
int KvatCredentialsReady();
