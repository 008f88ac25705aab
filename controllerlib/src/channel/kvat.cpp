/*
 * Exchanges request and reply packets with the controller over an MrdCi device, on channels that
 * callers hold as handles. A channel is only a record until its first exchange: PrepareChannel
 * then opens the device, reads stale packets away and has the KvatSec functions negotiate
 * encryption and log in. Those functions send their own packets through KvatPacketExchange on the
 * same channel, and the Preparing flag lets them through. The channel's lock serializes exchanges,
 * while the module lock guards the list of channels. A status that spoils the connection sets
 * NeedsReset, and exchanges then fail with EPIPE until a reset succeeds. KvatInitialize has to
 * come before the rest.
 */
#include "orvctl/kvat.h"

#include "channel.h"
#include "kvatsec.h"
#include "orvctl/clock.h"
#include "orvctl/debuglog.h"
#include "orvctl/memory.h"
#include "util/littleendian.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr char kChannelTag[8] = {'C', 'h', 'a', 'n', 0, 0, 0, 0};
// Longest wait of a single read. RecvPacket repeats such reads until the caller's timeout has
// passed, so the last one can overrun it: with a 10000 ms timeout, two silent reads end at about
// 12000 ms.
constexpr uint32_t kPerReadTimeoutMs = 6000;
constexpr int kOpenAttempts = 5;
constexpr uint32_t kOpenRetryMs = 2000;
constexpr int kSendAttempts = 11;
constexpr uint32_t kSendRetryMs = 50;
constexpr uint32_t kSettleMs = 100;
constexpr int kDrainPackets = 8;
// The third reply with a foreign sequence number ends the exchange; two are skipped.
constexpr int kAllowedMismatches = 3;
constexpr uint32_t kPingTimeoutMs = 10000;
constexpr uint32_t kDefaultVerifySeconds = 60;
constexpr uint32_t kSecureBuffer = 4096;

std::atomic<int32_t> g_initCount{0};
// Set while the last module end closes the channels: their logouts still go out.
std::atomic<bool> g_closing{false};
// Login takes this lock while the channel's lock is held, so code that holds this one must not
// wait for a channel's lock.
std::recursive_mutex g_moduleLock;
// Newest channel first, linked through Prev and Next.
CHANNEL* g_channels = nullptr;
uint32_t g_defaultTimeoutMs = kKvatDefaultTimeoutMs;

// The tag is read through the pointer, so the handle must be null or point to readable memory.
// KvatClose zeroes the tag before it frees the block.
bool validChannel(const CHANNEL* channel)
{
    return channel && std::memcmp(channel->Tag, kChannelTag, 8) == 0;
}

// During the final close the count is already zero, yet the logout packets still pass
// checkedChannel because of g_closing.
bool initialized()
{
    return g_initCount.load() != 0 || g_closing.load();
}

void closeDevice(CHANNEL* channel)
{
    if (channel->Device)
        MrdCiClose(channel->Device);
    channel->Device = nullptr;
    channel->ChannelNumber = -1;
}

// Turns a driver status into an errno value and, when a channel is given, records what the status
// means for its connection. Statuses 1 and 2 give 19, which is ENODEV on Linux, where
// KvatResetAndVerify stops trying.
uint32_t MapCiStatus(CHANNEL* channel, CiStatus status)
{
    static const uint8_t kMap[42] = {
        0,   19,  19,  ENOMEM,     EIO, EINVAL, EINVAL,    ENOMEM, ENOMEM, ENOMEM, ENOMEM, EINVAL, ENOENT, ENOENT,
        12,  12,  12,  12,         12,  EIO,    EBUSY,     EAGAIN, EIO,    EIO,    EACCES, EPIPE,  EIO,    EIO,
        EIO, EIO, EIO, EOPNOTSUPP, EIO, EIO,    ETIMEDOUT, EIO,    EPIPE,  EIO,    EPIPE,  EINVAL, EIO,    EIO,
    };
    if (channel) {
        // These statuses close the device at once, so a retry loop finds a null Device. The ones
        // in the next branch leave it open and only demand a reset.
        if (status == 25 || (status == 1 && channel->Device)) {
            channel->NeedsReset = true;
            closeDevice(channel);
        } else if (status == 20 || status == 36 || status == 38) {
            channel->NeedsReset = true;
        }
    }
    // Statuses past the table share its last entry: 60 reads kMap[41], which is EIO.
    return kMap[status > 41 ? 41 : status];
}

// Tries up to five times with 2 s between attempts, so a lasting failure costs 8 s of pauses.
// Device and ChannelNumber are set together on success; on failure Device is left as the caller
// had it.
uint32_t CreateChannel(CHANNEL* channel)
{
    CiStatus status = kCiAllBusy;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0)
            zqsrv::Clock::SleepMs(kOpenRetryMs);
        MrdCiHandle* device = nullptr;
        status = MrdCiCreate(nullptr, &device, channel->SendBufferCount, channel->SendBufferSize,
                             channel->RecvBufferCount, channel->RecvBufferSize, channel->Priority);
        if (status == kCiSuccess) {
            channel->Device = device;
            channel->ChannelNumber = MrdCiGetChannelNumber(device, nullptr);
            return 0;
        }
        if (status == kCiAccessDenied || status == kCiNoDevices)
            break;
    }
    channel->ChannelNumber = -1;
    // No channel is passed, because a failed open must not mark it for reset or close anything.
    return MapCiStatus(nullptr, status);
}

// encrypted: the packet goes encrypted on this channel now.
bool travelsEncrypted(const CHANNEL* channel, const void* packet)
{
    return channel->Secure && !channel->Negotiating && KvatSec_NeedsEncryption(packet);
}

uint32_t SendPacket(CHANNEL* channel, const void* packet, bool encrypted)
{
    // The length comes from the packet's own header, without its two top bits, so the caller must
    // have written the header before sending.
    const uint32_t length = zqsrv::GetLE16(packet, 0) & 0x3FFF;
    if (!channel->Device)
        return EPIPE;
    if (length < 8 || length > kKvatMaxPacket)
        return EINVAL;
    const void* wire = packet;
    uint32_t wireLength = length;
    if (encrypted) {
        // The sealed copy lies in the channel's send buffer and the caller's request stays as it
        // was. Sealing happens once, before the retries, so the send nonce moves one step however
        // often the same bytes are offered to a busy device.
        void* sealed = nullptr;
        if (uint32_t r = KvatSec_PrepareSendPacket(channel, packet, length, &sealed, &wireLength))
            return r;
        wire = sealed;
    }
    CiStatus status = kCiSuccess;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (attempt > 0)
            zqsrv::Clock::SleepMs(kSendRetryMs);
        MrdCiSend(channel->Device, wire, wireLength, &status);
        if (status != kCiBusyOnWrite)
            break;
    }
    return MapCiStatus(channel, status);
}

// encrypted: the request went encrypted, so its reply must be too; the
// header's own claim is never what decides.
uint32_t RecvPacket(CHANNEL* channel, bool encrypted, void* buffer, uint32_t capacity, uint32_t timeoutMs,
                    uint32_t* length)
{
    const bool decrypt = encrypted;
    // Ciphertext is longer than its plaintext, so it is read into the channel's own 4096-byte
    // buffer and the caller's capacity applies only after decryption.
    void* target = decrypt ? channel->CipherRecvBuffer : buffer;
    const uint32_t targetCapacity = decrypt ? kSecureBuffer : capacity;
    // Rounded up to whole seconds: 1500 ms becomes 2. Zero stays zero and means one read that does
    // not wait.
    const uint64_t seconds = (uint64_t(timeoutMs) + 999) / 1000;
    const uint64_t start = zqsrv::Clock::NowMs();
    uint32_t received = 0;
    uint32_t error = 0;
    for (;;) {
        const uint32_t perRead = seconds > 0 ? kPerReadTimeoutMs : 0;
        CiStatus status = kCiSuccess;
        received = channel->Device ? MrdCiRecv(channel->Device, target, targetCapacity, &status, &perRead) : 0;
        error = channel->Device ? MapCiStatus(channel, status) : EPIPE;
        // Nothing has arrived yet, which is no failure until the whole timeout is used up. With a
        // zero timeout it is the final answer.
        if (error == EAGAIN || error == ETIMEDOUT) {
            if (seconds == 0)
                break;
        } else if (error == EBUSY) {
            zqsrv::Clock::SleepMs(1000);
        } else {
            break;
        }
        if (zqsrv::Clock::NowMs() - start >= seconds * 1000)
            break;
    }
    if (error)
        return error;
    if (received < 8) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("RecvPacket: Runt packet (Size=%d)", int(received));
        return EPROTO;
    }
    if (decrypt) {
        // Goes in as the room in the caller's buffer and comes back as the bytes written there.
        uint32_t plain = capacity;
        if (uint32_t r = KvatSec_ProcessRecvPacket(channel, true, target, received, buffer, &plain))
            return r;
        received = plain;
    }
    if (length)
        *length = received;
    return 0;
}

// Sends one request and waits for the reply with the same sequence number. RecvPacket starts a
// fresh timeout for each reply it reads, so two skipped replies can stretch the wait to three
// timeouts.
uint32_t DoPacketExchange(CHANNEL* channel, const void* request, void* response, uint32_t capacity, uint32_t timeoutMs)
{
    // Decided once, before sending, so that the reply is held to the same rule as the request.
    const bool encrypted = travelsEncrypted(channel, request);
    if (uint32_t r = SendPacket(channel, request, encrypted))
        return r;
    const uint16_t sequence = zqsrv::GetLE16(request, 2);
    int mismatches = 0;
    for (;;) {
        if (!channel->Device)
            return EPIPE;
        // The checks below read the sequence and command from the header, so the buffer must hold
        // all 8 bytes of it.
        if (capacity < 8)
            return ERANGE;
        uint32_t received = 0;
        if (uint32_t r = RecvPacket(channel, encrypted, response, capacity, timeoutMs, &received))
            return r;
        const uint16_t replySequence = zqsrv::GetLE16(response, 2);
        if (replySequence != sequence) {
            if (DebugLog_IsEnabled(zqsrv::kDebugWarning))
                DebugLog_Printf("KvatPacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)", sequence,
                                replySequence);
            if (++mismatches >= kAllowedMismatches)
                return EPROTO;
            continue;
        }
        // An error reply carries its code in bytes 8 to 11, hence the minimum of 12 bytes. Only
        // the access-denied code is told apart; the others become ENOEXEC.
        if (zqsrv::GetLE16(response, 4) == kKvatErrorCommand) {
            if (received < 12)
                return ENOEXEC;
            return zqsrv::GetLE32(response, 8) == kKvatAccessDeniedCode ? EACCES : ENOEXEC;
        }
        const uint32_t pktLen = zqsrv::GetLE16(response, 0);
        if (pktLen > capacity)
            return ERANGE;
        // The layers above read PktLen bytes: a reply that claims more than
        // arrived, or less than its own header, is a protocol error.
        if (pktLen > received || pktLen < 8)
            return EPROTO;
        return 0;
    }
}

// The device opened (again), its settle pause waited out and its stale
// packets read away.
uint32_t OpenSettled(CHANNEL* channel)
{
    uint32_t result = 0;
    // The old handle stays open through the first attempt at a new one. If that attempt fails, a
    // second one runs with the old handle closed.
    if (MrdCiHandle* old = channel->Device) {
        channel->Device = nullptr;
        channel->ChannelNumber = -1;
        zqsrv::Clock::SleepMs(kSettleMs);
        result = CreateChannel(channel);
        MrdCiClose(old);
        if (result != 0)
            result = CreateChannel(channel);
    } else {
        result = CreateChannel(channel);
    }
    if (result != 0)
        return result;

    zqsrv::Clock::SleepMs(kSettleMs);
    uint8_t stale[8];
    // A late reply to an earlier request would otherwise count as a sequence mismatch in the next
    // exchange. The zero timeout makes the loop end as soon as nothing is waiting.
    for (int i = 0; i < kDrainPackets; ++i) {
        CiStatus status = kCiSuccess;
        const uint32_t zero = 0;
        if (MrdCiRecv(channel->Device, stale, sizeof stale, &status, &zero) == 0)
            break;
    }
    return 0;
}

// Brings the channel to the state in which ordinary requests may go out: open device, encryption
// where the controller supports it, then login. The caller holds the channel's lock. On failure
// the device is closed, so an exchange never finds a half-prepared one.
uint32_t PrepareChannel(CHANNEL* channel)
{
    // A device opened ahead by KvatOpen is used once. The flag is cleared at once, so a failure
    // further down cannot pass the same device off as fresh.
    const bool settled = channel->Settled && channel->Device;
    channel->Settled = false;
    if (!settled) {
        if (const uint32_t r = OpenSettled(channel))
            return r;
    }

    // The security steps call KvatPacketExchange on this channel. The flag sends them straight to
    // DoPacketExchange; during a reset NeedsReset is still set and would refuse them.
    channel->Preparing = true;
    uint32_t failure = 0;
    if (channel->Secure) {
        // Zero means the controller needs no security and the channel goes on plain. A negative
        // answer means its generation could not be learned, and then the channel fails instead of
        // falling back to plain.
        const int supported = KvatSec_IsSupported(channel);
        if (supported == 0)
            channel->Secure = 0;
        else if (supported < 0)
            failure = EILSEQ;
    }
    if (!failure && channel->Secure) {
        // No session key is agreed yet, so packets travel clear while this is set. It is cleared
        // before the login, whose request must go encrypted.
        channel->Negotiating = true;
        const uint32_t r = KvatSec_NegotiateEncryption(channel);
        channel->Negotiating = false;
        if (r == EOPNOTSUPP)
            channel->Secure = 0;
        else if (r != 0)
            failure = r;
    }
    if (!failure && channel->Secure) {
        const uint32_t r = KvatSec_Authenticate(channel);
        // EOPNOTSUPP from the login is accepted: the channel then works without a session id.
        if (r != 0 && r != EOPNOTSUPP)
            failure = r;
    }
    channel->Preparing = false;
    if (failure) {
        closeDevice(channel);
        // Callers can tell only a refusal from other trouble: EILSEQ from above, for instance,
        // arrives as EPIPE.
        return failure == EACCES ? EACCES : EPIPE;
    }
    channel->NeedsReset = false;
    return 0;
}

uint32_t checkedChannel(HCHANNEL channel)
{
    if (!initialized())
        return EILSEQ;
    if (!validChannel(channel))
        return EINVAL;
    return 0;
}

}  // namespace

// Writes the 8 header bytes, little-endian: length at 0, sequence at 2, command at 4, then service
// and flags. The length must count the header itself.
void KvatWriteHeader(void* packet, uint16_t pktLen, uint16_t sequence, uint16_t command, uint8_t service, uint8_t flags)
{
    zqsrv::PutLE16(packet, 0, pktLen);
    zqsrv::PutLE16(packet, 2, sequence);
    zqsrv::PutLE16(packet, 4, command);
    auto* b = static_cast<uint8_t*>(packet);
    b[6] = service;
    b[7] = flags;
}

std::recursive_mutex& KvatModuleLock()
{
    return g_moduleLock;
}

KVATHDR KvatReadHeader(const void* packet)
{
    const auto* b = static_cast<const uint8_t*>(packet);
    return KVATHDR{zqsrv::GetLE16(packet, 0), zqsrv::GetLE16(packet, 2), zqsrv::GetLE16(packet, 4), b[6], b[7]};
}

void KvatInitialize(void* context)
{
    if (g_initCount.fetch_add(1) + 1 != 1)
        return;
    MrdCiInitialize(context);
    std::lock_guard<std::recursive_mutex> lock(g_moduleLock);
    g_channels = nullptr;
    KvatSec_Initialize();
}

void KvatTerminate()
{
    const int32_t count = g_initCount.fetch_sub(1) - 1;
    if (count < 0) {
        // Puts the count back to zero, so a surplus call does not make the next KvatInitialize
        // skip its work.
        g_initCount.fetch_add(1);
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("KvatTerminate: Negative init count!");
        return;
    }
    if (count != 0)
        return;
    g_closing.store(true);
    for (;;) {
        CHANNEL* head;
        {
            // The lock covers only the look at the head. KvatClose takes the channel's lock first
            // and the module lock afterwards, and it unlinks the channel, so the loop comes to an
            // end.
            std::lock_guard<std::recursive_mutex> lock(g_moduleLock);
            head = g_channels;
        }
        if (!head)
            break;
        KvatClose(head);
    }
    g_closing.store(false);
    KvatSec_Terminate();
    MrdCiTerminate();
}

bool IsKvatInitialized()
{
    return initialized();
}

uint32_t KvatCreate(HCHANNEL* out, uint32_t options)
{
    if (!initialized())
        return EILSEQ;
    if (!out)
        return EINVAL;
    *out = nullptr;
    // Options 0, 1, 4 and 5 may be secure. An unknown generation (-1) also counts here, since the
    // controller is asked only when the channel is prepared.
    const bool secure = ((options & ~4u) == 0 || (options & ~4u) == 1) && KvatSec_IsSupported() != 0;
    const size_t extra = secure ? KvatSec_GetContextSize() + 3 * kSecureBuffer : 0;
    // One zeroed block holds the CHANNEL, three 4096-byte buffers and the security context, in
    // that order. The zeroes also serve as the initial Device, Prev and flags.
    auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(CHANNEL) + extra));
    if (!block)
        return ENOMEM;
    auto* channel = reinterpret_cast<CHANNEL*>(block);
    std::memcpy(channel->Tag, kChannelTag, 8);
    channel->Options = options;
    channel->SendBufferCount = 2;
    channel->SendBufferSize = 4096;
    channel->RecvBufferCount = 2;
    channel->RecvBufferSize = 4096;
    if (options == 2 || options == 6 || options == 7) {
        channel->SendBufferSize = channel->RecvBufferSize = 1024;
    } else if (options == 3) {
        channel->RecvBufferCount = 4;
        channel->SendBufferSize = channel->RecvBufferSize = 1024;
    } else if (options == 5) {
        channel->RecvBufferCount = 4;
    }
    channel->RecvTimeoutMs = g_defaultTimeoutMs;
    channel->ChannelNumber = -1;
    if (secure) {
        uint8_t* after = block + sizeof(CHANNEL);
        channel->Secure = 1;
        channel->CipherRecvBuffer = after;
        channel->CipherSendBuffer = after + kSecureBuffer;
        channel->ScratchBuffer = after + 2 * kSecureBuffer;
        channel->SecurityContext = after + 3 * kSecureBuffer;
        // The channel is not yet in the list and its lock is not yet built, so freeing the block
        // undoes everything.
        if (uint32_t r = KvatSec_InitChannel(channel)) {
            std::free(block);
            return r;
        }
    }
    // Built inside the block, so KvatClose has to run the destructor by hand.
    channel->Lock = new (channel->LockStorage) std::recursive_mutex;
    {
        std::lock_guard<std::recursive_mutex> lock(g_moduleLock);
        channel->Next = g_channels;
        if (g_channels)
            g_channels->Prev = channel;
        g_channels = channel;
    }
    *out = channel;
    return 0;
}

uint32_t KvatCreateDefault(HCHANNEL* channel)
{
    return KvatCreate(channel, 0);
}

// Logs out while the device is still open, then unlinks, closes, wipes and frees. No other thread
// may still be using the channel, because its lock is destroyed here.
uint32_t KvatClose(HCHANNEL channel)
{
    if (!validChannel(channel))
        return EINVAL;
    // Worked out first, because KvatSec_CloseChannel clears SecurityContext and the final wipe
    // would then miss the buffers behind the CHANNEL.
    const size_t extra = channel->SecurityContext ? KvatSec_GetContextSize() + 3 * kSecureBuffer : 0;
    // Also on a channel that turned out plain: its context was built.
    if (channel->SecurityContext) {
        std::lock_guard<std::recursive_mutex> lock(*channel->Lock);
        KvatSec_CloseChannel(channel);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(g_moduleLock);
        if (channel->Prev)
            channel->Prev->Next = channel->Next;
        else if (g_channels == channel)
            g_channels = channel->Next;
        if (channel->Next)
            channel->Next->Prev = channel->Prev;
    }
    closeDevice(channel);
    channel->Lock->~recursive_mutex();
    zqsrv::SecureZero(channel, sizeof(CHANNEL) + extra);
    std::free(channel);
    return 0;
}

uint32_t KvatPacketExchange(HCHANNEL channel, const void* request, void* response, uint32_t capacity, int32_t timeoutMs)
{
    if (uint32_t r = checkedChannel(channel))
        return r;
    if (!request || !response || capacity < sizeof(KVATHDR) || timeoutMs < 0)
        return EINVAL;
    // Zero selects the channel's own timeout, set at creation; negative values were refused above.
    const uint32_t timeout = timeoutMs == 0 ? channel->RecvTimeoutMs : uint32_t(timeoutMs);
    if (channel->Preparing)
        return DoPacketExchange(channel, request, response, capacity, timeout);
    if (channel->NeedsReset) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("KvatPacketExchange: Channel needs to be reset");
        return EPIPE;
    }
    std::lock_guard<std::recursive_mutex> lock(*channel->Lock);
    // A device opened ahead has not been through negotiation and login, so it needs preparing as
    // much as a missing one.
    if (!channel->Device || channel->Settled) {
        if (uint32_t r = PrepareChannel(channel))
            return r;
    }
    const uint32_t r = DoPacketExchange(channel, request, response, capacity, timeout);
    if (r && DebugLog_IsEnabled(zqsrv::kDebugError))
        DebugLog_Printf("KvatPacketExchange: Exchange failed (%d)", int(r));
    return r;
}

uint32_t KvatPacketExchangeDefault(HCHANNEL channel, const void* request, void* response, uint32_t capacity)
{
    return KvatPacketExchange(channel, request, response, capacity, 0);
}

uint32_t KvatPing(HCHANNEL channel)
{
    uint8_t request[16] = {};
    uint8_t reply[16] = {};
    KvatWriteHeader(request, sizeof request, kKvatPingSequence, kKvatPingCommand);
    return KvatPacketExchange(channel, request, reply, sizeof reply, int32_t(kPingTimeoutMs));
}

uint32_t KvatReset(HCHANNEL channel, int force)
{
    if (uint32_t r = checkedChannel(channel))
        return r;
    if (channel->Preparing)
        return EINVAL;
    std::lock_guard<std::recursive_mutex> lock(*channel->Lock);
    // Without force, a healthy and fully prepared channel is left alone. One that KvatOpen only
    // settled still goes on to its security steps.
    if (channel->Device && !force && !channel->NeedsReset && !channel->Settled)
        return 0;
    // A forced reset opens the device anew, whatever was opened ahead.
    if (force)
        channel->Settled = false;
    return PrepareChannel(channel);
}

// Does the slow part of preparation early. Encryption and login are left to the first exchange,
// which finds Settled set.
uint32_t KvatOpen(HCHANNEL channel)
{
    if (uint32_t r = checkedChannel(channel))
        return r;
    if (channel->Preparing)
        return EINVAL;
    std::lock_guard<std::recursive_mutex> lock(*channel->Lock);
    if (channel->Device)
        return 0;
    const uint32_t r = OpenSettled(channel);
    channel->Settled = r == 0;
    return r;
}

uint32_t KvatResetDefault(HCHANNEL channel)
{
    return KvatReset(channel, 0);
}

// Repeats a forced reset followed by a ping until both succeed. The limit is checked only after an
// attempt, so the call can last longer than the given seconds; zero seconds means 60.
uint32_t KvatResetAndVerify(HCHANNEL channel, uint32_t seconds)
{
    const uint64_t limitMs = uint64_t(seconds ? seconds : kDefaultVerifySeconds) * 1000;
    const uint64_t start = zqsrv::Clock::NowMs();
    for (;;) {
        const uint32_t r = KvatReset(channel, 1);
        if (r == ENODEV || r == EACCES)
            return r;
        if (r == 0 && KvatPing(channel) == 0)
            return 0;
        if (zqsrv::Clock::NowMs() - start > limitMs)
            return ETIMEDOUT;
        zqsrv::Clock::SleepMs(1000);
    }
}

// Returns 1 for a channel that needs a reset or has no open device, such as one never used, and an
// errno value for a bad handle.
uint32_t KvatNeedsReset(HCHANNEL channel)
{
    if (uint32_t r = checkedChannel(channel))
        return r;
    if (!channel->Device)
        return 1;
    return channel->NeedsReset ? 1 : 0;
}

uint32_t KvatGetSessionKey(HCHANNEL channel, void* key, uint32_t* length)
{
    if (uint32_t r = checkedChannel(channel))
        return r;
    if (!key || !length)
        return EINVAL;
    if (channel->Preparing)
        return EILSEQ;
    if (channel->NeedsReset)
        return EPIPE;
    if (!channel->Secure)
        return EOPNOTSUPP;
    std::lock_guard<std::recursive_mutex> lock(*channel->Lock);
    if (!channel->Device) {
        if (uint32_t r = PrepareChannel(channel))
            return r;
    }
    // Asked again, because PrepareChannel clears Secure when the controller turns out not to
    // support encryption.
    if (!channel->Secure)
        return EOPNOTSUPP;
    return KvatSec_CopySessionKey(channel, key, length);
}
