// The baseline's bundle file "bp001.xml" read for its version: no crash,
// no leak, no hang; the result is 0 with a version, or 1 with the caller's
// text unchanged.
#include "engine/zqdqmadapter.h"
#include "fuzzinput.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = std::make_unique<QTemporaryDir>();
    if (!g_dir->isValid())
        orvfuzz::fail("no folder for the bundle file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString path = g_dir->filePath(QStringLiteral("bp001.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        orvfuzz::fail("cannot write the bundle file", path);
    file.close();

    const QString unchanged = QStringLiteral("unchanged");
    QString version = unchanged;
    const int result = CZQDQMAdapter::readBundleVersion(g_dir->path(), version);
    if (result != 0 && result != 1)
        orvfuzz::fail("a result outside 0 and 1");
    if (result == 1 && version != unchanged)
        orvfuzz::fail("a refused file changed the version", version);
    if (result == 0 && version.isEmpty())
        orvfuzz::fail("an empty version read");
    return 0;
}
