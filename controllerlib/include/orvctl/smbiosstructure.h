// One structure of the SMBIOS table, seen through its formatted part only.
#pragma once

#include <cstdint>

namespace zqsrv {

// A view of a structure's formatted part (header included). Reads outside it
// answer false or null: a field that the structure's length byte does not
// cover is absent, whatever bytes follow in the table. The bytes belong to
// the table that handed out the view.
class SmbiosStructure
{
public:
    SmbiosStructure() = default;
    // data points at the type byte; length is the formatted part's size.
    SmbiosStructure(const std::uint8_t* data, unsigned length);

    explicit operator bool() const { return m_data != nullptr; }
    unsigned Type() const;
    unsigned Length() const { return m_length; }
    unsigned Handle() const;

    bool Byte(unsigned offset, std::uint8_t& value) const;
    // Little-endian, as the table stores it.
    bool Word(unsigned offset, std::uint16_t& value) const;
    // count bytes from offset, or null when they do not all lie inside.
    const std::uint8_t* Bytes(unsigned offset, unsigned count) const;

private:
    const std::uint8_t* m_data = nullptr;
    unsigned m_length = 0;
};

}  // namespace zqsrv
