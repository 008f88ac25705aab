/*
 * Reads fields of one SMBIOS structure through a pointer and length: Type and Handle go through
 * Byte and Word, and these through Bytes, which checks the bounds.
 */
#include "orvctl/smbiosstructure.h"

namespace zqsrv {

SmbiosStructure::SmbiosStructure(const std::uint8_t* data, unsigned length) : m_data(data), m_length(data ? length : 0)
{}

unsigned SmbiosStructure::Type() const
{
    std::uint8_t type = 0;
    return Byte(0, type) ? type : 0;
}

unsigned SmbiosStructure::Handle() const
{
    std::uint16_t handle = 0;
    return Word(2, handle) ? handle : 0;
}

bool SmbiosStructure::Byte(unsigned offset, std::uint8_t& value) const
{
    const std::uint8_t* p = Bytes(offset, 1);
    if (!p)
        return false;
    value = *p;
    return true;
}

bool SmbiosStructure::Word(unsigned offset, std::uint16_t& value) const
{
    const std::uint8_t* p = Bytes(offset, 2);
    if (!p)
        return false;
    // The low byte comes first: 0x34 0x12 gives 0x1234.
    value = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    return true;
}

const std::uint8_t* SmbiosStructure::Bytes(unsigned offset, unsigned count) const
{
    // Testing offset first keeps the subtraction from wrapping.
    if (!m_data || offset > m_length || count > m_length - offset)
        return nullptr;
    return m_data + offset;
}

}  // namespace zqsrv
