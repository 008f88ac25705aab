// Helpers of the fuzz targets: the fuzzer's bytes as the text types the
// parsers take.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvfuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
}

// A C string: the bytes up to the first NUL, as a caller of a char* parser
// would hand them.
inline std::string cString(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

// Stops the process as a fault the fuzzer reports with its input.
[[noreturn]] void fail(const char* what, const QString& detail = QString());

// Stops the process unless it runs in the sandbox (tests/orvsandbox), where
// the fixed paths are private.
void requireSandbox();

}  // namespace orvfuzz
