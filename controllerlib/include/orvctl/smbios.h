// The host's SMBIOS structure table, read once on first use.
#pragma once

#include "orvctl/smbiosstructure.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zqsrv {

class SMBIOS
{
public:
    // With loadNow the table is read at once, else on first use.
    explicit SMBIOS(bool loadNow = false);
    SMBIOS(const SMBIOS&) = delete;
    SMBIOS& operator=(const SMBIOS&) = delete;

    // The n-th structure (from 0) of the type, or a null view. While no
    // structure is known the table is read again first.
    SmbiosStructure Find(unsigned type, unsigned n = 0);
    // Bit 0 of byte 4 of the first type-224 structure.
    bool IsTpmEnabledAndPresent();

    unsigned TableLength() const { return static_cast<unsigned>(m_table.size()); }
    // 0 means that no table is loaded.
    unsigned StructureCount() const { return static_cast<unsigned>(m_offsets.size()); }

private:
    void Load();
    void Walk();

    std::vector<std::uint8_t> m_table;
    // Start of every structure walked, in table order.
    std::vector<unsigned> m_offsets;
    // Per type, the position in m_offsets of its first structure, or -1.
    std::array<int, 256> m_index;
};

// The process-wide table.
SMBIOS& ProcessSmbios();
bool IsTpmEnabledAndPresent();

}  // namespace zqsrv
