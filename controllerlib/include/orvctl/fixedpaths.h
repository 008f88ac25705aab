// Absolute paths of the host that the controller access library reads.
#pragma once

namespace zqsrv {

// Host-channel devices of the controller's driver: one per channel number.
constexpr const char kChannelDevicePattern[] = "/vmfs/devices/char/vmkdriver/zqvmo-d0ccb%d";
// Channel numbers 0 to 23.
constexpr int kMaxChannelDevices = 24;
// Room for a formatted device path.
constexpr int kChannelDevicePathSize = 64;

// The host's copy of the SMBIOS entry point followed by the structure table.
constexpr const char kSmbiosDevicePath[] = "/vmfs/devices/char/mem/smbios";

// CA files a controller certificate is validated against, when present.
constexpr const char kVmoCaFile[] = "/etc/vmo-ca.pem";
constexpr const char kBmcCaFile[] = "/etc/bmc-ca.pem";

// SHA-256 fingerprint of the one controller certificate trusted without a CA
// (self-signed or factory default): written by an administrator, or at first
// use. Removing or replacing it re-pins.
constexpr const char kControllerCertificatePinFile[] = "/opt/orv/vital/vmo_certificate.pin";

// The library's debug log unless ZYNDEBUGLOG names another; the null device
// there turns it off.
constexpr const char kDebugLogFile[] = "/tmp/server.debug.log";
constexpr const char kNullDevice[] = "/dev/null";
// Random bytes on a kernel without getrandom.
constexpr const char kRandomDevice[] = "/dev/urandom";

}  // namespace zqsrv
