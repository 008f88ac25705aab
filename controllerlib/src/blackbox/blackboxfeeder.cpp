// Blackbox feeder client: requests to the controller's blackbox service
// (Service 0x11) on a host channel of its own, serialised by the blackbox
// lock, each retried once after a channel reset.
#include "orvctl/blackboxfeeder.h"

#include "orvctl/debuglog.h"
#include "orvctl/kvat.h"
#include "util/littleendian.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

constexpr uint16_t kRequestBytes = 1008;
constexpr uint32_t kReplyBytes = 592;
constexpr uint8_t kService = 0x11;
constexpr uint32_t kRecorderClass = 2;
// The list starts at byte 28, so 28 + 980 = 1008 just fills the request; a larger limit would let
// the copy in DescribeBlackboxItem run past its end.
constexpr int kMaxDescriptorList = 980;

enum Operation : uint32_t {
    kRegisterFeeder = 1,
    kUnregisterFeeder = 2,
    kSetFeederCode = 3,
    kDescribe = 4,
    kLogData = 6,
    kAllocateClass = 13,
};

// Counts Init calls not yet matched by a Terminate. The channel is made on the step from 0 to 1
// and closed on the step back to 0.
std::atomic<int32_t> g_initCount{0};
// The first request gets number 1; after 65535 the numbering wraps to 0.
std::atomic<uint16_t> g_sequence{0};
// Guards g_channel. It is held for a whole exchange, reset and retry included, so Terminate can't
// close the channel under a running request.
std::recursive_mutex g_lock;
HCHANNEL g_channel = nullptr;

struct Request {
    uint8_t bytes[kRequestBytes];
};

// Call this before filling in arguments, because it clears the whole request. Fields an operation
// leaves alone therefore go out as zero. The class sits at byte 8 and the operation at 12, and the
// arguments follow from 16.
void PrepareBlackboxRequest(Request& request, uint32_t operation)
{
    std::memset(request.bytes, 0, sizeof request.bytes);
    const uint16_t sequence = uint16_t(g_sequence.fetch_add(1) + 1);
    KvatWriteHeader(request.bytes, kRequestBytes, sequence, 0, kService, 0);
    zqsrv::PutLE32(request.bytes, 8, kRecorderClass);
    zqsrv::PutLE32(request.bytes, 12, operation);
}

// Returns 1 with the reply filled, or 0 when there is no channel or the exchange failed. The
// second attempt is made only when KvatNeedsReset answers non-zero and the reset itself succeeds.
int ExecuteBlackboxRequest(const Request& request, uint8_t* reply)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_channel)
        return 0;
    uint32_t r = KvatPacketExchangeDefault(g_channel, request.bytes, reply, kReplyBytes);
    if (r == 0)
        return 1;
    if (KvatNeedsReset(g_channel) == 0) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("ExecuteBlackboxRequest: KvatPacketExchange failed (%d)", int(r));
        return 0;
    }
    r = KvatResetDefault(g_channel);
    if (r != 0) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("ExecuteBlackboxRequest: KvatReset failed (%d)", int(r));
        return 0;
    }
    // The same bytes are sent again, so the retry carries the sequence number of the first
    // attempt.
    r = KvatPacketExchangeDefault(g_channel, request.bytes, reply, kReplyBytes);
    if (r == 0)
        return 1;
    if (DebugLog_IsEnabled(zqsrv::kDebugError))
        DebugLog_Printf("ExecuteBlackboxRequest: KvatPacketExchange failed again (%d)", int(r));
    return 0;
}

// The service's result, or -1 when the exchange failed.
int execute(const Request& request, uint32_t* handle = nullptr)
{
    uint8_t reply[kReplyBytes] = {};
    if (!ExecuteBlackboxRequest(request, reply))
        return -1;
    // The handle is taken whenever the exchange worked, whatever the result word says.
    if (handle)
        *handle = zqsrv::GetLE32(reply, 12);
    // Read as signed, so a result word of 0xFFFFFFFF comes back as -1, the value that also stands
    // for a failed exchange.
    return int32_t(zqsrv::GetLE32(reply, 8));
}

// Shared by the code and field calls, which differ only in subOperation. The list must be a whole
// number of descriptors, at least one, and must fit the request; otherwise nothing is sent and the
// result is -1.
int DescribeBlackboxItem(int handle, uint32_t subOperation, int size, const void* list)
{
    if (handle == 0 || size < kBlackboxDescriptorSize || size % kBlackboxDescriptorSize != 0 ||
        size > kMaxDescriptorList || !list)
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kDescribe);
    zqsrv::PutLE32(request.bytes, 16, uint32_t(handle));
    zqsrv::PutLE32(request.bytes, 20, subOperation);
    zqsrv::PutLE32(request.bytes, 24, uint32_t(size));
    std::memcpy(request.bytes + 28, list, size_t(size));
    return execute(request);
}

// An empty record is allowed, and data may then be null. The copy at byte 32 fits only while
// kBlackboxMaxRecordSize is no more than 1008 - 32 = 976.
int LogBlackboxRecord(int handle, const void* data, int size)
{
    if (handle == 0 || size < 0 || size > kBlackboxMaxRecordSize || (size > 0 && !data))
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kLogData);
    zqsrv::PutLE32(request.bytes, 16, uint32_t(handle));
    zqsrv::PutLE32(request.bytes, 20, uint32_t(size));
    if (size > 0)
        std::memcpy(request.bytes + 32, data, size_t(size));
    return execute(request);
}

}  // namespace

// Returns 1 when a channel exists, else 0. The count goes up even when creating the channel fails,
// so each call needs its own Terminate. A nested call doesn't try the creation again; that happens
// only once the count has gone back to 0.
int InitBlackboxLibrary()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_initCount.fetch_add(1) + 1 == 1) {
        // The blackbox holds its own start of the host-channel module, so
        // it works whoever else has started it, or not.
        KvatInitialize(nullptr);
        const uint32_t r = KvatCreateDefault(&g_channel);
        if (r != 0) {
            // With a null channel, later requests fail at the check in ExecuteBlackboxRequest
            // instead of using a handle that was never made.
            g_channel = nullptr;
            if (DebugLog_IsEnabled(zqsrv::kDebugError))
                DebugLog_Printf("InitBlackboxLibrary: KvatCreate failed (%d)", int(r));
        }
    }
    return g_channel != nullptr;
}

int OpenBlackboxChannel()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_channel && KvatOpen(g_channel) == 0;
}

// The last matching call closes the channel and gives back the module start taken in
// InitBlackboxLibrary, even if no channel could be made.
void TerminateBlackboxLibrary()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int32_t count = g_initCount.fetch_sub(1) - 1;
    if (count < 0) {
        // One call too many is undone, so the next Init still goes from 0 to 1 and creates the
        // channel.
        g_initCount.fetch_add(1);
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("TerminateBlackboxLibrary: Negative init count!");
        return;
    }
    if (count != 0)
        return;
    if (g_channel)
        KvatClose(g_channel);
    g_channel = nullptr;
    KvatTerminate();
}

int AllocateBlackboxClass(const char* name)
{
    if (!name)
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kAllocateClass);
    zqsrv::PutText(request.bytes, 20, 32, name);
    return execute(request);
}

// *handle is written for every result except -1, not just for 0, and stays untouched when the
// arguments are refused.
int RegisterBlackboxFeeder(const char* name, int classNumber, unsigned int flags, int size, int* handle)
{
    if (classNumber < 1 || classNumber > 255 || !name || size <= 0 || !handle || (flags & 0x08000000u))
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kRegisterFeeder);
    zqsrv::PutText(request.bytes, 16, 32, name);
    zqsrv::PutLE32(request.bytes, 48, uint32_t(classNumber));
    zqsrv::PutLE32(request.bytes, 52, flags);
    zqsrv::PutLE32(request.bytes, 56, uint32_t(size));
    uint32_t feeder = 0;
    const int result = execute(request, &feeder);
    if (result != -1)
        *handle = int(feeder);
    return result;
}

int UnregisterBlackboxFeeder(int handle)
{
    if (handle == 0)
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kUnregisterFeeder);
    zqsrv::PutLE32(request.bytes, 16, uint32_t(handle));
    return execute(request);
}

int SetBlackboxFeederCode(int handle, int code)
{
    if (handle == 0 || code >= 256)
        return -1;
    Request request;
    PrepareBlackboxRequest(request, kSetFeederCode);
    zqsrv::PutLE32(request.bytes, 16, uint32_t(handle));
    // Bytes 24 to 27, between this word and the code, stay zero from the clearing.
    zqsrv::PutLE32(request.bytes, 20, 2);
    zqsrv::PutLE32(request.bytes, 28, uint32_t(code));
    return execute(request);
}

int DescribeBlackboxCode(int handle, int size, const void* descriptors)
{
    return DescribeBlackboxItem(handle, 2, size, descriptors);
}

int DescribeBlackboxField(int handle, int size, const void* descriptors)
{
    return DescribeBlackboxItem(handle, 3, size, descriptors);
}

int LogBlackboxData(int handle, const void* data, int size)
{
    return LogBlackboxRecord(handle, data, size);
}
