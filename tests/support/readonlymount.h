// One mount point of this process's mount namespace turned read-only, for
// the sandboxed tests and fuzz targets that must not reach the machine's
// own trees. Header only: the fuzz targets use it without the support
// libraries.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace orvtest {

// Remounts the mount point read-only, keeping its nosuid, nodev and noexec;
// true when it is read-only afterwards, also when it already was.
inline bool remountReadOnly(const char* point)
{
    struct statvfs status {};
    if (::statvfs(point, &status) != 0)
        return false;
    if (status.f_flag & ST_RDONLY)
        return true;
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (status.f_flag & ST_NOSUID)
        flags |= MS_NOSUID;
    if (status.f_flag & ST_NODEV)
        flags |= MS_NODEV;
    if (status.f_flag & ST_NOEXEC)
        flags |= MS_NOEXEC;
    return ::mount(nullptr, point, nullptr, flags, nullptr) == 0;
}

}  // namespace orvtest
