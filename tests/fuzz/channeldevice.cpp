/*
 * Plays the device end of a Unix packet socket and keeps the queue of packets cut from an input.
 * One detached thread accepts a client, passes each request to the answer function and takes the
 * next client only when this one is done. The queue and the count of clients being served are
 * shared between threads, each under its own mutex. The listener must be set up before a client
 * connects, and load replaces whatever an earlier input left in the queue.
 */
#include "channeldevice.h"

#include "fuzzinput.h"
#include "orvctl/fixedpaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvfuzz {

namespace {

std::mutex g_lock;
std::deque<ScriptPacket> g_script;
int g_listener = -1;
std::mutex g_servingLock;
std::condition_variable g_idle;
int g_serving = 0;

// Answers one connected client until it hangs up, goes quiet or the answer
// function hangs up on it.
void serveClient(int fd, const DeviceAnswer& answer)
{
    // A packet is read whole or cut: room for the largest one.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        // Five seconds without a request end the client, so a silent one cannot hold the only
        // serving thread for good.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (!answer(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), fd))
            break;
    }
    ::close(fd);
}

}  // namespace

// The bytes 02 00 01 AA BB give one packet with flags 1 and the bytes AA BB. A length beyond the
// input is cut to what remains, so at never passes size and the subtraction cannot wrap; one or
// two bytes left over are ignored.
void Script::load(const uint8_t* data, size_t size)
{
    std::deque<ScriptPacket> script;
    size_t at = 0;
    while (size - at >= 3) {
        const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 3);
        ScriptPacket p;
        p.flags = data[at + 2];
        p.bytes.assign(data + at + 3, data + at + 3 + length);
        script.push_back(std::move(p));
        at += 3 + length;
    }
    // Parsing is finished by now, so the lock is held only while the queue is swapped.
    std::lock_guard<std::mutex> lock(g_lock);
    g_script = std::move(script);
}

bool Script::next(ScriptPacket& packet)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_script.empty())
        return false;
    packet = std::move(g_script.front());
    g_script.pop_front();
    return true;
}

void Script::clear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_script.clear();
}

void listenAtChannelDevice(DeviceAnswer answer)
{
    char path[zqsrv::kChannelDevicePathSize];
    std::snprintf(path, sizeof path, zqsrv::kChannelDevicePattern, 0);
    // The directory must exist, and a socket file left at the path must go, or bind fails.
    QDir().mkpath(QFileInfo(QString::fromLatin1(path)).absolutePath());
    ::unlink(path);
    g_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(g_listener, 8) != 0)
        fail("cannot listen at the channel device");
    std::thread([answer = std::move(answer)] {
        for (;;) {
            const int fd = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(g_servingLock);
                ++g_serving;
            }
            serveClient(fd, answer);
            {
                std::lock_guard<std::mutex> lock(g_servingLock);
                --g_serving;
            }
            g_idle.notify_all();
        }
    }).detach();
}

// The count changes under the same mutex that guards this test, so a client finishing just before
// the wait cannot be missed.
void waitUntilDeviceIdle()
{
    std::unique_lock<std::mutex> lock(g_servingLock);
    g_idle.wait(lock, [] { return g_serving == 0; });
}

bool sendPacket(int fd, const void* bytes, size_t length)
{
    // MSG_NOSIGNAL turns a client that has already hung up into a false result instead of a
    // SIGPIPE that would end the process.
    return ::send(fd, bytes, length, MSG_NOSIGNAL) >= 0;
}

}  // namespace orvfuzz
