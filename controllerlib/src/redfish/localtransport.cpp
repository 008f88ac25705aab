/*
 * Carries Redfish requests over a host channel instead of a socket. A request opens a channel if
 * none is held, asks it once for a session key, sends head and body as two pieces and parses the
 * reply text into the response. Login and SendRequest share the open and token steps, so either
 * may come first, and CloseChannel puts both steps back to the start. Channel.LastError holds the
 * cause of a channel failure until MapKvatError turns it into a result.
 */
#include "redfish/localtransport.h"
#include "http/httpfieldlines.h"
#include "orvctl/errors.h"
#include "orvctl/getpellowinfocommand.h"
#include "orvctl/kvat.h"
#include "orvctl/redfishclient.h"
#include "orvctl/vmoblob.h"
#include "redfish/secrettext.h"

#include <cstring>

namespace redfish {
namespace {

// The buffer offered is larger than the part used: TrySessionToken takes the first 32 bytes of a
// longer key and ignores a shorter one.
constexpr uint32_t kSessionKeyRoom = 64;
constexpr uint32_t kSessionKeyBytes = 32;

// The end of the line that starts at position: the index of its CR or LF,
// and in *next where the following line starts.
uint64_t lineEnd(const uint8_t* data, uint64_t length, uint64_t position, uint64_t* next)
{
    uint64_t i = position;
    while (i < length && data[i] != '\r' && data[i] != '\n')
        ++i;
    // For "ab\r\ncd" from 0 the return is 2 and *next is 4; with a lone CR or LF *next is 3.
    // Without a line end both are length.
    if (i >= length)
        *next = length;
    else if (data[i] == '\r' && i + 1 < length && data[i + 1] == '\n')
        *next = i + 2;
    else
        *next = i + 1;
    return i;
}

}  // namespace

LocalTransport::LocalTransport(Client* owner) : Transport(owner), SessionTokenTried(false)
{
    KvatInitialize(nullptr);
}

LocalTransport::~LocalTransport()
{
    // The channel is closed while the module is still initialized; KvatTerminate pairs with the
    // KvatInitialize of the constructor.
    Channel.Close();
    KvatTerminate();
}

int32_t LocalTransport::UseCredentials(const zqsrv::Credentials& record)
{
    // A controller that secures its channels logs in on the channel itself.
    // The module outlives this transport (the blackbox client holds it), so
    // each record replaces what it holds, and a channel this transport
    // opened before logs in again with the new one.
    if (KvatSecuresChannels() != 0) {
        const uint32_t error = KvatUseCredentials(&record);
        CloseChannel();
        if (error) {
            // The stored record goes as well, so a refused replacement does not leave the earlier
            // credentials behind.
            zqsrv::FreeCredentials(Credentials);
            return MapKvatError(error);
        }
    }
    return Transport::UseCredentials(record);
}

int32_t LocalTransport::OpenChannel()
{
    // A handle held but not owned is not closed here, just replaced below.
    if (Channel.Handle && Channel.Owned)
        Channel.Close();
    HCHANNEL handle = nullptr;
    Channel.LastError = KvatCreateDefault(&handle);
    Channel.Handle = handle;
    Channel.Owned = handle ? 1 : 0;
    // The probe runs only on a handle that opened without error. If it fails the handle stays
    // held, so a later Login probes it again rather than opening another.
    const bool ready = Channel.Handle && Channel.LastError == 0 && IsReady();
    return ready ? zqsrv::kNoError : ChannelError();
}

int32_t LocalTransport::ChannelError() const
{
    // With LastError 0 the map gives kNoError, which callers of OpenChannel would take for an open
    // channel; kCannotConnect stands in for it.
    const int32_t mapped = MapKvatError(Channel.LastError);
    return mapped != zqsrv::kNoError ? mapped : zqsrv::kCannotConnect;
}

bool LocalTransport::IsReady()
{
    TREL::CMD::GetPellowInfo probe;
    return probe.Ready(&Channel);
}

void LocalTransport::TrySessionToken()
{
    if (SessionTokenTried || !Owner->AuthToken.IsEmpty() || !Channel.Handle)
        return;
    // Set before the call, so a channel that gives no key is not asked again on each request.
    // CloseChannel clears it for the next channel.
    SessionTokenTried = true;
    uint8_t key[kSessionKeyRoom];
    uint32_t length = sizeof key;
    if (KvatGetSessionKey(Channel.Handle, key, &length) == 0 && length >= kSessionKeyBytes) {
        Owner->AuthToken.Assign(key, kSessionKeyBytes);
        // The client's destructor then skips Logout for a session that no login request created.
        Owner->LogoutOnDestroy = false;
    }
    zqsrv::SecureZero(key, sizeof key);
}

int32_t LocalTransport::Login()
{
    if (!Channel.Handle) {
        if (const int32_t opened = OpenChannel())
            return opened;
    } else if (!IsReady()) {
        // A channel opened just above was already probed by OpenChannel; one held from before is
        // probed here.
        return ChannelError();
    }
    TrySessionToken();
    // With a token, from the channel or set earlier, no login request is sent at all.
    if (!Owner->AuthToken.IsEmpty())
        return zqsrv::kNoError;
    return Transport::Login();
}

int32_t LocalTransport::Logout()
{
    if (!Channel.Handle)
        return zqsrv::kNoError;
    // The base class may send a DELETE over this channel, so closing has to wait; its result is
    // kept across the close.
    const int32_t result = Transport::Logout();
    CloseChannel();
    return result;
}

TREL::Channel* LocalTransport::HeldChannel()
{
    return Channel.Handle && KvatNeedsReset(Channel.Handle) == 0 ? &Channel : nullptr;
}

void LocalTransport::CloseChannel()
{
    Channel.Close();
    SessionTokenTried = false;
}

void LocalTransport::FormatRequest(const zqsrv::HttpRequest& request, zqsrv::String& text)
{
    formatHead(request, request.Body.Length(), text);
    text.Append(request.Body);
}

void LocalTransport::formatHead(const zqsrv::HttpRequest& request, uint32_t room, zqsrv::String& text)
{
    // The 32 covers the fixed text: one space, the 11 bytes of the version with its line end, and
    // the 2 of the empty line, 14 in all.
    const uint64_t size =
        uint64_t(request.Method.Length()) + request.URI.Length() + 32 + room + request.Headers.TextSize();
    text.Clear();
    text.Reserve(uint32_t(size), true);
    const uint32_t methodStart = text.Length();
    text.Append(request.Method);
    // ToUpper gets a start and no length, so it runs while the method is the last text in the
    // string. After the URI was appended it would change that too.
    zqsrv::ToUpper(text.MutableData() + methodStart);
    text.Append(" ", 1);
    text.Append(request.URI);
    text.Append(" HTTP/1.1\r\n", 11);
    request.Headers.AppendWireText(text);
    text.Append("\r\n", 2);
}

int32_t LocalTransport::SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response)
{
    if (!request.HasValidRequestLine()) {
        response.Result = zqsrv::kInvalidParameter;
        return response.Result;
    }
    if (!Channel.Handle) {
        if (const int32_t opened = OpenChannel()) {
            response.Result = opened;
            return opened;
        }
    }
    TrySessionToken();
    request.Headers.Set("Host", "127.0.0.1", true);
    request.Headers.Set("Accept", "*/*", true);
    request.Headers.Set("Accept-Encoding", "identity", false);
    request.Headers.Set("Connection", "Keep-Alive", true);
    request.Headers.Set("User-Agent", "zevazidi/1.6.0.0 (VMware)", true);
    // Client::Transaction sets this header only for a token it already had; a key that
    // TrySessionToken just fetched gets in here.
    if (!Owner->AuthToken.IsEmpty())
        request.Headers.Set("X-Auth-Token", Owner->AuthToken.Data(), true);

    // The body goes out from where it is, after the head: a large page is
    // not copied once more into one request text.
    zqsrv::String head;
    formatHead(request, 0, head);
    zqsrv::Buffer reply;
    const uint32_t r =
        Vmo::BLOB::Redfish(&Channel, head.Data(), head.Length(), request.Body.Data(), request.Body.Length(), &reply);
    // The head may carry the session token.
    WipeText(head);
    // Only kTransactionFailed has its cause in Channel.LastError; other nonzero codes become a
    // general failure.
    if (r == 0)
        response.Result = ParseHttpResponse(reply, response);
    else if (r == Vmo::BLOB::kTransactionFailed)
        response.Result = MapKvatError(Channel.LastError);
    else
        response.Result = zqsrv::kGeneralFailure;
    WipeBytes(reply);
    return response.Result;
}

int32_t LocalTransport::ParseHttpResponse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response)
{
    response.Clear();
    response.Result = parse(reply, response);
    // Half a response is never left to be read as a whole one.
    if (response.Result != zqsrv::kNoError)
        response.Clear();
    return response.Result;
}

int32_t LocalTransport::parse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response)
{
    // Preset so that each early return below reports a malformed reply.
    response.Result = zqsrv::kInvalidDataFormat;
    const uint8_t* data = reply.Data;
    const uint64_t length = reply.Length;
    static const char kVersion[] = "HTTP/1.1 ";
    // Nine bytes of version and four more, so the status loop can read indexes 9 to 12 without a
    // length check.
    if (length < 13 || std::memcmp(data, kVersion, 9) != 0)
        return response.Result;
    uint32_t status = 0;
    // "200 " stops at the space with 200. "1000" uses all four places and "20x" stops at 20; the
    // range check below refuses both.
    for (int i = 9; i < 13; ++i) {
        const uint8_t c = data[i];
        if (c < '0' || c > '9') {
            // Fewer than four digits: the number ends at the first other byte.
            if (i == 9)
                return response.Result;
            break;
        }
        status = status * 10 + uint32_t(c - '0');
    }
    if (status < 100 || status > 999)
        return response.Result;
    uint64_t next = 0;
    uint64_t end = lineEnd(data, length, 9, &next);
    response.StatusCode = status;
    // In "HTTP/1.1 200 OK" the line ends at 15 and the text is bytes 13 and 14. Without a reason
    // phrase the line ends at 12, and the smaller value keeps the length from going below zero.
    const uint64_t textStart = end < 13 ? end : 13;
    response.StatusText.Assign(data + textStart, uint32_t(end - textStart));

    zqsrv::HttpFieldLines fields(response.Headers);
    for (;;) {
        if (next >= length)
            return response.Result;  // no empty line: the headers never ended
        const uint64_t start = next;
        end = lineEnd(data, length, start, &next);
        if (end == start)
            break;
        if (!fields.Take(reinterpret_cast<const char*>(data + start), uint32_t(end - start)))
            return response.Result;
    }
    if (!fields.Finish())
        return response.Result;
    // The body is whatever follows the empty line, possibly nothing; Content-Length is not
    // consulted.
    response.Body.Assign(data + next, uint32_t(length - next));
    return zqsrv::kNoError;
}

}  // namespace redfish
