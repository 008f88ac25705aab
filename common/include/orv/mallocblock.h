// Ownership of blocks from malloc: released with free, and for decrypted
// secrets and key bytes cleared first, so that nothing of them stays in
// freed memory.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace CGlobal {

// Cleared in a way the compiler may not drop as a dead store.
inline void wipeMemory(void* block, size_t size)
{
    if (block && size)
        ::explicit_bzero(block, size);
}

// Shared data belongs to other owners too: only the last one clears it.
inline void wipeBytes(QByteArray& bytes)
{
    if (bytes.isDetached())
        wipeMemory(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

inline void wipeText(QString& text)
{
    if (text.isDetached())
        wipeMemory(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// A byte array cleared when it goes.
struct SecretBytes {
    QByteArray bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipeBytes(bytes); }
};

struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

struct WipingDeleter {
    size_t size = 0;
    void operator()(void* block) const noexcept
    {
        wipeMemory(block, size);
        std::free(block);
    }
};

template <typename T> using MallocBlock = std::unique_ptr<T, FreeDeleter>;

// A block of `size` bytes that holds a secret.
template <typename T> using SecretBlock = std::unique_ptr<T, WipingDeleter>;

template <typename T> SecretBlock<T> secretBlock(T* block, size_t size)
{
    return SecretBlock<T>(block, WipingDeleter{size});
}

}  // namespace CGlobal
