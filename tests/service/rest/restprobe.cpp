// A second agent process for the REST lock tests and the benchmark: one
// adapter, COUNT generic GETs of URI, then the adapter ends (and logs out).
//   restprobe PACE URI COUNT [USER PASSWORD]
// Prints each result on its own line. PACE speeds up the waits (the
// process's clock), as in the tests.
#include "orv/chintent.h"
#include "orv/globallogging.h"
#include "rest/koxadapter.h"
#include "testclock.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: restprobe PACE URI COUNT [USER PASSWORD]\n");
        return 2;
    }
    orvtest::usePacedClock(uint32_t(std::strtoul(argv[1], nullptr, 10)));
    CGlobal::initLogging(QStringLiteral("restprobe"));
    const QString uri = QString::fromUtf8(argv[2]);
    const int count = std::atoi(argv[3]);
    int failures = 0;
    {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        if (argc == 6)
            adapter.setVmoCredentials(QString::fromUtf8(argv[4]), QString::fromUtf8(argv[5]));
        for (int i = 0; i < count; ++i) {
            const CHIntent none;
            QByteArray response;
            const int result = adapter.performRestOperation(QStringLiteral("rawget"), uri, response, none);
            failures += result != 0;
            std::printf("%d\n", result);
            std::fflush(stdout);
        }
    }
    CGlobal::releaseGlobalLogger();
    return failures == 0 ? 0 : 1;
}
