// The Redfish client's transport over the host channel: each request as
// HTTP/1.1 text through the blob store's Redfish operation, the channel's
// session id as the session token when channel security made one.
#pragma once

#include "orvctl/buffer.h"
#include "orvctl/trelchannel.h"
#include "redfish/transport.h"

#include <cstdint>

namespace redfish {

class LocalTransport : public Transport
{
public:
    explicit LocalTransport(Client* owner);
    ~LocalTransport() override;

    int32_t UseCredentials(const zqsrv::Credentials& record) override;
    int32_t Login() override;
    int32_t Logout() override;
    // One GetPellowInfo, with one reset and retry for a failure a reset can mend.
    bool IsReady() override;
    int32_t SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response) override;
    // The channel while it is open and needs no reset.
    TREL::Channel* HeldChannel() override;

    // The request line, the headers, an empty line and the body.
    static void FormatRequest(const zqsrv::HttpRequest& request, zqsrv::String& text);
    // -3 unless the reply is an HTTP/1.1 response with at least one header.
    static int32_t ParseHttpResponse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response);

    TREL::Channel Channel;
    bool SessionTokenTried;

private:
    static int32_t parse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response);
    // The request line, the headers and the empty line, with room for
    // room bytes more.
    static void formatHead(const zqsrv::HttpRequest& request, uint32_t room, zqsrv::String& text);
    // A new owned channel; 0 when it is open and ready, else its mapped error.
    int32_t OpenChannel();
    // The last error mapped; never 0 for a channel that is not ready.
    int32_t ChannelError() const;
    // The next request or login opens a new channel, and asks it for its token.
    void CloseChannel();
    void TrySessionToken();
};

}  // namespace redfish
