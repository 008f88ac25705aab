// Signature check and SHA-512 throughput beside sha512sum on the same file in
// the same run. Counters: MB/s of each and their ratio (ours / sha512sum).
#include "counterreporter.h"
#include "orv/globalcrypto.h"
#include "platform/opensslfunctions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The length is given because the last byte is a NUL: built from the literal alone, the array
// would stop after 7 bytes.
const QByteArray kMarker("ZQIMAGE\0", 8);

// Returns the tool's exit code, or -1 if it crashed, so callers need only test for 0. The wait has
// no time limit.
int openssl(const QStringList& args)
{
    QProcess p;
    p.start("openssl", args);
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The keys, data files and signatures that the benchmarks share, in a temporary directory that is
// removed with the object. If a step of the set-up fails, the constructor returns early and ready
// stays false, which the benchmarks check first.
struct Files {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    bool ready = false;

    // A file of the given size, written a block at a time.
    static bool makeFile(const QString& path, qint64 size, const QByteArray& prefix = {})
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(int(kMiB), Qt::Uninitialized);
        // The fixed seed gives the same bytes on each call, so 32.bin and the part of signed32.bin
        // after its prefix are identical. The signature depends on that.
        QRandomGenerator rng(42);
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(prefix);
        for (qint64 done = 0; done < size; done += kMiB) {
            // The block's number goes into its first byte, so the repeated random block differs
            // from one MiB to the next; 256 blocks use the values 0 to 255 once each.
            block[0] = char(done / kMiB);
            // The prefix comes on top of size: signed32.bin has 32 MiB plus the 19 bytes of the
            // signed part.
            f.write(block.constData(), qMin(kMiB, size - done));
        }
        return true;
    }

    Files()
    {
        // Loading comes first because the benchmark that calls the g_OpenSSL_fptr_ functions does
        // not load the library itself and relies on this set-up.
        if (CGlobal::loadOpenSsl() != 0 || openssl({"genrsa", "-out", path("key.pem"), "2048"}) != 0 ||
            openssl({"rsa", "-in", path("key.pem"), "-pubout", "-out", path("pub.pem")}) != 0)
            return;
        // The signature covers this part followed by the file's content. signed32.bin is that
        // sequence in one file for the openssl tool, while the check gets the two halves apart,
        // from the end of 32.sig and from 32.bin.
        const QByteArray signedPart = kMarker + "signed part";
        if (!makeFile(path("32.bin"), 32 * kMiB) || !makeFile(path("signed32.bin"), 32 * kMiB, signedPart) ||
            !makeFile(path("256.bin"), 256 * kMiB))
            return;
        if (openssl({"dgst", "-sha512", "-sign", path("key.pem"), "-out", path("32.sig.bin"), path("signed32.bin")}) !=
                0 ||
            openssl({"dgst", "-sha512", "-sign", path("key.pem"), "-out", path("256.sig.bin"), path("256.bin")}) != 0)
            return;
        QFile sig32(path("32.sig.bin")), out(path("32.sig"));
        if (!sig32.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return;
        out.write("Signature: " + sig32.readAll().toBase64() + "\nFingerprint Length: 64\n" + signedPart);
        out.close();
        // Needed only for making the signature.
        QFile::remove(path("signed32.bin"));
        ready = true;
    }
};

// The set-up runs on the first call, ahead of that benchmark's loop, and is not repeated, even if
// it failed.
Files& files()
{
    static Files f;
    return f;
}

// Wall time of one run of the tool, including the start of its process. The output is discarded.
double sha512sumSeconds(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("sha512sum", {path});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e9;
}

// ours and tool are the seconds summed over all iterations. For 5 iterations of 32 MiB (167.8 MB)
// with 0.5 s against 0.4 s, the rates are 335.5 and 419.4 MB/s and the ratio is 0.80; above 1
// means faster than the tool.
void report(benchmark::State& state, qint64 bytes, double ours, double tool)
{
    const double mb = double(bytes) * double(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["sha512sum_MBps"] = mb / tool;
    state.counters["throughput_ratio"] = tool / ours;
}

// The whole check of the largest file a signature covers.
void BM_VerifyHasSignature32MiB_vs_sha512sum(benchmark::State& state)
{
    Files& f = files();
    if (!f.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    double ours = 0, tool = 0;
    for (auto _ : state) {
        // Each iteration runs both sides, so the library's own time would mix them. Separate
        // timers keep them apart, and taking turns exposes both to the same state of the machine.
        QElapsedTimer t;
        t.start();
        const bool ok = CGlobal::verifyHasSignature(f.path("32.bin"), f.path("32.sig"), f.path("pub.pem"), true);
        ours += t.nsecsElapsed() / 1e9;
        if (!ok) {
            state.SkipWithError("signature did not verify");
            return;
        }
        tool += sha512sumSeconds(f.path("32.bin"));
    }
    report(state, 32 * kMiB, ours, tool);
}

// SHA-512 signature verification of 256 MiB through the bound library, in
// the check's own 16 KiB reads.
void BM_Sha512Verify256MiB_vs_sha512sum(benchmark::State& state)
{
    Files& f = files();
    if (!f.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The raw signature as openssl wrote it, not the text form with base64 that verifyHasSignature
    // reads.
    QFile sigFile(f.path("256.sig.bin"));
    sigFile.open(QIODevice::ReadOnly);
    const QByteArray signature = sigFile.readAll();
    FILE* keyFile = std::fopen(QFile::encodeName(f.path("pub.pem")).constData(), "rb");
    RSA* rsa = g_OpenSSL_fptr_PEM_read_RSA_PUBKEY(keyFile, nullptr, nullptr, nullptr);
    std::fclose(keyFile);
    EVP_PKEY* key = g_OpenSSL_fptr_EVP_PKEY_new();
    // The key takes over rsa, so freeing the key at the end frees both; freeing rsa as well would
    // be a double free.
    g_OpenSSL_fptr_EVP_PKEY_assign(key, EVP_PKEY_RSA, rsa);
    double ours = 0, tool = 0;
    static char buffer[16384];
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // A context serves one verification, so making and freeing it is part of the timed work,
        // as are opening and closing the file.
        EVP_MD_CTX* ctx = g_OpenSSL_fptr_EVP_MD_CTX_create();
        g_OpenSSL_fptr_EVP_DigestVerifyInit(ctx, nullptr, g_OpenSSL_fptr_EVP_sha512(), nullptr, key);
        const int fd = ::open(QFile::encodeName(f.path("256.bin")).constData(), O_RDONLY);
        ssize_t n;
        // A read error ends the loop just as the end of the file does; the digest then lacks data
        // and the final check fails.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            g_OpenSSL_fptr_EVP_DigestUpdate(ctx, buffer, size_t(n));
        ::close(fd);
        const int rc = g_OpenSSL_fptr_EVP_DigestVerifyFinal(
            ctx, reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()));
        g_OpenSSL_fptr_EVP_MD_CTX_free(ctx);
        ours += t.nsecsElapsed() / 1e9;
        // Only 1 means a match; 0 is a wrong signature and a negative value another error.
        if (rc != 1) {
            state.SkipWithError("signature did not verify");
            return;
        }
        tool += sha512sumSeconds(f.path("256.bin"));
    }
    g_OpenSSL_fptr_EVP_PKEY_free(key);
    report(state, 256 * kMiB, ours, tool);
}

// A file beyond what its signature covers is refused without reading it.
void BM_RefuseOversized256MiB(benchmark::State& state)
{
    Files& f = files();
    if (!f.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // Here true is the failure. A refusal could also come from a mismatch found after reading,
        // so it is the time that shows whether the content was skipped.
        if (CGlobal::verifyHasSignature(f.path("256.bin"), f.path("32.sig"), f.path("pub.pem"), true)) {
            state.SkipWithError("an oversized file was accepted");
            return;
        }
    }
}

}  // namespace

// The counts are fixed because one iteration hashes the whole file twice, once per side. The
// refusal below has no fixed count and lets the library choose.
BENCHMARK(BM_VerifyHasSignature32MiB_vs_sha512sum)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha512Verify256MiB_vs_sha512sum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefuseOversized256MiB)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Benchmark names with their titles for the report. The refusal is left out as it sets no
    // throughput_ratio.
    const std::pair<const char*, const char*> names[] = {
        {"BM_VerifyHasSignature32MiB_vs_sha512sum", "signature check of 32 MiB"},
        {"BM_Sha512Verify256MiB_vs_sha512sum", "SHA-512 verification of 256 MiB through the bound library"}};
    // There is no goal for these figures, hence the "-" and a test that returns false for any
    // value.
    for (const auto& name : names)
        reportCounter(reporter, name.first, "throughput_ratio", name.second, "sha512sum of the same file",
                      "%.2fx the throughput", "-", [](double) { return false; });
    benchmark::Shutdown();
    return 0;
}
