#include "tls/netsocketimplopenssl.h"

#include "crypto/sslfunctions.h"
#include "orvctl/credentials.h"
#include "orvctl/crypto.h"
#include "orvctl/debuglog.h"
#include "orvctl/errors.h"
#include "orvctl/memory.h"
#include "orvctl/publickeycontext.h"
#include "orvctl/url.h"
#include "tls/sigpipeguard.h"

#include <cstring>
#include <openssl/x509v3.h>
#include <string>
#include <utility>

namespace zqsrv {

namespace {

constexpr char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// No SSL 2.0, no SSL 3.0, no compression.
constexpr uint64_t kProtocolOptions = 0x03020000;
// SSL_CTX_ctrl's option command of the library line that has no SSL_CTX_set_options.
constexpr int kLegacyCtrlOptions = 32;

const crypto::SslFunctions& ssl()
{
    return crypto::Ssl();
}

}  // namespace

NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL() : initialized_(crypto::Initialize() == 0) {}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL()
{
    FreeChain();
    if (context_)
        ssl().p_SSL_CTX_free(context_);
}

void NetSocketImpl_OpenSSL::Close()
{
    FreeChain();
}

void NetSocketImpl_OpenSSL::FreeChain()
{
    DropPending();
    if (!chain_)
        return;
    const SigpipeGuard guard;
    ssl().p_BIO_free_all(chain_);
    chain_ = nullptr;
    connect_ = nullptr;
    ssl_ = nullptr;
}

void NetSocketImpl_OpenSSL::DropPending()
{
    if (pending_.IsOwned() && pending_.Capacity() != 0)
        SecureZero(pending_.MutableData(), pending_.Capacity());
    pending_.SetLength(0);
}

int NetSocketImpl_OpenSSL::NewContext()
{
    const crypto::SslFunctions& f = ssl();
    if (context_) {
        f.p_SSL_CTX_free(context_);
        context_ = nullptr;
    }
    // The peer is always verified, by chain and by name: without the
    // functions for that there is no TLS connection at all.
    if (!f.p_SSL_CTX_set_default_verify_paths || !f.p_SSL_get0_param || !f.p_X509_VERIFY_PARAM_set1_host ||
        !f.p_X509_VERIFY_PARAM_set1_ip_asc) {
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: the TLS library cannot verify host names");
        return kGeneralFailure;
    }
    const SSL_METHOD* method = f.p_TLS_client_method ? f.p_TLS_client_method() : f.p_SSLv23_client_method();
    context_ = method ? f.p_SSL_CTX_new(method) : nullptr;
    if (!context_) {
        crypto::LogOpenSSLError("SSL_CTX_new");
        return kGeneralFailure;
    }
    if (f.p_SSL_CTX_set_options)
        f.p_SSL_CTX_set_options(context_, kProtocolOptions);
    else
        f.p_SSL_CTX_ctrl(context_, kLegacyCtrlOptions, long(kProtocolOptions), nullptr);
    if (f.p_SSL_CTX_set_cipher_list(context_, kCipherList) != 1 ||
        f.p_SSL_CTX_set_default_verify_paths(context_) != 1) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        f.p_SSL_CTX_free(context_);
        context_ = nullptr;
        return kGeneralFailure;
    }
    f.p_SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    return kNoError;
}

int NetSocketImpl_OpenSSL::PrepareSession(const char* host, const Credentials* credentials)
{
    const crypto::SslFunctions& f = ssl();
    X509_VERIFY_PARAM* param = f.p_SSL_get0_param(ssl_);
    if (URL::IsIpLiteral(host)) {
        // An address: matched against the certificate's addresses, and no server name.
        if (f.p_X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: %s is no address the certificate could name",
                              host);
            return kCannotConnect;
        }
    } else {
        if (f.p_X509_VERIFY_PARAM_set_hostflags)
            f.p_X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (f.p_X509_VERIFY_PARAM_set1_host(param, host, 0) != 1 ||
            f.p_SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host)) != 1) {
            crypto::LogOpenSSLError("NetSocket::Connect");
            return kCannotConnect;
        }
    }
    if (credentials && credentials->CredentialType == kCredentialPublicKey && credentials->PublicKey.Certificate) {
        const crypto::PublicKeyContext& certificate = *credentials->PublicKey.Certificate;
        X509* x509 = certificate->GetCertificateHandle();
        EVP_PKEY* key = certificate->GetPrivateKeyHandle();
        if (!x509 || !key || f.p_SSL_use_certificate(ssl_, x509) != 1 || f.p_SSL_use_PrivateKey(ssl_, key) != 1) {
            crypto::LogOpenSSLError("NetSocket::Connect: client certificate");
            return kAccessDenied;
        }
    }
    return kNoError;
}

int NetSocketImpl_OpenSSL::Connect(const char* host, uint32_t port, bool useTls, const Credentials* credentials)
{
    if (!initialized_)
        return kNotSupported;
    if (chain_)
        return kInvalidOperation;
    if (!host || !*host || port == 0 || port > 65535)
        return kInvalidParameter;
    const crypto::SslFunctions& f = ssl();
    const bool tls = useTls || port == 443;
    if (tls) {
        const int rc = NewContext();
        if (rc != kNoError)
            return rc;
        useTls_ = true;
    }
    BIO* buffer = f.p_BIO_new(f.p_BIO_f_buffer());
    if (!buffer) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        return kGeneralFailure;
    }
    BIO* connect = useTls_ ? f.p_BIO_new_ssl_connect(context_) : f.p_BIO_new_connect(host);
    if (!connect) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        f.p_BIO_free(buffer);
        return kCannotConnect;
    }
    chain_ = f.p_BIO_push(buffer, connect);
    connect_ = connect;
    if (!chain_) {
        connect_ = nullptr;
        crypto::LogOpenSSLError("NetSocket::Connect");
        f.p_BIO_free(connect);
        f.p_BIO_free(buffer);
        return kGeneralFailure;
    }
    const std::string portText = std::to_string(port);
    f.p_BIO_ctrl(connect, BIO_C_SET_CONNECT, 0, const_cast<char*>(host));
    f.p_BIO_ctrl(connect, BIO_C_SET_CONNECT, 1, const_cast<char*>(portText.c_str()));
    int rc = kNoError;
    if (useTls_) {
        f.p_BIO_ctrl(connect, BIO_C_GET_SSL, 0, &ssl_);
        rc = ssl_ ? PrepareSession(host, credentials) : kCannotConnect;
    }
    if (rc == kNoError) {
        const SigpipeGuard guard;
        if (f.p_BIO_ctrl(chain_, BIO_C_DO_STATE_MACHINE, 0, nullptr) <= 0)
            rc = kCannotConnect;
    }
    if (rc == kNoError && useTls_) {
        X509* peer =
            f.p_SSL_get1_peer_certificate ? f.p_SSL_get1_peer_certificate(ssl_) : f.p_SSL_get_peer_certificate(ssl_);
        if (!peer || f.p_SSL_get_verify_result(ssl_) != X509_V_OK)
            rc = kCannotConnect;
        if (peer)
            f.p_X509_free(peer);
    }
    if (rc != kNoError) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        Close();
    }
    return rc;
}

int NetSocketImpl_OpenSSL::Read(void* buffer, uint32_t length, uint32_t& count)
{
    count = 0;
    if (!chain_)
        return kNotConnected;
    if (length == 0)
        return kNoError;
    const SigpipeGuard guard;
    const int n = ssl().p_BIO_read(chain_, buffer, int(length));
    if (n < 0) {
        crypto::LogOpenSSLError("NetSocket::Read");
        return kIoError;
    }
    count = uint32_t(n);
    return kNoError;
}

int NetSocketImpl_OpenSSL::ReadLine(char* buffer, uint32_t size, uint32_t& count)
{
    count = 0;
    if (!chain_)
        return kNotConnected;
    if (size < 2)
        return kInvalidParameter;
    buffer[0] = 0;
    const SigpipeGuard guard;
    const int n = ssl().p_BIO_gets(chain_, buffer, int(size));
    if (n < 0) {
        buffer[0] = 0;
        crypto::LogOpenSSLError("NetSocket::ReadLine");
        return kIoError;
    }
    count = uint32_t(n);
    return kNoError;
}

int NetSocketImpl_OpenSSL::ReadLineImpl(String& line)
{
    char buffer[NetSocket::kMaxLine + 1];
    uint32_t count = 0;
    const int rc = ReadLine(buffer, sizeof buffer, count);
    if (rc != kNoError) {
        line.Clear();
        return rc;
    }
    line.Assign(buffer, count);
    return kNoError;
}

// Writes collect in a buffer of our own, wiped after each flush: the
// library's buffering BIO would keep the request text (a password, a token)
// for the connection's life.
int NetSocketImpl_OpenSSL::Write(const void* buffer, uint32_t length)
{
    if (!chain_)
        return kNotConnected;
    if (length == 0)
        return kNoError;
    if (uint64_t(pending_.Length()) + length > kMaxPending)
        return kIoError;
    Reserve(pending_.Length() + length);
    pending_.Append(buffer, length);
    return kNoError;
}

int NetSocketImpl_OpenSSL::WriteString(const char* text)
{
    if (!chain_)
        return kNotConnected;
    if (!text || !*text)
        return kNoError;
    return Write(text, uint32_t(std::strlen(text)));
}

// Grows by copying into new storage and wiping the old, so no copy is left
// in a freed block.
void NetSocketImpl_OpenSSL::Reserve(uint32_t size)
{
    if (size <= pending_.Capacity())
        return;
    String larger;
    larger.Reserve(size < 2 * pending_.Capacity() ? 2 * pending_.Capacity() : size, true);
    larger.Append(pending_);
    DropPending();
    pending_ = std::move(larger);
}

int NetSocketImpl_OpenSSL::Flush()
{
    if (!chain_)
        return kNotConnected;
    const SigpipeGuard guard;
    const crypto::SslFunctions& f = ssl();
    int rc = kNoError;
    uint32_t sent = 0;
    while (rc == kNoError && sent < pending_.Length()) {
        const int n = f.p_BIO_write(connect_, pending_.Data() + sent, int(pending_.Length() - sent));
        if (n <= 0)
            rc = kIoError;
        else
            sent += uint32_t(n);
    }
    DropPending();
    if (rc == kNoError && f.p_BIO_ctrl(connect_, BIO_CTRL_FLUSH, 0, nullptr) <= 0)
        rc = kIoError;
    if (rc != kNoError)
        crypto::LogOpenSSLError("NetSocket::Flush");
    return rc;
}

}  // namespace zqsrv
