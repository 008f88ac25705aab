// Makes the TLS library unloadable for this process (inside the sandbox's
// mount namespace): empty files bound over its names. Whatever loaded it
// before keeps it.
#pragma once

#include "testsupport.h"

#include <QString>

#include <sys/mount.h>
#include <unistd.h>

namespace orvtest {

inline bool hideTlsLibrary()
{
    const QString empty = "/tmp/empty-library";
    if (!writeTextFile(empty, QByteArray()))
        return false;
    for (const char* name : {"/usr/lib/x86_64-linux-gnu/libssl.so.3", "/usr/lib/x86_64-linux-gnu/libssl.so"}) {
        if (::access(name, F_OK) == 0 && ::mount(empty.toLocal8Bit().constData(), name, nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return true;
}

}  // namespace orvtest
