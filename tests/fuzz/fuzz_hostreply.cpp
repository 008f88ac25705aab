// The host channel's reply parsing, reached the way the controller reaches
// it: a device socket at the channel's fixed path (inside the sandbox)
// answers every request with the next packet of the input. The packet
// exchange checks the header, the error reply and the lengths; above it the
// commands read GetStatus, GetOEM, blob store, list, Redfish-over-blob and
// blackbox replies. No crash, no leak, no hang.
//
// Input: one byte that picks the operation, then packets, each a
// little-endian 16-bit length, a flag byte and the bytes. Flag bit 0 keeps
// the sequence number as given (otherwise the request's is written in),
// bit 1 leaves the request unanswered. When the packets run out the device
// hangs up.
#include "fuzzinput.h"
#include "orvctl/blackboxfeeder.h"
#include "orvctl/blobcommand.h"
#include "orvctl/clock.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "orvctl/trelcommand.h"
#include "orvctl/vmo.h"
#include "orvctl/vmoblob.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    uint8_t flags = 0;
};

std::mutex g_lock;
std::deque<Packet> g_script;
int g_listener = -1;

// Answers one connected client until it hangs up or the script runs out.
void serveClient(int fd)
{
    std::vector<uint8_t> request(65536);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::recv(fd, request.data(), request.size(), 0);
        if (n <= 0)
            break;
        Packet next;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_script.empty())
                break;
            next = std::move(g_script.front());
            g_script.pop_front();
        }
        if (next.flags & 2)
            continue;
        if (!(next.flags & 1) && next.bytes.size() >= 4 && n >= 4)
            std::memcpy(next.bytes.data() + 2, request.data() + 2, 2);
        if (::send(fd, next.bytes.data(), next.bytes.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    ::close(fd);
}

void serve()
{
    for (;;) {
        const int fd = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serveClient(fd);
    }
}

void listenAtDevice()
{
    char path[zqsrv::kChannelDevicePathSize];
    std::snprintf(path, sizeof path, zqsrv::kChannelDevicePattern, 0);
    QDir().mkpath(QFileInfo(QString::fromLatin1(path)).absolutePath());
    ::unlink(path);
    g_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(g_listener, 8) != 0)
        orvfuzz::fail("cannot listen at the channel device");
    std::thread(serve).detach();
}

void loadScript(const uint8_t* data, size_t size)
{
    std::deque<Packet> script;
    size_t at = 0;
    while (size - at >= 3) {
        const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 3);
        Packet p;
        p.flags = data[at + 2];
        p.bytes.assign(data + at + 3, data + at + 3 + length);
        script.push_back(std::move(p));
        at += 3 + length;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_script = std::move(script);
}

void runBlob(int operation)
{
    TREL::Channel channel(0);
    switch (operation) {
    case 0: {
        zqsrv::Buffer out;
        Vmo::BlobInfo info = Vmo::BlobInfo::Default();
        Vmo::BLOB::Read(&channel, Vmo::BLOB::kVolatile, "FUZZKEY", &out, &info, nullptr);
        break;
    }
    case 1: {
        std::vector<zqsrv::String> keys;
        Vmo::BLOB::List(&channel, Vmo::BLOB::kVolatile, &keys);
        break;
    }
    case 2: {
        static const char request[] = "GET /redfish/v1/ HTTP/1.1\r\nHost: vmo\r\n\r\n";
        zqsrv::Buffer reply;
        Vmo::BLOB::Redfish(&channel, request, sizeof request - 1, &reply);
        break;
    }
    case 3: {
        static const uint8_t payload[5000] = {1, 2, 3};
        Vmo::BLOB::Write(&channel, Vmo::BLOB::kVolatile, "FUZZKEY", payload, sizeof payload, nullptr, nullptr);
        break;
    }
    default: {
        TREL::CMD::BLOB blob;
        if (blob.GetInfo(&channel, Vmo::BLOB::kVolatile, "FUZZKEY")) {
            blob.DataLength();
            blob.Info();
        }
        break;
    }
    }
    channel.Close();
}

void runBlackbox()
{
    if (!InitBlackboxLibrary())
        return;
    const int classNumber = AllocateBlackboxClass("FuzzFeeder");
    int handle = -1;
    if (classNumber > 0 && RegisterBlackboxFeeder("FuzzFeeder", classNumber, 0, 64, &handle) == 0) {
        SetBlackboxFeederCode(handle, 1);
        LogBlackboxData(handle, "record", 6);
        UnregisterBlackboxFeeder(handle);
    }
    TerminateBlackboxLibrary();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (qEnvironmentVariable("ORV_SANDBOX") != QLatin1String("1"))
        orvfuzz::fail("run this target through the sandbox (tests/orvsandbox)");
    // Waits and time-outs twenty thousand times faster, in the same counts.
    zqsrv::Clock::SetTestPace(20000);
    listenAtDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32768)
        return 0;
    loadScript(data + 1, size - 1);
    KvatInitialize(nullptr);
    switch (data[0] % 10) {
    case 0:
        Vmo::GetSecurityState(nullptr);
        break;
    case 1:
        Vmo::GetFirmwareVersionString(nullptr);
        break;
    case 2:
        Vmo::GetFileFromRepo(nullptr, "fuzz.bin", "/tmp/fuzz-repo.bin");
        break;
    case 3: {
        HCHANNEL channel = nullptr;
        if (KvatCreate(&channel, 0) == 0) {
            KvatPing(channel);
            KvatResetAndVerify(channel, 1);
            KvatClose(channel);
        }
        break;
    }
    case 4:
        runBlackbox();
        break;
    default:
        runBlob(data[0] % 10 - 5);
        break;
    }
    KvatTerminate();
    // Whatever the operation left unread goes: the next input starts afresh.
    std::lock_guard<std::mutex> lock(g_lock);
    g_script.clear();
    return 0;
}
