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

// The input as the whole content of the file at path; a failed write stops
// the process.
void writeFile(const QString& path, const uint8_t* data, size_t size);
// A folder of the process's own for the files it reads back, removed at
// exit.
QString scratchFolder();

// Stops the process unless it runs in the sandbox (tests/orvsandbox), where
// the fixed paths are private.
void requireSandbox();

// For a target whose parser creates what its input names (the EXPORTCONFIG
// check makes the export file's directory): inside the sandbox, every tree
// of the machine turns read-only for this process, except the fuzzer's own
// corpus and artifact directories and the working directory it was started
// in. Called from LLVMFuzzerInitialize with its arguments.
void keepFilesPrivate(int argc, char** argv);

// While it lives, the working directory is a private one (in the sandbox's
// own /tmp), so that relative paths of the input land there.
class PrivateWorkingDirectory
{
public:
    PrivateWorkingDirectory();
    ~PrivateWorkingDirectory();
    PrivateWorkingDirectory(const PrivateWorkingDirectory&) = delete;
    PrivateWorkingDirectory& operator=(const PrivateWorkingDirectory&) = delete;

private:
    int previous_;
};

}  // namespace orvfuzz
