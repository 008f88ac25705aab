#include "orvctl/smbios.h"

#include "orvctl/fixedpaths.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zqsrv {

namespace {

// The entry point that precedes the table, and the file sizes taken.
constexpr unsigned kEntryPointSize = 31;
constexpr unsigned kMinFileSize = 32;
constexpr unsigned kMaxFileSize = 65535;
constexpr unsigned kHeaderSize = 4;

// Reads at most limit bytes of the whole file; false when it cannot be read.
bool readFile(const char* path, std::vector<std::uint8_t>& content, unsigned limit)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.assign(limit, 0);
    unsigned total = 0;
    bool ok = true;
    while (total < limit) {
        const ssize_t n = ::read(fd, content.data() + total, limit - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<unsigned>(n);
    }
    ::close(fd);
    content.resize(ok ? total : 0);
    return ok;
}

}  // namespace

SMBIOS::SMBIOS(bool loadNow)
{
    m_index.fill(-1);
    if (loadNow)
        Load();
}

void SMBIOS::Load()
{
    m_table.clear();
    m_offsets.clear();
    m_index.fill(-1);
    // One byte more than the largest size taken tells a file that is too big.
    std::vector<std::uint8_t> file;
    if (!readFile(kSmbiosDevicePath, file, kMaxFileSize + 1))
        return;  // no way to reach physical memory on this platform
    if (file.size() < kMinFileSize || file.size() > kMaxFileSize)
        return;
    m_table.assign(file.begin() + kEntryPointSize, file.end());
    Walk();
}

// Only structures whose formatted part lies wholly inside the table are
// walked, so every view handed out can trust its length byte.
void SMBIOS::Walk()
{
    const unsigned size = TableLength();
    unsigned p = 0;
    while (size - p >= kHeaderSize) {
        const unsigned length = m_table[p + 1];
        if (length < kHeaderSize || length > size - p)
            break;
        const unsigned type = m_table[p];
        if (m_index[type] < 0)
            m_index[type] = static_cast<int>(m_offsets.size());
        m_offsets.push_back(p);
        // The string set ends with two zero bytes.
        unsigned q = p + length;
        while (q + 1 < size && (m_table[q] != 0 || m_table[q + 1] != 0))
            ++q;
        if (q + 1 >= size)
            break;
        p = q + 2;
    }
}

SmbiosStructure SMBIOS::Find(unsigned type, unsigned n)
{
    if (StructureCount() == 0)
        Load();
    if (type > 255 || m_index[type] < 0)
        return {};
    for (std::size_t i = static_cast<std::size_t>(m_index[type]); i < m_offsets.size(); ++i) {
        const std::uint8_t* s = m_table.data() + m_offsets[i];
        if (s[0] != type)
            continue;
        if (n == 0)
            return SmbiosStructure(s, s[1]);
        --n;
    }
    return {};
}

bool SMBIOS::IsTpmEnabledAndPresent()
{
    std::uint8_t flags = 0;
    return Find(224, 0).Byte(4, flags) && (flags & 0x01) != 0;
}

SMBIOS& ProcessSmbios()
{
    static SMBIOS instance(false);
    return instance;
}

bool IsTpmEnabledAndPresent()
{
    return ProcessSmbios().IsTpmEnabledAndPresent();
}

}  // namespace zqsrv
