// The host channel's reply parsing, reached the way the controller reaches
// it: the channel's device (channeldevice.h) answers every request with the
// next packet of the input. The packet exchange checks the header, the
// error reply and the lengths; above it the commands read GetStatus,
// GetOEM, blob store, list, Redfish-over-blob and blackbox replies. No
// crash, no leak, no hang.
//
// Input: one byte that picks the operation (hostoperations.h), then packets
// (channeldevice.h). Flag bit 0 keeps the sequence number as given
// (otherwise the request's is written in), bit 1 leaves the request
// unanswered. When the packets run out the device hangs up.
#include "channeldevice.h"
#include "fuzzinput.h"
#include "hostoperations.h"
#include "orvctl/kvat.h"
#include "testclock.h"

#include <cstring>

namespace {

bool answer(const std::vector<uint8_t>& request, int fd)
{
    orvfuzz::ScriptPacket next;
    if (!orvfuzz::Script::next(next))
        return false;
    if (next.flags & 2)
        return true;
    if (!(next.flags & 1) && next.bytes.size() >= 4 && request.size() >= 4)
        std::memcpy(next.bytes.data() + 2, request.data() + 2, 2);
    return orvfuzz::sendPacket(fd, next.bytes.data(), next.bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvfuzz::requireSandbox();
    // Waits and time-outs twenty thousand times faster, in the same counts.
    orvtest::usePacedClock(20000);
    orvfuzz::listenAtChannelDevice(answer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32768)
        return 0;
    orvfuzz::Script::load(data + 1, size - 1);
    KvatInitialize(nullptr);
    orvfuzz::runHostOperation(data[0]);
    KvatTerminate();
    orvfuzz::waitUntilDeviceIdle();
    // Whatever the operation left unread goes: the next input starts afresh.
    orvfuzz::Script::clear();
    return 0;
}
