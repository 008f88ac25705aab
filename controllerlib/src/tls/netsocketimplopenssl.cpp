/*
 * Carries a byte stream over TCP, with TLS on top when asked for or when the port is 443. Connect
 * opens a non-blocking socket and runs the handshake, and FreeConnection undoes what a failed step
 * left. Reads drain input_ before the connection; writes collect in pending_ and go out in Flush,
 * so a request must be flushed before its answer is read. Calls that would block are repeated
 * after a wait bounded by a deadline or an idle limit. context_ and session_ outlive a connection
 * and serve the object's next Connect.
 */
#include "tls/netsocketimplopenssl.h"

#include "crypto/sslfunctions.h"
#include "orvctl/clock.h"
#include "orvctl/credentials.h"
#include "orvctl/crypto.h"
#include "orvctl/debuglog.h"
#include "orvctl/errors.h"
#include "orvctl/memory.h"
#include "orvctl/publickeycontext.h"
#include "orvctl/url.h"
#include "tls/lazytruststore.h"
#include "tls/sigpipeguard.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <optional>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace zqsrv {

namespace {

// Besides weak ciphers this bars suites without server authentication and RSA key transport, which
// gives no forward secrecy. The list governs suites up to TLS 1.2; those of TLS 1.3 are set apart
// from it.
constexpr char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// No SSL 2.0, no SSL 3.0, no compression; and a peer that ends the stream
// without close_notify ends it all the same (a body may end at the close).
// That last bit is unused by the library lines before it.
constexpr uint64_t kProtocolOptions = 0x03020000 | 0x80;
// SSL_CTX_ctrl's option command of the library line that has no SSL_CTX_set_options.
constexpr int kLegacyCtrlOptions = 32;

const crypto::SslFunctions& ssl()
{
    return crypto::Ssl();
}

uint32_t remainingMs(uint64_t deadline)
{
    // The unsigned difference would wrap once the deadline has passed: a deadline of 5000 gives
    // 2000 at 3000 and 0 at 6000.
    const uint64_t now = Clock::NowMs();
    return now >= deadline ? 0 : uint32_t(deadline - now);
}

// What the verification refused first in the handshake running on this
// thread: the library calls back from inside SSL_connect, and the handshake
// takes the text when it has failed.
thread_local std::string t_refusal;

// The verification callback set in NewContext. It returns ok unchanged, so it records a refusal
// but never overrides the library's verdict.
int noteRefusal(int ok, X509_STORE_CTX* store)
{
    // The first refusal is kept until Handshake or RefusedCertificate clears the text.
    if (ok == 1 || !t_refusal.empty())
        return ok;
    // The functions are tested one by one: one that the library lacks makes the text poorer but
    // does not change the verification.
    const crypto::SslFunctions& f = ssl();
    X509* certificate = f.p_X509_STORE_CTX_get_current_cert ? f.p_X509_STORE_CTX_get_current_cert(store) : nullptr;
    const int error = f.p_X509_STORE_CTX_get_error ? f.p_X509_STORE_CTX_get_error(store) : 0;
    const char* reason = f.p_X509_verify_cert_error_string ? f.p_X509_verify_cert_error_string(error) : nullptr;
    t_refusal = reason ? reason : "verification failed";
    if (certificate && f.p_X509_get_subject_name && f.p_X509_get_issuer_name) {
        // With names A and B the whole text reads: certificate has expired (subject "A", issuer
        // "B", depth 0). Depth 0 is the server's own certificate.
        t_refusal += " (subject \"" + crypto::NameText(f.p_X509_get_subject_name(certificate)) + "\", issuer \"" +
                     crypto::NameText(f.p_X509_get_issuer_name(certificate)) + "\"";
        if (f.p_X509_STORE_CTX_get_error_depth)
            t_refusal += ", depth " + std::to_string(f.p_X509_STORE_CTX_get_error_depth(store));
        t_refusal += ")";
    }
    return ok;
}

// The result that names why the server's certificate was refused.
int refusalResult(long verify)
{
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kCertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kCertificateNotYetValid;
    // PrepareSession asks for a match by host name or by address; a mismatch of either kind gives
    // the same result.
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kCertificateNameMismatch;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return kSelfSignedCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return kCertificateRevoked;
    default:
        // This takes in an unknown issuer and a self-signed certificate further up the chain.
        return kCannotValidateChain;
    }
}

// The refusal is logged once, as one line: the library's queue holds
// nothing more to tell.
void dropErrors()
{
    // ERR_get_error removes the entry it returns. SSL_get_error looks at the same queue, so
    // entries left here could distort what it says of a later call.
    while (ssl().p_ERR_get_error() != 0) {
    }
}

}  // namespace

// A failed setup is only remembered here; Connect then returns kNotSupported, for plain TCP too.
NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL() : initialized_(crypto::Initialize() == 0) {}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL()
{
    // The connection goes first, because closing it may put a new session into session_, which is
    // freed next.
    FreeConnection();
    if (session_)
        ssl().p_SSL_SESSION_free(session_);
    if (context_)
        ssl().p_SSL_CTX_free(context_);
}

// Keeps context_ and session_, so the next Connect can skip the trust store setup and offer to
// resume. Writes not yet flushed are wiped, not sent.
void NetSocketImpl_OpenSSL::Close()
{
    FreeConnection();
}

// Brings the object back to unconnected from any stage of Connect; ConnectTcp also uses it between
// two addresses.
void NetSocketImpl_OpenSSL::FreeConnection()
{
    DropPending();
    // The received bytes are wiped, but the buffer keeps its size for the next connection.
    if (!input_.empty())
        SecureZero(input_.data(), input_.size());
    inputStart_ = inputEnd_ = 0;
    if (ssl_) {
        const crypto::SslFunctions& f = ssl();
        // The library writes to the socket by itself, where MSG_NOSIGNAL cannot be given, so a
        // peer already gone could raise SIGPIPE.
        const SigpipeGuard guard;
        // close_notify keeps the session resumable; after a fatal error the
        // library allows neither.
        if (established_ && !tlsFailed_) {
            // A single call sends close_notify and does not wait for the peer's own.
            f.p_SSL_shutdown(ssl_);
            KeepSession();
        }
        f.p_SSL_free(ssl_);
        ssl_ = nullptr;
        crypto::LogOpenSSLError("NetSocket::Close");
    }
    // This descriptor watches fd_ alone, so it cannot serve the next connection.
    if (writeWaiter_ >= 0)
        ::close(writeWaiter_);
    if (fd_ >= 0)
        ::close(fd_);
    // The other methods take fd_ below 0 as not connected.
    writeWaiter_ = fd_ = -1;
    established_ = tlsFailed_ = resumable_ = false;
    // Cleared only now, since KeepSession above copies it into sessionPeer_.
    peer_.Clear();
}

void NetSocketImpl_OpenSSL::KeepSession()
{
    // Handshake sets this when the peer was verified and no client certificate was given.
    // Otherwise an earlier session_ stays as it was.
    if (!resumable_)
        return;
    const crypto::SslFunctions& f = ssl();
    // This takes a reference of our own, so the session outlives SSL_free. TLS 1.3 servers send
    // tickets after the handshake, so a session taken right after connecting could lack them.
    ssl_session_st* session = f.p_SSL_get1_session(ssl_);
    if (session && f.p_SSL_SESSION_is_resumable && f.p_SSL_SESSION_is_resumable(session) != 1) {
        f.p_SSL_SESSION_free(session);
        session = nullptr;
    }
    // A session is offered once: the connection that resumed it got a new one.
    if (session_)
        f.p_SSL_SESSION_free(session_);
    // May be null, and then the next handshake offers nothing.
    session_ = session;
    sessionPeer_ = peer_;
}

void NetSocketImpl_OpenSSL::DropPending()
{
    // The whole capacity is wiped, not just the current length, since remains of longer text may
    // lie behind it.
    if (pending_.IsOwned() && pending_.Capacity() != 0)
        SecureZero(pending_.MutableData(), pending_.Capacity());
    pending_.SetLength(0);
}

// Once per socket: setting up the trust store is the costly part of a
// connection, and every connection of the socket trusts the same.
int NetSocketImpl_OpenSSL::NewContext()
{
    if (context_)
        return kNoError;
    const crypto::SslFunctions& f = ssl();
    // The peer is always verified, by chain and by name: without the
    // functions for that there is no TLS connection at all.
    if (!f.p_SSL_CTX_set_default_verify_paths || !f.p_SSL_get0_param || !f.p_X509_VERIFY_PARAM_set1_host ||
        !f.p_X509_VERIFY_PARAM_set1_ip_asc) {
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: the TLS library cannot verify host names");
        return kGeneralFailure;
    }
    // SSLv23_client_method, despite its name, negotiates the highest version both sides support;
    // the options below bar the old ones.
    const SSL_METHOD* method = f.p_TLS_client_method ? f.p_TLS_client_method() : f.p_SSLv23_client_method();
    context_ = method ? f.p_SSL_CTX_new(method) : nullptr;
    if (!context_) {
        crypto::LogOpenSSLError("SSL_CTX_new");
        return kGeneralFailure;
    }
    // The options must be set before SSL_new, which copies them from the context.
    if (f.p_SSL_CTX_set_options)
        f.p_SSL_CTX_set_options(context_, kProtocolOptions);
    else
        f.p_SSL_CTX_ctrl(context_, kLegacyCtrlOptions, long(kProtocolOptions), nullptr);
    // The bundle indexed, its certificates parsed as chains ask for them;
    // else loaded whole, as the library does.
    if (f.p_SSL_CTX_set_cipher_list(context_, kCipherList) != 1 ||
        (!LazyTrustStore::Attach(context_) && f.p_SSL_CTX_set_default_verify_paths(context_) != 1)) {
        // A context without ciphers or trust must not stay in context_, because the test at the
        // top would hand it to the next Connect as ready.
        crypto::LogOpenSSLError("NetSocket::Connect");
        f.p_SSL_CTX_free(context_);
        context_ = nullptr;
        return kGeneralFailure;
    }
    // With SSL_VERIFY_PEER a refused chain or name makes SSL_connect itself fail.
    f.p_SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, noteRefusal);
    return kNoError;
}

// Gives ssl_ what must be in place before SSL_connect: the name or address the certificate has to
// match, the server name to send, and the client's certificate if there is one.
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
        // Bars a wildcard for part of a label, as in w*.host; a whole label, as in *.host, can
        // still match.
        if (f.p_X509_VERIFY_PARAM_set_hostflags)
            f.p_X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Length 0 makes the library measure host itself. The same name is sent to the server, so
        // one that holds several certificates can choose the matching one.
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
        // The certificate goes first, so that SSL_use_PrivateKey can check the key against it and
        // fail on a mismatch. The library takes its own references to both.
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
    // An open connection must be closed before the next Connect.
    if (fd_ >= 0)
        return kInvalidOperation;
    if (!host || !*host || port == 0 || port > 65535)
        return kInvalidParameter;
    if (useTls || port == 443) {
        // Made before any network traffic, so a missing library function or trust store fails
        // without contacting the host.
        const int rc = NewContext();
        if (rc != kNoError)
            return rc;
        useTls_ = true;
    }
    int rc = ConnectTcp(host, port);
    if (rc == kNoError && useTls_)
        rc = Handshake(host, credentials);
    // Handshake and its helpers return without cleaning up and rely on this; afterwards fd_ is -1
    // and Connect may be called again.
    if (rc != kNoError)
        FreeConnection();
    return rc;
}

// Tries the resolved addresses in the order given until one connects, and leaves the open socket
// in fd_.
int NetSocketImpl_OpenSSL::ConnectTcp(const char* host, uint32_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    addrinfo* addresses = nullptr;
    const int resolved = ::getaddrinfo(host, service.c_str(), &hints, &addresses);
    if (resolved != 0 || !addresses) {
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: %s: %s", host, ::gai_strerror(resolved));
        return kCannotConnect;
    }
    // One deadline for all addresses together. It starts after the name lookup, whose time does
    // not count.
    const uint64_t deadline = Clock::NowMs() + NetSocket::kConnectTimeoutMs;
    int rc = kCannotConnect;
    for (const addrinfo* a = addresses; a && rc != kNoError; a = a->ai_next) {
        // SOCK_NONBLOCK makes connect return at once and later reads and writes report that they
        // would block; the wait loops depend on that.
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        // This machine may lack the address family; the next address can still work.
        if (fd_ < 0)
            continue;
        int error = ::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // An interrupted connect goes on in the background, so it is waited for like one in
        // progress and not called again.
        if (error == EINPROGRESS || error == EINTR) {
            socklen_t size = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for
            // connected.
            if (!WaitWritable(remainingMs(deadline)))
                error = ETIMEDOUT;
            else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
        if (error == 0) {
            rc = kNoError;
            break;
        }
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: %s port %u: %s", host, port, std::strerror(error));
        // Closes fd_ and the epoll descriptor tied to it before the next address gets a new
        // socket.
        FreeConnection();
        // After a wait that ran out, the shared deadline leaves no time for the remaining
        // addresses.
        if (error == ETIMEDOUT)
            break;
    }
    ::freeaddrinfo(addresses);
    if (rc == kNoError) {
        // Without this a small last piece of a request could be held back until the peer
        // acknowledges earlier data.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Serves the log lines and is also the key under which a session is kept.
        peer_.Format("%s:%u", host, port);
    }
    return rc;
}

int NetSocketImpl_OpenSSL::Handshake(const char* host, const Credentials* credentials)
{
    const crypto::SslFunctions& f = ssl();
    ssl_ = f.p_SSL_new(context_);
    if (!ssl_) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        return kGeneralFailure;
    }
    int rc = PrepareSession(host, credentials);
    if (rc != kNoError)
        return rc;
    // The library does not take over fd_; FreeConnection closes it after SSL_free.
    if (f.p_SSL_set_fd(ssl_, fd_) != 1) {
        crypto::LogOpenSSLError("NetSocket::Connect");
        return kGeneralFailure;
    }
    // A session made with a client certificate would carry it into later
    // connections that present none: such sessions are never resumed.
    const bool certificate =
        credentials && credentials->CredentialType == kCredentialPublicKey && credentials->PublicKey.Certificate;
    // The exact match of host and port keeps a session from being offered to another server. The
    // result is ignored, since a full handshake follows when nothing is resumed.
    if (!certificate && session_ && sessionPeer_.EqualsExact(peer_.Data()))
        f.p_SSL_set_session(ssl_, session_);
    // Counted anew, so the TCP connection and the handshake can each take the full limit.
    const uint64_t deadline = Clock::NowMs() + NetSocket::kConnectTimeoutMs;
    // Text left by an earlier handshake on this thread would make noteRefusal pass over the new
    // cause.
    t_refusal.clear();
    for (;;) {
        int result = 0;
        {
            const SigpipeGuard guard;
            result = f.p_SSL_connect(ssl_);
        }
        if (result == 1)
            break;
        if (!WaitForTls(result, remainingMs(deadline))) {
            // False covers a timeout as well as a fatal error, so a refused certificate is looked
            // for before the failure is reported as a general one.
            rc = RefusedCertificate();
            if (rc != kNoError)
                return rc;
            crypto::LogOpenSSLError("NetSocket::Connect");
            return kCannotConnect;
        }
    }
    established_ = true;
    X509* peer =
        f.p_SSL_get1_peer_certificate ? f.p_SSL_get1_peer_certificate(ssl_) : f.p_SSL_get_peer_certificate(ssl_);
    // Checked after success too: a resumed session carries its stored verify result, and X509_V_OK
    // is also reported when no certificate came, hence the test of peer.
    rc = RefusedCertificate();
    if (rc == kNoError && !peer)
        rc = kCannotConnect;
    if (peer)
        f.p_X509_free(peer);
    resumable_ = rc == kNoError && !certificate;
    return rc;
}

// A certificate refused by the verification is a result of its own, not a
// connection that failed: the server is there, and not to be trusted.
int NetSocketImpl_OpenSSL::RefusedCertificate()
{
    const long verify = ssl().p_SSL_get_verify_result(ssl_);
    if (verify == X509_V_OK)
        return kNoError;
    if (t_refusal.empty())
        t_refusal = "error " + std::to_string(verify);
    DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Connect: the certificate of %s was refused: %s", peer_.Data(),
                      t_refusal.c_str());
    t_refusal.clear();
    dropErrors();
    // Keeps FreeConnection from sending close_notify and from storing the session.
    tlsFailed_ = true;
    return refusalResult(verify);
}

bool NetSocketImpl_OpenSSL::WaitReadable(uint32_t timeoutMs)
{
    short events = 0;
    const int ready = Clock::PollIn(fd_, timeoutMs, &events);
    // 0 is a wait that ran out, below 0 one that failed; both return false. With a timeout of 0
    // the call merely looks, so silence is not logged.
    if (ready == 0 && timeoutMs != 0)
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket: nothing arrived within %u ms", timeoutMs);
    return ready > 0;
}

// The clock waits only for input: an epoll descriptor watching fd_ for
// output reads ready exactly when fd_ can be written.
bool NetSocketImpl_OpenSSL::WaitWritable(uint32_t timeoutMs)
{
    // Made at the first wait for output and reused until FreeConnection closes it.
    if (writeWaiter_ < 0) {
        writeWaiter_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.fd = fd_;
        if (writeWaiter_ < 0 || ::epoll_ctl(writeWaiter_, EPOLL_CTL_ADD, fd_, &event) != 0) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket: cannot wait for output: %s", std::strerror(errno));
            return false;
        }
    }
    const int ready = Clock::PollIn(writeWaiter_, timeoutMs);
    if (ready == 0 && timeoutMs != 0)
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket: no progress within %u ms", timeoutMs);
    return ready > 0;
}

bool NetSocketImpl_OpenSSL::WaitForTls(int result, uint32_t timeoutMs)
{
    // Must follow the SSL call directly on the same thread, as it consults the error queue and
    // errno that the call left.
    const int error = ssl().p_SSL_get_error(ssl_, result);
    // A TLS read may need to send and a write may need to receive, so the library's answer picks
    // the direction, not the caller's operation.
    if (error == SSL_ERROR_WANT_READ)
        return WaitReadable(timeoutMs);
    if (error == SSL_ERROR_WANT_WRITE)
        return WaitWritable(timeoutMs);
    // Any other answer, a timeout excepted, bars close_notify and keeping the session.
    tlsFailed_ = true;
    return false;
}

bool NetSocketImpl_OpenSSL::WaitForIo(int tlsResult, bool write)
{
    // A deadline_ of 0 means no limit for the whole exchange, only the idle limit for each wait.
    // If 1200 ms remain and the idle limit is longer, the wait is 1200 ms.
    const uint32_t left = deadline_ != 0 ? remainingMs(deadline_) : NetSocket::kIoTimeoutMs;
    const uint32_t wait = left < NetSocket::kIoTimeoutMs ? left : NetSocket::kIoTimeoutMs;
    // A wait of 0 only looks: past the deadline nothing more is taken.
    const bool ready = (ssl_    ? WaitForTls(tlsResult, wait)
                        : write ? WaitWritable(wait)
                                : WaitReadable(wait)) &&
                       wait != 0;
    if (!ready && deadline_ != 0 && remainingMs(deadline_) == 0)
        DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket: the exchange with %s ran past its time limit", peer_.Data());
    return ready;
}

// Returns the number of bytes read, 0 when the peer has ended the stream, or kIoError, which
// callers tell by its sign. For TLS the caller holds the SigpipeGuard.
int NetSocketImpl_OpenSSL::ReadSome(char* buffer, uint32_t size)
{
    for (;;) {
        if (ssl_) {
            // Reading comes before waiting, because the library may hold decrypted bytes that a
            // poll of fd_ would not show.
            const int n = ssl().p_SSL_read(ssl_, buffer, int(size));
            if (n > 0)
                return n;
            const int error = ssl().p_SSL_get_error(ssl_, n);
            // Older library lines report an end without close_notify so.
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && n == 0))
                return 0;
            if (!WaitForIo(n, false)) {
                crypto::LogOpenSSLError("NetSocket::Read");
                return kIoError;
            }
            continue;
        }
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Read: %s", std::strerror(errno));
            return kIoError;
        }
        if (!WaitForIo(0, false))
            return kIoError;
    }
}

// May send less than size; Flush carries on from the byte after the last one taken.
int NetSocketImpl_OpenSSL::WriteSome(const char* buffer, uint32_t size)
{
    for (;;) {
        if (ssl_) {
            // A write the library could not finish is repeated with the same bytes.
            const int n = ssl().p_SSL_write(ssl_, buffer, int(size));
            if (n > 0)
                return n;
            if (!WaitForIo(n, true))
                return kIoError;
            continue;
        }
        // MSG_NOSIGNAL turns a lost peer into an EPIPE error, so this path needs no guard.
        const ssize_t n = ::send(fd_, buffer, size, MSG_NOSIGNAL);
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            DebugLog_PrintfAt(zqsrv::kDebugError, "NetSocket::Flush: %s", std::strerror(errno));
            return kIoError;
        }
        if (!WaitForIo(0, true))
            return kIoError;
    }
}

int NetSocketImpl_OpenSSL::Fill()
{
    if (input_.empty())
        input_.resize(kReadBufferBytes);
    // This discards what is buffered; TakeLine calls here only when all of it has been taken. At
    // the end or on failure the buffer stays empty.
    inputStart_ = inputEnd_ = 0;
    std::optional<SigpipeGuard> guard;
    if (ssl_)
        guard.emplace();
    const int n = ReadSome(input_.data(), uint32_t(input_.size()));
    if (n > 0)
        inputEnd_ = uint32_t(n);
    return n;
}

// Keeps reading until length bytes have come or the stream ends, so kNoError with a smaller count
// means the end. After a failure count still tells how much was stored.
int NetSocketImpl_OpenSSL::Read(void* buffer, uint32_t length, uint32_t& count)
{
    count = 0;
    if (fd_ < 0)
        return kNotConnected;
    char* out = static_cast<char*>(buffer);
    // Bytes that TakeLine fetched beyond its line come first, which keeps the stream in order.
    // With 100 buffered and length 300, 100 are copied and 200 read from the connection.
    const uint32_t buffered = inputEnd_ - inputStart_ < length ? inputEnd_ - inputStart_ : length;
    if (buffered != 0)
        std::memcpy(out, input_.data() + inputStart_, buffered);
    inputStart_ += buffered;
    count = buffered;
    if (count == length)
        return kNoError;
    // Large reads go straight into the caller's buffer, under one guard:
    // its mask calls would cost as much as a record's read.
    std::optional<SigpipeGuard> guard;
    if (ssl_)
        guard.emplace();
    while (count < length) {
        const int n = ReadSome(out + count, length - count);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        count += uint32_t(n);
    }
    return kNoError;
}

// Appends up to and including the line feed. Returns 1 when it was found, 0 when the limit or the
// end of the stream came first, and a negative result on failure. out must not exceed limit on
// entry, or room would wrap.
int NetSocketImpl_OpenSSL::TakeLine(String& out, uint32_t limit)
{
    for (;;) {
        if (inputStart_ == inputEnd_) {
            const int n = Fill();
            if (n <= 0)
                return n;
        }
        const char* begin = input_.data() + inputStart_;
        const uint32_t available = inputEnd_ - inputStart_;
        const uint32_t room = limit - out.Length();
        const uint32_t scan = available < room ? available : room;
        const void* lineFeed = std::memchr(begin, '\n', scan);
        // With limit 10, 4 bytes in out and 50 buffered, scan is 6; a line feed at index 2 makes
        // take 3, and the other 47 stay buffered.
        const uint32_t take = lineFeed ? uint32_t(static_cast<const char*>(lineFeed) - begin) + 1 : scan;
        out.Append(begin, take);
        inputStart_ += take;
        if (lineFeed)
            return 1;
        if (out.Length() >= limit)
            return 0;
    }
}

int NetSocketImpl_OpenSSL::ReadLine(char* buffer, uint32_t size, uint32_t& count)
{
    count = 0;
    if (fd_ < 0)
        return kNotConnected;
    // There must be room for one character and the terminating zero.
    if (size < 2)
        return kInvalidParameter;
    buffer[0] = 0;
    String line;
    // A longer line comes in pieces: with size 5, "abcdef" and its line feed give "abcd" and then
    // "ef" with the line feed. At the end of the stream count is 0.
    const int rc = TakeLine(line, size - 1);
    if (rc < 0)
        return rc;
    std::memcpy(buffer, line.Data(), line.Length());
    buffer[line.Length()] = 0;
    count = line.Length();
    return kNoError;
}

int NetSocketImpl_OpenSSL::ReadLineImpl(String& line)
{
    line.Clear();
    if (fd_ < 0)
        return kNotConnected;
    // The extra byte is room for the line feed: kMaxLine characters and a line feed just fit,
    // while kMaxLine + 1 bytes without one are refused below.
    const int rc = TakeLine(line, NetSocket::kMaxLine + 1);
    if (rc < 0 || (rc == 0 && line.Length() > NetSocket::kMaxLine)) {
        line.Clear();
        return rc < 0 ? rc : kInvalidDataFormat;
    }
    // The end of the stream is no error: line then holds what came before it, or nothing. A line
    // feed that was read stays in line.
    return kNoError;
}

// Writes collect in a buffer of our own, wiped after each flush: the
// request text (a password, a token) is never kept for the connection's life.
int NetSocketImpl_OpenSSL::Write(const void* buffer, uint32_t length)
{
    if (fd_ < 0)
        return kNotConnected;
    if (length == 0)
        return kNoError;
    // Added in 64 bits, since a 32-bit sum could wrap and slip under the limit. When it is
    // exceeded, nothing is appended.
    if (uint64_t(pending_.Length()) + length > kMaxPending)
        return kIoError;
    // Must come before Append, so that growth goes through the wiping copy.
    Reserve(pending_.Length() + length);
    pending_.Append(buffer, length);
    return kNoError;
}

int NetSocketImpl_OpenSSL::WriteString(const char* text)
{
    if (fd_ < 0)
        return kNotConnected;
    // Null and empty text count as written.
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
    // At least doubles: capacity 100 grows to 200 for size 120 and to 500 for size 500, so many
    // small writes do not each copy the whole text.
    larger.Reserve(size < 2 * pending_.Capacity() ? 2 * pending_.Capacity() : size, true);
    larger.Append(pending_);
    // The old storage is wiped after its text was copied and before the move replaces it.
    DropPending();
    pending_ = std::move(larger);
}

int NetSocketImpl_OpenSSL::Flush()
{
    if (fd_ < 0)
        return kNotConnected;
    const SigpipeGuard guard;
    int rc = kNoError;
    uint32_t sent = 0;
    // A partial write moves only sent: of 1000 bytes with 400 taken, the next call offers the 600
    // from offset 400.
    while (rc == kNoError && sent < pending_.Length()) {
        const int n = WriteSome(pending_.Data() + sent, pending_.Length() - sent);
        if (n < 0)
            rc = n;
        else
            sent += uint32_t(n);
    }
    // Done after a failure too, so the unsent rest is gone and the caller has to write the request
    // again.
    DropPending();
    if (rc != kNoError)
        crypto::LogOpenSSLError("NetSocket::Flush");
    return rc;
}

// Tells whether an idle connection is unfit for another request. The TLS check may consume a byte,
// but the answer is then true, so the connection must not be used further.
bool NetSocketImpl_OpenSSL::IsStale()
{
    // Bytes left from the last answer would be taken for the start of the next one.
    if (fd_ < 0 || inputStart_ != inputEnd_)
        return true;
    const int ready = Clock::PollIn(fd_, 0);
    // Neither data nor a close is waiting, so the connection still counts as usable.
    if (ready == 0)
        return false;
    if (ready < 0)
        return true;
    if (!ssl_) {
        // An idle peer should have sent nothing: a byte, the end of the stream or an error makes
        // it stale, and only a read that would block does not.
        char byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Records without data (session tickets) leave the connection as it was.
    char byte = 0;
    int n = 0;
    {
        const SigpipeGuard guard;
        n = ssl().p_SSL_read(ssl_, &byte, 1);
    }
    const int error = n > 0 ? SSL_ERROR_NONE : ssl().p_SSL_get_error(ssl_, n);
    crypto::LogOpenSSLError("NetSocket::IsStale");
    if (error == SSL_ERROR_WANT_READ)
        return false;
    // After these errors no close_notify may follow. An end announced by close_notify leaves
    // tlsFailed_ alone, so the session can still be kept.
    if (error == SSL_ERROR_SSL || (error == SSL_ERROR_SYSCALL && n < 0))
        tlsFailed_ = true;
    return true;
}

}  // namespace zqsrv
