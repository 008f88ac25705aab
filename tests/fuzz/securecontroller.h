// The controller's side of the host channel's security, for the targets
// that answer a secured channel: the status of a generation 5 controller,
// its certificate, the RSA key transport (the session key recovered with
// the certificate's private key) and replies sealed under the agreed key.
#pragma once

#include "orvctl/publickeycontext.h"
#include "orvctl/symmetriccipher.h"
#include "orvctl/symmetrickey.h"

#include <cstdint>
#include <vector>

namespace orvfuzz {

using Packet = std::vector<uint8_t>;

constexpr uint16_t kStatusCommand = 0x0002;
constexpr uint16_t kCertificateCommand = 0x0140;
constexpr uint16_t kKeyAgreementCommand = 0x0141;

uint16_t commandOf(const Packet& packet);
uint16_t sequenceOf(const Packet& packet);
// Sent encrypted by a secured channel (flag bit 0).
bool isSealed(const Packet& packet);

// GetStatus of a generation 5 controller, firmware 1.50, in this security
// state (3 production, 6 CNSA).
Packet statusReply(uint16_t sequence, uint8_t securityState);
Packet pingReply(uint16_t sequence);
// A key agreement accepted with this receive nonce for the host.
Packet agreementReply(uint16_t sequence, const uint8_t nonce[16]);

class SecureController
{
public:
    // The certificate (PEM) and its private key (PEM, not encrypted).
    bool load(const char* certificateFile, const char* keyFile);
    const Packet& certificateDer() const { return der_; }
    Packet certificateReply(uint16_t sequence) const;
    // Recovers the session key from the host's RSA key transport; on
    // success reply is the answer and the send counter starts afresh.
    bool agree(const Packet& request, Packet& reply);
    // plain as the controller sends it encrypted: the header in clear with
    // flag bit 0, then ciphertext and tag under the next nonce. PktLen
    // becomes the wire length unless keepLength.
    Packet seal(Packet plain, bool keepLength);
    // Counts a reply to an encrypted request the way the host does: every
    // one with flag bit 0 advances the nonce, whatever becomes of it.
    void sent(const Packet& wire);

private:
    zqsrv::crypto::PublicKeyContext key_;
    Packet der_;
    zqsrv::crypto::SymmetricKey sessionKey_{zqsrv::crypto::kAlgAes256Gcm};
    zqsrv::crypto::SymmetricCipher session_;
    uint8_t nonce_[12] = {};
    bool agreed_ = false;
};

}  // namespace orvfuzz
