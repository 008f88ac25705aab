// The Redfish client's transport over HTTPS: one HTTP client for the
// transport's whole life, a certificate login through the login page.
#pragma once

#include "orvctl/httpclient.h"
#include "orvctl/url.h"
#include "redfish/transport.h"

#include <cstdint>

namespace redfish {

class NetworkTransport : public Transport
{
public:
    // A URL the HTTP client refuses still makes a transport: its requests
    // and IsReady report the refusal.
    NetworkTransport(Client* owner, const zqsrv::URL& url);
    ~NetworkTransport() override;

    int32_t Login() override;
    bool IsReady() override;
    int32_t SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response) override;

    // The last path segment of a session location in lower case.
    static void LowerLastSegment(zqsrv::String& location);

    zqsrv::HttpClient Http;
};

}  // namespace redfish
