#include "http/httpclientimpl.h"
#include "http/httpfieldlines.h"

#include "orvctl/base64.h"
#include "orvctl/clock.h"
#include "orvctl/credentialmasking.h"
#include "orvctl/crypto.h"
#include "orvctl/errors.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"
#include "orvctl/memory.h"
#include "orvctl/url.h"

#include <cstring>

namespace zqsrv {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t hexValue(char c)
{
    return c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A chunk-size line: hexadecimal digits, optional blanks and an extension
// after ";" (not interpreted), then its line end. False for anything else
// and for sizes above limit.
bool parseChunkSize(const String& line, uint32_t limit, uint32_t& size)
{
    const char* p = line.Data();
    const char* end = p + line.Length();
    if (end == p || end[-1] != '\n')
        return false;
    --end;
    if (end > p && end[-1] == '\r')
        --end;
    const char* digits = p;
    uint64_t value = 0;
    for (; p < end && isHexDigit(*p); ++p) {
        value = value * 16 + hexValue(*p);
        if (value > limit)
            return false;
    }
    if (p == digits)
        return false;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p != end && *p != ';')
        return false;
    size = uint32_t(value);
    return true;
}

// A Content-Length value: decimal digits between optional blanks; false
// for anything else and for lengths above limit.
bool parseLength(const String& text, uint32_t limit, uint32_t& length)
{
    const char* p = text.Data();
    const char* end = p + text.Length();
    while (p < end && isBlank(*p))
        ++p;
    while (end > p && isBlank(end[-1]))
        --end;
    if (p == end)
        return false;
    uint64_t value = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + uint64_t(*p - '0');
        if (value > limit)
            return false;
    }
    length = uint32_t(value);
    return true;
}

bool isLineEnd(const String& line)
{
    return line.EqualsExact("\r\n") || line.EqualsExact("\n");
}

// The comma-separated elements of every field of that name, trimmed, in
// order; visit returns false to stop.
template <class Visit> void forEachElement(const HttpHeaders& headers, const char* name, Visit visit)
{
    for (uint32_t i = headers.Find(0, name); i < headers.Count(); i = headers.Find(i + 1, name)) {
        const String& value = headers.At(i).Value;
        uint32_t from = 0;
        while (from <= value.Length()) {
            uint32_t to = value.Find(',', from);
            if (to == String::kNotFound)
                to = value.Length();
            String element = value.Substring(from, to - from);
            element.Trim();
            if (!element.IsEmpty() && !visit(element))
                return;
            from = to + 1;
        }
    }
}

// Connection options and transfer codings are case-blind names.
bool hasElement(const HttpHeaders& headers, const char* name, const char* element)
{
    bool found = false;
    forEachElement(headers, name, [&](const String& e) {
        found = e.CompareNoCase(element) == 0;
        return !found;
    });
    return found;
}

// Chunked framing only when it is the last coding applied.
bool endsChunked(const HttpHeaders& headers)
{
    String last;
    forEachElement(headers, "Transfer-Encoding", [&](const String& e) {
        last = e;
        return true;
    });
    return last.CompareNoCase("chunked") == 0;
}

// Every Content-Length field must hold the same valid length: false (-3)
// otherwise. present tells whether there was one.
bool contentLength(const HttpHeaders& headers, uint32_t& length, bool& present)
{
    present = false;
    for (uint32_t i = headers.Find(0, "Content-Length"); i < headers.Count();
         i = headers.Find(i + 1, "Content-Length")) {
        uint32_t value = 0;
        if (!parseLength(headers.At(i).Value, HttpClient::kMaxBodyBytes, value) || (present && value != length))
            return false;
        length = value;
        present = true;
    }
    return true;
}

// Overwrites the bytes of an owned string before it is freed.
void wipe(String& text)
{
    if (text.IsOwned())
        SecureZero(text.MutableData(), text.Length());
    text.Clear();
}

}  // namespace

HttpClientImpl::HttpClientImpl() : initialized_(crypto::Initialize() == 0) {}

HttpClientImpl::~HttpClientImpl()
{
    Disconnect();
}

int HttpClientImpl::SetURL(const URL& url)
{
    if (!initialized_)
        return kNotSupported;
    if (url.Host.IsEmpty())
        return kInvalidServerName;
    const int rc = HttpClientImplCommon::SetURL(url);
    if (rc != kNoError)
        return rc;
    bool tls = true;
    if (url.Scheme.IsEmpty() || url.Scheme.CompareNoCase("https") == 0)
        tls = true;
    else if (url.Scheme.CompareNoCase("http") == 0)
        tls = false;
    else
        return kInvalidDataFormat;
    useTls_ = tls;
    const uint32_t standard = tls ? 443 : 80;
    port_ = url.Port ? url.Port : standard;
    host_.Assign(url.Host);
    hostHeader_.Assign(url.Host);
    if (port_ != standard)
        hostHeader_.AppendFormat(":%u", port_);
    urlSet_ = true;
    return kNoError;
}

void HttpClientImpl::Close()
{
    Disconnect();
}

void HttpClientImpl::Disconnect()
{
    if (socket_.IsConnected())
        socket_->Close();
}

int HttpClientImpl::Authenticate(HttpHeaders& headers)
{
    if (credentials_.CredentialType == kCredentialMaskedUserPassword) {
        char* user = DecodeCredentialString(credentials_.UserPassword.pszUserName);
        char* password = DecodeCredentialString(credentials_.UserPassword.pszPassword);
        if (!user || !password) {
            WipeString(user);
            WipeString(password);
            return kAccessDenied;
        }
        String joined;
        joined.AppendText(user).AppendText(":").AppendText(password);
        WipeString(user);
        WipeString(password);
        char* basic = Base64Encode(joined.Data(), joined.Length(), "Basic ");
        wipe(joined);
        headers.Set("Authorization", basic, true);
        WipeString(basic);
    } else if (credentials_.CredentialType == kCredentialSessionToken) {
        String token;
        token.Assign(credentials_.Token, credentials_.TokenLength);
        headers.Set("X-Auth-Token", token.Data(), true);
        wipe(token);
    }
    return kNoError;
}

int HttpClientImpl::SendRequest(const HttpRequest& request)
{
    if (!initialized_)
        return kNotSupported;
    if (!urlSet_)
        return kNotConnected;
    if (awaitingResponse_)
        return kInvalidOperation;
    if (!request.HasValidRequestLine())
        return kInvalidParameter;
    exchangeStart_ = Clock::NowMs();
    requestBytes_ = request.Body.Length();
    LimitExchange(0);
    // A kept connection the server has closed since carries nothing more.
    if (socket_.IsConnected() && socket_->IsStale())
        socket_->Close();
    if (!socket_.IsConnected()) {
        const bool certificate = useTls_ && credentials_.CredentialType == kCredentialPublicKey;
        const int rc = socket_->Connect(host_.Data(), port_, useTls_, certificate ? &credentials_ : nullptr);
        if (rc != kNoError)
            return rc;
    }
    String method(request.Method);
    ToUpper(method.MutableData());
    headRequest_ = method.EqualsExact("HEAD");
    String line;
    line.Append(method).AppendText(" ").Append(request.URI).AppendText(" HTTP/1.1\r\n");
    int rc = socket_.WriteString(line.Data());
    if (rc != kNoError) {
        Close();
        return rc;
    }

    HttpHeaders headers;
    headers.Set("Host", hostHeader_.Data(), true);
    headers.Set("Accept", "*/*", true);
    headers.Set("Accept-Encoding", "identity", true);
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("User-Agent", "zevazidi/1.6.0.0 (VMware)", true);
    if (!request.Body.IsEmpty()) {
        headers.Set("Content-Type", "application/octet-string", true);
        headers.Set("Content-Length", String().Format("%u", request.Body.Length()).Data(), true);
    }
    rc = Authenticate(headers);
    if (rc != kNoError) {
        Close();
        return rc;
    }
    headers.SetAll(extraHeaders_);
    headers.SetAll(request.Headers);

    String block;
    block.Reserve(uint32_t(headers.TextSize()) + 2);
    headers.AppendWireText(block);
    block.AppendText("\r\n");
    rc = socket_.WriteString(block.Data());
    // The block may carry the Basic credentials.
    wipe(block);
    for (uint32_t i = 0; i < headers.Count(); ++i) {
        const String& value = headers.At(i).Value;
        if (value.IsOwned() && headers.At(i).Name.CompareNoCase("Authorization") == 0)
            SecureZero(const_cast<char*>(value.Data()), value.Length());
    }
    if (rc == kNoError && !request.Body.IsEmpty())
        rc = socket_->Write(request.Body.Data(), request.Body.Length());
    if (rc == kNoError)
        rc = socket_->Flush();
    if (rc != kNoError) {
        Close();
        return rc;
    }
    awaitingResponse_ = true;
    return kNoError;
}

int HttpClientImpl::ReadWholeLine(String& line)
{
    const int rc = socket_.ReadLine(line);
    if (rc != kNoError)
        return rc;
    return line.IsEmpty() ? kIoError : kNoError;
}

int HttpClientImpl::ReceiveResponseStatus(HttpResponse& response, bool& http10)
{
    String line;
    const int rc = ReadWholeLine(line);
    if (rc != kNoError)
        return rc;
    const char* p = line.Data();
    if (line.Length() < 12 || (std::memcmp(p, "HTTP/1.1 ", 9) != 0 && std::memcmp(p, "HTTP/1.0 ", 9) != 0))
        return kInvalidDataFormat;
    http10 = p[7] == '0';
    uint32_t status = 0;
    for (int i = 9; i < 12; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return kInvalidDataFormat;
        status = status * 10 + uint32_t(p[i] - '0');
    }
    if (line.Length() > 12 && !isBlank(p[12]))
        return kInvalidDataFormat;
    if (status < 100)
        return kInvalidDataFormat;
    response.StatusCode = status;
    response.StatusText = line.Length() > 13 ? line.Substring(13, line.Length() - 13) : String();
    response.StatusText.Trim();
    return kNoError;
}

// The fields as HttpFieldLines takes them.
int HttpClientImpl::ReceiveResponseHeaders(HttpResponse& response)
{
    HttpFieldLines fields(response.Headers);
    for (uint32_t lines = 0;; ++lines) {
        String line;
        const int rc = ReadWholeLine(line);
        if (rc != kNoError)
            return rc;
        line.TrimRight();
        if (line.IsEmpty())
            break;
        if (lines >= HttpClient::kMaxHeaderLines || !fields.Take(line.Data(), line.Length()))
            return kInvalidDataFormat;
    }
    fields.Finish();
    return kNoError;
}

// Reads count bytes onto the end of body; the body keeps what arrived.
int HttpClientImpl::ReceiveBytes(String& body, uint32_t count, uint32_t& received)
{
    const uint32_t old = body.Length();
    const uint32_t needed = old + count;
    // A body that grows piece by piece doubles its storage exactly: the
    // string's own rounding (to the power of two above n + 1) would put a
    // body of a power-of-two size into storage twice its size, and the copy
    // of the move into it, with every page of it new, costs more than
    // reading the body.
    if (needed > body.Capacity()) {
        const uint64_t doubled = 2 * uint64_t(body.Capacity());
        body.Reserve(doubled > needed && doubled <= HttpClient::kMaxBodyBytes + 1 ? uint32_t(doubled) : needed, true);
    }
    body.SetLength(needed);
    received = 0;
    const int rc = socket_->Read(body.MutableData() + old, count, received);
    body.SetLength(old + received);
    return rc;
}

int HttpClientImpl::ReceiveChunkedBody(String& body)
{
    for (;;) {
        String line;
        int rc = ReadWholeLine(line);
        if (rc != kNoError)
            return rc;
        uint32_t size = 0;
        if (!parseChunkSize(line, HttpClient::kMaxBodyBytes - body.Length(), size))
            return kInvalidDataFormat;
        if (size == 0)
            return SkipTrailerFields();
        LimitExchange(uint64_t(body.Length()) + size);
        uint32_t count = 0;
        rc = ReceiveBytes(body, size, count);
        if (rc != kNoError)
            return rc;
        if (count != size)
            return kIoError;
        rc = ReadWholeLine(line);
        if (rc != kNoError)
            return rc;
        if (!isLineEnd(line))
            return kInvalidDataFormat;
    }
}

// Trailer fields after the last chunk, up to the empty line: nothing here
// uses them, but the next answer starts after them.
int HttpClientImpl::SkipTrailerFields()
{
    for (uint32_t lines = 0;; ++lines) {
        String line;
        const int rc = ReadWholeLine(line);
        if (rc != kNoError)
            return rc;
        if (isLineEnd(line))
            return kNoError;
        if (lines >= HttpClient::kMaxHeaderLines)
            return kInvalidDataFormat;
    }
}

int HttpClientImpl::ReceiveBodyToClose(String& body)
{
    constexpr uint32_t kBlock = 64u << 10;
    for (;;) {
        // One byte beyond the limit tells a body that is too large.
        const uint32_t room = HttpClient::kMaxBodyBytes + 1 - body.Length();
        const uint32_t wanted = room < kBlock ? room : kBlock;
        uint32_t count = 0;
        const int rc = ReceiveBytes(body, wanted, count);
        if (rc != kNoError)
            return rc;
        if (body.Length() > HttpClient::kMaxBodyBytes)
            return kInvalidDataFormat;
        if (count < wanted)
            return kNoError;
        LimitExchange(body.Length());
    }
}

int HttpClientImpl::ReceiveResponseBody(HttpResponse& response, bool http10, bool& keep)
{
    const HttpHeaders& headers = response.Headers;
    const bool keepAlive = hasElement(headers, "Connection", "keep-alive");
    // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 only when asked to.
    keep = !hasElement(headers, "Connection", "close") && (!http10 || keepAlive);
    const uint32_t status = response.StatusCode;
    if (headRequest_ || status == 204 || status == 304)
        return kNoError;
    uint32_t length = 0;
    bool hasLength = false;
    const bool lengthValid = contentLength(headers, length, hasLength);
    if (headers.Find(0, "Transfer-Encoding") < headers.Count()) {
        // A length beside a transfer coding is ignored, and such an answer
        // is the connection's last: it may be an answer smuggled in.
        if (hasLength || !lengthValid)
            keep = false;
        if (endsChunked(headers))
            return ReceiveChunkedBody(response.Body);
        keep = false;
        return ReceiveBodyToClose(response.Body);
    }
    if (!lengthValid)
        return kInvalidDataFormat;
    if (!hasLength) {
        // Without a length the body ends at the close, whatever the
        // Connection header said (RFC 9112 6.3).
        keep = false;
        return ReceiveBodyToClose(response.Body);
    }
    if (length == 0)
        return kNoError;
    LimitExchange(length);
    response.Body.Reserve(length, true);
    uint32_t count = 0;
    const int rc = ReceiveBytes(response.Body, length, count);
    if (rc != kNoError)
        return rc;
    // A body cut short is never taken for the whole page.
    return count == length ? kNoError : kIoError;
}

int HttpClientImpl::ReceiveFinalResponse(HttpResponse& response, bool& keep)
{
    // Interim answers (1xx) come before the final one and are dropped; this
    // client never asks to switch protocols (101).
    for (uint32_t interim = 0;; ++interim) {
        bool http10 = false;
        int rc = ReceiveResponseStatus(response, http10);
        if (rc == kNoError)
            rc = ReceiveResponseHeaders(response);
        if (rc != kNoError)
            return rc;
        if (response.StatusCode >= 200)
            return ReceiveResponseBody(response, http10, keep);
        if (response.StatusCode == 101 || interim >= kMaxInterimAnswers)
            return kInvalidDataFormat;
        response.Clear();
    }
}

int HttpClientImpl::ReceiveResponse(HttpResponse& response)
{
    response.Clear();
    if (!initialized_)
        return kNotSupported;
    if (!awaitingResponse_)
        return kInvalidOperation;
    awaitingResponse_ = false;
    if (!socket_.IsConnected())
        return kNotConnected;
    bool keep = false;
    const int rc = ReceiveFinalResponse(response, keep);
    socket_->SetDeadline(0);
    if (rc != kNoError || !keep)
        Close();
    return rc;
}

void HttpClientImpl::LimitExchange(uint64_t answerBytes)
{
    const uint64_t bytes = requestBytes_ + answerBytes;
    const uint64_t extra = bytes > HttpClient::kFreeBytes ? bytes - HttpClient::kFreeBytes : 0;
    socket_->SetDeadline(exchangeStart_ + HttpClient::kExchangeLimitMs + extra * 1000 / HttpClient::kBytesPerSecond);
}

}  // namespace zqsrv
