// Absolute paths of the host that the controller access library reads.
#pragma once

namespace zqsrv {

// The host's copy of the SMBIOS entry point followed by the structure table.
constexpr const char kSmbiosDevicePath[] = "/vmfs/devices/char/mem/smbios";

// CA files a controller certificate is validated against, when present.
constexpr const char kVmoCaFile[] = "/etc/vmo-ca.pem";
constexpr const char kBmcCaFile[] = "/etc/bmc-ca.pem";

}  // namespace zqsrv
