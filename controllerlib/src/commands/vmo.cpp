#include "orvctl/vmo.h"

#include "orvctl/clock.h"
#include "orvctl/debuglog.h"
#include "orvctl/getoemcommand.h"
#include "orvctl/getstatuscommand.h"
#include "util/littleendian.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Vmo {
namespace {

constexpr size_t kFileBufferBytes = 64 * 1024;

// A channel of its own for a call made without one: the module and the
// channel are released however the call ends.
class OwnChannel
{
public:
    OwnChannel()
    {
        KvatInitialize(nullptr);
        channel_ = new TREL::Channel(0);
    }
    ~OwnChannel()
    {
        channel_->Close();
        delete channel_;
        KvatTerminate();
    }
    OwnChannel(const OwnChannel&) = delete;
    OwnChannel& operator=(const OwnChannel&) = delete;
    TREL::Channel* get() { return channel_; }

private:
    TREL::Channel* channel_;
};

template <typename F> auto withChannel(TREL::Channel* channel, F&& call) -> decltype(call(channel))
{
    if (channel)
        return call(channel);
    OwnChannel own;
    return call(own.get());
}

uint32_t securityState(TREL::Channel* channel)
{
    TREL::CMD::GetStatus command;
    if (!command.Run(channel)) {
        TREL::COMMAND::LogFailure("Vmo::GetSecurityState", &command);
        return 0;
    }
    if (DecodeGeneration(command.ReplyBytes) <= 4)
        return 3;
    return command.ReplyBytes[72];
}

zqsrv::String firmwareVersion(TREL::Channel* channel)
{
    TREL::CMD::GetStatus command;
    if (!command.Run(channel)) {
        TREL::COMMAND::LogFailure("Vmo::GetFirmwareVersionString", &command);
        return zqsrv::String();
    }
    return FormatFirmwareVersion(command.ReplyBytes);
}

bool writeAll(FILE* file, const uint8_t* data, uint32_t length)
{
    return length == 0 || std::fwrite(data, 1, length, file) == length;
}

// The part file made anew and only for this process's user: a stale regular
// file of an earlier transfer is removed, anything else at the name (a link
// planted there) makes the open fail instead of being written through.
FILE* openPartFile(const std::string& partial, struct stat& opened)
{
    struct stat stale {};
    if (::lstat(partial.c_str(), &stale) == 0 && S_ISREG(stale.st_mode))
        ::unlink(partial.c_str());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fstat(fd, &opened) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        ::unlink(partial.c_str());
    }
    return file;
}

// Whether the name still leads to the file this process made.
bool isSameFile(const std::string& path, const struct stat& opened)
{
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
}

// errno of a failed call, never 0.
uint32_t lastError()
{
    return errno != 0 ? uint32_t(errno) : uint32_t(EIO);
}

int download(TREL::Channel* channel, const char* name, const char* path, int& localError)
{
    TREL::CMD::GetOEM command;
    if (!path) {
        command.FailTransaction(EINVAL);
        return 1;
    }
    // The file is written beside the target and renamed over it only when
    // whole, so a failed download leaves the target as it was.
    const std::string partial = std::string(path) + ".part";
    // stdio's own buffer is one page: a write call for every second chunk.
    std::vector<char> fileBuffer;
    FILE* file = nullptr;
    struct stat opened {};
    bool made = false;
    uint32_t offset = 0;
    int emptyAsks = 0;
    for (;;) {
        if (!command.ReadFile(channel, offset, name)) {
            break;
        }
        const uint32_t chunk = command.ChunkLength();
        // A chunk the reply cannot hold is refused whole.
        if (chunk > TREL::CMD::GetOEM::kMaxChunk || TREL::CMD::GetOEM::kChunkOffset + chunk > command.ReplyLength()) {
            command.FailTransaction(EPROTO);
            break;
        }
        // The controller's offsets are 32 bits: a file that would pass 4 GiB
        // is refused rather than asked for again from a wrapped offset.
        if (uint64_t(offset) + chunk > UINT32_MAX) {
            command.FailTransaction(EFBIG);
            break;
        }
        if (!file) {
            file = openPartFile(partial, opened);
            if (!file) {
                localError = int(lastError());
                command.FailTransaction(uint32_t(localError));
                break;
            }
            made = true;
            fileBuffer.resize(kFileBufferBytes);
            std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
        }
        errno = 0;
        if (!writeAll(file, command.ChunkData(), chunk)) {
            localError = int(lastError());
            command.FailTransaction(uint32_t(localError));
            break;
        }
        offset += chunk;
        if (offset == 0) {
            // The controller may answer the first ask before it has the file.
            if (++emptyAsks > kRepoEmptyChunkRetries) {
                break;
            }
            zqsrv::Clock::SleepMs(kRepoEmptyChunkPauseMs);
            continue;
        }
        if (chunk == TREL::CMD::GetOEM::kMaxChunk)
            continue;
        // What stdio still holds reaches the disk only now.
        errno = 0;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (closed && isSameFile(partial, opened) && std::rename(partial.c_str(), path) == 0)
            return 0;
        localError = int(lastError());
        command.FailTransaction(uint32_t(localError));
        break;
    }
    TREL::COMMAND::LogFailure("Vmo::GetFileFromRepo", &command);
    if (file)
        std::fclose(file);
    // Only the file this call made is removed, never what else is at the name.
    if (made && isSameFile(partial, opened))
        std::remove(partial.c_str());
    // The empty name at offset 0 ends the transfer on the controller.
    if (!command.ReadFile(channel, 0, "") && DebugLog_IsEnabled(zqsrv::kDebugError))
        DebugLog_Printf("Vmo::GetFileFromRepo: Reseting the file transfer request failed");
    return 1;
}

}  // namespace

uint32_t DecodeGeneration(const uint8_t* reply)
{
    const uint8_t model = reply[68];
    if (model < 4)
        return 1;
    if (model == 4)
        return 2;
    if (model == 5)
        return 3;
    return reply[71] ? reply[71] : 3;
}

zqsrv::String FormatFirmwareVersion(const uint8_t* reply)
{
    zqsrv::String suffix;
    if (zqsrv::GetLE32(reply, 18) != 0) {
        const uint16_t date = zqsrv::GetLE16(reply, 20);
        suffix.Format(" (%02d/%02d/%04d)", (date >> 6) & 0x0F, (date >> 1) & 0x1F, (date >> 10) + 1990);
    }
    zqsrv::String text;
    text.Format("Vmo %u version %d.%02d%s", DecodeGeneration(reply), reply[17], reply[16], suffix.Data());
    return text;
}

uint32_t GetSecurityState(TREL::Channel* channel)
{
    return withChannel(channel, securityState);
}

zqsrv::String GetFirmwareVersionString(TREL::Channel* channel)
{
    return withChannel(channel, firmwareVersion);
}

int GetFileFromRepo(TREL::Channel* channel, const char* name, const char* path, int* localError)
{
    int local = 0;
    const int result = withChannel(channel, [&](TREL::Channel* c) { return download(c, name, path, local); });
    if (localError)
        *localError = local;
    return result;
}

}  // namespace Vmo
