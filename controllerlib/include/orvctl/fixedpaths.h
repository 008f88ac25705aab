// Absolute paths of the host that the controller access library reads.
#pragma once

namespace zqsrv {

// The host's copy of the SMBIOS entry point followed by the structure table.
constexpr const char kSmbiosDevicePath[] = "/vmfs/devices/char/mem/smbios";

}  // namespace zqsrv
