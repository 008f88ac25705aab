// Zip extraction beside unzip on the same archives in the same run: 2000
// small files and one large entry of 64 or 256 MiB. Each side runs as its
// own process under /usr/bin/time, so peak memory is that of the extraction
// alone. Counters: time ratio (ours / unzip) and peak RSS of each in MiB.
//
//   bench_zip --extract-zip ARCHIVE DIR   (the child that extracts)
#include "orv/globalzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>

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
        QFile large(src + "/large/component.bin");
        QDir().mkpath(src + "/large");
        if (!large.open(QIODevice::WriteOnly))
            return false;
        // Half random, half text: inflation has real work to do.
        QByteArray random(int(kMiB), Qt::Uninitialized);
        rng.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        const QByteArray text = compressible(int(kMiB), rng);
        for (qint64 done = 0; done < largeSize; done += kMiB)
            large.write((done / kMiB) % 2 ? text : random);
        large.close();
        QProcess zip;
        zip.setWorkingDirectory(src);
        zip.start("zip", {"-q", "-r", path(name + ".zip"), "."});
        zip.waitForFinished(-1);
        QDir(src).removeRecursively();
        return zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
    }

    Archives() { ready = makeArchive("a64", 64 * kMiB) && makeArchive("a256", 256 * kMiB); }
};

Archives& archives()
{
    static Archives a;
    return a;
}

// Runs one extraction under /usr/bin/time; seconds of wall time, peak KiB.
bool timed(const QString& program, const QStringList& args, double& seconds, double& peakKiB)
{
    QTemporaryDir scratch;
    const QString timeFile = scratch.path() + "/time";
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("/usr/bin/time", QStringList{"-f", "%M", "-o", timeFile, program} + args);
    p.waitForFinished(-1);
    seconds = t.nsecsElapsed() / 1e9;
    QFile f(timeFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    peakKiB = f.readAll().trimmed().toDouble();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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
        if (!timed(g_self, {"--extract-zip", archive, out1}, s, peak)) {
            state.SkipWithError("extractZip failed");
            return;
        }
        ours += s;
        oursPeak = qMax(oursPeak, peak);
        if (!timed("unzip", {"-q", "-o", archive, "-d", out2}, s, peak)) {
            state.SkipWithError("unzip failed");
            return;
        }
        tool += s;
        toolPeak = qMax(toolPeak, peak);
        QDir(out1).removeRecursively();
        QDir(out2).removeRecursively();
    }
    state.counters["time_ratio"] = ours / tool;
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["unzip_s"] = tool / double(state.iterations());
    state.counters["ours_peak_MiB"] = oursPeak / 1024;
    state.counters["unzip_peak_MiB"] = toolPeak / 1024;
}

}  // namespace

BENCHMARK(BM_ExtractZip_vs_unzip)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--extract-zip") == 0)
        return CGlobal::extractZip(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
