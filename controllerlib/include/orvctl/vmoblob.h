// The controller's blob store: whole blobs written and read in chunks, the
// list of a namespace's keys, and one Redfish exchange carried through the
// store. Results: 0 success, 2 invalid argument, 0xFFFF a failed
// transaction (the holder's last error says why), else the mapped status.
#pragma once

#include "orvctl/blobinfo.h"
#include "orvctl/buffer.h"
#include "orvctl/string.h"
#include "orvctl/trelchannel.h"

#include <cstdint>
#include <vector>

namespace Vmo {
namespace BLOB {

constexpr uint32_t kInvalidArgument = 2;
constexpr uint32_t kTransactionFailed = 0xFFFF;
constexpr uint64_t kMaxRead = 0x2000000;
constexpr uint32_t kListBusyWaitMs = 2500;
constexpr uint32_t kRedfishInlineRequest = 3820;
constexpr const char* kVolatile = "volatile";

uint32_t Create(TREL::Channel* channel, const char* nameSpace, const char* key, const BlobInfo* info,
                const char* ifNoneMatch);
uint32_t Write(TREL::Channel* channel, const char* nameSpace, const char* key, const void* data, uint64_t length,
               const char* ifMatch, const char* newETag);
// The whole blob; on failure out is left empty.
uint32_t Read(TREL::Channel* channel, const char* nameSpace, const char* key, zqsrv::Buffer* out, BlobInfo* info,
              const char* ifMatch);
uint32_t Delete(TREL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch);
uint32_t List(TREL::Channel* channel, const char* nameSpace, std::vector<zqsrv::String>* keys);
// One HTTP request text in, the HTTP reply text out.
uint32_t Redfish(TREL::Channel* channel, const void* data, uint64_t length, zqsrv::Buffer* reply);
// The same with the request text in two pieces (either may be empty), sent
// as their concatenation.
uint32_t Redfish(TREL::Channel* channel, const void* head, uint64_t headLength, const void* body, uint64_t bodyLength,
                 zqsrv::Buffer* reply);

// 31 capital letters from the kernel's random source; empty if it fails.
zqsrv::String MakeRandomKey();
// Keys of one list part's text: every "/" ends a key, a last key without
// one counts when it is not empty.
void SplitKeys(const char* text, uint32_t length, std::vector<zqsrv::String>* keys);

}  // namespace BLOB
}  // namespace Vmo
