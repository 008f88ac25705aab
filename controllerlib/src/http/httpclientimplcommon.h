// What every HTTP client implementation keeps: the credentials, the extra
// headers, and the credentials a URL carries.
#pragma once

#include "orvctl/credentials.h"
#include "orvctl/httpclient.h"
#include "orvctl/httpheaders.h"

namespace zqsrv {

class HttpClientImplCommon : public HttpClient::ImplBase
{
public:
    HttpClientImplCommon();
    ~HttpClientImplCommon() override;
    HttpClientImplCommon(const HttpClientImplCommon&) = delete;
    HttpClientImplCommon& operator=(const HttpClientImplCommon&) = delete;

    int UseCredentials(const Credentials& record) override;
    // The URL's user name and password, when it has them, as credentials.
    int SetURL(const URL& url) override;
    void AddHeader(const char* name, const char* value) override;

protected:
    Credentials credentials_;
    HttpHeaders extraHeaders_;
};

}  // namespace zqsrv
