/*
 * Opens, reads and writes packet channels, each a device node or a socket standing in for one.
 * MrdCiInitialize counts the device paths and must run first, since MrdCiCreate fails while the
 * count is zero. MrdCiCreate takes the first channel that opens, starting at a random one, and
 * hands out a tagged record that the other calls check before use. The first successful create
 * also decides for the whole process whether MrdCiRecv waits with poll or by repeating reads.
 */
#include "orvctl/mrdci.h"

#include "orvctl/clock.h"
#include "orvctl/debuglog.h"
#include "orvctl/fixedpaths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kTag[4] = {'V', 'm', 'o', '!'};
// What the driver waits on a read without poll before EAGAIN.
constexpr uint32_t kDriverReadWaitMs = 2000;

// Pairs MrdCiInitialize with MrdCiTerminate: the step from 0 to 1 scans for devices, the step back
// to 0 resets the shared state.
std::atomic<int32_t> g_initCount{0};
int g_channelCount = 0;
// Channels may be opened on two threads at once.
std::atomic<bool> g_usePoll{false};
// Guarded by g_probeLock in MrdCiCreate, so the probe runs once until the last MrdCiTerminate
// clears it.
std::atomic<bool> g_pollProbed{false};
std::mutex g_probeLock;

void devicePath(char (&path)[zqsrv::kChannelDevicePathSize], int channel)
{
    std::snprintf(path, sizeof path, zqsrv::kChannelDevicePattern, channel);
}

bool validHandle(const MrdCiHandle* handle)
{
    return handle && std::memcmp(handle->Tag, kTag, 4) == 0;
}

// The stand-in for a channel device: a SEQPACKET socket that refuses a
// second client. Returns a descriptor or -1 with errno (EBUSY for a busy
// channel).
int connectSocket(const char* path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // A full backlog or a refused connection becomes EBUSY, which makes MrdCiCreate try the next
    // channel without a warning.
    errno = (error == ECONNREFUSED || error == EAGAIN) ? EBUSY : error;
    return -1;
}

int openDevice(const char* path, bool& isSocket)
{
    struct stat st;
    // A failing stat counts as "no socket", so open runs next and supplies the errno for the
    // caller.
    isSocket = ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
    if (isSocket)
        return connectSocket(path);
    return ::open(path, O_RDWR | O_EXCL | O_CLOEXEC);
}

// One read of the device. A socket read without poll waits like the
// driver does and then fails with EAGAIN; a socket whose peer hung up
// fails with ECONNRESET instead of reading empty packets forever.
ssize_t readDevice(const MrdCiHandle* handle, void* buffer, uint32_t capacity, bool waitLikeDriver)
{
    if (!handle->IsSocket) {
        ssize_t n;
        do {
            n = ::read(handle->Descriptor, buffer, capacity);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    if (waitLikeDriver && zqsrv::Clock::PollIn(handle->Descriptor, kDriverReadWaitMs) == 0) {
        errno = EAGAIN;
        return -1;
    }
    const ssize_t n = ::recv(handle->Descriptor, buffer, capacity, MSG_DONTWAIT);
    // Zero bytes can be an empty packet or the end of the connection; the hang-up flags from poll
    // tell them apart.
    if (n == 0) {
        pollfd p{handle->Descriptor, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
            errno = ECONNRESET;
            return -1;
        }
    }
    return n;
}

}  // namespace

// Returns 0 when channels were found and 1 when none were. Later calls do not scan again but
// answer from the saved count.
int MrdCiInitialize(void* context)
{
    if (g_initCount.fetch_add(1) + 1 == 1) {
        if (DebugLog_IsEnabled(zqsrv::kDebugTrace))
            DebugLog_Printf("MrdCiInitialize: context %p", context);
        int count = 0;
        // Counting stops at the first missing path: with devices 0, 1 and 3 present the count is
        // 2, and device 3 is not used.
        for (; count < zqsrv::kMaxChannelDevices; ++count) {
            char path[zqsrv::kChannelDevicePathSize];
            devicePath(path, count);
            struct stat st;
            if (::stat(path, &st) != 0)
                break;
        }
        g_channelCount = count;
        if (count == 0) {
            if (DebugLog_IsEnabled(zqsrv::kDebugError))
                DebugLog_Printf("MrdCiInitialize: No zqvmo devices found");
        } else {
            timeval now;
            ::gettimeofday(&now, nullptr);
            std::srand(unsigned(now.tv_usec));
        }
    }
    return g_channelCount != 0 ? 0 : 1;
}

void MrdCiTerminate()
{
    const int32_t count = g_initCount.fetch_sub(1) - 1;
    if (count == 0) {
        g_channelCount = 0;
        g_usePoll = false;
        g_pollProbed = false;
    } else if (count < 0) {
        // Takes back the surplus decrement, so that the next MrdCiInitialize again goes from 0 to
        // 1 and scans.
        g_initCount.fetch_add(1);
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("MrdCiTerminate: Negative init count!");
    }
}

// On failure past the null check *handle is null and no record is left behind; on success the
// caller owns the record until MrdCiClose. Buffer counts, sizes and priority are only stored in
// it.
CiStatus MrdCiCreate(void* reserved, MrdCiHandle** handle, uint64_t sendCount, uint64_t sendSize, uint64_t recvCount,
                     uint64_t recvSize, uint32_t priority)
{
    (void)reserved;
    if (!handle)
        return kCiInvalid;
    *handle = nullptr;
    if (g_channelCount == 0)
        return kCiNoDevices;
    auto* record = static_cast<MrdCiHandle*>(std::calloc(1, sizeof(MrdCiHandle)));
    if (!record)
        return kCiOutOfMemory;
    record->SendBufferCount = sendCount;
    record->SendBufferSize = sendSize;
    record->RecvBufferCount = recvCount;
    record->RecvBufferSize = recvSize;
    record->Priority = priority;
    record->Descriptor = -1;
    if (DebugLog_IsEnabled(zqsrv::kDebugTrace))
        DebugLog_Printf("MrdCiCreate: send %llu x %llu, receive %llu x %llu, priority %u",
                        (unsigned long long)sendCount, (unsigned long long)sendSize, (unsigned long long)recvCount,
                        (unsigned long long)recvSize, priority);

    const int count = g_channelCount;
    // Scales rand to 0 .. count - 1. With four channels a value of 1610612736 gives 0.75 * 4 = 3,
    // and the loop then tries 3, 0, 1 and 2.
    int channel = int(double(std::rand()) / 2147483648.0 * count);
    if (channel >= count)
        channel = count - 1;
    int fd = -1;
    for (int tried = 0; tried < count; ++tried, channel = (channel + 1 < count ? channel + 1 : 0)) {
        char path[zqsrv::kChannelDevicePathSize];
        devicePath(path, channel);
        fd = openDevice(path, record->IsSocket);
        if (fd >= 0)
            break;
        // Missing permission ends the search at once, while a busy or otherwise failing channel
        // only moves it on.
        if (errno == EACCES) {
            std::free(record);
            return kCiAccessDenied;
        }
        if (errno != EBUSY && DebugLog_IsEnabled(zqsrv::kDebugWarning))
            DebugLog_Printf("MrdCiCreate: Error %d while trying to open %s", errno, path);
    }
    if (fd < 0) {
        std::free(record);
        return kCiAllBusy;
    }
    record->Descriptor = fd;
    // Every create returns after the probe, so no read goes by a guess.
    std::lock_guard<std::mutex> probing(g_probeLock);
    if (!g_pollProbed) {
        g_pollProbed = true;
        // Linux reports a device whose driver has no poll method as ready at once. Only a poll
        // that finds nothing to read therefore shows that poll works here.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            g_usePoll = true;
    }
    zqsrv::Clock::SleepMs(1);
    record->ChannelNumber = uint32_t(channel);
    std::memcpy(record->Tag, kTag, 4);
    *handle = record;
    return kCiSuccess;
}

CiStatus MrdCiClose(MrdCiHandle* handle)
{
    if (!validHandle(handle)) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("MrdCiClose: Invalid handle");
        return kCiInvalid;
    }
    if (handle->Descriptor > 2) {
        ::close(handle->Descriptor);
        zqsrv::Clock::SleepMs(1);
    }
    std::memset(handle->Tag, 0, sizeof handle->Tag);
    std::free(handle);
    return kCiSuccess;
}

// Returns the bytes written, or 0 on failure. kCiBusyOnWrite is kept apart from kCiIoError so that
// the caller can tell a channel that is momentarily full from a failed one.
uint32_t MrdCiSend(MrdCiHandle* handle, const void* buffer, uint32_t length, CiStatus* status)
{
    CiStatus dummy;
    CiStatus& s = status ? *status : dummy;
    if (!validHandle(handle) || !buffer) {
        s = kCiInvalid;
        return 0;
    }
    if (length < 8 || length > 4096) {
        if (DebugLog_IsEnabled(zqsrv::kDebugError))
            DebugLog_Printf("MrdCiSend: Invalid packet size");
        s = kCiInvalid;
        return 0;
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the process.
        n = handle->IsSocket ? ::send(handle->Descriptor, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(handle->Descriptor, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s = (errno == EBUSY || errno == EAGAIN) ? kCiBusyOnWrite : kCiIoError;
        return 0;
    }
    s = kCiSuccess;
    return uint32_t(n);
}

uint32_t MrdCiRecv(MrdCiHandle* handle, void* buffer, uint32_t capacity, CiStatus* status, const uint32_t* timeoutMs)
{
    CiStatus dummy;
    CiStatus& s = status ? *status : dummy;
    if (!validHandle(handle) || !buffer) {
        s = kCiInvalid;
        return 0;
    }
    const uint32_t timeout = timeoutMs ? *timeoutMs : 0;
    uint32_t attempts = 1;
    if (g_usePoll) {
        if (zqsrv::Clock::PollIn(handle->Descriptor, timeout) == 0) {
            s = kCiTimedOut;
            return 0;
        }
    } else if (timeout != 0) {
        // Without poll the wait is made up of reads of about 2000 ms each: a timeout of 5000 gives
        // 5000 / 2000 + 1 = 3 attempts, so up to 6000 ms. A timeout of 0 still costs one read.
        attempts = timeout / kDriverReadWaitMs + 1;
    }
    for (;;) {
        const ssize_t n = readDevice(handle, buffer, capacity, !g_usePoll);
        if (n >= 0) {
            s = kCiSuccess;
            return uint32_t(n);
        }
        --attempts;
        // With poll in use there is a single attempt, so EAGAIN after a successful poll is
        // reported as a timeout.
        if (errno == EAGAIN) {
            if (attempts > 0)
                continue;
            s = kCiTimedOut;
            return 0;
        }
        s = kCiIoError;
        return 0;
    }
}

int32_t MrdCiGetChannelNumber(MrdCiHandle* handle, CiStatus* status)
{
    if (!validHandle(handle)) {
        if (status)
            *status = kCiInvalid;
        return -1;
    }
    if (status)
        *status = kCiSuccess;
    return int32_t(handle->ChannelNumber);
}
