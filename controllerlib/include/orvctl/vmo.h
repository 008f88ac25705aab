// Controller queries built on the command frame: security state, firmware
// version text, repository file download. Given a null channel each opens
// (and closes) one of its own around the call.
#pragma once

#include "orvctl/string.h"
#include "orvctl/trelchannel.h"

#include <cstdint>

namespace Vmo {

// 3 Production, 4 High Security, 5 FIPS, 6 CNSA; 0 when the query failed.
uint32_t GetSecurityState(TREL::Channel* channel);
// "Vmo 5 version 2.30 (09/17/2020)"; empty when the query failed.
zqsrv::String GetFirmwareVersionString(TREL::Channel* channel);
// 0 when the whole file was written to path, 1 otherwise. localError, when
// given, gets the errno of a failed write of the local file (a full disk is
// ENOSPC), 0 when the local side did not fail.
int GetFileFromRepo(TREL::Channel* channel, const char* name, const char* path, int* localError = nullptr);

// From a GetStatus reply.
uint32_t DecodeGeneration(const uint8_t* reply);
zqsrv::String FormatFirmwareVersion(const uint8_t* reply);

// A download whose first chunks are empty asks again this often, this far
// apart, before it gives up.
constexpr int kRepoEmptyChunkRetries = 30;
constexpr uint32_t kRepoEmptyChunkPauseMs = 1000;

}  // namespace Vmo
