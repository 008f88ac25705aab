// Zip extraction beside unzip on the same archives in the same run: 2000
// small files and one large entry of 64 or 256 MiB. Each side runs as its
// own process under /usr/bin/time, so peak memory is that of the extraction
// alone. Counters: time ratio (ours / unzip) and peak RSS of each in MiB.
//
// The unpacking of a component download (CInstall::getBundleZip) beside the
// same work done by unzip and the shell: a download of 50 or 200 MiB whose
// depot lies two nested zips down, so three archives are unpacked, each
// level asks the fake vmware for the version and the fake esxcli for the
// depot listing. Run inside the sandbox (scripts/bench.sh), where those
// fakes come first on PATH.
//
//   bench_zip --extract-zip ARCHIVE DIR   (the child that extracts)
//   bench_zip --bundle-zip DIR NAME       (the child that unpacks a download)
#include "benchfigure.h"
#include "benchreport.h"
#include "counterreporter.h"
#include "install/install.h"
#include "orv/globallogging.h"
#include "orv/globalzip.h"
#include "timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
QString g_self;

struct Archives {
    QTemporaryDir dir;
    bool ready = false;
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    static QByteArray compressible(int size, QRandomGenerator& rng)
    {
        QByteArray data;
        data.reserve(size);
        static const char* const words[] = {"firmware ", "driver ", "component ", "baseline ", "0x1f3c ", "\n"};
        while (data.size() < size) {
            data += words[rng.bounded(6)];
            if (rng.bounded(4) == 0)
                data += QByteArray::number(rng.generate());
        }
        data.truncate(size);
        return data;
    }

    bool makeArchive(const QString& name, qint64 largeSize)
    {
        const QString src = path(name + "-src");
        QRandomGenerator rng(7);
        for (int i = 0; i < 2000; ++i) {
            const QString file = QString("%1/pkg%2/file%3.txt").arg(src).arg(i / 100).arg(i);
            QDir().mkpath(file.left(file.lastIndexOf('/')));
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(compressible(int(4096 + rng.bounded(60000)), rng));
        }
        return writeLarge(src + "/large/component.bin", largeSize, rng) && zipFolder(src, path(name + ".zip"));
    }

    // Half random, half text: inflation has real work to do.
    static bool writeLarge(const QString& path, qint64 size, QRandomGenerator& rng)
    {
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile large(path);
        if (!large.open(QIODevice::WriteOnly))
            return false;
        QByteArray random(int(kMiB), Qt::Uninitialized);
        rng.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        const QByteArray text = compressible(int(kMiB), rng);
        for (qint64 done = 0; done < size; done += kMiB)
            large.write((done / kMiB) % 2 ? text : random);
        return true;
    }

    // The folder's tree into the archive; the folder goes.
    static bool zipFolder(const QString& folder, const QString& archive)
    {
        QProcess zip;
        zip.setWorkingDirectory(folder);
        zip.start("zip", {"-q", "-r", archive, "."});
        zip.waitForFinished(-1);
        QDir(folder).removeRecursively();
        return zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
    }

    Archives() { ready = makeArchive("a64", 64 * kMiB) && makeArchive("a256", 256 * kMiB); }
};

Archives& archives()
{
    static Archives a;
    return a;
}

using orvbench::timedChild;

// Counters: time ratio (ours / unzip), each side's seconds per iteration and
// peak RSS in MiB.
void reportSides(benchmark::State& state, double ours, double tool, double oursPeak, double toolPeak)
{
    state.counters["time_ratio"] = ours / tool;
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["unzip_s"] = tool / double(state.iterations());
    state.counters["ours_peak_MiB"] = oursPeak / 1024;
    state.counters["unzip_peak_MiB"] = toolPeak / 1024;
}

void BM_ExtractZip_vs_unzip(benchmark::State& state)
{
    Archives& a = archives();
    if (!a.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QString archive = a.path(state.range(0) == 64 ? "a64.zip" : "a256.zip");
    double ours = 0, tool = 0, oursPeak = 0, toolPeak = 0;
    for (auto _ : state) {
        double s = 0, peak = 0;
        const QString out1 = a.path("out-ours"), out2 = a.path("out-unzip");
        if (!timedChild(g_self, {"--extract-zip", archive, out1}, s, peak)) {
            state.SkipWithError("extractZip failed");
            return;
        }
        ours += s;
        oursPeak = qMax(oursPeak, peak);
        if (!timedChild("unzip", {"-q", "-o", archive, "-d", out2}, s, peak)) {
            state.SkipWithError("unzip failed");
            return;
        }
        tool += s;
        toolPeak = qMax(toolPeak, peak);
        QDir(out1).removeRecursively();
        QDir(out2).removeRecursively();
    }
    reportSides(state, ours, tool, oursPeak, toolPeak);
}

// A download: download.zip holds middle.zip, which holds inner.zip, which
// holds the depot (index.xml and one large package file).
struct Downloads {
    QTemporaryDir dir;
    bool ready = false;
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    bool makeDownload(int mib)
    {
        const QString base = path(QString("d%1").arg(mib));
        QRandomGenerator rng(11);
        const QString depot = base + "/depot-src";
        QDir().mkpath(depot + "/vib20");
        QFile index(depot + "/index.xml");
        if (!index.open(QIODevice::WriteOnly))
            return false;
        index.write("<vendorList><vendor><name>Orvane</name></vendor></vendorList>\n");
        index.close();
        if (!Archives::writeLarge(depot + "/vib20/component.vib", mib * kMiB, rng))
            return false;
        // Each level: a folder holding the archive of the level below.
        const QStringList levels{"depot", "inner", "middle", "download"};
        QString below = depot;
        for (int i = 0; i + 1 < levels.size(); ++i) {
            const QString holder = base + "/" + levels.at(i + 1) + "-src";
            QDir().mkpath(holder);
            if (!Archives::zipFolder(below, holder + "/" + levels.at(i) + ".zip"))
                return false;
            below = holder;
        }
        return Archives::zipFolder(below, base + "/download.zip");
    }

    Downloads() { ready = makeDownload(50) && makeDownload(200); }
};

Downloads& downloads()
{
    static Downloads d;
    return d;
}

// What getBundleZip does, by unzip and the shell: three unpackings, the
// version and the depot listing at each level.
QString baselineScript(const QString& base)
{
    QString script = "set -e\ncd '" + base + "'\n";
    QString folder = base;
    for (const char* level : {"download", "middle", "inner"}) {
        const QString archive = folder + "/" + level + ".zip";
        const QString target = folder + "/" + level;
        const QString next = QString(level) == "download" ? "middle" : QString(level) == "middle" ? "inner" : "depot";
        script += "mkdir '" + target + "'\nunzip -q '" + archive + "' -d '" + target + "'\nvmware -v > /dev/null\n";
        script += "esxcli software sources component list -d '" + target + "/" + next +
                  ".zip' > /opt/orv/tmp/baseline_validate.log 2>&1 || true\n";
        folder = target;
    }
    return script;
}

void BM_BundleZip_vs_unzip(benchmark::State& state)
{
    Downloads& d = downloads();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QString base = d.path(QString("d%1").arg(state.range(0)));
    double ours = 0, tool = 0, oursPeak = 0, toolPeak = 0;
    for (auto _ : state) {
        double s = 0, peak = 0;
        if (!timedChild(g_self, {"--bundle-zip", base, "download.zip"}, s, peak)) {
            state.SkipWithError("getBundleZip failed");
            return;
        }
        ours += s;
        oursPeak = qMax(oursPeak, peak);
        QDir(base + "/download").removeRecursively();
        if (!timedChild("sh", {"-c", baselineScript(base)}, s, peak)) {
            state.SkipWithError("the baseline failed");
            return;
        }
        tool += s;
        toolPeak = qMax(toolPeak, peak);
        QDir(base + "/download").removeRecursively();
    }
    reportSides(state, ours, tool, oursPeak, toolPeak);
}

}  // namespace

BENCHMARK(BM_ExtractZip_vs_unzip)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BundleZip_vs_unzip)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--extract-zip") == 0)
        return CGlobal::extractZip(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--bundle-zip") == 0) {
        // The program's own log directory, as the service has it.
        CGlobal::initDirectories();
        QString folder = QString::fromLocal8Bit(argv[2]);
        QString name = QString::fromLocal8Bit(argv[3]);
        return CInstall().getBundleZip(name, folder) && name == "depot.zip" ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const runs[][3] = {
        {"BM_ExtractZip_vs_unzip/64", "extraction of 2000 files and a 64 MiB entry", "unzip"},
        {"BM_ExtractZip_vs_unzip/256", "extraction of 2000 files and a 256 MiB entry", "unzip"},
        {"BM_BundleZip_vs_unzip/50", "unpacking of a 50 MiB download, three archives deep", "unzip and the shell"},
        {"BM_BundleZip_vs_unzip/200", "unpacking of a 200 MiB download, three archives deep", "unzip and the shell"}};
    for (const auto& run : runs) {
        const std::vector<double>& ratios = reporter.values(run[0], "time_ratio");
        const std::vector<double>& ours = reporter.values(run[0], "ours_peak_MiB");
        const std::vector<double>& theirs = reporter.values(run[0], "unzip_peak_MiB");
        for (size_t i = 0; i < ratios.size() && i < ours.size() && i < theirs.size(); ++i) {
            reportBenchResult(run[1], run[2], benchFigure("%.2fx the time", ratios[i]), "-", false);
            reportBenchResult(std::string("peak memory, ") + run[1], run[2],
                              benchFigure("%.1f MiB beside %.1f MiB", ours[i], theirs[i]), "-", false);
        }
    }
    benchmark::Shutdown();
    return 0;
}
