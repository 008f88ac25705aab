/*
 * Carries out one request and its reply for the command classes built on COMMAND. The constructor
 * prepares the two buffers; Transaction numbers and sends the request, may reset the channel and
 * send once more, then lets OnResponse read the reply. TransactionStatus tells how the exchange
 * went, CommandStatus what the reply said.
 */
#include "orvctl/trelcommand.h"

#include "orvctl/debuglog.h"
#include "util/littleendian.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace TREL {
namespace {

constexpr uint32_t kVerifySeconds = 60;

std::atomic<uint32_t> g_sequence{0};

uint16_t nextSequence()
{
    // Only the low 16 bits are used. From a counter of 0xFFFE the values 0xFFFF and 0 are skipped
    // and 1 is returned.
    uint16_t value = uint16_t(g_sequence.fetch_add(1) + 1);
    // 0 and 0xFFFF are never used; two steps always leave them behind.
    for (int i = 0; i < 2 && (value == 0 || value == 0xFFFF); ++i)
        value = uint16_t(g_sequence.fetch_add(1) + 1);
    return value;
}

// Failures a reset cannot mend.
bool final(uint32_t r)
{
    return r == 0 || r == ENOEXEC || r == EACCES || r == ENODEV;
}

}  // namespace

// TransactionStatus starts as EILSEQ, so a command that was never sent does not look successful.
COMMAND::COMMAND(uint8_t* request, uint16_t requestBytes, uint16_t commandCode, uint8_t* reply, uint32_t replyCapacity,
                 int32_t timeoutMs, bool retry)
    : Holder(nullptr), ReplyCapacity(replyCapacity), Request(request), Reply(reply), TransactionStatus(EILSEQ),
      CommandStatus(0), TimeoutMs(timeoutMs), StatusFlag(1), RetryFlag(retry ? 1 : 0)
{
    std::memset(Request, 0, requestBytes);
    std::memset(Reply, 0, replyCapacity);
    KvatWriteHeader(Request, requestBytes, 0, commandCode);
}

COMMAND::~COMMAND() = default;

void COMMAND::OnResponse()
{
    if (StatusFlag)
        CommandStatus = zqsrv::GetLE32(Reply, 8);
}

void COMMAND::ClearRequest()
{
    // The low 14 bits of the first field hold the packet length: a length of 152 clears 144 bytes
    // behind the 8-byte header.
    const uint32_t length = zqsrv::GetLE16(Request, 0) & 0x3FFF;
    if (length > 8)
        std::memset(Request + 8, 0, length - 8);
}

// Transaction reads the status again after OnResponse, so an error set there makes it return
// false.
void COMMAND::FailTransaction(uint32_t error)
{
    TransactionStatus = error;
    if (Holder)
        Holder->LastError = error;
}

uint32_t COMMAND::ReplyLength() const
{
    const uint32_t pktLen = zqsrv::GetLE16(Reply, 0);
    return pktLen < ReplyCapacity ? pktLen : ReplyCapacity;
}

void COMMAND::SetSequenceCounter(uint32_t value)
{
    g_sequence.store(value);
}

uint32_t COMMAND::Exchange(Channel* channel, void* request, void* reply, uint32_t capacity, int32_t timeoutMs)
{
    zqsrv::PutLE16(request, 2, nextSequence());
    const uint32_t r = KvatPacketExchange(channel->Handle, request, reply, capacity, timeoutMs);
    channel->LastError = r;
    return r;
}

bool COMMAND::Transaction(COMMAND* command, Channel* channel, int32_t timeoutMs)
{
    if (!command)
        return false;
    if (!channel || !command->Request || !command->Reply || command->ReplyCapacity < 8 || timeoutMs < 0) {
        command->TransactionStatus = EINVAL;
        return false;
    }
    command->Holder = channel;
    if (!channel->Handle) {
        // LastError is left alone, which preserves the error from creating the channel.
        command->TransactionStatus = EILSEQ;
        return false;
    }
    const int32_t timeout = timeoutMs == 0 ? command->TimeoutMs : timeoutMs;
    uint32_t r = Exchange(channel, command->Request, command->Reply, command->ReplyCapacity, timeout);
    // At most one retry, sent under a new sequence number. If the reset fails, LastError holds the
    // reset's error while TransactionStatus keeps that of the exchange.
    if (!final(r) && command->RetryFlag) {
        const uint32_t reset = KvatResetAndVerify(channel->Handle, kVerifySeconds);
        channel->LastError = reset;
        if (reset == 0)
            r = Exchange(channel, command->Request, command->Reply, command->ReplyCapacity, timeout);
    }
    command->TransactionStatus = r;
    if (r == 0) {
        // Cleared first because OnResponse leaves it untouched when StatusFlag is 0.
        command->CommandStatus = 0;
        command->OnResponse();
    }
    return command->TransactionStatus == 0 && command->CommandStatus == 0;
}

// Folds both statuses into one number: 0xFFFF for a failed exchange, otherwise the command status,
// with 205 becoming 5 and 102 staying 102.
uint32_t COMMAND::GetResult(const COMMAND* command)
{
    if (command->TransactionStatus != 0)
        return 0xFFFF;
    const uint32_t s = command->CommandStatus;
    if (s == 100)
        return 1;
    if (s == 101)
        return 6;
    if (s >= 200)
        return s - 200;
    return s;
}

void COMMAND::LogFailure(const char* name, const COMMAND* command)
{
    if (!DebugLog_IsEnabled(zqsrv::kDebugError))
        return;
    if (command->TransactionStatus != 0)
        DebugLog_Printf("%s: %s failed (%lu)", name, "Transaction",
                        static_cast<unsigned long>(command->TransactionStatus));
    else
        DebugLog_Printf("%s: %s failed (%lu)", name, "Command", static_cast<unsigned long>(command->CommandStatus));
}

}  // namespace TREL
