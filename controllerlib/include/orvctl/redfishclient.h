// The library's Redfish client: a server name chooses the transport (the
// host channel for "local:" and "kvat:", HTTPS for anything else), one
// login, then any number of requests. Every result is a library error code.
#pragma once

#include "orvctl/credentials.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/string.h"

#include <cstdint>

namespace TREL {
class Channel;
}

namespace redfish {

class Transport;

// A host-channel error number as a library error code.
int32_t MapKvatError(uint32_t error);

class Client
{
public:
    explicit Client(const char* serverName = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // -4 with a transport already set, -2 for a null or empty name, -6 when
    // "vnic:" finds no usable host interface.
    int32_t SetServerName(const char* name);
    int32_t Login(const zqsrv::Credentials* record);
    // An empty password is accepted here; it has no masked form, so an HTTP
    // login with it fails later with -8.
    int32_t Login(const char* userName, const char* password);
    int32_t Logout();
    // Logs out, drops the transport and returns to the state after construction.
    void Close();
    // headers may be null; body may be null only with bodyLength 0, and is
    // read in place during the call (never changed). The response is
    // meaningful when the result is 0 or -12.
    int32_t Transaction(const char* method, const char* uri, const zqsrv::HttpHeaders* headers, const void* body,
                        uint64_t bodyLength, zqsrv::HttpResponse* response);
    static const char* GetErrorName(int32_t code);

    // Null until SetServerName succeeds.
    Transport* ActiveTransport() const { return transport_; }
    // The host channel the local transport holds open and in working order,
    // for controller commands that would otherwise open one of their own
    // (each opening costs the channel's settle time); null over HTTPS and
    // while no channel is open.
    TREL::Channel* HeldChannel() const;

    // The path of an absolute URL (its first "/" doubled): from the next "/"
    // on, empty when there is none. False for anything else.
    static bool PathOfAbsoluteUrl(const zqsrv::String& value, zqsrv::String* path);

    int32_t LastError;
    zqsrv::String AuthToken;  // sent as "X-Auth-Token"; empty: no session
    zqsrv::String Location;  // the session resource deleted at logout
    bool LogoutOnDestroy;  // false when the session is someone else's
    bool SkipODataVersion;

private:
    int32_t store(int32_t result);

    Transport* transport_;
};

}  // namespace redfish
