// A staging run's report read into the inventory: readCombinedReport and
// getInventoryResults on a combined report of 5,000 components (about
// 10 MB), beside CHIntent::loadFromXmlFile of the same file, in turn in the
// same run. The readers only walk the records that the load made: goal at
// most 1.5x its time. Peak memory of each, in a child process of its own
// under /usr/bin/time: at most 10x the file's size; a file above the
// readers' cap peaks as a small one does.
//
//   bench_enginereports --read FOLDER   (the child that reads the report)
//   bench_enginereports --load FILE     (the child that only loads it)
#include "benchfigure.h"
#include "benchreport.h"
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "orv/chintent.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "ratioreporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kComponents = 5000;
const QString kReportName = QStringLiteral("DQM_Combined_Report_bench.xml");

QString g_self;
std::unique_ptr<QTemporaryDir> g_dir;

QString folderOf(const char* name)
{
    return g_dir->path() + QLatin1Char('/') + QLatin1String(name);
}

// A report of that many components to install, each with a description
// the readers do not read, and the inventory section listing them all.
QByteArray report(int components, int padding = 0)
{
    const QByteArray description(1670, 'd');
    QByteArray needs;
    QByteArray inventory;
    for (int i = 0; i < components; ++i) {
        const QByteArray file = "ZQ-component-" + QByteArray::number(i) + "-1.0." + (i % 3 ? "zip" : "vmexe");
        needs += "<component><filename>" + file + "</filename><name>Component number " + QByteArray::number(i) +
                 "</name><version>1.0." + QByteArray::number(i % 97) +
                 "</version><installedversion>0.9</installedversion><reboot_required>" + (i % 2 ? "Yes" : "No") +
                 "</reboot_required><description>" + description + "</description></component>\n";
        inventory += "<component><filename>" + file + "</filename><typeofcomponent>" + (i % 3 ? "Driver" : "Firmware") +
                     "</typeofcomponent></component>\n";
    }
    return "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><name>localhost</name>"
           "<has_failed_dependencies>0</has_failed_dependencies><has_omitted_components>0"
           "</has_omitted_components><needs_install>\n" +
           needs + "</needs_install></system></updatetobeappliedreport><inventoryreport>\n" + inventory +
           "</inventoryreport>" + QByteArray(padding, ' ') + "</combinedreport>\n";
}

bool writeReport(const QString& folder, const QByteArray& content)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + kReportName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// What a staging run does with its report; false when it was not read.
bool readIntoInventory(const QString& folder, int* entries = nullptr)
{
    CZQDQMAdapter adapter(folder, folder, nullptr, nullptr, false, true);
    HIntentList needsInstall;
    bool agentFound = false;
    bool needsInstallEmpty = false;
    QString agentFile;
    if (adapter.readCombinedReport(needsInstall, agentFound, agentFile, needsInstallEmpty, false) != 0)
        return false;
    CZQToolsSystemInventoryNS page;
    if (adapter.getInventoryResults(page) != 0)
        return false;
    bool ok = false;
    if (entries)
        *entries = int(page.getHIntentListValue(QStringLiteral("ComponentInventory"), ok).size());
    return true;
}

bool loadOnly(const QString& path)
{
    return bool(CHIntent::loadFromXmlFile(path));
}

// A child under /usr/bin/time: its peak resident memory in KiB; -1 when it
// did not end with the exit status expected.
double peakKiB(const QStringList& arguments, int expectedStatus = 0)
{
    QTemporaryDir scratch;
    const QString timeFile = scratch.path() + QStringLiteral("/time");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/time"), QStringList{"-f", "%M", "-o", timeFile, g_self} + arguments);
    p.waitForFinished(-1);
    QFile f(timeFile);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != expectedStatus || !f.open(QIODevice::ReadOnly))
        return -1;
    // A failed child's line comes first.
    return f.readAll().trimmed().split('\n').last().toDouble();
}

BestRatios<int> g_best;

void BM_ReportIntoInventory_vs_load(benchmark::State& state)
{
    const QString folder = folderOf("large");
    const QString path = folder + QLatin1Char('/') + kReportName;
    double ours = 0;
    double load = 0;
    if (!timeInTurn(
            state, [&] { return readIntoInventory(folder); }, [&] { return loadOnly(path); }, "readers failed",
            "load failed", ours, load))
        return;
    state.counters["ratio"] = ours / load;
    state.counters["ours_ms"] = 1000 * ours / double(state.iterations());
    state.counters["load_ms"] = 1000 * load / double(state.iterations());
    g_best.record(0, state.iterations(), ours / load, 1000 * ours / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ReportIntoInventory_vs_load)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return readIntoInventory(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return loadOnly(QString::fromLocal8Bit(argv[2])) ? 0 : 1;

    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    g_dir = std::make_unique<QTemporaryDir>();
    const QByteArray large = report(kComponents);
    const QByteArray small = report(50);
    const QByteArray aboveCap = report(50, int(EngineReportFields::kMaxReportBytes) + 1024);
    int entries = 0;
    if (!g_dir->isValid() || !writeReport(folderOf("large"), large) || !writeReport(folderOf("small"), small) ||
        !writeReport(folderOf("capped"), aboveCap) || !readIntoInventory(folderOf("large"), &entries) ||
        entries != kComponents) {
        std::fprintf(stderr, "cannot make the reports\n");
        return 1;
    }

    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    benchmark::RunSpecifiedBenchmarks();

    const double fileMiB = double(large.size()) / (1024 * 1024);
    const double fileMB = double(large.size()) / 1e6;
    const double ours = peakKiB({"--read", folderOf("large")}) / 1024;
    const double loaded = peakKiB({"--load", folderOf("large") + QLatin1Char('/') + kReportName}) / 1024;
    const double smallPeak = peakKiB({"--read", folderOf("small")}) / 1024;
    // Refused before it is read: the child reports the failure.
    const double cappedPeak = peakKiB({"--read", folderOf("capped")}, 1) / 1024;

    const auto& best = g_best.entries[0];
    std::printf("report of %d components, %.1f MB: readers %.0f ms, %.2fx the load alone; goal <= 1.5\n", kComponents,
                fileMB, best.rate, best.ratio);
    std::printf("peak memory: readers %.1f MiB (%.1fx the file; goal <= 10), load alone %.1f MiB\n", ours,
                ours / fileMiB, loaded);
    std::printf("peak memory: a 50-component report %.1f MiB, a file above the cap (%.1f MiB) %.1f MiB\n", smallPeak,
                double(aboveCap.size()) / (1024 * 1024), cappedPeak);
    reportBenchResult("readers of a 5,000-component report", "CHIntent::loadFromXmlFile of the same file",
                      benchFigure("%.2fx the time", best.ratio), "<= 1.5x", best.iterations > 0 && best.ratio <= 1.5);
    reportBenchResult("peak memory of the readers", "the report file's size", benchFigure("%.1fx", ours / fileMiB),
                      "<= 10x", ours > 0 && ours / fileMiB <= 10);
    // A child that failed gives a negative peak.
    reportBenchResult("peak memory of a file above the readers' cap", "a 50-component report",
                      benchFigure("%.1f MiB beside %.1f MiB", cappedPeak, smallPeak), "<= +1 MiB",
                      cappedPeak > 0 && smallPeak > 0 && cappedPeak <= smallPeak + 1);
    benchmark::Shutdown();
    return 0;
}
