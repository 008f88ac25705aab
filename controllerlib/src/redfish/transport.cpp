/*
 * Holds the credential record and runs the session login and logout that the derived transports
 * build on. Login goes by credential type: nothing to do, a POST of user name and password, or a
 * token taken as given. The POST and the logout's DELETE go through Owner->Transaction, which
 * calls the derived SendRequest. The session itself lives in the owner's AuthToken and Location.
 */
#include "redfish/transport.h"

#include "orvctl/credentialmasking.h"
#include "orvctl/errors.h"
#include "orvctl/redfishclient.h"
#include "redfish/secrettext.h"

#include <cstring>

namespace redfish {
namespace {

constexpr const char* kSessionsUri = "/redfish/v1/SessionService/Sessions/";
// Far above any real user name or password; keeps the body's size in range.
constexpr size_t kMaxText = 0x10000;

// One JSON string value: quote, backslash and control characters escaped.
void appendJsonString(zqsrv::String& out, const char* text)
{
    static const char kHex[] = "0123456789abcdef";
    out.Append("\"", 1);
    for (const char* p = text; *p; ++p) {
        // Unsigned, because a plain char may be negative for bytes above 0x7f; those would pass
        // the test for control characters and index kHex out of range.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out.Append("\\\"", 2);
            break;
        case '\\':
            out.Append("\\\\", 2);
            break;
        case '\b':
            out.Append("\\b", 2);
            break;
        case '\f':
            out.Append("\\f", 2);
            break;
        case '\n':
            out.Append("\\n", 2);
            break;
        case '\r':
            out.Append("\\r", 2);
            break;
        case '\t':
            out.Append("\\t", 2);
            break;
        default:
            if (c < 0x20) {
                const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.Append(escaped, 6);
            } else {
                out.Append(p, 1);
            }
        }
    }
    out.Append("\"", 1);
}

}  // namespace

Transport::Transport(Client* owner) : Owner(owner)
{
    // Gives UseCredentials and the destructor a valid record to free when none was ever set.
    zqsrv::InitCredentials(Credentials);
}

Transport::~Transport()
{
    zqsrv::FreeCredentials(Credentials);
}

int32_t Transport::UseCredentials(const zqsrv::Credentials& record)
{
    // The earlier record is gone even if processing the new one fails. The argument must not be
    // this transport's own Credentials.
    zqsrv::FreeCredentials(Credentials);
    return zqsrv::ProcessCredentials(record, Credentials);
}

int32_t Transport::Login()
{
    switch (Credentials.CredentialType) {
    case zqsrv::kCredentialNone:
        return zqsrv::kNoError;
    case zqsrv::kCredentialMaskedUserPassword:
        return LoginWithPassword();
    case zqsrv::kCredentialSessionToken:
        if (Credentials.Token[0] == 0)
            return zqsrv::kNotSupported;
        Owner->AuthToken.Assign(Credentials.Token, uint32_t(std::strlen(Credentials.Token)));
        // The token was handed in, not obtained by a login here, so destroying the client leaves
        // its session open.
        Owner->LogoutOnDestroy = false;
        return zqsrv::kNoError;
    // A public-key record ends here unless the derived class takes it first, as NetworkTransport
    // does.
    default:
        return zqsrv::kNotSupported;
    }
}

int32_t Transport::LoginWithPassword()
{
    char* user = zqsrv::DecodeCredentialString(Credentials.UserPassword.pszUserName);
    char* password = zqsrv::DecodeCredentialString(Credentials.UserPassword.pszPassword);
    // Stands when either string could not be decoded.
    int32_t result = zqsrv::kAccessDenied;
    if (user && password && (std::strlen(user) > kMaxText || std::strlen(password) > kMaxText))
        result = zqsrv::kInvalidParameter;
    else if (user && password) {
        // Sized up front, so no copy of the password is left behind by growth.
        zqsrv::String body(uint32_t((std::strlen(user) + std::strlen(password)) * 6 + 32));
        // An escape takes at most 6 bytes per character, and the fixed text is 12 + 12 + 1 plus
        // four quotes, 29 of the 32. Two texts of kMaxText make 786,464 bytes, well within 32
        // bits.
        body.Append("{\"UserName\":", 12);
        appendJsonString(body, user);
        body.Append(",\"Password\":", 12);
        appendJsonString(body, password);
        body.Append("}", 1);
        zqsrv::HttpResponse response;
        // Line feeds were escaped above, so Transaction finds none to convert and reads this
        // buffer in place; wiping it is left to this method.
        result = Owner->Transaction("POST", kSessionsUri, nullptr, body.Data(), body.Length(), &response);
        WipeText(body);
        if (result == zqsrv::kNoError)
            ReadSessionHeaders(response);
        WipeHeaders(response.Headers);
    }
    zqsrv::WipeString(user);
    zqsrv::WipeString(password);
    return result;
}

void Transport::ReadSessionHeaders(const zqsrv::HttpResponse& response)
{
    zqsrv::String token = response.Headers.Get("X-Auth-Token");
    // An answer without a token leaves the owner's token as it was.
    if (!token.IsEmpty())
        Owner->AuthToken = token;
    WipeText(token);
    const zqsrv::String location = response.Headers.Get("Location");
    if (location.IsEmpty())
        return;
    zqsrv::String path;
    // Logout uses Location as a request URI, so scheme and host are cut off.
    if (Client::PathOfAbsoluteUrl(location, &path))
        Owner->Location = path;
    else
        Owner->Location = location;
}

int32_t Transport::Logout()
{
    if (Owner->AuthToken.IsEmpty())
        return zqsrv::kNoError;
    // A token from a credential record or a channel key can come without a Location, and then
    // there is no URI to delete.
    if (Owner->Location.IsEmpty())
        return zqsrv::kNotSupported;
    zqsrv::HttpResponse response;
    const zqsrv::String location = Owner->Location;
    return Owner->Transaction("DELETE", location.Data(), nullptr, nullptr, 0, &response);
}

bool Transport::IsReady()
{
    return false;
}

int32_t Transport::SendRequest(zqsrv::HttpRequest&, zqsrv::HttpResponse&)
{
    return zqsrv::kNotSupported;
}

TREL::Channel* Transport::HeldChannel()
{
    return nullptr;
}

}  // namespace redfish
