// The controller's Redfish service as a type-42 SMBIOS structure (the
// Redfish host interface) describes it.
#pragma once

#include "orvctl/smbiosstructure.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Vmo {

class HostInterface
{
public:
    // The service of the first usable Redfish-over-IP record of a network
    // host interface on a USB device; nothing when none qualifies. Only the
    // structure's formatted part is read.
    static std::optional<HostInterface> Parse(const zqsrv::SmbiosStructure& structure);

    const std::array<std::uint8_t, 4>& Address() const { return m_address; }
    // Dotted decimal.
    std::string AddressString() const;
    // As stored; may be 0.
    std::uint16_t Port() const { return m_port; }

private:
    std::array<std::uint8_t, 4> m_address{};
    std::uint16_t m_port = 0;
};

}  // namespace Vmo
