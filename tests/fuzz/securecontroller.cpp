/*
 * Plays the controller's end of a secured exchange on raw packets, with multi-byte fields in
 * little-endian order. load must succeed before certificateReply or agree is of use, since they
 * work from the exported certificate and the private key it sets up. agree then unwraps the
 * session key and sets the nonce, seal encrypts under both, and sent moves the nonce on. seal
 * leaves the nonce alone, so a caller has to report each reply through sent to stay in step with
 * the host.
 */
#include "securecontroller.h"

#include "util/littleendian.h"

#include <QFile>

#include <cstring>

namespace orvfuzz {

namespace {

// Offsets of the certificate reply and of the key transport request.
constexpr uint32_t kCertReplySize = 3602;
constexpr uint32_t kCertOffset = 14;
constexpr uint32_t kCertCapacity = 3072;
constexpr uint32_t kAgreementSize = 901;
constexpr uint32_t kKeyOffset = 10;
// The key block has 266 - 10 = 256 bytes of room before the IV. The sealed session key ends at 286
// + 598 = 884 at most, inside the 901 bytes of the request.
constexpr uint32_t kIvOffset = 266;
constexpr uint32_t kSessionKeyOffset = 286;
constexpr uint32_t kSessionKeyCapacity = 598;
constexpr uint32_t kTagLength = 16;

// The length counts the whole packet, header included. Bytes that a caller does not set afterwards
// stay zero.
Packet replyFrame(uint16_t length, uint16_t sequence, uint16_t command)
{
    Packet p(length, 0);
    zqsrv::PutLE16(p.data(), 0, length);
    zqsrv::PutLE16(p.data(), 2, sequence);
    zqsrv::PutLE16(p.data(), 4, command);
    return p;
}

// A file that cannot be opened gives the same empty array as an empty one, and the import in load
// judges it.
QByteArray fileBytes(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

uint16_t commandOf(const Packet& packet)
{
    // A packet shorter than the 8-byte header gives 0, which matches none of the command
    // constants.
    return packet.size() >= 8 ? zqsrv::GetLE16(packet.data(), 4) : 0;
}

uint16_t sequenceOf(const Packet& packet)
{
    return packet.size() >= 8 ? zqsrv::GetLE16(packet.data(), 2) : 0;
}

bool isSealed(const Packet& packet)
{
    return packet.size() >= 8 && (packet[7] & 1) != 0;
}

Packet statusReply(uint16_t sequence, uint8_t securityState)
{
    Packet p = replyFrame(100, sequence, kStatusCommand);
    p[16] = 50;  // firmware 1.50
    p[17] = 1;
    p[68] = 9;  // model code of a generation byte
    p[71] = 5;
    p[72] = securityState;
    return p;
}

Packet pingReply(uint16_t sequence)
{
    return replyFrame(16, sequence, 0x0FFF);
}

Packet agreementReply(uint16_t sequence, const uint8_t nonce[16])
{
    // 28 bytes are the 12 before the nonce and its 16, so the nonce ends the packet.
    Packet p = replyFrame(28, sequence, kKeyAgreementCommand);
    std::memcpy(p.data() + 12, nonce, 16);
    return p;
}

bool SecureController::load(const char* certificateFile, const char* keyFile)
{
    const QByteArray certificate = fileBytes(certificateFile);
    const QByteArray key = fileBytes(keyFile);
    if (key_->ImportCertificate(certificate.constData(), size_t(certificate.size()), zqsrv::crypto::kFormatPem) != 0 ||
        key_->ImportPrivateKey(key.constData(), size_t(key.size()), nullptr, zqsrv::crypto::kFormatPem) != 0)
        return false;
    // The length goes in as the room available and comes back as the size used. The cap also keeps
    // certificateReply within its packet: 14 + 3072 = 3086 of 3602 bytes.
    der_.assign(kCertCapacity, 0);
    size_t length = der_.size();
    if (key_->ExportCertificate(der_.data(), length, zqsrv::crypto::kFormatDer) != 0)
        return false;
    der_.resize(length);
    return true;
}

Packet SecureController::certificateReply(uint16_t sequence) const
{
    Packet p = replyFrame(kCertReplySize, sequence, kCertificateCommand);
    zqsrv::PutLE16(p.data(), 12, uint16_t(der_.size()));
    std::memcpy(p.data() + kCertOffset, der_.data(), der_.size());
    return p;
}

bool SecureController::agree(const Packet& request, Packet& reply)
{
    // Cleared first, so that after a refused request seal passes packets through in clear, even if
    // an earlier agreement had succeeded.
    agreed_ = false;
    if (request.size() < kAgreementSize)
        return false;
    const uint32_t transportLength = zqsrv::GetLE16(request.data(), 8);
    const uint32_t sealedLength = zqsrv::GetLE16(request.data(), 284);
    // Both lengths come from the request and are bounded before any decryption reads by them: a
    // transport length of 256 just fits, 257 is refused.
    if (kKeyOffset + transportLength > kIvOffset || sealedLength > kSessionKeyCapacity)
        return false;
    unsigned char transport[512];
    size_t length = sizeof transport;
    if (key_->Decrypt(request.data() + kKeyOffset, transportLength, transport, length) != 0 || length != 32)
        return false;
    zqsrv::crypto::SymmetricKey cbcKey(zqsrv::crypto::kAlgAes256Cbc);
    zqsrv::crypto::SymmetricCipher cbc;
    unsigned char session[kSessionKeyCapacity];
    size_t sessionLength = sizeof session;
    // The order matters: the transported key opens the CBC cipher, that cipher yields the session
    // key, and only a 32-byte result is set for the replies.
    if (cbcKey->SetKey(transport) != 0 || cbc->SetKey(cbcKey) != 0 ||
        cbc->Decrypt(request.data() + kSessionKeyOffset, sealedLength, session, sessionLength,
                     request.data() + kIvOffset, 16) != 0 ||
        sessionLength != 32 || sessionKey_->SetKey(session) != 0 || session_->SetKey(sessionKey_) != 0)
        return false;
    // The reply carries all 16 bytes, but nonce_ keeps the first 12: eight fixed ones and a
    // four-byte counter starting at 0.
    static const uint8_t kNonce[16] = {'f', 'u', 'z', 'z', 'n', 'o', 'n', 'c', 0, 0, 0, 0};
    std::memcpy(nonce_, kNonce, sizeof nonce_);
    reply = agreementReply(sequenceOf(request), kNonce);
    agreed_ = true;
    return true;
}

Packet SecureController::seal(Packet plain, bool keepLength)
{
    if (!agreed_ || plain.size() < 8)
        return plain;
    // A plain packet of 100 bytes becomes 116: the 8-byte header, 92 bytes of ciphertext and the
    // 16-byte tag at offset 100.
    Packet wire(plain.size() + kTagLength);
    std::memcpy(wire.data(), plain.data(), 8);
    size_t length = plain.size() - 8;
    // No additional data goes into the tag, so the flag and the length in the header can be
    // changed afterwards without upsetting it.
    session_->EncryptAead(plain.data() + 8, plain.size() - 8, wire.data() + 8, length, nonce_, sizeof nonce_,
                          wire.data() + plain.size(), kTagLength, nullptr, 0);
    wire[7] |= 1;
    if (!keepLength)
        zqsrv::PutLE16(wire.data(), 0, uint16_t(wire.size()));
    return wire;
}

void SecureController::sent(const Packet& wire)
{
    // Bytes 8 to 11 hold the counter. Clear replies leave it alone.
    if (isSealed(wire))
        zqsrv::PutLE32(nonce_, 8, zqsrv::GetLE32(nonce_, 8) + 1);
}

}  // namespace orvfuzz
