// The HTTP response readers on any bytes: the HTTP client's (status line,
// headers, Content-Length, chunked and to-the-close bodies, read from a loopback server
// that sends the input and then ends its side of the stream) and the local
// Redfish transport's (the reply text of a Redfish-over-blob exchange).
// No crash, no leak, no hang. An accepted response has a status in 100 to
// 999 and a body made of the input's bytes (by Content-Length the bytes as
// they came, from the local transport the rest of the input); a refused one
// leaves nothing half read. When the client keeps the connection, a second
// request reads what followed the first response.
#include "fuzzinput.h"
#include "orvctl/httpclient.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"
#include "orvctl/url.h"
#include "redfish/localtransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_lock;
std::string g_reply;
std::string g_url;

bool readRequestHead(int fd)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        head.append(buffer, size_t(n));
    }
    return true;
}

// Each connection: the first request's head, then the whole input, then the
// end of the server's side; whatever the client sends after that is read
// until it hangs up.
void serve(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (readRequestHead(fd)) {
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                reply = g_reply;
            }
            size_t done = 0;
            while (done < reply.size()) {
                const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            char buffer[4096];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }
}

std::string text(const zqsrv::String& s)
{
    return std::string(s.Data(), s.Length());
}

// Bodies of any transfer coding are the client's reading of the input, not
// its bytes as they came (the coding's name is case-blind).
bool isChunked(const zqsrv::HttpResponse& response)
{
    return response.Headers.Find(0, "Transfer-Encoding") < response.Headers.Count();
}

void checkClientResponse(const std::string& input, const zqsrv::HttpResponse& response)
{
    if (response.StatusCode < 100 || response.StatusCode > 999)
        orvfuzz::fail("a status outside 100 to 999", QString::number(response.StatusCode));
    if (response.Headers.Count() > zqsrv::HttpClient::kMaxHeaderLines)
        orvfuzz::fail("more header lines than the client holds");
    if (response.Body.Length() > zqsrv::HttpClient::kMaxBodyBytes)
        orvfuzz::fail("a body larger than the client holds");
    if (!isChunked(response) && response.Body.Length() != 0 && input.find(text(response.Body)) == std::string::npos)
        orvfuzz::fail("a body that is not in the input");
}

void readWithClient(const std::string& input)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_reply = input;
    }
    zqsrv::URL url;
    zqsrv::URL::Parse(url, g_url.c_str());
    zqsrv::HttpClient client;
    if (client.SetURL(url) != 0)
        orvfuzz::fail("the loopback URL is refused");
    zqsrv::HttpRequest request;
    request.Method = "GET";
    request.URI = "/redfish/v1/";
    zqsrv::HttpResponse response;
    for (int exchange = 0; exchange < 2; ++exchange) {
        if (client.SendRequest(request) != 0)
            break;
        const int rc = client.ReceiveResponse(response);
        if (rc != 0)
            break;
        checkClientResponse(input, response);
        // Only a connection the server kept carries a second response.
        if (response.Headers.Get("Connection").CompareNoCase("Keep-Alive") != 0)
            break;
    }
}

void readAsLocalReply(const uint8_t* data, size_t size)
{
    zqsrv::Buffer reply;
    reply.Borrow(data, size);
    zqsrv::HttpResponse response;
    const int32_t rc = redfish::LocalTransport::ParseHttpResponse(reply, response);
    if (rc != response.Result)
        orvfuzz::fail("the result differs from the response's");
    if (rc != 0) {
        if (response.StatusCode != 0 || response.Headers.Count() != 0 || !response.Body.IsEmpty() ||
            !response.StatusText.IsEmpty())
            orvfuzz::fail("a refused reply left fields filled");
        return;
    }
    if (response.StatusCode < 100 || response.StatusCode > 999 || response.Headers.Count() == 0)
        orvfuzz::fail("an accepted reply without its status or headers");
    const uint32_t body = response.Body.Length();
    if (body > size || std::memcmp(response.Body.Data(), data + size - body, body) != 0)
        orvfuzz::fail("a body that is not the rest of the reply");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        orvfuzz::fail("cannot listen on the loopback interface");
    g_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::thread(serve, listener).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 73728)
        return 0;
    readAsLocalReply(data, size);
    readWithClient(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
