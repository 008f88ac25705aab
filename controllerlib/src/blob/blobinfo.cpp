/*
 * Converts a blob's description between the struct and its fixed byte layout, and supplies the
 * description used when a caller gives none. Write and Read use the same offsets, so a change to
 * one must be made in the other.
 */
#include "orvctl/blobinfo.h"

#include "util/littleendian.h"

#include <cstring>

namespace Vmo {
namespace {

// The gaps limit the struct's arrays: 64 bytes for ContentType, 32 for ContentEncoding (68 to
// 100), 64 each for ETag and Owner. A longer array would spill into the next field.
constexpr size_t kContentType = 4, kContentEncoding = 68, kETag = 100, kOwner = 164, kAccess = 228;

}  // namespace

BlobInfo BlobInfo::Default()
{
    // Zeroed first because Write copies whole arrays, including the bytes after each text's NUL.
    BlobInfo info{};
    info.Kind = 2;
    std::strcpy(info.ContentType, "application/json");
    std::strcpy(info.ContentEncoding, "identity");
    std::strcpy(info.ETag, "00000000");
    std::strcpy(info.Owner, "zevazidi");
    std::strcpy(info.Access, "none");
    return info;
}

void BlobInfo::Write(uint8_t* bytes) const
{
    zqsrv::PutLE32(bytes, 0, Kind);
    std::memcpy(bytes + kContentType, ContentType, sizeof ContentType);
    std::memcpy(bytes + kContentEncoding, ContentEncoding, sizeof ContentEncoding);
    std::memcpy(bytes + kETag, ETag, sizeof ETag);
    std::memcpy(bytes + kOwner, Owner, sizeof Owner);
    std::memcpy(bytes + kAccess, Access, sizeof Access);
}

BlobInfo BlobInfo::Read(const uint8_t* bytes)
{
    BlobInfo info{};
    info.Kind = zqsrv::GetLE32(bytes, 0);
    std::memcpy(info.ContentType, bytes + kContentType, sizeof info.ContentType);
    std::memcpy(info.ContentEncoding, bytes + kContentEncoding, sizeof info.ContentEncoding);
    std::memcpy(info.ETag, bytes + kETag, sizeof info.ETag);
    std::memcpy(info.Owner, bytes + kOwner, sizeof info.Owner);
    std::memcpy(info.Access, bytes + kAccess, sizeof info.Access);
    // The bytes may fill an array with no NUL at all; forcing the last one to 0 keeps later string
    // reads inside the array.
    info.ContentType[sizeof info.ContentType - 1] = 0;
    info.ContentEncoding[sizeof info.ContentEncoding - 1] = 0;
    info.ETag[sizeof info.ETag - 1] = 0;
    info.Owner[sizeof info.Owner - 1] = 0;
    info.Access[sizeof info.Access - 1] = 0;
    return info;
}

}  // namespace Vmo
