/*
 * Builds blob requests in the command's own buffer and runs each as one transaction. SetName
 * clears the buffer and puts in the operation, namespace and key; the operation then adds its
 * fields at fixed offsets and starts the transaction. PrepareRedfish only lays out part of a
 * request, and its caller adds the rest and sends it. One object can serve call after call, but
 * the reply accessors describe only the latest reply, so read them before the next call.
 */
#include "orvctl/blobcommand.h"

#include "util/littleendian.h"

#include <cerrno>
#include <cstring>

namespace TREL {
namespace CMD {
namespace {

constexpr size_t kETagField = 64;

bool empty(const char* text)
{
    return !text || !*text;
}

}  // namespace

BLOB::BLOB() : COMMAND(RequestBytes, kRequestBytes, kCommand, ReplyBytes, kReplyBytes, kTimeoutMs, true) {}

// Must come before any other field is set, since it clears the request. An empty name is reported
// as EINVAL in TransactionStatus, so callers see it the same way as a failed transaction.
bool BLOB::SetName(uint32_t operation, const char* nameSpace, const char* key)
{
    ClearRequest();
    if (empty(nameSpace) || empty(key)) {
        TransactionStatus = EINVAL;
        return false;
    }
    zqsrv::PutLE32(Request, 8, operation);
    zqsrv::PutText(Request, 12, 16, nameSpace);
    zqsrv::PutText(Request, 28, 32, key);
    return true;
}

bool BLOB::Create(Channel* channel, const char* nameSpace, const char* key, const Vmo::BlobInfo& info,
                  const char* ifNoneMatch)
{
    if (!SetName(kCreate, nameSpace, key))
        return false;
    info.Write(Request + 60);
    zqsrv::PutText(Request, 428, kETagField, ifNoneMatch);
    return Transaction(this, channel, 0);
}

bool BLOB::Write(Channel* channel, const char* nameSpace, const char* key, uint32_t offset, const void* data,
                 uint32_t length, const char* ifMatch, const char* newETag)
{
    if (!SetName(kWrite, nameSpace, key))
        return false;
    // A zero length is accepted with or without data.
    if (length > kChunk || (length && !data)) {
        TransactionStatus = EINVAL;
        return false;
    }
    zqsrv::PutText(Request, 60, kETagField, ifMatch);
    zqsrv::PutLE32(Request, 124, offset);
    zqsrv::PutLE32(Request, 128, length);
    if (newETag) {
        zqsrv::PutText(Request, 132, kETagField, newETag);
    } else {
        // No new ETag is sent as 63 bytes of 0xFF and a closing NUL, which keeps it distinct from
        // an empty text.
        std::memset(Request + 132, 0xFF, kETagField - 1);
        Request[132 + kETagField - 1] = 0;
    }
    if (length)
        std::memcpy(Request + 196, data, length);
    return Transaction(this, channel, 0);
}

bool BLOB::GetInfo(Channel* channel, const char* nameSpace, const char* key)
{
    return SetName(kGetInfo, nameSpace, key) && Transaction(this, channel, 0);
}

// A length above kChunk is cut to one chunk, so the caller has to go on from ReturnedCount until
// it has everything.
bool BLOB::Read(Channel* channel, const char* nameSpace, const char* key, uint32_t offset, uint32_t length,
                const char* ifMatch)
{
    if (!SetName(kRead, nameSpace, key))
        return false;
    zqsrv::PutLE32(Request, 60, offset);
    zqsrv::PutLE32(Request, 64, length > kChunk ? kChunk : length);
    zqsrv::PutText(Request, 68, kETagField, ifMatch);
    return Transaction(this, channel, 0);
}

bool BLOB::Delete(Channel* channel, const char* nameSpace, const char* key, const char* ifMatch)
{
    if (!SetName(kDelete, nameSpace, key))
        return false;
    zqsrv::PutText(Request, 60, kETagField, ifMatch);
    return Transaction(this, channel, 0);
}

// The words at 12 and 64 and the bytes from 68 are left zero for the caller, who says there where
// the HTTP request is to be found.
void BLOB::PrepareRedfish(const char* replyNameSpace, const char* replyKey)
{
    ClearRequest();
    zqsrv::PutLE32(Request, 8, kRedfish);
    zqsrv::PutText(Request, 16, 16, replyNameSpace);
    zqsrv::PutText(Request, 32, 32, replyKey);
}

// Valid after GetInfo. ReturnedCount reads the same word, which after Read holds the bytes in that
// one reply instead.
uint32_t BLOB::DataLength() const
{
    return zqsrv::GetLE32(Reply, 12);
}

Vmo::BlobInfo BLOB::Info() const
{
    return Vmo::BlobInfo::Read(Reply + 16);
}

uint32_t BLOB::ReturnedCount() const
{
    return zqsrv::GetLE32(Reply, 12);
}

}  // namespace CMD
}  // namespace TREL
