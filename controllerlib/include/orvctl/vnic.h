// The controller's virtual network interface, from the host's SMBIOS table.
// A description once found is kept for the life of the process; while none
// is found every call looks again.
#pragma once

#include <cstdint>
#include <string>

namespace Vmo {
namespace VNIC {

bool Exists();
// The service port, 443 without a description; the stored value may be 0.
std::uint16_t GetPort();
// The service address in dotted decimal, empty without a description.
std::string GetAddressString();

}  // namespace VNIC
}  // namespace Vmo
