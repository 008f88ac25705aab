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
    void Disconnect();
    int Authenticate(HttpHeaders& headers);
    int ReceiveResponseStatus(HttpResponse& response);
    int ReceiveResponseHeaders(HttpResponse& response);
    int ReceiveResponseBody(HttpResponse& response);
    int ReceiveChunkedBody(String& body);
    // A line that must have arrived whole: the end of the stream is -13.
    int ReadWholeLine(String& line);

    bool initialized_ = false;
    bool useTls_ = true;
    uint32_t port_ = 0;
    String host_;
    NetSocket socket_;
    bool urlSet_ = false;
    bool awaitingResponse_ = false;
};

}  // namespace zqsrv
