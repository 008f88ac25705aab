// The library's operations that talk to the controller over the host
// channel, by number, for the targets that answer them from their input.
#pragma once

namespace orvfuzz {

// 0 GetSecurityState, 1 GetFirmwareVersionString, 2 GetFileFromRepo, 3 ping
// and reset, 4 the blackbox feeder, 5 blob read, 6 blob list, 7 Redfish
// over blobs, 8 blob write, 9 blob information.
constexpr unsigned kHostOperations = 10;

// Within one KvatInitialize and KvatTerminate of the caller's.
void runHostOperation(unsigned operation);

}  // namespace orvfuzz
