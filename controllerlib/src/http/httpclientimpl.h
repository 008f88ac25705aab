// The HTTP client's socket work: connection, request text, response parsing.
#pragma once

#include "http/httpclientimplcommon.h"
#include "orvctl/netsocket.h"
#include "orvctl/string.h"

#include <cstdint>

namespace zqsrv {

class HttpClientImpl : public HttpClientImplCommon
{
public:
    HttpClientImpl();
    ~HttpClientImpl() override;
    HttpClientImpl(const HttpClientImpl&) = delete;
    HttpClientImpl& operator=(const HttpClientImpl&) = delete;

    int SetURL(const URL& url) override;
    void Close() override;
    int SendRequest(const HttpRequest& request) override;
    int ReceiveResponse(HttpResponse& response) override;

private:
    // More interim (1xx) answers before the final one are refused.
    static constexpr uint32_t kMaxInterimAnswers = 16;

    void Disconnect();
    int Authenticate(HttpHeaders& headers);
    int ReceiveFinalResponse(HttpResponse& response, bool& keep);
    int ReceiveResponseStatus(HttpResponse& response, bool& http10);
    int ReceiveResponseHeaders(HttpResponse& response);
    // keep: whether the connection may carry the next request.
    int ReceiveResponseBody(HttpResponse& response, bool http10, bool& keep);
    int ReceiveChunkedBody(String& body);
    int SkipTrailerFields();
    int ReceiveBodyToClose(String& body);
    int ReceiveBytes(String& body, uint32_t count, uint32_t& received);
    // A line that must have arrived whole: the end of the stream is -13.
    int ReadWholeLine(String& line);
    // The exchange's deadline for answer bodies of this many bytes.
    void LimitExchange(uint64_t answerBytes);

    bool initialized_ = false;
    bool useTls_ = true;
    uint32_t port_ = 0;
    String host_;
    String hostHeader_;  // the host, and the port when it is not the scheme's
    NetSocket socket_;
    bool urlSet_ = false;
    bool awaitingResponse_ = false;
    bool headRequest_ = false;  // the answer to HEAD has no body
    uint64_t exchangeStart_ = 0;  // on the library's clock
    uint64_t requestBytes_ = 0;  // the request body's
};

}  // namespace zqsrv
