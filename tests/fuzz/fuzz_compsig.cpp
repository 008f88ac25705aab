// The signature file (".compsig") that CGlobal::verifyHasSignature reads: a
// text header with the Base64 signature between "Signature: " and
// "Fingerprint Length", then the signed part from the marker on. No crash,
// no leak, no hang; a file without the marker never verifies; and one
// without a marker in its first 64 KiB keeps the heap flat whatever its
// length (each such input is checked again repeated to 1 MiB). The key pair
// and one signature file that verifies are made by the fuzz build
// (makecompsig.sh).
#include "fuzzinput.h"
#include "orv/globalcrypto.h"

#include <QByteArray>
#include <QString>

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>

namespace {

const QByteArray kMarker("ZQIMAGE\0", 8);
constexpr int kHeaderLimit = 65536;
constexpr int kRepeatedSize = 1 << 20;
// What reading a header up to its limit may hold at once, with the growth
// of its buffer.
constexpr long kFlatHeapLimit = 512 * 1024;

// The heap's live bytes while a check runs and their peak.
bool g_counting = false;
long g_live = 0;
long g_peak = 0;

void onMalloc(const volatile void*, size_t size)
{
    if (!g_counting)
        return;
    g_live += long(size);
    if (g_live > g_peak)
        g_peak = g_live;
}

void onFree(const volatile void* pointer)
{
    if (g_counting && pointer)
        g_live -= long(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

QString g_signature;

bool verify()
{
    return CGlobal::verifyHasSignature(QStringLiteral(ORV_FUZZ_KEY_DIR "/compsig-covered.txt"), g_signature,
                                       QStringLiteral(ORV_FUZZ_KEY_DIR "/compsig.pem"), true);
}

// The heap's peak over one check, above what was live before it.
long peakOfOneCheck()
{
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    verify();
    g_counting = false;
    return g_peak;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (CGlobal::loadOpenSsl() != 0)
        orvfuzz::fail("the crypto library cannot be loaded");
    g_signature = orvfuzz::scratchFolder() + QStringLiteral("/component.compsig");
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(kRepeatedSize))
        return 0;
    const QByteArray input = orvfuzz::bytes(data, size);
    orvfuzz::writeFile(g_signature, data, size);
    const bool verified = verify();
    const int marker = input.indexOf(kMarker);
    if (verified && marker < 0)
        orvfuzz::fail("a signature file without the marker verified");
    if (marker >= 0 && marker <= kHeaderLimit)
        return 0;
    // No marker within the header's limit: the same input at 1 MiB.
    QByteArray repeated;
    while (!input.isEmpty() && repeated.size() < kRepeatedSize)
        repeated += input;
    if (repeated.indexOf(kMarker) >= 0 && repeated.indexOf(kMarker) <= kHeaderLimit)
        return 0;
    orvfuzz::writeFile(g_signature, reinterpret_cast<const uint8_t*>(repeated.constData()), size_t(repeated.size()));
    const long peak = peakOfOneCheck();
    if (peak > kFlatHeapLimit)
        orvfuzz::fail("a header without a marker took the heap to", QString::number(peak));
    return 0;
}
