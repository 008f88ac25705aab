// The installation log of the last run from the shared component log
// (CInstall::readComponentLogFile), which is never truncated and grows with
// every installation: a log of 200 MiB whose last section is 4 KiB beside a
// log of that 4 KiB section alone, in the same run. Each side is its own
// process under /usr/bin/time reading the log 20 times. Goals: time at most
// 2x the small case, peak memory within 2 MiB of it. Counters: time ratio
// (large / small) and each side's peak RSS in MiB.
//
// The log lives at its fixed path, so the benchmark runs only inside the
// sandbox (scripts/bench.sh).
//
//   bench_componentlog --read-log COUNT   (the child that reads)
#include "counterreporter.h"
#include "install/install.h"
#include "testsupport.h"
#include "timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kReads = 20;
const QString kComponentLog = QStringLiteral("/var/mrd/Component.log");
const QByteArray kBanner = "\n=============== Orvane Installation Log ===============\n";
QString g_self;

// A package's log lines, about 4 KiB of them.
QByteArray section(int run)
{
    QByteArray text;
    for (int line = 0; text.size() < 4096; ++line)
        text += "run " + QByteArray::number(run) + " step " + QByteArray::number(line) + ": flashing block\tdone\r\n";
    return text.left(4096);
}

struct Logs {
    QTemporaryDir dir;
    bool ready = false;
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    Logs()
    {
        QFile large(path("large.log"));
        QFile small(path("small.log"));
        if (!large.open(QIODevice::WriteOnly) || !small.open(QIODevice::WriteOnly))
            return;
        for (int run = 0; large.size() < 200 * kMiB; ++run)
            large.write(kBanner + section(run));
        large.write(kBanner + section(-1));
        small.write(kBanner + section(-1));
        ready = true;
    }
};

Logs& logs()
{
    static Logs l;
    return l;
}

// One run of the reading child with this log in the component log's place.
bool timedRead(const QString& log, double& seconds, double& peakKiB)
{
    QDir().mkpath("/var/mrd");
    QFile::remove(kComponentLog);
    // The agent opens the log without following a link: a hard link, or a
    // copy across file systems, puts the file itself in place.
    const bool placed = ::link(QFile::encodeName(log).constData(), QFile::encodeName(kComponentLog).constData()) == 0 ||
                        QFile::copy(log, kComponentLog);
    return placed && orvbench::timedChild(g_self, {"--read-log", QString::number(kReads)}, seconds, peakKiB);
}

void BM_ComponentLog_large_vs_small(benchmark::State& state)
{
    if (!orvtest::inSandbox()) {
        state.SkipWithError("needs the sandbox: run it through scripts/bench.sh");
        return;
    }
    Logs& l = logs();
    if (!l.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    double large = 0, small = 0, largePeak = 0, smallPeak = 0;
    for (auto _ : state) {
        double s = 0, peak = 0;
        if (!timedRead(l.path("large.log"), s, peak)) {
            state.SkipWithError("reading the large log failed");
            return;
        }
        large += s;
        largePeak = qMax(largePeak, peak);
        if (!timedRead(l.path("small.log"), s, peak)) {
            state.SkipWithError("reading the small log failed");
            return;
        }
        small += s;
        smallPeak = qMax(smallPeak, peak);
    }
    QFile::remove(kComponentLog);
    state.counters["time_ratio"] = large / small;
    state.counters["large_s"] = large / double(state.iterations());
    state.counters["small_s"] = small / double(state.iterations());
    state.counters["large_peak_MiB"] = largePeak / 1024;
    state.counters["small_peak_MiB"] = smallPeak / 1024;
    state.counters["peak_diff_MiB"] = (largePeak - smallPeak) / 1024;
}

}  // namespace

BENCHMARK(BM_ComponentLog_large_vs_small)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read-log") == 0) {
        // Every read must give the last section.
        const QString expected = QString::fromUtf8(kBanner + section(-1)).remove(QChar(12));
        for (int i = std::atoi(argv[2]); i > 0; --i)
            if (CInstall::readComponentLogFile() != expected)
                return 1;
        return 0;
    }
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const name = "BM_ComponentLog_large_vs_small";
    const char* const small = "a log of that 4 KiB section alone";
    reportCounter(reporter, name, "time_ratio", "last run's log from a 200 MiB component log", small, "%.2fx the time",
                  "<= 2x", [](double ratio) { return ratio <= 2; });
    reportCounter(reporter, name, "peak_diff_MiB", "peak memory, 200 MiB component log", small, "%+.1f MiB",
                  "<= +2 MiB", [](double diff) { return diff <= 2; });
    benchmark::Shutdown();
    return 0;
}
