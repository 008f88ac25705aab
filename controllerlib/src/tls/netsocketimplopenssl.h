// The TLS socket over the run-time-bound TLS library: a non-blocking TCP
// socket whose every wait goes through the library's clock, the TLS session
// on it, a read buffer of our own; writes are collected by the socket
// itself.
#pragma once

#include "orvctl/netsocket.h"
#include "orvctl/string.h"

#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace zqsrv {

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;
    NetSocketImpl_OpenSSL(const NetSocketImpl_OpenSSL&) = delete;
    NetSocketImpl_OpenSSL& operator=(const NetSocketImpl_OpenSSL&) = delete;

    bool IsConnected() const override { return fd_ >= 0; }
    void Close() override;
    int Connect(const char* host, uint32_t port, bool useTls, const Credentials* credentials) override;
    int Read(void* buffer, uint32_t length, uint32_t& count) override;
    int ReadLine(char* buffer, uint32_t size, uint32_t& count) override;
    int ReadLineImpl(String& line) override;
    int Write(const void* buffer, uint32_t length) override;
    int WriteString(const char* text) override;
    int Flush() override;
    bool IsStale() override;
    void SetDeadline(uint64_t atMs) override { deadline_ = atMs; }

private:
    int NewContext();
    int ConnectTcp(const char* host, uint32_t port);
    int Handshake(const char* host, const Credentials* credentials);
    int PrepareSession(const char* host, const Credentials* credentials);
    // 0 when the peer's certificate verified, else the refusal's result, logged.
    int RefusedCertificate();
    void KeepSession();
    void FreeConnection();

    // Waits through the library's clock; false when the time ran out.
    bool WaitReadable(uint32_t timeoutMs);
    bool WaitWritable(uint32_t timeoutMs);
    // Waits for what the TLS library asked for after result; false when
    // it asked for nothing to wait for or the time ran out.
    bool WaitForTls(int result, uint32_t timeoutMs);
    // A read's or write's wait: kIoTimeoutMs, cut at the deadline. False
    // when the time ran out or the TLS library failed.
    bool WaitForIo(int tlsResult, bool write);
    // One read of what the connection has: the count, 0 at the end of the
    // stream, or a negative error code. On TLS the caller holds a SigpipeGuard
    // (a TLS read may write).
    int ReadSome(char* buffer, uint32_t size);
    int WriteSome(const char* buffer, uint32_t size);
    // More bytes into the read buffer: as ReadSome.
    int Fill();
    // A line into out (appended), up to limit bytes: 1 with its line feed,
    // 0 without one (the stream ended or the limit was reached), or an error.
    int TakeLine(String& out, uint32_t limit);

    void DropPending();
    void Reserve(uint32_t size);

    // A request larger than this is refused rather than held.
    static constexpr uint64_t kMaxPending = 64u << 20;
    static constexpr uint32_t kReadBufferBytes = 16u << 10;

    String pending_;  // written, not yet flushed
    std::vector<char> input_;  // read, not yet taken: [inputStart_, inputEnd_)
    uint32_t inputStart_ = 0;
    uint32_t inputEnd_ = 0;
    bool initialized_ = false;
    bool useTls_ = false;
    bool established_ = false;  // the handshake completed
    bool tlsFailed_ = false;  // a fatal TLS error: no close_notify, no resumption
    bool resumable_ = false;  // the connection's session may be kept
    int fd_ = -1;
    int writeWaiter_ = -1;  // an epoll descriptor that reads ready when fd_ can be written
    uint64_t deadline_ = 0;  // of the exchange in hand, on the library's clock; 0: none
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    ssl_session_st* session_ = nullptr;  // of the last connection, for the next one
    String sessionPeer_;  // "host:port" the session belongs to
    String peer_;  // "host:port" of the open connection
};

}  // namespace zqsrv
