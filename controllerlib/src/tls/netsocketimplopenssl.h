// The TLS socket over the run-time-bound TLS library: a buffering BIO for
// reads on top of a TLS-connect or a plain connect BIO; writes are
// collected by the socket itself.
#pragma once

#include "orvctl/netsocket.h"
#include "orvctl/string.h"

struct bio_st;
struct ssl_st;
struct ssl_ctx_st;

namespace zqsrv {

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;
    NetSocketImpl_OpenSSL(const NetSocketImpl_OpenSSL&) = delete;
    NetSocketImpl_OpenSSL& operator=(const NetSocketImpl_OpenSSL&) = delete;

    bool IsConnected() const override { return chain_ != nullptr; }
    void Close() override;
    int Connect(const char* host, uint32_t port, bool useTls, const Credentials* credentials) override;
    int Read(void* buffer, uint32_t length, uint32_t& count) override;
    int ReadLine(char* buffer, uint32_t size, uint32_t& count) override;
    int ReadLineImpl(String& line) override;
    int Write(const void* buffer, uint32_t length) override;
    int WriteString(const char* text) override;
    int Flush() override;

private:
    void FreeChain();
    int NewContext();
    int PrepareSession(const char* host, const Credentials* credentials);

    void DropPending();
    void Reserve(uint32_t size);

    // A request larger than this is refused rather than held.
    static constexpr uint64_t kMaxPending = 64u << 20;

    String pending_;  // written, not yet flushed
    bool initialized_ = false;
    bool useTls_ = false;
    ssl_ctx_st* context_ = nullptr;
    bio_st* chain_ = nullptr;
    bio_st* connect_ = nullptr;  // below the buffering BIO, which reads only
    ssl_st* ssl_ = nullptr;  // inside chain_
};

}  // namespace zqsrv
