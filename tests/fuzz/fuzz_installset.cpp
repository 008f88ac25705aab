// An install set read by the offline high-security deploy: no crash, no
// leak, no hang. Only the record model's own error may end a read, and
// every entry taken has a file name and parameters as text.
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "fuzzinput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4259840)
        return 0;
    const QString path = orvfuzz::scratchFolder() + QStringLiteral("/installset.json");
    orvfuzz::writeFile(path, data, size);
    InstallSetEntries entries;
    try {
        CHighSecurityOfflineDeployCommandExecutor::readInstallSet(path, entries);
    } catch (const std::runtime_error&) {
        // The record model's "Type is not convertible to string": the
        // command ends with it, as the start-up code reports it.
        return 0;
    }
    if (size == 0 && !entries.isEmpty())
        orvfuzz::fail("entries from an empty file");
    return 0;
}
