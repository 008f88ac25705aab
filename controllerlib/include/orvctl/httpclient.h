// The library's HTTP/1.1 client: one server named by a URL, one request and
// then its response, the connection kept while the server allows, HTTP
// Basic, session-token or client-certificate authentication.
#pragma once

#include <cstdint>
#include <memory>

namespace zqsrv {

struct Credentials;
struct HttpRequest;
struct HttpResponse;
struct URL;

class HttpClient
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(const Credentials& record) = 0;
        virtual int SetURL(const URL& url) = 0;
        virtual void Close() = 0;
        virtual void AddHeader(const char* name, const char* value) = 0;
        virtual int SendRequest(const HttpRequest& request) = 0;
        virtual int ReceiveResponse(HttpResponse& response) = 0;
    };

    // What a server may make the client hold: a body of more than
    // kMaxBodyBytes (the largest blob read) or a header block of more than
    // kMaxHeaderLines lines is refused with -3.
    static constexpr uint32_t kMaxBodyBytes = 32u << 20;
    static constexpr uint32_t kMaxHeaderLines = 256;
    // One exchange (the connect, the request and the whole answer) ends
    // within kExchangeLimitMs on the library's clock, plus a second for every
    // kBytesPerSecond of the bodies beyond their first kFreeBytes: of the
    // length known, or of what has arrived so far. Past that it fails with -13.
    static constexpr uint32_t kExchangeLimitMs = 60000;
    static constexpr uint32_t kFreeBytes = 4u << 20;
    static constexpr uint32_t kBytesPerSecond = 64u << 10;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Each call that returns a result records it in LastResult.
    int UseCredentials(const Credentials& record);
    int SetURL(const URL& url);
    void Close();
    void AddHeader(const char* name, const char* value);
    int SendRequest(const HttpRequest& request);
    // Never touches the response's Result.
    int ReceiveResponse(HttpResponse& response);

    int32_t LastResult() const { return lastResult_; }
    void SetLastResult(int32_t result) { lastResult_ = result; }

private:
    std::unique_ptr<ImplBase> impl_;
    int32_t lastResult_ = 0;
};

}  // namespace zqsrv
