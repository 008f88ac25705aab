/*
 * Chooses a transport from the server name and runs each request through it. SetServerName has to
 * succeed first; until then Login, Logout and Transaction return kNotConnected. Transaction builds
 * the request, lets the transport send it, follows one redirect and turns a status outside 200 to
 * 299 into an error. Transports call back into Transaction for their own login and logout and
 * write AuthToken and Location here, so these calls nest, and the outer one stores its result in
 * LastError last.
 */
#include "orvctl/redfishclient.h"

#include "orvctl/errors.h"
#include "orvctl/url.h"
#include "orvctl/vnic.h"
#include "redfish/localtransport.h"
#include "redfish/networktransport.h"
#include "redfish/secrettext.h"
#include "redfish/transport.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace redfish {
namespace {

constexpr uint16_t kHttpsPort = 443;
// The largest reply the blob store hands back; a request body is held to it.
constexpr uint64_t kMaxBody = 0x2000000;

bool sameName(const char* name, const char* form)
{
    return zqsrv::String(name).CompareNoCase(form) == 0;
}

// Every lone LF becomes CR LF.
void toCrLf(zqsrv::String& body)
{
    // Counted first so the copy has its full size from the start: "a\nb" needs 3 + 1 bytes. The
    // bytes before each LF are not looked at, so the caller must have ruled out any CR, or CR LF
    // would become CR CR LF.
    uint32_t lineFeeds = 0;
    for (uint32_t i = 0; i < body.Length(); ++i)
        lineFeeds += body.Data()[i] == '\n';
    zqsrv::String converted(body.Length() + lineFeeds);
    for (uint32_t i = 0; i < body.Length(); ++i) {
        if (body.Data()[i] == '\n')
            converted.Append("\r", 1);
        converted.Append(body.Data() + i, 1);
    }
    WipeText(body);
    body = std::move(converted);
}

// RFC 3986's removal of "." and ".." segments from a path.
std::string withoutDotSegments(std::string input)
{
    std::string output;
    const auto dropLastSegment = [&output] {
        // At the root the output is empty and stays empty, so "/../x" gives "/x".
        const size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    // Each pass shortens the input, which ends the loop. "/a/b/../c" moves "/a" and "/b" to the
    // output, then "/../c" becomes "/c" and drops "/b", leaving "/a/c".
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0 || input == "/.") {
            input.replace(0, input == "/." ? 2 : 3, "/");
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            input.replace(0, input == "/.." ? 3 : 4, "/");
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts at 1 to pass the segment's own leading slash. Without another
            // slash, end is npos and both calls take all that is left.
            const size_t end = input.find('/', 1);
            output.append(input, 0, end);
            input.erase(0, end);
        }
    }
    return output;
}

// The request target a 308 answer's Location names, resolved against the
// URI of the request it answers: the path (and query) of an absolute URL,
// an absolute path, or a path relative to the request's. False without one.
bool redirectTarget(const zqsrv::String& requestUri, const zqsrv::String& location, zqsrv::String* target)
{
    std::string reference(location.Data(), location.Length());
    // A colon marks a scheme only ahead of the first slash, question mark or hash: "/a:b" has its
    // colon at 2 but a slash at 0, so it is a path.
    const size_t colon = reference.find(':');
    const bool withScheme = colon != 0 && colon < reference.find_first_of("/?#");
    zqsrv::String path;
    if (withScheme || reference.compare(0, 2, "//") == 0) {
        // An absolute URL without a path, or a scheme without "//" after it, gives no target.
        if (!Client::PathOfAbsoluteUrl(location, &path) || path.IsEmpty())
            return false;
        reference.assign(path.Data(), path.Length());
    } else if (reference.empty()) {
        return false;
    }
    // A failed find returns npos, the largest value, so min turns it into the size and the erase
    // removes nothing.
    reference.erase(std::min(reference.find('#'), reference.size()));
    std::string base(requestUri.Data(), requestUri.Length());
    base.erase(std::min(base.find_first_of("?#"), base.size()));
    // Against a base of "/a/b", "/c" stays "/c", "?x=1" gives "/a/b?x=1" and "c" gives "/a/c".
    // What was only a fragment is empty by now and repeats the base.
    std::string merged;
    if (reference.empty())
        merged = base;
    else if (reference[0] == '/')
        merged = reference;
    else if (reference[0] == '?')
        merged = base + reference;
    else
        merged = base.substr(0, base.rfind('/') + 1) + reference;
    // The query is split off first, so dots and slashes inside it are not taken for path segments.
    const size_t query = std::min(merged.find('?'), merged.size());
    const std::string resolved = withoutDotSegments(merged.substr(0, query)) + merged.substr(query);
    target->Assign(resolved.data(), uint32_t(resolved.size()));
    return true;
}

}  // namespace

Client::Client(const char* serverName)
    : LastError(zqsrv::kGeneralFailure), LogoutOnDestroy(true), SkipODataVersion(false), transport_(nullptr)
{
    if (serverName)
        SetServerName(serverName);
}

Client::~Client()
{
    // Logout sends through the transport, so it comes before the delete. AuthToken is wiped below
    // for the case where Logout was skipped.
    if (LogoutOnDestroy && transport_)
        Logout();
    delete transport_;
    WipeText(AuthToken);
}

int32_t Client::store(int32_t result)
{
    LastError = result;
    return result;
}

int32_t Client::SetServerName(const char* name)
{
    // One transport at a time: a new name is refused until Close has deleted the current one.
    if (transport_)
        return store(zqsrv::kNotSupported);
    if (!name || !*name)
        return store(zqsrv::kInvalidParameter);
    if (sameName(name, "local:") || sameName(name, "kvat:")) {
        transport_ = new LocalTransport(this);
        return store(zqsrv::kNoError);
    }
    zqsrv::String target(name);
    if (sameName(name, "vnic:")) {
        const std::string address = Vmo::VNIC::GetAddressString();
        if (address.empty())
            return store(zqsrv::kInvalidServerName);
        const uint16_t port = Vmo::VNIC::GetPort();
        target.Format("https://%s", address.c_str());
        // Port 0 and the HTTPS default are left out of the URL; 8443, for one, would be appended
        // as ":8443".
        if (port != 0 && port != kHttpsPort)
            target.AppendFormat(":%u", unsigned(port));
    }
    // Whatever the parse made of the name, the transport reports it later.
    zqsrv::URL url;
    zqsrv::URL::Parse(url, target.Data());
    // The scheme is forced whatever the name said, and a user name or password written into the
    // URL is dropped before the transport gets it.
    url.Scheme = "https";
    WipeText(url.UserName);
    WipeText(url.Password);
    transport_ = new NetworkTransport(this, url);
    return store(zqsrv::kNoError);
}

int32_t Client::Login(const zqsrv::Credentials* record)
{
    if (!transport_)
        return store(zqsrv::kNotConnected);
    // A token already held counts as a session in force; Logout has to clear it before another
    // login.
    if (!AuthToken.IsEmpty())
        return store(zqsrv::kNotSupported);
    if (!record)
        return store(zqsrv::kInvalidParameter);
    int32_t result = transport_->UseCredentials(*record);
    if (result == zqsrv::kNoError)
        result = transport_->Login();
    return store(result);
}

int32_t Client::Login(const char* userName, const char* password)
{
    if (!transport_)
        return store(zqsrv::kNotConnected);
    if (!AuthToken.IsEmpty())
        return store(zqsrv::kNotSupported);
    // An empty password is accepted, a null one is not; the user name must have text.
    if (!userName || !*userName || !password)
        return store(zqsrv::kInvalidParameter);
    zqsrv::Credentials record;
    zqsrv::InitCredentials(record);
    record.CredentialType = zqsrv::kCredentialUserPassword;
    // The record only points at the caller's strings, so nothing in it is freed here.
    record.UserPassword.pszUserName = userName;
    record.UserPassword.pszPassword = password;
    return Login(&record);
}

int32_t Client::Logout()
{
    if (!transport_)
        return store(zqsrv::kNotConnected);
    // The transport needs the token and Location to end the session, so they are cleared
    // afterwards, and even when ending it failed.
    const int32_t result = transport_->Logout();
    WipeText(AuthToken);
    Location.Clear();
    return store(result);
}

void Client::Close()
{
    // Unlike the destructor, this logs out whatever LogoutOnDestroy says. Afterwards SetServerName
    // can be called again.
    Logout();
    delete transport_;
    transport_ = nullptr;
    LastError = zqsrv::kGeneralFailure;
    LogoutOnDestroy = true;
    SkipODataVersion = false;
}

bool Client::PathOfAbsoluteUrl(const zqsrv::String& value, zqsrv::String* path)
{
    const uint32_t slash = value.Find('/');
    if (slash == zqsrv::String::kNotFound || slash + 1 >= value.Length() || value.Data()[slash + 1] != '/')
        return false;
    const uint32_t start = value.Find('/', slash + 2);
    if (start == zqsrv::String::kNotFound)
        path->Clear();
    else
        *path = value.Substring(start, value.Length() - start);
    return true;
}

int32_t Client::Transaction(const char* method, const char* uri, const zqsrv::HttpHeaders* headers, const void* body,
                            uint64_t bodyLength, zqsrv::HttpResponse* response)
{
    if (!transport_)
        return store(zqsrv::kNotConnected);
    // Body and length must be given together or not at all. The limit of 33,554,432 bytes also
    // lets the length be narrowed to 32 bits without loss.
    if (!method || !*method || !uri || !*uri || (body && bodyLength == 0) || (!body && bodyLength != 0) || !response ||
        bodyLength > kMaxBody)
        return store(zqsrv::kInvalidParameter);

    zqsrv::HttpRequest request;
    request.Method.Assign(method);
    request.URI.Assign(uri);
    if (headers)
        request.Headers.SetAll(*headers);
    if (body) {
        // Read in place for the call: a page's body is not held twice. Only a
        // body the call converts becomes a copy of its own.
        request.Body.Borrow(body, uint32_t(bodyLength));
        // An index below Count means the header is present. Line ends are converted only in a body
        // the caller gave neither header for, and one CR anywhere leaves the body untouched.
        const bool typed = request.Headers.Find(0, "Content-Type") < request.Headers.Count() ||
                           request.Headers.Find(0, "Content-Encoding") < request.Headers.Count();
        if (!typed && request.Body.Find('\n') != zqsrv::String::kNotFound &&
            request.Body.Find('\r') == zqsrv::String::kNotFound)
            toCrLf(request.Body);
        request.Headers.Set("Content-Type", "application/json", false);
        zqsrv::String length;
        // Measured after the conversion, which may have made the body longer than bodyLength.
        length.Format("%u", unsigned(request.Body.Length()));
        request.Headers.Set("Content-Length", length.Data(), true);
    }
    if (!AuthToken.IsEmpty())
        request.Headers.Set("X-Auth-Token", AuthToken.Data(), true);
    if (!SkipODataVersion)
        request.Headers.Set("OData-Version", "4.0", true);

    int32_t result = transport_->SendRequest(request, *response);
    zqsrv::String target;
    // The same method, headers and body go out again to the same server, as only the path and
    // query of Location are used. A second 308 is not followed and ends as kHttpErrorStatus.
    if (result == zqsrv::kNoError && response->StatusCode == 308 &&
        redirectTarget(request.URI, response->Headers.Get("Location"), &target)) {
        request.URI = target;
        result = transport_->SendRequest(request, *response);
    }
    // The response stays filled, so the caller can still read the status and body of an error
    // answer.
    if (result == zqsrv::kNoError && (response->StatusCode < 200 || response->StatusCode > 299))
        result = zqsrv::kHttpErrorStatus;
    // A converted body may be a login's, a header the session token: both go
    // back wiped. A borrowed body is the caller's to wipe.
    WipeText(request.Body);
    WipeHeaders(request.Headers);
    response->Result = result;
    return store(result);
}

TREL::Channel* Client::HeldChannel() const
{
    return transport_ ? transport_->HeldChannel() : nullptr;
}

const char* Client::GetErrorName(int32_t code)
{
    return zqsrv::ErrorName(code);
}

}  // namespace redfish
