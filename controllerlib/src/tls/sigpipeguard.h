// Blocks SIGPIPE on this thread for one socket operation: a peer that hung
// up makes the write fail instead of ending the process. A SIGPIPE the
// operation raised is taken off the thread before the mask is restored.
#pragma once

#include <csignal>

namespace zqsrv {

class SigpipeGuard
{
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
    bool pendingBefore_ = false;
};

}  // namespace zqsrv
