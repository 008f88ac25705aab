/*
 * Finds the Redfish service address in an SMBIOS type-42 structure. Parse accepts a USB network
 * interface, walks its protocol records and returns the address and port of the first
 * Redfish-over-IP record with an IPv4 service address; AddressString writes that address in dotted
 * form.
 */
#include "orvctl/hostinterface.h"

namespace Vmo {

namespace {

// Bytes of a type-42 structure and of its interface-specific data.
constexpr unsigned kInterfaceTypeOffset = 4;
constexpr unsigned kInterfaceDataLengthOffset = 5;
constexpr unsigned kInterfaceDataOffset = 6;
constexpr std::uint8_t kNetworkHostInterface = 0x40;
constexpr std::uint8_t kUsbNetworkInterface = 2;
constexpr unsigned kMinInterfaceDataLength = 8;

// A protocol record and the fields of Redfish-over-IP protocol data.
constexpr unsigned kRecordHeaderSize = 2;
constexpr std::uint8_t kRedfishOverIp = 4;
// The highest byte read is 85, the second of the port, so this length keeps every read inside the
// record.
constexpr unsigned kMinRedfishOverIpLength = 92;
constexpr unsigned kServiceAddressFormatOffset = 51;
constexpr unsigned kServiceAddressOffset = 52;
constexpr unsigned kServicePortOffset = 84;
constexpr std::uint8_t kIpv4 = 1;

}  // namespace

std::optional<HostInterface> HostInterface::Parse(const zqsrv::SmbiosStructure& structure)
{
    std::uint8_t interfaceType = 0;
    std::uint8_t dataLength = 0;
    std::uint8_t deviceType = 0;
    if (!structure || structure.Type() != 42 || !structure.Byte(kInterfaceTypeOffset, interfaceType) ||
        !structure.Byte(kInterfaceDataLengthOffset, dataLength) || !structure.Byte(kInterfaceDataOffset, deviceType))
        return std::nullopt;
    if (interfaceType != kNetworkHostInterface || dataLength < kMinInterfaceDataLength ||
        deviceType != kUsbNetworkInterface)
        return std::nullopt;

    std::uint8_t recordCount = 0;
    if (!structure.Byte(kInterfaceDataOffset + dataLength, recordCount))
        return std::nullopt;
    // The record count follows the interface data: with a data length of 8 it is byte 14, and the
    // first record starts at 15.
    unsigned p = kInterfaceDataOffset + dataLength + 1;
    for (unsigned i = 0; i < recordCount; ++i) {
        const std::uint8_t* header = structure.Bytes(p, kRecordHeaderSize);
        if (!header)
            break;
        // The length leaves out the two header bytes, so the step below adds them and moves on
        // even for an empty record.
        const unsigned length = header[1];
        const std::uint8_t* data = structure.Bytes(p + kRecordHeaderSize, length);
        if (!data)
            break;  // the record runs past the formatted part, and so would the rest
        // A record of another protocol, a short one or one with another address format is passed
        // over, and the search goes on.
        if (header[0] == kRedfishOverIp && length >= kMinRedfishOverIpLength &&
            data[kServiceAddressFormatOffset] == kIpv4) {
            HostInterface found;
            for (unsigned b = 0; b < found.m_address.size(); ++b)
                found.m_address[b] = data[kServiceAddressOffset + b];
            // Low byte first: 0xBB then 0x01 is 0x01BB, port 443.
            found.m_port = static_cast<std::uint16_t>(data[kServicePortOffset] | (data[kServicePortOffset + 1] << 8));
            return found;
        }
        p += kRecordHeaderSize + length;
    }
    return std::nullopt;
}

std::string HostInterface::AddressString() const
{
    std::string text;
    for (unsigned b = 0; b < m_address.size(); ++b) {
        if (b)
            text += '.';
        // Converted to a number first, since appending the byte itself would add a raw character.
        text += std::to_string(m_address[b]);
    }
    return text;
}

}  // namespace Vmo
