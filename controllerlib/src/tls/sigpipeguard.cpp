/*
 * Blocks SIGPIPE in the constructor and puts the saved mask back in the destructor, so a guard
 * must end on the thread that made it.
 */
#include "tls/sigpipeguard.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>

namespace zqsrv {

namespace {

sigset_t pipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool pipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard()
{
    const sigset_t set = pipeOnly();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    pendingBefore_ = pipePending();
}

SigpipeGuard::~SigpipeGuard()
{
    // A SIGPIPE already pending before the guard is not its own to take.
    if (!pendingBefore_ && pipePending()) {
        const sigset_t set = pipeOnly();
        const timespec none{0, 0};
        // The zero timeout only polls; EINTR alone repeats it.
        while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace zqsrv
