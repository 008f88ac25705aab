/*
 * Turns whole-blob calls into chains of single-chunk transactions, and builds the Redfish exchange
 * on top of them. Writes and reads walk an offset until the full length is done and stop at the
 * first failure. Redfish puts a short request straight into the command and a long one into a
 * temporary blob, then takes the reply inline or from a second temporary blob, and deletes what it
 * used. Functions here keep no state between calls; the reason for a failed transaction stays in
 * the channel's LastError.
 */
#include "orvctl/vmoblob.h"

#include "orvctl/blobcommand.h"
#include "orvctl/clock.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/legacyblobcommand.h"
#include "orvctl/memory.h"
#include "util/littleendian.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace Vmo {
namespace BLOB {
namespace {

using TREL::CMD::BLOB;

// With its NUL the key takes exactly the 32 bytes of the key fields in the requests.
constexpr uint32_t kKeyLength = 31;
constexpr uint32_t kRedfishReplyOffset = 20;

bool empty(const char* text)
{
    return !text || !*text;
}

// True only when all size bytes were filled. Both loops go on from done, so a short or interrupted
// read costs nothing already gathered, and the device supplies just the remainder.
bool randomBytes(uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == size)
        return true;
    // A kernel without the call: its device gives the same bytes.
    const int fd = ::open(zqsrv::kRandomDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    ::close(fd);
    return done == size;
}

// Logs first, then maps the command's state to the result codes of this interface.
uint32_t failedWith(BLOB& command, const char* name)
{
    TREL::COMMAND::LogFailure(name, &command);
    return TREL::COMMAND::GetResult(&command);
}

// Bytes in up to two pieces, read as one run: a request's head and body
// go out as their concatenation without being put together first.
struct Pieces {
    const uint8_t* first;
    uint64_t firstLength;
    const uint8_t* second;
    uint64_t secondLength;

    uint64_t Length() const { return firstLength + secondLength; }
    // count bytes from offset: in place within one piece, else gathered into room.
    const uint8_t* At(uint64_t offset, uint32_t count, uint8_t* room) const
    {
        // With pieces of 100 and 50 bytes, 40 bytes from offset 60 end at 100 and are returned in
        // place.
        if (offset + count <= firstLength)
            return first + offset;
        if (offset >= firstLength)
            return second + (offset - firstLength);
        // With the same pieces, 40 bytes from offset 80 take 20 from the first and 20 from the
        // second. The caller must keep offset + count within Length() and give room for count
        // bytes.
        const uint64_t inFirst = firstLength - offset;
        std::memcpy(room, first + offset, size_t(inFirst));
        std::memcpy(room + inFirst, second, size_t(count - inFirst));
        return room;
    }
};

// Sends the pieces chunk by chunk, with the same ifMatch and newETag on each. A failure leaves the
// earlier chunks written in the blob. With no bytes at all it returns 0 without a transaction.
uint32_t writePieces(TREL::Channel* channel, const char* nameSpace, const char* key, const Pieces& data,
                     const char* ifMatch, const char* newETag)
{
    // Offsets travel as 32 bits. Each piece is checked before the sum, so that the 64-bit addition
    // can't wrap and slip under the limit.
    if (data.firstLength > UINT32_MAX || data.secondLength > UINT32_MAX || data.Length() > UINT32_MAX)
        return kInvalidArgument;
    BLOB command;
    uint8_t room[BLOB::kChunk];
    bool gathered = false;
    uint32_t result = 0;
    const uint64_t length = data.Length();
    for (uint64_t offset = 0; offset < length;) {
        const uint32_t chunk = uint32_t(length - offset < BLOB::kChunk ? length - offset : BLOB::kChunk);
        const uint8_t* bytes = data.At(offset, chunk, room);
        // At returns room itself only when a chunk spans both pieces, so this records whether room
        // has to be wiped.
        gathered = gathered || bytes == room;
        if (!command.Write(channel, nameSpace, key, uint32_t(offset), bytes, chunk, ifMatch, newETag)) {
            result = failedWith(command, "Vmo::BLOB::Write");
            break;
        }
        offset += chunk;
    }
    // The gathered bytes may hold a session token.
    if (gathered)
        zqsrv::SecureZero(room, sizeof room);
    return result;
}

}  // namespace

// 234 is 9 * 26, so nine byte values lead to each letter; for example, 233 % 26 = 25 gives 'Z'.
// Dropped bytes may leave the key short, and then a fresh pool is drawn. Callers must check for an
// empty key.
zqsrv::String MakeRandomKey()
{
    char key[kKeyLength + 1];
    uint32_t filled = 0;
    uint8_t pool[64];
    while (filled < kKeyLength) {
        if (!randomBytes(pool, sizeof pool))
            return zqsrv::String();
        // Bytes from 234 up would favour the first letters.
        for (uint8_t b : pool)
            if (b < 234 && filled < kKeyLength)
                key[filled++] = char('A' + b % 26);
    }
    key[kKeyLength] = 0;
    zqsrv::SecureZero(pool, sizeof pool);
    return zqsrv::String(key);
}

// Appends without clearing, so List can collect several parts in one vector. "a/b//c" gives "a",
// "b", an empty key and "c", while "a/" gives only "a".
void SplitKeys(const char* text, uint32_t length, std::vector<zqsrv::String>* keys)
{
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] != '/')
            continue;
        keys->push_back(zqsrv::String::FromRange(text + start, text + i));
        start = i + 1;
    }
    if (start < length)
        keys->push_back(zqsrv::String::FromRange(text + start, text + length));
}

// Without info the blob gets BlobInfo::Default().
uint32_t Create(TREL::Channel* channel, const char* nameSpace, const char* key, const BlobInfo* info,
                const char* ifNoneMatch)
{
    if (!channel || empty(nameSpace) || empty(key))
        return kInvalidArgument;
    BLOB command;
    if (!command.Create(channel, nameSpace, key, info ? *info : BlobInfo::Default(), ifNoneMatch))
        return failedWith(command, "Vmo::BLOB::Create");
    return 0;
}

uint32_t Write(TREL::Channel* channel, const char* nameSpace, const char* key, const void* data, uint64_t length,
               const char* ifMatch, const char* newETag)
{
    if (!channel || empty(nameSpace) || empty(key) || !data || length > UINT32_MAX)
        return kInvalidArgument;
    return writePieces(channel, nameSpace, key, Pieces{static_cast<const uint8_t*>(data), length, nullptr, 0}, ifMatch,
                       newETag);
}

// Asks for the length first, then reads until that many bytes are in. Whatever out held before is
// dropped once the arguments are accepted.
uint32_t Read(TREL::Channel* channel, const char* nameSpace, const char* key, zqsrv::Buffer* out, BlobInfo* info,
              const char* ifMatch)
{
    if (!channel || empty(nameSpace) || empty(key) || !out)
        return kInvalidArgument;
    out->Free();
    BLOB command;
    if (!command.GetInfo(channel, nameSpace, key))
        return failedWith(command, "Vmo::BLOB::Read");
    // Filled before the data is read, so it may be set even though the call then fails.
    if (info)
        *info = command.Info();
    const uint32_t length = command.DataLength();
    if (length > kMaxRead) {
        // On the channel too: a Redfish reply too large to read is no
        // answer at all, never an empty one.
        command.FailTransaction(EINVAL);
        return failedWith(command, "Vmo::BLOB::Read");
    }
    // An empty blob is a success, with out left empty.
    if (length == 0)
        return 0;
    // Every byte is filled below or the buffer freed: no zeroing first.
    out->SetLength(length);
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t wanted = length - offset < BLOB::kChunk ? length - offset : BLOB::kChunk;
        if (!command.Read(channel, nameSpace, key, offset, wanted, ifMatch)) {
            out->Free();
            return failedWith(command, "Vmo::BLOB::Read");
        }
        const uint32_t count = command.ReturnedCount();
        // Nothing before the end, more than asked, or more than the reply
        // holds: the reply cannot be read.
        if (count == 0 || count > wanted || 16 + count > command.ReplyLength()) {
            command.FailTransaction(EPROTO);
            out->Free();
            return failedWith(command, "Vmo::BLOB::Read");
        }
        std::memcpy(out->Data + offset, command.ReturnedData(), count);
        // A reply shorter than asked is fine: the next request starts where this one ended.
        offset += count;
    }
    return 0;
}

uint32_t Delete(TREL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch)
{
    if (!channel || empty(nameSpace) || empty(key))
        return kInvalidArgument;
    BLOB command;
    if (!command.Delete(channel, nameSpace, key, ifMatch))
        return failedWith(command, "Vmo::BLOB::Delete");
    return 0;
}

// Gathers the list part by part: status 0 marks the last part and 1 says more follow. If a part
// with status 1 counts 40 entries, the next request starts at index 40. On failure, keys holds the
// parts that had already arrived.
uint32_t List(TREL::Channel* channel, const char* nameSpace, std::vector<zqsrv::String>* keys)
{
    if (!channel || empty(nameSpace) || !keys)
        return kInvalidArgument;
    keys->clear();
    TREL::CMD::LegacyBLOB command;
    uint32_t index = 0;
    // One wait for the whole list, not one per part.
    bool busyRetry = true;
    for (;;) {
        if (command.List(channel, nameSpace, index)) {
            const uint32_t status = command.CommandStatus;
            if (status == 0 || status == 1) {
                // The keys text ends at its NUL or at the end of the reply.
                const uint32_t end = command.ReplyLength();
                const uint32_t from = TREL::CMD::LegacyBLOB::kKeysOffset;
                // A reply that ends before the keys gives no room, instead of a subtraction
                // wrapping to a huge length.
                const uint32_t room = end > from ? end - from : 0;
                const char* text = reinterpret_cast<const char*>(command.ReplyBytes + from);
                SplitKeys(text, uint32_t(strnlen(text, room)), keys);
                if (status == 0)
                    return 0;
                // "More" with no entries would ask for the same part again.
                if (command.Count() == 0) {
                    command.FailTransaction(EPROTO);
                    break;
                }
                index += command.Count();
                continue;
            }
            // Status 101 is taken as busy: the same index is asked again after the pause, and a
            // second 101 ends the call as a failure.
            if (status == 101 && busyRetry) {
                busyRetry = false;
                zqsrv::Clock::SleepMs(kListBusyWaitMs);
                continue;
            }
        }
        break;
    }
    TREL::COMMAND::LogFailure("Vmo::BLOB::List", &command);
    return TREL::COMMAND::GetResult(&command);
}

uint32_t Redfish(TREL::Channel* channel, const void* data, uint64_t length, zqsrv::Buffer* reply)
{
    if (!data)
        return kInvalidArgument;
    return Redfish(channel, data, length, nullptr, 0, reply);
}

// A non-empty requestKey or replyKey at the end means that blob is to be deleted, so the paths
// below clear a key when there is nothing to remove. The reply is emptied before anything is sent.
uint32_t Redfish(TREL::Channel* channel, const void* head, uint64_t headLength, const void* body, uint64_t bodyLength,
                 zqsrv::Buffer* reply)
{
    // A null piece counts as length 0 here, which keeps it out of the sum; the check below still
    // refuses a null piece that came with a length.
    const Pieces data{static_cast<const uint8_t*>(head), head ? headLength : 0, static_cast<const uint8_t*>(body),
                      body ? bodyLength : 0};
    if ((!head && headLength) || (!body && bodyLength) || data.Length() == 0 || !channel || !reply)
        return kInvalidArgument;
    const uint64_t length = data.Length();
    reply->Free();
    zqsrv::String replyKey = MakeRandomKey();
    zqsrv::String requestKey;
    uint32_t result = 0;
    BLOB command;
    command.PrepareRedfish(kVolatile, replyKey.Data());
    bool send = true;
    // A short request travels inside the command: 0 at byte 12, its length at 64, and the two
    // pieces back to back from 68.
    if (length <= kRedfishInlineRequest) {
        zqsrv::PutLE32(command.Request, 12, 0);
        zqsrv::PutLE32(command.Request, 64, uint32_t(length));
        if (data.firstLength)
            std::memcpy(command.Request + 68, data.first, size_t(data.firstLength));
        if (data.secondLength)
            std::memcpy(command.Request + 68 + data.firstLength, data.second, size_t(data.secondLength));
    } else {
        requestKey = MakeRandomKey();
        result = Create(channel, kVolatile, requestKey.Data(), nullptr, nullptr);
        if (result != 0) {
            // Nothing was created under this key, so there is nothing to delete. A failed write
            // further down keeps the key, because the blob then exists and has to go.
            requestKey.Clear();
            send = false;
        } else if ((result = writePieces(channel, kVolatile, requestKey.Data(), data, nullptr, nullptr)) != 0) {
            send = false;
        } else {
            // 1 at byte 12 says the request is in a blob, whose namespace and key follow at 68 and
            // 84.
            zqsrv::PutLE32(command.Request, 12, 1);
            zqsrv::PutText(command.Request, 68, 16, kVolatile);
            zqsrv::PutText(command.Request, 84, 32, requestKey.Data());
        }
    }
    if (send) {
        // No random key could be made for the reply. The command isn't sent and fails with EINVAL;
        // a request blob already written is still deleted below.
        if (replyKey.IsEmpty()) {
            command.TransactionStatus = EINVAL;
        } else {
            TREL::COMMAND::Transaction(&command, channel, BLOB::kRedfishTimeoutMs);
        }
        if (command.TransactionStatus == 0 && command.CommandStatus == 0) {
            if (zqsrv::GetLE32(command.ReplyBytes, 12) == 0) {
                const uint32_t inlineLength = zqsrv::GetLE32(command.ReplyBytes, 16);
                // The controller made no blob for an inline reply.
                replyKey.Clear();
                // Added in 64 bits: a length of 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits and
                // pass the check.
                if (uint64_t(kRedfishReplyOffset) + inlineLength > command.ReplyLength()) {
                    command.FailTransaction(EPROTO);
                    result = failedWith(command, "Vmo::BLOB::Redfish");
                } else {
                    reply->Resize(inlineLength);
                    if (inlineLength)
                        std::memcpy(reply->Data, command.ReplyBytes + kRedfishReplyOffset, inlineLength);
                }
            } else {
                // The reply was left in the blob named by replyKey. Its key stays set, so the blob
                // is deleted whether or not this read works.
                result = Read(channel, kVolatile, replyKey.Data(), reply, nullptr, nullptr);
                if (result != 0)
                    reply->Free();
            }
        } else {
            result = failedWith(command, "Vmo::BLOB::Redfish");
            // After a failed transaction the reply blob isn't deleted; after a mere bad command
            // status the deletion is still tried.
            if (command.TransactionStatus != 0)
                replyKey.Clear();
        }
    }
    // The deletions are transactions on the same channel and may change LastError. Saving it keeps
    // the reason that belongs to result; the outcome of the deletions is ignored.
    const uint32_t lastError = channel->LastError;
    if (!requestKey.IsEmpty())
        Delete(channel, kVolatile, requestKey.Data(), nullptr);
    if (!replyKey.IsEmpty())
        Delete(channel, kVolatile, replyKey.Data(), nullptr);
    channel->LastError = lastError;
    return result;
}

}  // namespace BLOB
}  // namespace Vmo
