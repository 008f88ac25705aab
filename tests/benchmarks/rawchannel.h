// A raw connection to a channel of the simulator that the library does not
// hold: the baselines send and receive on it without the library.
#pragma once

#include "orvctl/fixedpaths.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

inline int connectRawChannel()
{
    for (int n = 0; n < 4; ++n) {
        char path[zqsrv::kChannelDevicePathSize];
        std::snprintf(path, sizeof path, zqsrv::kChannelDevicePattern, n);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
            ::fcntl(fd, F_SETFL, blocking);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}
