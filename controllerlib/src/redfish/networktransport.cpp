/*
 * Sends the client's requests through one HttpClient, whose last result also serves as the
 * readiness answer. A public-key login presents the certificate while fetching a fixed page and
 * reads the session from the answer's headers; other credential types go to the base class. Logins
 * reach SendRequest through Owner->Transaction.
 */
#include "redfish/networktransport.h"

#include "orvctl/errors.h"
#include "orvctl/memory.h"
#include "orvctl/redfishclient.h"

namespace redfish {
namespace {

constexpr const char* kCertificateLoginUri = "/html/login_cert.html";

}  // namespace

NetworkTransport::NetworkTransport(Client* owner, const zqsrv::URL& url) : Transport(owner)
{
    Http.SetURL(url);
}

NetworkTransport::~NetworkTransport() = default;

bool NetworkTransport::IsReady()
{
    return Http.LastResult() == zqsrv::kNoError;
}

int32_t NetworkTransport::Login()
{
    if (Credentials.CredentialType != zqsrv::kCredentialPublicKey)
        return Transport::Login();
    int32_t result = Http.UseCredentials(Credentials);
    if (result == zqsrv::kNoError) {
        zqsrv::HttpResponse response;
        // Transaction comes back into SendRequest on the same Http, which now holds the
        // certificate.
        result = Owner->Transaction("GET", kCertificateLoginUri, nullptr, nullptr, 0, &response);
        if (result == zqsrv::kNoError)
            ReadSessionHeaders(response);
    }
    // The certificate is for the login only; later connections present none.
    zqsrv::Credentials none;
    zqsrv::InitCredentials(none);
    none.CredentialType = zqsrv::kCredentialNone;
    Http.UseCredentials(none);
    LowerLastSegment(Owner->Location);
    return result;
}

void NetworkTransport::LowerLastSegment(zqsrv::String& location)
{
    const uint32_t length = location.Length();
    if (length == 0)
        return;
    // A trailing slash is stepped over: in "/a/Sessions/ABC/" the first search gives 15, the last
    // index, and the second gives 11, so "/ABC/" is lowered. A location whose only such slash is
    // the leading one stays as it is.
    uint32_t from = location.ReverseFind('/');
    if (from != zqsrv::String::kNotFound && from + 1 == length && from > 0)
        from = location.ReverseFind('/', from - 1);
    if (from == zqsrv::String::kNotFound || from == 0)
        return;
    char* data = location.MutableData();
    for (uint32_t i = from; i < length; ++i)
        if (data[i] >= 'A' && data[i] <= 'Z')
            data[i] = char(data[i] - 'A' + 'a');
}

int32_t NetworkTransport::SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response)
{
    if (!Owner->AuthToken.IsEmpty())
        request.Headers.Set("X-Auth-Token", Owner->AuthToken.Data(), true);
    int32_t result = Http.SendRequest(request);
    if (result == zqsrv::kNoError)
        result = Http.ReceiveResponse(response);
    // Records the outcome of the whole exchange, which IsReady then reports.
    Http.SetLastResult(result);
    response.Result = result;
    return result;
}

}  // namespace redfish
