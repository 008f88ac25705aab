// The byte stream under the HTTP client: a TCP connection, with or without
// TLS, with buffered reads, line reads, writes and flushing. One TLS context
// (and trust store) serves every connection of a socket, and a later
// connection to the same server resumes the TLS session of the last one.
#pragma once

#include "orvctl/string.h"

#include <cstdint>
#include <memory>

namespace zqsrv {

struct Credentials;

class NetSocket
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsConnected() const = 0;
        virtual void Close() = 0;
        // TLS when useTls is set or the port is 443; credentials: a processed
        // record, of which only kind 8 is used (the client certificate).
        virtual int Connect(const char* host, uint32_t port, bool useTls, const Credentials* credentials) = 0;
        // Keeps reading until length bytes arrived or the stream ended; a
        // failure (a time-out too) gives -13, count what arrived before it.
        virtual int Read(void* buffer, uint32_t length, uint32_t& count) = 0;
        // One line up to and including its line feed, at most size - 1 bytes.
        virtual int ReadLine(char* buffer, uint32_t size, uint32_t& count) = 0;
        // One whole line into a string, CR LF kept; a line of more than
        // kMaxLine bytes is refused with -3.
        virtual int ReadLineImpl(String& line) = 0;
        virtual int Write(const void* buffer, uint32_t length) = 0;
        virtual int WriteString(const char* text) = 0;
        virtual int Flush() = 0;
        // True when an idle connection can carry no further request: the
        // peer closed it, or sent bytes nobody asked for.
        virtual bool IsStale() = 0;
        // Reads and writes wait no later than atMs on the library's clock
        // (0: no deadline); one that would is -13.
        virtual void SetDeadline(uint64_t atMs) = 0;
    };

    static constexpr uint32_t kMaxLine = 64u << 10;
    // Each wait is bounded through the library's clock: the connect and
    // the TLS handshake fail with -7, a read or write that makes no
    // progress for this long with -13.
    static constexpr uint32_t kConnectTimeoutMs = 15000;
    static constexpr uint32_t kIoTimeoutMs = 15000;

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    ImplBase* operator->() const { return impl_.get(); }

    bool IsConnected() const { return impl_->IsConnected(); }
    // Both record their result in LastResult.
    int ReadLine(String& line);
    int WriteString(const char* text);
    int32_t LastResult() const { return lastResult_; }

private:
    std::unique_ptr<ImplBase> impl_;
    int32_t lastResult_ = 0;
};

}  // namespace zqsrv
