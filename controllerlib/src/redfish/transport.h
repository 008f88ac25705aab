// The base of the Redfish client's transports: the processed credentials,
// the HTTP session login and logout made through the owner's Transaction.
#pragma once

#include "orvctl/credentials.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"

#include <cstdint>

namespace TREL {
class Channel;
}

namespace redfish {

class Client;

class Transport
{
public:
    explicit Transport(Client* owner);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual int32_t UseCredentials(const zqsrv::Credentials& record);
    virtual int32_t Login();
    virtual int32_t Logout();
    virtual bool IsReady();
    virtual int32_t SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response);
    // The host channel this transport holds open and in working order; null
    // for HTTPS and while there is none.
    virtual TREL::Channel* HeldChannel();

    // "X-Auth-Token" and "Location" of a login answer into the owner.
    void ReadSessionHeaders(const zqsrv::HttpResponse& response);

    Client* Owner;
    zqsrv::Credentials Credentials;

private:
    int32_t LoginWithPassword();
};

}  // namespace redfish
