// The fixed paths of the controller access library, in one place.
#pragma once

namespace zqsrv {

// Host-channel devices of the controller's driver: one per channel number.
constexpr const char kChannelDevicePattern[] = "/vmfs/devices/char/vmkdriver/zqvmo-d0ccb%d";
// Channel numbers 0 to 23.
constexpr int kMaxChannelDevices = 24;
// Room for a formatted device path.
constexpr int kChannelDevicePathSize = 64;

}  // namespace zqsrv
