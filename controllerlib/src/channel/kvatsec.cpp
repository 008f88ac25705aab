/*
 * Secures a channel to the controller: it checks the controller's certificate, agrees on an
 * AES-256-GCM session key by ECDH or RSA, logs in with the module credentials, and then seals
 * requests and opens replies. PrepareChannel calls KvatSec_IsSupported,
 * KvatSec_NegotiateEncryption and KvatSec_Authenticate in this order, and their packets go back
 * through KvatPacketExchange. Key, nonces and session id belong to one channel and rely on that
 * channel's lock. The controller's generation, version and security state are shared by the module
 * as atomics, and the credentials are guarded by the module lock.
 */
#include "kvatsec.h"

#include "channel.h"
#include "channel/certificatepin.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/credentials.h"
#include "orvctl/crypto.h"
#include "orvctl/debuglog.h"
#include "orvctl/ecdh.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "orvctl/memory.h"
#include "orvctl/msgdigest.h"
#include "orvctl/publickeycontext.h"
#include "orvctl/symmetriccipher.h"
#include "orvctl/symmetrickey.h"
#include "orvctl/vmo.h"
#include "util/littleendian.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

namespace {

using zqsrv::crypto::ECDH;
using zqsrv::crypto::MsgDigest;
using zqsrv::crypto::PublicKeyContext;
using zqsrv::crypto::SymmetricCipher;
using zqsrv::crypto::SymmetricKey;

// Lives in the channel's block: KvatSec_InitChannel builds it in place and KvatSec_CloseChannel
// destroys and wipes it.
struct SecurityContext {
    SymmetricKey SessionKey{zqsrv::crypto::kAlgAes256Gcm};
    SymmetricCipher SessionCipher;
    // The first 12 bytes are the GCM nonce of the next packet sent, and the last four stay zero.
    // The counter in bytes 8 to 11 starts at a random value.
    uint8_t SendNonce[16] = {};
    // Nonce of the next encrypted reply, handed over by the controller in the key-agreement reply.
    uint8_t RecvNonce[16] = {};
    // Given by the login and sent inside each sealed packet. A zero first byte is taken as no
    // session.
    uint8_t SessionId[32] = {};
    // Digest of the key-agreement exchange, which a certificate login signs.
    uint8_t PacketHash[48] = {};
};
static_assert(sizeof(SecurityContext) <= kKvatSecContextSize, "the security context fits its place in the channel");

constexpr uint32_t kStatusTimeoutMs = 30000;
constexpr uint32_t kGcmOverhead = 48;  // session id and tag
constexpr uint32_t kTagLength = 16;
// The least an encrypted reply can be: the clear header and the tag around an empty body.
constexpr uint32_t kEncryptedHeader = 8 + kTagLength;
constexpr uint32_t kCnsaSecurityState = 6;
constexpr uint32_t kCnsaMinimumVersion = 0x050127FF;  // generation 5, firmware 1.40 and later

// Certificate reply.
constexpr uint32_t kCertReplySize = 3602;
constexpr uint32_t kCertOffset = 14;
constexpr uint32_t kCertCapacity = 3072;
// Follows the certificate field directly: 14 + 3072 = 3086.
constexpr uint32_t kPointLengthOffset = 3086;
constexpr uint32_t kPointOffset = 3088;
constexpr uint32_t kPointCapacity = 256;
constexpr uint32_t kSignatureLengthOffset = 3344;
constexpr uint32_t kSignatureOffset = 3346;
// The last field of the reply: 3346 + 256 = 3602, the size of the whole.
constexpr uint32_t kSignatureCapacity = 256;

// Key-agreement request and reply.
constexpr uint32_t kAgreementSize = 901;
// Twelve bytes of header and status, then the controller's 16-byte nonce.
constexpr uint32_t kAgreementReplySize = 28;
constexpr uint32_t kKeyOffset = 10;
constexpr uint32_t kKeyCapacity = 256;
constexpr uint32_t kIvOffset = 266;
// The IV ends at 282, so bytes 282 and 283 stay zero.
constexpr uint32_t kSessionKeyLengthOffset = 284;
constexpr uint32_t kSessionKeyOffset = 286;
// Ends where the nonce begins: 286 + 598 = 884.
constexpr uint32_t kSessionKeyCapacity = 598;
constexpr uint32_t kNonceOffset = 884;
constexpr uint32_t kEcdheFlagOffset = 900;

// Login, logout and certificate login.
constexpr uint32_t kLoginSize = 268;
constexpr uint32_t kLoginReplySize = 56;
// Includes the terminator, so a name or password can have at most 127 characters.
constexpr uint32_t kLoginFieldSize = 128;
constexpr uint32_t kCertLoginSize = 3600;
constexpr uint32_t kCertLoginReplySize = 44;
constexpr uint32_t kClientSignatureOffset = 24;
constexpr uint32_t kClientSignatureCapacity = 512;
constexpr uint32_t kClientCertOffset = 536;
// Fills the request to its end: 536 + 3064 = 3600.
constexpr uint32_t kClientCertCapacity = 3064;

// Starts out true, so nothing is negotiated before KvatSec_Initialize has brought up the crypto
// library.
std::atomic<bool> g_securityUnavailable{true};
// Zero until a controller has answered a status request.
std::atomic<uint32_t> g_generation{0};
std::atomic<uint32_t> g_versionWord{0};
std::atomic<uint32_t> g_securityState{0};
// Guarded by the module lock: replaced while channels of other threads log in.
zqsrv::Credentials g_credentials = {};
pthread_once_t g_ecdheOnce = PTHREAD_ONCE_INIT;
bool g_forceEcdhe = false;

void logError(const char* text)
{
    if (DebugLog_IsEnabled(zqsrv::kDebugError))
        DebugLog_Printf("%s", text);
}

void logWarning(const char* text)
{
    if (DebugLog_IsEnabled(zqsrv::kDebugWarning))
        DebugLog_Printf("%s", text);
}

SecurityContext* contextOf(CHANNEL* channel)
{
    return channel ? static_cast<SecurityContext*>(channel->SecurityContext) : nullptr;
}

// Only the presence of the variable counts: FORCE_ECDHE=0 forces ECDHE as well.
void readForceEcdhe()
{
    g_forceEcdhe = std::getenv("FORCE_ECDHE") != nullptr;
}

// Bytes 8-11 of a nonce count packets, little-endian, wrapping.
void advanceCounter(uint8_t* nonce)
{
    zqsrv::PutLE32(nonce, 8, zqsrv::GetLE32(nonce, 8) + 1);
}

// Asks the controller for its status and publishes what the security decisions need. The request
// is one of those that travel clear, so it works before any key exists.
uint32_t updateStatus(HCHANNEL channel)
{
    uint8_t request[8];
    KvatWriteHeader(request, sizeof request, 0xFF01, 0x0002);
    uint8_t reply[100] = {};
    if (uint32_t r = KvatPacketExchange(channel, request, reply, sizeof reply, int32_t(kStatusTimeoutMs)))
        return r;
    if (zqsrv::GetLE32(reply, 8) != 0)
        return ENOEXEC;
    // The fields read below end at 72.
    if (zqsrv::GetLE16(reply, 0) < 73)
        return EPROTO;
    const uint32_t generation = Vmo::DecodeGeneration(reply);
    // Generation, then reply bytes 17 and 16, so that versions compare as plain numbers:
    // generation 5 with bytes 1 and 0x28 gives 0x05012800.
    g_versionWord = generation << 24 | uint32_t(reply[17]) << 16 | uint32_t(reply[16]) << 8;
    // Older generations get a fixed value below kCnsaSecurityState, so they never ask for the
    // stricter rules.
    g_securityState = generation <= 4 ? 3u : reply[72];
    // Stored last: a thread that sees the first nonzero generation also finds the version and
    // state filled in.
    g_generation = generation;
    return 0;
}

bool belowGeneration5()
{
    return g_generation.load() < 5;
}

// Packet hash: SHA-384 over the request after its header, then the reply after its header.
uint32_t keyAgreement(CHANNEL* channel, uint8_t* request, uint8_t* reply, uint8_t* hash)
{
    if (belowGeneration5())
        return EOPNOTSUPP;
    KvatWriteHeader(request, kAgreementSize, 0xFF04, 0x0141, 0, 1);
    if (uint32_t r = KvatPacketExchangeDefault(channel, request, reply, kAgreementReplySize)) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("KvatSecurity: KeyAgreement transaction failed (%d)", int(r));
        return r;
    }
    if (zqsrv::GetLE32(reply, 8) != 0)
        return ENOEXEC;
    // A shorter reply would leave part of the controller's nonce missing.
    if (zqsrv::GetLE16(reply, 0) < kAgreementReplySize) {
        logError("KvatSecurity: KeyAgreement reply is too short");
        return EACCES;
    }
    // The hash ties a later certificate login to this very exchange, since certificateRequest
    // signs it.
    MsgDigest digest(zqsrv::crypto::kAlgSha384);
    if (digest->Update(request + 8, kAgreementSize - 8) != zqsrv::kNoError ||
        digest->Update(reply + 8, kAgreementReplySize - 8) != zqsrv::kNoError ||
        digest->Finish(hash, 48) != zqsrv::kNoError)
        return EACCES;
    return 0;
}

// Key agreement by ECDH on P-384. The controller's point arrived with its certificate, so the
// session key is ready before the request goes out; the request brings the controller this side's
// public key and nonce, and the reply brings back the controller's nonce.
uint32_t agreeEcdhe(CHANNEL* channel, const PublicKeyContext& certificate, const uint8_t* certReply)
{
    SecurityContext* context = contextOf(channel);
    const uint32_t pointLength = zqsrv::GetLE16(certReply, kPointLengthOffset);
    const uint32_t signatureLength = zqsrv::GetLE16(certReply, kSignatureLengthOffset);
    const uint8_t* point = certReply + kPointOffset;
    uint8_t digest[64];
    // The certificate's key must have signed the point. Without this check the certificate would
    // say nothing about who holds the other half of the key agreement.
    if (zqsrv::crypto::Digest(zqsrv::crypto::kAlgSha512, point, pointLength, digest, sizeof digest) !=
            zqsrv::kNoError ||
        certificate->VerifyMsgDigest(zqsrv::crypto::kAlgSha512, digest, sizeof digest, certReply + kSignatureOffset,
                                     signatureLength) != zqsrv::kNoError) {
        logError("KvatSec_KeyAgreement_ECDHE: Unable to verify Vmo's ECDH public key");
        return EACCES;
    }
    uint8_t request[kAgreementSize] = {};
    uint8_t reply[kAgreementReplySize] = {};
    // The controller needs this side's starting nonce to open the first sealed packet.
    std::memcpy(request + kNonceOffset, context->SendNonce, 16);
    request[kEcdheFlagOffset] = 1;
    uint32_t result = EACCES;
    {
        ECDH ecdh;
        // Capacity on the way in, actual length on the way out; the latter goes into the request
        // at offset 8.
        size_t ownLength = kKeyCapacity;
        if (ecdh->SetCurve(zqsrv::crypto::kAlgEcdhP384) == zqsrv::kNoError && ecdh->GenerateKey() == zqsrv::kNoError &&
            ecdh->GetPublicKey(request + kKeyOffset, ownLength) == zqsrv::kNoError &&
            ecdh->SetPeerPublicKey(point, pointLength) == zqsrv::kNoError &&
            ecdh->ComputeSharedSecret() == zqsrv::kNoError &&
            ecdh->DeriveSessionKey(zqsrv::crypto::kDeriveSessionKey, context->SessionKey) == zqsrv::kNoError &&
            context->SessionCipher->SetKey(context->SessionKey) == zqsrv::kNoError) {
            zqsrv::PutLE16(request, 8, uint16_t(ownLength));
            result = keyAgreement(channel, request, reply, context->PacketHash);
        } else {
            logError("KvatSec_KeyAgreement_ECDHE: Key agreement failed");
        }
    }
    // Taken over only from a successful exchange. The nonce fills bytes 12 to 27 of the reply.
    if (result == 0)
        std::memcpy(context->RecvNonce, reply + 12, 16);
    zqsrv::SecureZero(request, sizeof request);
    zqsrv::SecureZero(reply, sizeof reply);
    return result;
}

// Key agreement by RSA key transport: the session key is made here, encrypted with a one-time
// AES-256-CBC transport key, and that key is encrypted with the certificate's public key. Only the
// holder of the matching private key can unwrap both.
uint32_t agreeRsa(CHANNEL* channel, const PublicKeyContext& certificate)
{
    SecurityContext* context = contextOf(channel);
    if (zqsrv::crypto::AlgorithmKind(certificate->GetKeyType()) != zqsrv::crypto::kKeyKindRsa) {
        logError("KvatSec_KeyAgreement_RSA: Certificate must use RSA public key");
        return EACCES;
    }
    uint8_t request[kAgreementSize] = {};
    uint8_t reply[kAgreementReplySize] = {};
    uint8_t keyCopy[32];
    std::memcpy(request + kNonceOffset, context->SendNonce, 16);
    uint32_t result = EACCES;
    {
        SymmetricKey transport(zqsrv::crypto::kAlgAes256Cbc);
        SymmetricCipher cbc;
        size_t sessionKeyLength = kSessionKeyCapacity;
        size_t transportLength = kKeyCapacity;
        // The order within the chain matters: the IV has to be random before Encrypt uses it, and
        // keyCopy has to hold the session key by then. The first failure skips the rest.
        bool ready = context->SessionKey->GenerateKey() == zqsrv::kNoError &&
                     context->SessionCipher->SetKey(context->SessionKey) == zqsrv::kNoError &&
                     transport->GenerateKey() == zqsrv::kNoError &&
                     zqsrv::crypto::RandomBytes(request + kIvOffset, 16) == zqsrv::kNoError &&
                     cbc->SetKey(transport) == zqsrv::kNoError &&
                     context->SessionKey->GetKey(keyCopy) == zqsrv::kNoError &&
                     cbc->Encrypt(keyCopy, sizeof keyCopy, request + kSessionKeyOffset, sessionKeyLength,
                                  request + kIvOffset, 16) == zqsrv::kNoError;
        // The same buffer now takes the transport key, so the session key must have been encrypted
        // already.
        ready = ready && transport->GetKey(keyCopy) == zqsrv::kNoError &&
                certificate->Encrypt(keyCopy, sizeof keyCopy, request + kKeyOffset, transportLength) == zqsrv::kNoError;
        std::memset(keyCopy, 0xFF, sizeof keyCopy);
        if (ready) {
            // Both lengths are the real ones reported by the encryption calls, not the field
            // capacities.
            zqsrv::PutLE16(request, kSessionKeyLengthOffset, uint16_t(sessionKeyLength));
            zqsrv::PutLE16(request, 8, uint16_t(transportLength));
            result = keyAgreement(channel, request, reply, context->PacketHash);
        } else {
            logError("KvatSec_KeyAgreement_RSA: Key transport failed");
        }
    }
    if (result == 0)
        std::memcpy(context->RecvNonce, reply + 12, 16);
    zqsrv::SecureZero(request, sizeof request);
    zqsrv::SecureZero(reply, sizeof reply);
    zqsrv::SecureZero(keyCopy, sizeof keyCopy);
    return result;
}

// The length fields of a certificate reply stay inside their fields and
// inside the bytes received.
bool fieldFits(const uint8_t* reply, uint32_t received, uint32_t lengthOffset, uint32_t offset, uint32_t capacity)
{
    if (received < lengthOffset + 2)
        return false;
    const uint32_t length = zqsrv::GetLE16(reply, lengthOffset);
    // A 1000-byte certificate at offset 14 needs at least 1014 received bytes. An empty field is
    // refused too. The length has 16 bits, so the sum cannot overflow.
    return length > 0 && length <= capacity && offset + length <= received;
}

// Fetches the controller's certificate, decides whether to accept it, and only then starts the key
// agreement. The caller supplies certReply, zeroed and kCertReplySize bytes long, and wipes it
// afterwards.
uint32_t negotiate(CHANNEL* channel, bool ecdhe, uint8_t* certReply)
{
    uint8_t request[10] = {};
    KvatWriteHeader(request, sizeof request, 0xFF03, 0x0140, 0, 1);
    zqsrv::PutLE16(request, 8, 1);
    if (uint32_t r = KvatPacketExchangeDefault(channel, request, certReply, kCertReplySize))
        return r;
    if (zqsrv::GetLE32(certReply, 8) != 0)
        return ENOEXEC;
    const uint32_t received = zqsrv::GetLE16(certReply, 0);
    // Checked before anything is parsed, because the lengths come from the controller. The point
    // and its signature matter only to ECDHE, so a reply without them still serves RSA.
    if (!fieldFits(certReply, received, 12, kCertOffset, kCertCapacity) ||
        (ecdhe && (!fieldFits(certReply, received, kPointLengthOffset, kPointOffset, kPointCapacity) ||
                   !fieldFits(certReply, received, kSignatureLengthOffset, kSignatureOffset, kSignatureCapacity)))) {
        logError("KvatSec_NegotiateEncryption: Certificate reply lengths are out of range");
        return EACCES;
    }
    const uint32_t certLength = zqsrv::GetLE16(certReply, 12);
    PublicKeyContext certificate;
    if (certificate->ImportCertificate(certReply + kCertOffset, certLength, zqsrv::crypto::kFormatDer) !=
        zqsrv::kNoError) {
        logError("KvatSec_NegotiateEncryption: Certificate parse failed");
        return EACCES;
    }
    // Three outcomes: validated certificates go on, self-signed and factory-default ones must
    // match the pin, and any other result ends the negotiation.
    const int validation = certificate->ValidateCertificate();
    if (validation == zqsrv::kSelfSignedCertificate || validation == zqsrv::kDefaultCertificate) {
        logWarning(validation == zqsrv::kSelfSignedCertificate
                       ? "KvatSec_NegotiateEncryption: Certificate is self-signed and can't be validated"
                       : "KvatSec_NegotiateEncryption: Default Vmo certificate can't be validated");
        // No CA vouches for it: only the pinned certificate is the controller.
        if (!zqsrv::CheckCertificatePin(zqsrv::kControllerCertificatePinFile, certReply + kCertOffset, certLength))
            return EACCES;
    } else if (validation != zqsrv::kNoError) {
        logError("KvatSec_NegotiateEncryption: Unable to validate certificate");
        return EACCES;
    }
    SecurityContext* context = contextOf(channel);
    // Each negotiation starts from a fresh nonce along with a fresh key. Only 12 bytes are random;
    // the remaining four go to the controller as zeroes.
    std::memset(context->SendNonce, 0, sizeof context->SendNonce);
    if (zqsrv::crypto::RandomBytes(context->SendNonce, 12) != zqsrv::kNoError)
        return EACCES;
    return ecdhe ? agreeEcdhe(channel, certificate, certReply) : agreeRsa(channel, certificate);
}

// A login request made from the module credentials, at most a certificate
// login's bytes; wiped when it goes.
struct LoginRequest {
    // Zero-filled, so unused bytes of a request go out as zero. A password login uses only the
    // first 268 bytes.
    LoginRequest() : Bytes(static_cast<uint8_t*>(zqsrv::Calloc(1, kCertLoginSize))) {}
    ~LoginRequest()
    {
        zqsrv::SecureZero(Bytes, kCertLoginSize);
        zqsrv::Free(Bytes);
    }
    LoginRequest(const LoginRequest&) = delete;
    LoginRequest& operator=(const LoginRequest&) = delete;

    uint8_t* Bytes;
    uint32_t ReplySize = 0;  // 0: the credentials make no session
    // Where the 32-byte session id starts in the reply: 24 for a password login, 12 for a
    // certificate login.
    uint32_t SessionOffset = 0;
};
static_assert(kLoginReplySize >= kCertLoginReplySize, "one reply buffer takes either login's reply");

// Both request builders run under the module lock.
uint32_t passwordRequest(LoginRequest& out)
{
    // An empty text has no masked form: a null field is empty.
    const char* maskedUser = g_credentials.UserPassword.pszUserName;
    const char* maskedPassword = g_credentials.UserPassword.pszPassword;
    // The clear texts exist only within this function and are wiped before it returns, also when
    // they are too long.
    char* user = maskedUser ? zqsrv::DecodeCredentialString(maskedUser) : zqsrv::StrDup("");
    char* password = maskedPassword ? zqsrv::DecodeCredentialString(maskedPassword) : zqsrv::StrDup("");
    uint32_t result = user && password ? 0 : EACCES;
    // Exactly 128 characters are refused as well, since the terminator has to fit in the field.
    if (result == 0 && (std::strlen(user) >= kLoginFieldSize || std::strlen(password) >= kLoginFieldSize)) {
        logError("KvatSecurity: User name or password is too long");
        result = EACCES;
    }
    if (result == 0) {
        KvatWriteHeader(out.Bytes, kLoginSize, 0xFF05, 0x0078, 0, 1);
        zqsrv::PutLE32(out.Bytes, 8, 0);
        std::memcpy(out.Bytes + 12, user, std::strlen(user) + 1);  // with its terminator
        std::memcpy(out.Bytes + 12 + kLoginFieldSize, password, std::strlen(password) + 1);
        out.ReplySize = kLoginReplySize;
        // The session id ends the reply: 24 + 32 = 56.
        out.SessionOffset = 24;
    }
    zqsrv::WipeString(user);
    zqsrv::WipeString(password);
    return result;
}

// Builds a login that proves possession of the client's private key by signing the hash of this
// channel's key agreement. A signature from another negotiation would cover a different hash. The
// caller holds the module lock, which keeps the certificate object alive.
uint32_t certificateRequest(const SecurityContext* context, LoginRequest& out)
{
    const PublicKeyContext* client = g_credentials.PublicKey.Certificate;
    if (!client || !(*client)->HasCertificate() || !(*client)->HasPublicKey() || !(*client)->HasPrivateKey()) {
        logError("KvatSecurity: Client certificate private key is required");
        return EACCES;
    }
    // Both go in as capacities and come back as the lengths written at offsets 16 and 20.
    size_t certLength = kClientCertCapacity;
    size_t signatureLength = kClientSignatureCapacity;
    if ((*client)->ExportCertificate(out.Bytes + kClientCertOffset, certLength, zqsrv::crypto::kFormatDer) !=
        zqsrv::kNoError) {
        logError("KvatSecurity: Can't get client certificate");
        return EACCES;
    }
    if ((*client)->SignMsgDigest(zqsrv::crypto::kAlgSha384, context->PacketHash, sizeof context->PacketHash,
                                 out.Bytes + kClientSignatureOffset, signatureLength) != zqsrv::kNoError) {
        logError("KvatSecurity: Can't sign with client certificate");
        return EACCES;
    }
    KvatWriteHeader(out.Bytes, kCertLoginSize, 0xFF07, 0x014A, 0, 1);
    zqsrv::PutLE32(out.Bytes, 16, uint32_t(certLength));
    zqsrv::PutLE32(out.Bytes, 20, uint32_t(signatureLength));
    out.ReplySize = kCertLoginReplySize;
    // The session id ends the reply: 12 + 32 = 44.
    out.SessionOffset = 12;
    return 0;
}

// The login request of the module credentials. Another thread may replace
// them (and free their certificate object) at any time, so the request is
// made under the module lock and sent after it.
uint32_t loginRequest(CHANNEL* channel, LoginRequest& out)
{
    std::lock_guard<std::recursive_mutex> lock(KvatModuleLock());
    switch (g_credentials.CredentialType) {
    case zqsrv::kCredentialDefault:
    case zqsrv::kCredentialNone:
    case zqsrv::kCredentialSystemService:
        // ReplySize stays 0, which tells KvatSec_Authenticate to send nothing: the channel is
        // encrypted but has no session.
        return 0;
    case zqsrv::kCredentialMaskedUserPassword:
        // PrepareChannel accepts EOPNOTSUPP from the login, so an older controller does not lose
        // its channel over it.
        return belowGeneration5() ? EOPNOTSUPP : passwordRequest(out);
    case zqsrv::kCredentialPublicKey:
        return belowGeneration5() ? EOPNOTSUPP : certificateRequest(contextOf(channel), out);
    default:
        logError("KvatSec_Authenticate: Invalid CredentialType");
        return EACCES;
    }
}

// Sends the prepared request and keeps the session id from the reply. It runs without the module
// lock, so a slow controller does not hold up other threads that need the credentials.
uint32_t sendLogin(CHANNEL* channel, const LoginRequest& request)
{
    uint8_t reply[kLoginReplySize] = {};
    uint32_t result = KvatPacketExchangeDefault(channel, request.Bytes, reply, request.ReplySize);
    if (result == 0) {
        // The controller's own status word. KvatSec_Authenticate turns this ENOEXEC into EACCES.
        if (zqsrv::GetLE32(reply, 8) != 0)
            result = ENOEXEC;
        else if (zqsrv::GetLE16(reply, 0) < request.ReplySize)
            result = EPROTO;
        else
            std::memcpy(contextOf(channel)->SessionId, reply + request.SessionOffset, 32);
    }
    zqsrv::SecureZero(reply, sizeof reply);
    return result;
}

// Ends the session on the controller, if there is one and it can still be reached.
uint32_t logout(CHANNEL* channel)
{
    SecurityContext* context = contextOf(channel);
    if (belowGeneration5())
        return EOPNOTSUPP;
    if (context->SessionId[0] == 0)
        return 0;
    // Without this check KvatPacketExchange would open and secure a missing device again, just to
    // log out.
    if (!channel->Device || channel->NeedsReset)
        return EILSEQ;
    uint8_t request[kLoginSize] = {};
    uint8_t reply[kLoginReplySize] = {};
    KvatWriteHeader(request, kLoginSize, 0xFF06, 0x0078, 0, 1);
    zqsrv::PutLE32(request, 8, 1);
    uint32_t r = KvatPacketExchangeDefault(channel, request, reply, sizeof reply);
    if (r == 0 && zqsrv::GetLE32(reply, 8) != 0)
        r = ENOEXEC;
    // Forgotten whatever the controller answered, so the id is not used again.
    zqsrv::SecureZero(context->SessionId, sizeof context->SessionId);
    return r;
}

uint32_t mapCredentialError(int code)
{
    switch (code) {
    case zqsrv::kNoError:
        return 0;
    case zqsrv::kInvalidParameter:
    case zqsrv::kMissingParameter:
        return EINVAL;
    case zqsrv::kConflictingOptions:
    case zqsrv::kInvalidData:
        return EPROTO;
    case zqsrv::kNotSupported:
        return EOPNOTSUPP;
    case zqsrv::kCanceled:
        return EILSEQ;
    case zqsrv::kAccessDenied:
        return EACCES;
    default:
        return EIO;
    }
}

}  // namespace

// Clears what was learned about the controller, so the next channel asks again. A missing crypto
// library is recorded rather than reported to the caller; negotiation with a controller that needs
// it fails later.
void KvatSec_Initialize()
{
    g_generation = 0;
    g_versionWord = 0;
    g_securityState = 0;
    if (zqsrv::crypto::Initialize() != 0) {
        g_securityUnavailable = true;
        logError("KvatSec_Initialize: Crypto services aren't available.");
        logError("KvatSec_Initialize: TREL Security isn't supported.");
        return;
    }
    g_securityUnavailable = false;
}

void KvatSec_Terminate()
{
    std::lock_guard<std::recursive_mutex> lock(KvatModuleLock());
    zqsrv::FreeCredentials(g_credentials);
}

// Returns 1 for generation 5 and later, 0 for older ones and -1 when the generation is unknown.
// Without a channel it only repeats what is already known; with one, -1 means that the status
// request has failed.
int KvatSec_IsSupported(CHANNEL* preparing)
{
    // Without the crypto library the controller is still asked: one that
    // requires security gets no channel rather than a plain one. The channel
    // in preparation asks itself, so no second device is opened for it.
    if (g_generation.load() == 0 && preparing)
        updateStatus(preparing);
    const uint32_t generation = g_generation.load();
    if (generation == 0)
        return -1;
    return generation >= 5 ? 1 : 0;
}

uint32_t KvatSec_GetContextSize()
{
    return kKvatSecContextSize;
}

// The memory is wiped before the context is built in it, so bytes outside its members are zero
// too.
uint32_t KvatSec_InitChannel(CHANNEL* channel)
{
    if (!channel || !channel->SecurityContext)
        return EINVAL;
    zqsrv::SecureZero(channel->SecurityContext, kKvatSecContextSize);
    new (channel->SecurityContext) SecurityContext;
    return 0;
}

void KvatSec_CloseChannel(CHANNEL* channel)
{
    SecurityContext* context = contextOf(channel);
    if (!context)
        return;
    // Comes first, because the logout packet is sealed with the key and session id that are
    // destroyed next.
    if (channel->Secure)
        logout(channel);
    context->~SecurityContext();
    zqsrv::SecureZero(channel->SecurityContext, kKvatSecContextSize);
    // From here on contextOf gives null, and the functions that check it refuse the channel.
    channel->SecurityContext = nullptr;
}

// Decides how the key is agreed and runs the negotiation. EOPNOTSUPP tells PrepareChannel to go on
// plain; other errors cost the channel its device.
uint32_t KvatSec_NegotiateEncryption(CHANNEL* channel)
{
    if (!contextOf(channel))
        return EINVAL;
    pthread_once(&g_ecdheOnce, readForceEcdhe);
    bool ecdhe = g_forceEcdhe;
    // Asked anew for each negotiation, where KvatSec_IsSupported is content with a generation
    // already known.
    if (uint32_t r = updateStatus(channel))
        return r;
    // In this state ECDHE is compulsory, whatever the environment says.
    if (g_securityState.load() >= kCnsaSecurityState) {
        ecdhe = true;
        // The constant is the last value still refused: 0x05012700 (1.39) fails, and 0x05012800
        // (1.40) is the first to pass.
        if (g_versionWord.load() <= kCnsaMinimumVersion) {
            logError("KvatSec_NegotiateEncryption: SuiteB/CNSA requires Vmo 5 v1.40 or later");
            return EACCES;
        }
    }
    if (belowGeneration5())
        return EOPNOTSUPP;
    if (g_securityUnavailable.load()) {
        logError("KvatSec_NegotiateEncryption: The controller requires a secured channel and crypto services "
                 "aren't available");
        return EACCES;
    }
    auto* certReply = static_cast<uint8_t*>(zqsrv::Calloc(1, kCertReplySize));
    const uint32_t result = negotiate(channel, ecdhe, certReply);
    zqsrv::SecureZero(certReply, kCertReplySize);
    zqsrv::Free(certReply);
    return result;
}

uint32_t KvatSec_Authenticate(CHANNEL* channel)
{
    SecurityContext* context = contextOf(channel);
    if (!context)
        return EINVAL;
    // The login packet itself is sealed and carries this field, so an id from an earlier session
    // must be gone. A failed login then leaves no session behind.
    std::memset(context->SessionId, 0, sizeof context->SessionId);
    LoginRequest request;
    uint32_t result = loginRequest(channel, request);
    if (result == 0 && request.ReplySize != 0)
        result = sendLogin(channel, request);
    // The hash has served its one purpose, the signature of a certificate login.
    zqsrv::SecureZero(context->PacketHash, sizeof context->PacketHash);
    // The controller's refusal is a denied access.
    return result == ENOEXEC ? EACCES : result;
}

// Tells which requests are sealed once a channel is secure. The status, certificate and
// key-agreement requests stay clear because they have to work before a key exists.
bool KvatSec_NeedsEncryption(const void* packet)
{
    const KVATHDR h = KvatReadHeader(packet);
    if (h.Service != 0)
        return false;
    // The top bit of the command does not matter: 0x8140 is treated like 0x0140.
    switch (h.Command & 0x7FFF) {
    case 0x0002:
    case 0x0140:
    case 0x0141:
    case 0x0FFF:
        return false;
    default:
        return true;
    }
}

// Copies the packet to the channel's send buffer and seals it there: clear header, encrypted body
// and session id, then the tag. A 100-byte packet gets the id at 100 and the tag at 132, 148 bytes
// in all. The result stays valid until the next packet is sealed on this channel.
uint32_t KvatSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** out,
                                   uint32_t* outLength)
{
    SecurityContext* context = contextOf(channel);
    if (outLength)
        *outLength = 0;
    if (!context || !packet || !out || !outLength || length < 8)
        return EINVAL;
    // The id and the tag add 48 bytes, so the largest request on a secure channel is that much
    // smaller than on a plain one.
    if (length + kGcmOverhead > kKvatMaxPacket) {
        logError("KvatSec_PrepareSendPacket: Packet is too large");
        return EINVAL;
    }
    uint8_t* buffer = channel->CipherSendBuffer;
    std::memcpy(buffer, packet, length);
    // Marks the packet as encrypted. The header stays readable and is not covered by the tag,
    // since no additional data is passed.
    buffer[7] |= 1;
    std::memcpy(buffer + length, context->SessionId, sizeof context->SessionId);
    uint32_t pktLen = length + 32;
    size_t cipherLength = pktLen - 8;
    if (context->SessionCipher->EncryptAead(buffer + 8, pktLen - 8, buffer + 8, cipherLength, context->SendNonce, 12,
                                            buffer + pktLen, kTagLength, nullptr, 0) != zqsrv::kNoError ||
        cipherLength != pktLen - 8) {
        // The buffer may still hold the request in clear, so it is wiped before the error is
        // returned.
        zqsrv::SecureZero(buffer, pktLen);
        return EACCES;
    }
    pktLen += kTagLength;
    zqsrv::PutLE16(buffer, 0, uint16_t(pktLen));
    // GCM must not use a nonce twice with the same key, so the counter moves as soon as a packet
    // is sealed, even if sending it fails later.
    advanceCounter(context->SendNonce);
    *out = buffer;
    *outLength = pktLen;
    return 0;
}

// Opens the reply to a request. Encrypted replies have to be processed in the order they arrive,
// because the nonce is not in the packet but counted on this side.
uint32_t KvatSec_ProcessRecvPacket(CHANNEL* channel, bool encryptedRequest, const void* packet, uint32_t length,
                                   void* out, uint32_t* outLength)
{
    SecurityContext* context = contextOf(channel);
    if (!context || !packet || !out || !outLength)
        return EINVAL;
    // The parameter is the room in out at entry and the bytes written at return.
    const uint32_t capacity = *outLength;
    if (!encryptedRequest) {
        const uint32_t n = length < capacity ? length : capacity;
        std::memcpy(out, packet, n);
        *outLength = n;
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(packet);
    const KVATHDR h = KvatReadHeader(packet);
    // The header is outside the tag: only a reply that authenticates is the controller's.
    if (!(h.Flags & 1)) {
        logError("KvatSec_ProcessRecvPacket: Clear reply to an encrypted request");
        return EACCES;
    }
    // The controller counted this packet, whatever becomes of it here.
    uint8_t nonce[12];
    // This packet uses the value from before the step. Errors from here on have moved the counter
    // already, so one damaged reply does not put the following ones out of step.
    std::memcpy(nonce, context->RecvNonce, sizeof nonce);
    advanceCounter(context->RecvNonce);
    if (h.PktLen > length) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("KvatSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)", length, h.PktLen);
        return EPROTO;
    }
    // Also keeps the subtractions below from wrapping: the minimum of 24 gives a plain length of 8
    // and an empty body.
    if (h.PktLen < kEncryptedHeader) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("KvatSec_ProcessRecvPacket: Packet too short to be encrypted (PktLen=%04X)", h.PktLen);
        return EPROTO;
    }
    // For a 76-byte packet this is 60: the ciphertext runs from 8 to 59 and the tag from 60 to 75.
    const uint32_t plainLength = h.PktLen - kTagLength;
    // The tag can be verified only over the whole packet, so a reply too long for the caller is
    // opened in the scratch buffer and cut afterwards.
    auto* target = static_cast<uint8_t*>(capacity < plainLength ? channel->ScratchBuffer : out);
    std::memcpy(target, in, 8);
    // The caller sees the length of the opened packet, without the tag.
    zqsrv::PutLE16(target, 0, uint16_t(plainLength));
    size_t written = plainLength - 8;
    const int rc = context->SessionCipher->DecryptAead(in + 8, plainLength - 8, target + 8, written, nonce,
                                                       sizeof nonce, in + plainLength, kTagLength, nullptr, 0);
    if (rc != zqsrv::kNoError) {
        logError(rc == zqsrv::kIncorrectGcmTag ? "KvatSec_ProcessRecvPacket: GCM tag mismatch"
                                               : "KvatSec_ProcessRecvPacket: Decryption failed");
        return EACCES;
    }
    // The copied header still states the full length, which makes DoPacketExchange report ERANGE
    // instead of passing a cut reply as complete.
    if (target != out)
        std::memcpy(out, target, capacity);
    *outLength = target != out ? capacity : plainLength;
    return 0;
}

// Hands out the session id from the login, not the AES key of the channel. Without a login there
// is none, and the answer is EOPNOTSUPP.
uint32_t KvatSec_CopySessionKey(CHANNEL* channel, void* key, uint32_t* length)
{
    SecurityContext* context = contextOf(channel);
    if (!context || !key || !length)
        return EINVAL;
    if (*length < 32)
        return ERANGE;
    if (context->SessionId[0] == 0)
        return EOPNOTSUPP;
    std::memcpy(key, context->SessionId, 32);
    *length = 32;
    return 0;
}

// Replaces the module credentials. Channels that are already logged in keep their sessions, since
// the credentials are read only while a login request is built.
uint32_t KvatUseCredentials(const zqsrv::Credentials* credentials)
{
    if (!credentials)
        return EINVAL;
    zqsrv::Credentials processed;
    // Done before the lock is taken, so that other threads' logins wait only for the exchange of
    // the records.
    const int rc = zqsrv::ProcessCredentials(*credentials, processed);
    std::lock_guard<std::recursive_mutex> lock(KvatModuleLock());
    zqsrv::FreeCredentials(g_credentials);
    // A refused record leaves no credentials rather than the previous ones.
    if (rc == zqsrv::kNoError)
        std::memcpy(static_cast<void*>(&g_credentials), &processed, sizeof processed);
    else
        zqsrv::FreeCredentials(processed);
    return mapCredentialError(rc);
}

// An unknown generation (0) counts as secured, so callers arrange credentials before the first
// contact. Only generations 1 to 4 or a missing crypto library give 0.
int KvatSecuresChannels()
{
    if (g_securityUnavailable.load())
        return 0;
    const uint32_t generation = g_generation.load();
    return generation >= 1 && generation <= 4 ? 0 : 1;
}

// Plain channels never log in, so they are ready without credentials.
int KvatCredentialsReady()
{
    if (!KvatSecuresChannels())
        return 1;
    std::lock_guard<std::recursive_mutex> lock(KvatModuleLock());
    // kCredentialNone also counts as ready, although it makes no session.
    return g_credentials.CredentialType != zqsrv::kCredentialDefault ? 1 : 0;
}
