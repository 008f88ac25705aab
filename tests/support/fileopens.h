// Counts the opens of one file, as the kernel reports them (inotify), since
// the watch began or the last count. Closes are watched too: the kernel
// folds identical events in a row into one, and an open's close comes
// between two opens.
#pragma once

#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvtest {

class FileOpens
{
public:
    explicit FileOpens(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) >= 0;
    }
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    bool watching() const { return watching_; }
    // The opens since the last call.
    int count()
    {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                n += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        return n;
    }

private:
    int fd_;
    bool watching_ = false;
};

}  // namespace orvtest
