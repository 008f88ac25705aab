// Records per second through CLogger into a file, beside a plain write(2)
// append loop of the same bytes; compare the two rates of one run.
#include "benchfigure.h"
#include "benchreport.h"
#include "counterreporter.h"
#include "orv/logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Both sides use this text: the logger gets it as the message, the raw loop as part of the
// finished record.
const QString kMessage = QStringLiteral("Task 3 of 7: component cp012345.zip downloaded into the staging directory");

// One record as the logger writes it.
QByteArray sampleRecord()
{
    // The file name and the 42 repeat what BM_LoggerRecord passes to log(), so change them
    // together. The length matters most, as both byte rates are computed from it.
    return QStringLiteral("[INFO] :: Dec-15-2026 07:55:00:123 am :: [bench_logger.cpp:42] :: %1\n\n")
        .arg(kMessage)
        .toUtf8();
}

void BM_LoggerRecord(benchmark::State& state)
{
    // Declared before the logger, so the logger is destroyed first and the directory is removed
    // after it.
    QTemporaryDir dir;
    const QString path = dir.filePath("orv_1.log");
    CLogger logger(QStringLiteral("Global"), LoggerType::Global, LogLocation::Shown, RecordFormat::Line);
    logger.createPrivate();
    if (!logger.addLogFile(path, QStringLiteral("ORV Log"))) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const QByteArray source = "/work/orv/common/src/bench_logger.cpp";
    for (auto _ : state)
        logger.log(path, LogLevel::Info, source, 42, kMessage, LogDestination::None);
    state.SetItemsProcessed(state.iterations());
    // The bytes are iterations times the sample's length, not the size of the file that was
    // written.
    state.SetBytesProcessed(state.iterations() * sampleRecord().size());
}

void BM_RawWriteAppend(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("raw.log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    // Built once outside the loop, so the baseline times the write alone, without any formatting.
    const QByteArray record = sampleRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, record.constData(), size_t(record.size())));
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record.size());
}

}  // namespace

BENCHMARK(BM_RawWriteAppend);
BENCHMARK(BM_LoggerRecord);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::vector<double>& logger = reporter.values("BM_LoggerRecord", "items_per_second");
    const std::vector<double>& raw = reporter.values("BM_RawWriteAppend", "items_per_second");
    // A side that was filtered out or skipped may have no values, and a zero rate cannot be
    // divided by. The rates are records per second, so 400,000 against 800,000 gives 0.50x: below
    // 1 the logger is slower.
    if (!logger.empty() && !raw.empty() && raw[0] > 0)
        reportBenchResult("CLogger, one record into a file", "write(2) append of the same bytes",
                          benchFigure("%.2fx the rate", logger[0] / raw[0]), "-", false);
    benchmark::Shutdown();
    return 0;
}
