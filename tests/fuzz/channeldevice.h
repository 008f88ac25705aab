// The host channel's device for the targets that reach the controller: a
// socket at the channel's fixed path (inside the sandbox) whose every
// request goes to the target's answer function, one client at a time, and
// the packets of an input that the answers are taken from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvfuzz {

// One packet of an input: a little-endian 16-bit length, a flag byte and
// the bytes (cut to what the input holds).
struct ScriptPacket {
    std::vector<uint8_t> bytes;
    uint8_t flags = 0;
};

// The packets of the current input, shared by the target and the device.
class Script
{
public:
    static void load(const uint8_t* data, size_t size);
    // False when the packets ran out.
    static bool next(ScriptPacket& packet);
    static void clear();
};

// request: the packet as the library sent it; fd: where the answer goes
// (sendPacket). False hangs up on the client.
using DeviceAnswer = std::function<bool(const std::vector<uint8_t>& request, int fd)>;

// Binds the device of channel 0 and serves it on a thread of its own.
void listenAtChannelDevice(DeviceAnswer answer);

// Returns once the device serves no client: every request the library sent
// on a channel it has closed is answered. Called after KvatTerminate, so
// that a late request of one input never lands in the next one.
void waitUntilDeviceIdle();

bool sendPacket(int fd, const void* bytes, size_t length);

}  // namespace orvfuzz
