#include "orvctl/vnic.h"

#include "orvctl/hostinterface.h"
#include "orvctl/smbios.h"

#include <optional>

namespace Vmo {
namespace VNIC {

namespace {

constexpr std::uint16_t kDefaultPort = 443;

// Used from the main thread only, like the process-wide table.
std::optional<HostInterface>& accepted()
{
    static std::optional<HostInterface> description;
    return description;
}

}  // namespace

bool Exists()
{
    std::optional<HostInterface>& description = accepted();
    if (!description)
        description = HostInterface::Parse(zqsrv::ProcessSmbios().Find(42, 0));
    return description.has_value();
}

std::uint16_t GetPort()
{
    return Exists() ? accepted()->Port() : kDefaultPort;
}

std::string GetAddressString()
{
    return Exists() ? accepted()->AddressString() : std::string();
}

}  // namespace VNIC
}  // namespace Vmo
