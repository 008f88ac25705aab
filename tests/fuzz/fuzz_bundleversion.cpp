// The baseline's bundle file "bp001.xml" read for its version: no crash,
// no leak, no hang; the result is 0 with a version, or 1 with the caller's
// text unchanged.
#include "engine/zqdqmadapter.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString path = orvfuzz::scratchFolder() + QStringLiteral("/bp001.xml");
    orvfuzz::writeFile(path, data, size);

    const QString unchanged = QStringLiteral("unchanged");
    QString version = unchanged;
    const int result = CZQDQMAdapter::readBundleVersion(orvfuzz::scratchFolder(), version);
    if (result != 0 && result != 1)
        orvfuzz::fail("a result outside 0 and 1");
    if (result == 1 && version != unchanged)
        orvfuzz::fail("a refused file changed the version", version);
    if (result == 0 && version.isEmpty())
        orvfuzz::fail("an empty version read");
    return 0;
}
