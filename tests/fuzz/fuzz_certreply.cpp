// The certificate reply of the key agreement on any bytes: its length
// fields, the controller's certificate (DER, its validation and pin), and
// for ECDHE the controller's signed public point. The channel's device plays
// a generation 5 controller that answers the certificate request with the
// input and accepts whatever key agreement follows. No crash, no leak, no
// hang, and no key agreement unless the certificate the reply carried is the
// pinned one: the pin is removed before each input, so the first accepted
// certificate is pinned at first use.
//
// Input: one byte of which bit 0 makes the controller CNSA (ECDHE, else the
// RSA key transport), then the certificate reply as sent.
#include "channeldevice.h"
#include "fuzzinput.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "securecontroller.h"
#include "testclock.h"

#include "channel/certificatepin.h"
#include "util/littleendian.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

std::mutex g_lock;
orvfuzz::Packet g_certificateReply;
uint8_t g_securityState = 3;
bool g_agreed = false;

bool answer(const orvfuzz::Packet& request, int fd)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (request.size() < 8)
        return true;
    const uint16_t sequence = orvfuzz::sequenceOf(request);
    orvfuzz::Packet reply;
    switch (orvfuzz::commandOf(request)) {
    case orvfuzz::kStatusCommand:
        reply = orvfuzz::statusReply(sequence, g_securityState);
        break;
    case orvfuzz::kCertificateCommand:
        reply = g_certificateReply;
        break;
    case orvfuzz::kKeyAgreementCommand: {
        g_agreed = true;
        static const uint8_t kNonce[16] = {};
        reply = orvfuzz::agreementReply(sequence, kNonce);
        break;
    }
    default:
        reply = orvfuzz::pingReply(sequence);
        break;
    }
    return orvfuzz::sendPacket(fd, reply.data(), reply.size());
}

// The fingerprint of the certificate the input's reply carries, as far as
// its length field and the input reach.
std::string certificateFingerprint(const orvfuzz::Packet& reply)
{
    if (reply.size() < 14)
        return std::string();
    const size_t length = std::min<size_t>(zqsrv::GetLE16(reply.data(), 12), reply.size() - 14);
    return zqsrv::CertificateFingerprint(reply.data() + 14, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvfuzz::requireSandbox();
    QDir().mkpath(QFileInfo(QString::fromLatin1(zqsrv::kControllerCertificatePinFile)).absolutePath());
    orvtest::usePacedClock(20000);
    orvfuzz::listenAtChannelDevice(answer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_certificateReply.assign(data + 1, data + size);
        g_securityState = data[0] & 1 ? 6 : 3;
        g_agreed = false;
    }
    QFile::remove(QString::fromLatin1(zqsrv::kControllerCertificatePinFile));
    KvatInitialize(nullptr);
    HCHANNEL channel = nullptr;
    if (KvatCreate(&channel, 0) == 0) {
        KvatPing(channel);
        KvatClose(channel);
    }
    KvatTerminate();
    orvfuzz::waitUntilDeviceIdle();
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_agreed) {
        QFile pin(QString::fromLatin1(zqsrv::kControllerCertificatePinFile));
        const QByteArray pinned = pin.open(QIODevice::ReadOnly) ? pin.readAll().trimmed() : QByteArray();
        const std::string carried = certificateFingerprint(g_certificateReply);
        if (pinned.toStdString() != carried)
            orvfuzz::fail("a key agreement with a certificate that is not the pinned one",
                          QStringLiteral("pinned \"%1\", carried \"%2\"")
                              .arg(QString::fromLatin1(pinned), QString::fromStdString(carried)));
    }
    return 0;
}
