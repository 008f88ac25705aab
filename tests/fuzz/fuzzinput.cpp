#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>

namespace orvfuzz {

void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

void requireSandbox()
{
    if (qEnvironmentVariable("ORV_SANDBOX") != QLatin1String("1"))
        fail("run this target through the sandbox (tests/orvsandbox)");
}

}  // namespace orvfuzz
