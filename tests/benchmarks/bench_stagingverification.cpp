// The verification of a staged baseline (CSecurityUtilityLinux::verifyDqmFiles
// and verifyComponents) over about 512 MiB: the engine's seven files of
// 4 MiB with their signed aggregate list, 50 signed RPM packages of 8 MiB and
// 20 self-extracting packages of 4 MiB. The baseline runs the same tools
// directly in the same run: sha512sum of each engine file, one sha512sum -c
// of the self-extracting packages, one rpm --checksig of all packages; both
// sides start one process per tool call. Goal: at most 1.5x. Counters: each
// side's seconds, its engine and package parts, the ratio, and the seconds
// of the signer query that the agent adds (one rpm -qp of the signature
// tags of all packages), beside those of one query per package with the
// package on rpm's input, as the agent made them before.
//
// The agent's own peak RSS while it verifies four packages of 8 MiB and
// four of 64 MiB, each in a child that reports getrusage's peak of itself
// (the tools it starts read the packages, not it). Goal: a difference below
// 8 MiB.
//
// The key directory, the key ring and the record of key packages lie at
// their fixed paths, so the benchmark runs only inside the sandbox
// (scripts/bench.sh), with Debian's rpm behind the fake one on PATH.
//
//   bench_stagingverification --verify-packages STAGE   (the child)
#include "compsigfile.h"
#include "counterreporter.h"
#include "media/securityutilitylinux.h"
#include "orv/globalcrypto.h"
#include "orv/globallogging.h"
#include "orv/globalsafepath.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kKeys = QStringLiteral("/opt/orv/data/keys");
// The agent's signer query format, one argument.
const char* const kSignerFormat = "ORV-SIGNER-RECORD\\n%{RSAHEADER:pgpsig}\\n%{DSAHEADER:pgpsig}\\n"
                                  "%{SIGPGP:pgpsig}\\n%{SIGGPG:pgpsig}\\n";
const QStringList kEngineFiles{
    "gatherlogs.sh",          "x64/zqoncfg",         "x64/dqm_bin_x64",      "x64/dqm_service_x64",
    "x64/dqm_drop_table_x64", "x64/libzqoncfg64.so", "x64/dqm_migration_x64"};
QString g_self;

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(kMiB), Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qint64 done = 0; done < size; done += kMiB) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (f.write(block.constData(), qMin(kMiB, size - done)) < 0)
            return false;
    }
    return true;
}

bool run(const QString& program, const QStringList& arguments, const QString& directory = QString(),
         QByteArray* output = nullptr)
{
    const orvtest::ToolRun r = orvtest::runTool(program, arguments, {}, directory);
    if (output)
        *output = r.out;
    return r.rc == 0;
}

struct Staging {
    QTemporaryDir dir;
    bool ready = false;
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QString stage() const { return path("stage"); }
    QStringList packages;  // full paths of the staged RPM packages

    // A signed package of `size` bytes of payload, made with rpmbuild and
    // rpmsign under the benchmark's own gpg home.
    bool makePackage(const QString& name, qint64 size)
    {
        const QString top = path("rpmbuild-" + name);
        const QString recipe = top + "/fixture.rpmbuild";
        const QByteArray text = "Name: " + name.toLatin1() +
                                "\nVersion: 1.0\nRelease: 1\nSummary: benchmark\nLicense: none\nBuildArch: noarch\n"
                                "%define __os_install_post %{nil}\n%description\nA benchmark package.\n%install\n"
                                "mkdir -p %{buildroot}/opt/bench\nhead -c " +
                                QByteArray::number(size) +
                                " /dev/urandom > %{buildroot}/opt/bench/payload\n%files\n/opt/bench/payload\n";
        const QString rpm = path(name + ".rpm");
        return orvtest::writeTextFile(recipe, text) &&
               run("rpmbuild",
                   {"--quiet", "--define", "_topdir " + top, "--define", "_binary_payload w.ufdio", "-bb", recipe}) &&
               QFile::rename(top + "/RPMS/noarch/" + name + "-1.0-1.noarch.rpm", rpm) &&
               run("rpmsign",
                   {"--define", "_gpg_name ORV benchmark", "--define", "__gpg /usr/bin/gpg", "--addsign", rpm}) &&
               QDir(top).removeRecursively();
    }

    bool makeKeys()
    {
        const QByteArray params =
            "%no-protection\nKey-Type: RSA\nKey-Length: 2048\nName-Real: ORV benchmark\nExpire-Date: 0\n%commit\n";
        QByteArray id;
        QByteArray package;
        return orvtest::writeTextFile(path("gpg.params"), params) &&
               run("gpg", {"--batch", "--quiet", "--gen-key", path("gpg.params")}) &&
               run("gpg", {"--batch", "--armor", "--export", "--output", path("signer.pub"), "ORV benchmark"}) &&
               run("rpm", {"--import", path("signer.pub")}) && run("rpm", {"-q", "gpg-pubkey"}, {}, &package) &&
               !(id = package.trimmed().split('-').value(2)).isEmpty() &&
               QFile::copy(path("signer.pub"), kKeys + "/" + id.toUpper() + ".pub") &&
               orvtest::writeTextFile(kKeys + "/knownkeys.txt",
                                      id + " " + package.trimmed().split('-').value(3) + "\n") &&
               orvtest::writeTextFile("/opt/orv/.GPGimportkeys", "") &&
               run("openssl", {"genrsa", "-out", path("private.pem"), "2048"}) &&
               run("openssl", {"rsa", "-in", path("private.pem"), "-pubout", "-out", kKeys + "/NEWVMO5.pem"});
    }

    // A staging directory with copies of the signed package of this size.
    bool stagePackages(const QString& stage, const QString& package, int count)
    {
        if (!CGlobal::checkStagingDirectory(stage, true))
            return false;
        for (int i = 0; i < count; ++i) {
            const QString target = QStringLiteral("%1/pkg-%2.noarch.rpm").arg(stage).arg(i, 2, 10, QLatin1Char('0'));
            if (!QFile::copy(path(package + ".rpm"), target))
                return false;
            if (stage == this->stage())
                packages.append(target);
        }
        return true;
    }

    bool stageEngineAndSelfExtracting()
    {
        for (int i = 0; i < kEngineFiles.size(); ++i)
            if (!writeRandom(stage() + "/" + kEngineFiles.at(i), 4 * kMiB, quint32(i + 1)))
                return false;
        QStringList selfExtracting;
        for (int i = 0; i < 20; ++i) {
            selfExtracting << QStringLiteral("fw-%1.tsexe").arg(i);
            if (!writeRandom(stage() + "/" + selfExtracting.last(), 4 * kMiB, quint32(100 + i)))
                return false;
        }
        QByteArray list;
        QByteArray checksums;
        return run("sha512sum", kEngineFiles, stage(), &list) &&
               orvtest::writeTextFile(stage() + "/dqm_aggr_linux64.hash", list) &&
               orvtest::writeCompsig(stage() + "/dqm_aggr_linux64.hash", stage() + "/dqm_aggr_linux64.compsig",
                                     path("private.pem"), orvtest::kImageMarker + "image block") &&
               run("sha512sum", selfExtracting, stage(), &checksums) &&
               orvtest::writeTextFile(kKeys + "/kpfUnsignedComponents.sha512", checksums);
    }

    Staging()
    {
        qputenv("GNUPGHOME", QFile::encodeName(path("gnupg")));
        QDir().mkpath(path("gnupg"));
        QFile::setPermissions(path("gnupg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(kKeys);
        ready = CGlobal::loadOpenSsl() == 0 && makeKeys() && makePackage("pkg8", 8 * kMiB) &&
                makePackage("pkg64", 64 * kMiB) && stagePackages(stage(), "pkg8", 50) &&
                stageEngineAndSelfExtracting() && stagePackages(path("rss8"), "pkg8", 4) &&
                stagePackages(path("rss64"), "pkg64", 4);
        run("gpgconf", {"--kill", "gpg-agent"});
    }
};

Staging& staging()
{
    static Staging s;
    return s;
}

double secondsOf(const std::function<bool()>& step, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = ok && step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The staging set-up, or null with the run skipped.
Staging* readyStaging(benchmark::State& state)
{
    if (!orvtest::inSandbox()) {
        state.SkipWithError("needs the sandbox: run it through scripts/bench.sh");
        return nullptr;
    }
    if (!staging().ready) {
        state.SkipWithError("set-up failed");
        return nullptr;
    }
    return &staging();
}

void BM_StagingVerification_vs_tools(benchmark::State& state)
{
    Staging* ready = readyStaging(state);
    if (!ready)
        return;
    Staging& s = *ready;
    double oursEngine = 0, oursPackages = 0, toolsEngine = 0, toolsPackages = 0, signerQuery = 0, signerQueries = 0;
    for (auto _ : state) {
        bool ok = true;
        CSecurityUtilityLinux utility;
        oursEngine += secondsOf([&] { return utility.verifyDqmFiles(s.stage()) == 0; }, ok);
        oursPackages += secondsOf([&] { return utility.verifyComponents(s.stage()) == 0; }, ok);
        toolsEngine += secondsOf(
            [&] {
                for (const QString& file : kEngineFiles)
                    if (!run("sha512sum", {file}, s.stage()))
                        return false;
                return true;
            },
            ok);
        toolsPackages += secondsOf(
            [&] {
                return run("sha512sum", {"-c", kKeys + "/kpfUnsignedComponents.sha512"}, s.stage()) &&
                       run("rpm", QStringList{"--checksig"} + s.packages, s.stage());
            },
            ok);
        // Where the rest of the agent's time goes: the signer query of all
        // packages (not part of the baseline), and one query per package.
        signerQuery += secondsOf(
            [&] {
                return run("rpm", QStringList{"-q", "-p", "--noglob", "--qf", kSignerFormat} + s.packages);
            },
            ok);
        signerQueries += secondsOf(
            [&] {
                for (const QString& package : s.packages) {
                    QProcess query;
                    query.setStandardInputFile(package);
                    query.start("rpm", {"-q", "-p", "--qf", "%{RSAHEADER:pgpsig}\\n", "-"});
                    if (!query.waitForFinished(-1) || query.exitCode() != 0)
                        return false;
                }
                return true;
            },
            ok);
        if (!ok) {
            state.SkipWithError("a verification or a tool failed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = (oursEngine + oursPackages) / n;
    state.counters["tools_s"] = (toolsEngine + toolsPackages) / n;
    state.counters["ours_engine_s"] = oursEngine / n;
    state.counters["ours_packages_s"] = oursPackages / n;
    state.counters["tools_engine_s"] = toolsEngine / n;
    state.counters["tools_packages_s"] = toolsPackages / n;
    state.counters["signer_query_s"] = signerQuery / n;
    state.counters["signer_queries_s"] = signerQueries / n;
    state.counters["time_ratio"] = (oursEngine + oursPackages) / (toolsEngine + toolsPackages);
}

// The child's own peak RSS in KiB while it verifies the folder's packages.
bool childPeak(const QString& stage, double& peakKiB)
{
    QByteArray output;
    const bool ok = run(g_self, {"--verify-packages", stage}, QString(), &output);
    peakKiB = output.trimmed().toDouble();
    return ok && peakKiB > 0;
}

void BM_AgentPeakRss_8MiB_vs_64MiBPackages(benchmark::State& state)
{
    Staging* ready = readyStaging(state);
    if (!ready)
        return;
    Staging& s = *ready;
    double small = 0, large = 0;
    for (auto _ : state) {
        double peak = 0;
        if (!childPeak(s.path("rss8"), peak)) {
            state.SkipWithError("verifying the 8 MiB packages failed");
            return;
        }
        small = qMax(small, peak);
        if (!childPeak(s.path("rss64"), peak)) {
            state.SkipWithError("verifying the 64 MiB packages failed");
            return;
        }
        large = qMax(large, peak);
    }
    state.counters["peak_8MiB_MiB"] = small / 1024;
    state.counters["peak_64MiB_MiB"] = large / 1024;
    state.counters["peak_diff_MiB"] = (large - small) / 1024;
}

}  // namespace

BENCHMARK(BM_StagingVerification_vs_tools)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AgentPeakRss_8MiB_vs_64MiBPackages)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--verify-packages") == 0) {
        QCoreApplication app(argc, argv);
        CGlobal::initLogging(QStringLiteral("orv"));
        if (CGlobal::loadOpenSsl() != 0 ||
            CSecurityUtilityLinux().verifyComponents(QString::fromLocal8Bit(argv[2])) != 0)
            return 1;
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return 0;
    }
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    CGlobal::initLogging(QStringLiteral("orv"));
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const verification = "BM_StagingVerification_vs_tools";
    reportCounter(reporter, verification, "time_ratio", "verification of a 512 MiB staged baseline",
                  "sha512sum and rpm --checksig of the same files", "%.2fx the time", "<= 1.5x",
                  [](double ratio) { return ratio <= 1.5; });
    reportCounter(reporter, verification, "signer_query_s", "the agent's signer query (one rpm -qp of 50 packages)",
                  "not in the baseline", "%.2f s", "-", [](double) { return false; });
    reportCounter(reporter, verification, "signer_queries_s", "one signer query per package (rpm -qp, 50 runs)",
                  "not in the baseline", "%.2f s", "-", [](double) { return false; });
    reportCounter(reporter, "BM_AgentPeakRss_8MiB_vs_64MiBPackages", "peak_diff_MiB",
                  "peak memory verifying 64 MiB packages", "verifying 8 MiB ones", "%+.1f MiB", "< +8 MiB",
                  [](double diff) { return diff < 8; });
    benchmark::Shutdown();
    return 0;
}
