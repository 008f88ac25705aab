// Encrypted replies on a secured host channel: the decryption of each reply
// to an encrypted request (its header, length and tag) and the commands that
// read what it holds. The channel's device plays a generation 5 controller
// with a fixed test certificate and key (made by the build): it answers the
// status, certificate, key agreement and ping itself and seals every other
// reply from the input under the key the host sent it. No crash, no leak,
// no hang; a session key is only ever the one a login reply carried.
//
// Input: one byte that picks the operation (hostoperations.h, then 10 and 11
// for a password and a certificate login with the channel's session key),
// then packets
// (channeldevice.h), each a reply in clear. Flag bit 0 keeps the sequence
// number as given, bit 1 leaves the request unanswered, bit 2 sends the
// bytes as they are, bit 3 keeps the PktLen they give, bit 4 flips a bit of
// the tag.
#include "channeldevice.h"
#include "fuzzinput.h"
#include "hostoperations.h"
#include "orvctl/credentials.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "securecontroller.h"
#include "testclock.h"

#include "channel/certificatepin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
orvfuzz::SecureController g_controller;
orvfuzz::Packet g_loginReply;  // the last reply to a login, in clear

constexpr uint16_t kLoginCommand = 0x0078;
constexpr uint16_t kCertificateLoginCommand = 0x014A;
constexpr unsigned kLoginOperation = orvfuzz::kHostOperations;
constexpr unsigned kCertificateLoginOperation = kLoginOperation + 1;

bool answer(const orvfuzz::Packet& request, int fd)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const uint16_t sequence = orvfuzz::sequenceOf(request);
    orvfuzz::Packet reply;
    if (request.size() < 8)
        return true;
    if (request[6] == 0) {
        switch (orvfuzz::commandOf(request)) {
        case orvfuzz::kStatusCommand:
            reply = orvfuzz::statusReply(sequence, 3);
            return orvfuzz::sendPacket(fd, reply.data(), reply.size());
        case orvfuzz::kCertificateCommand:
            reply = g_controller.certificateReply(sequence);
            return orvfuzz::sendPacket(fd, reply.data(), reply.size());
        case orvfuzz::kKeyAgreementCommand:
            if (!g_controller.agree(request, reply))
                orvfuzz::fail("the host's key transport does not open with the certificate's key");
            return orvfuzz::sendPacket(fd, reply.data(), reply.size());
        case 0x0FFF:
            reply = orvfuzz::pingReply(sequence);
            return orvfuzz::sendPacket(fd, reply.data(), reply.size());
        default:
            break;
        }
    }
    orvfuzz::ScriptPacket next;
    if (!orvfuzz::Script::next(next))
        return false;
    if (next.flags & 2)
        return true;
    reply = std::move(next.bytes);
    if (!(next.flags & 1) && reply.size() >= 4)
        std::memcpy(reply.data() + 2, request.data() + 2, 2);
    const bool encrypted = orvfuzz::isSealed(request);
    const uint16_t command = orvfuzz::commandOf(request);
    if (encrypted && (command == kLoginCommand || command == kCertificateLoginCommand))
        g_loginReply = reply;
    if (encrypted && !(next.flags & 4)) {
        reply = g_controller.seal(std::move(reply), next.flags & 8);
        if (next.flags & 16 && reply.size() > 8)
            reply.back() ^= 0x01;
    }
    if (encrypted)
        g_controller.sent(reply);
    return orvfuzz::sendPacket(fd, reply.data(), reply.size());
}

// A login on a channel of its own; a session key the channel hands out is
// the session id of the last login reply (at 24 after a password login, at
// 12 after a certificate login).
void loginAndTakeSessionKey(bool certificate)
{
    zqsrv::Credentials c;
    zqsrv::InitCredentials(c);
    if (certificate) {
        c.CredentialType = zqsrv::kCredentialCertificateFiles;
        c.Certificate.CertificateFile = ORV_FUZZ_KEY_DIR "/controller.pem";
        c.Certificate.KeyFile = ORV_FUZZ_KEY_DIR "/controller.key.pem";
    } else {
        c.CredentialType = zqsrv::kCredentialUserPassword;
        c.UserPassword = {"Administrator", "fuzz-password"};
    }
    if (KvatUseCredentials(&c) != 0)
        orvfuzz::fail("login credentials refused");
    HCHANNEL channel = nullptr;
    if (KvatCreate(&channel, 0) != 0)
        return;
    uint8_t key[64];
    uint32_t length = sizeof key;
    if (KvatGetSessionKey(channel, key, &length) == 0) {
        std::lock_guard<std::mutex> lock(g_lock);
        const size_t at = certificate ? 12 : 24;
        if (length != 32 || g_loginReply.size() < at + 32 || std::memcmp(key, g_loginReply.data() + at, 32) != 0)
            orvfuzz::fail("a session key no login reply carried");
    }
    KvatClose(channel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvfuzz::requireSandbox();
    // The device answers the RSA key transport only.
    ::unsetenv("FORCE_ECDHE");
    if (!g_controller.load(ORV_FUZZ_KEY_DIR "/controller.pem", ORV_FUZZ_KEY_DIR "/controller.key.pem"))
        orvfuzz::fail("cannot load the controller's test certificate and key from " ORV_FUZZ_KEY_DIR);
    // As an administrator would: this controller's certificate is the pinned one.
    const QString pin = QString::fromLatin1(zqsrv::kControllerCertificatePinFile);
    QDir().mkpath(QFileInfo(pin).absolutePath());
    QFile file(pin);
    const orvfuzz::Packet& der = g_controller.certificateDer();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::fromStdString(zqsrv::CertificateFingerprint(der.data(), der.size()) + "\n")) <= 0)
        orvfuzz::fail("cannot write the certificate pin");
    file.close();
    orvtest::usePacedClock(20000);
    orvfuzz::listenAtChannelDevice(answer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32768)
        return 0;
    orvfuzz::Script::load(data + 1, size - 1);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_loginReply.clear();
    }
    KvatInitialize(nullptr);
    const unsigned operation = data[0] % (kCertificateLoginOperation + 1);
    if (operation >= kLoginOperation)
        loginAndTakeSessionKey(operation == kCertificateLoginOperation);
    else
        orvfuzz::runHostOperation(operation);
    KvatTerminate();
    orvfuzz::waitUntilDeviceIdle();
    orvfuzz::Script::clear();
    return 0;
}
