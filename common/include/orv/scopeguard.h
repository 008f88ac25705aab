// CScopeGuard: what a command took (inserted media, a mount, a state it
// published) is given back on every way out of a scope, exceptions
// included. The release runs once: at release(), or when the guard goes,
// unless dismiss() came first. One that throws as the guard goes is logged
// and dropped: an exception out of a destructor would end the process, and
// the error that left the scope is the one to report.
#pragma once

#include <functional>

class CScopeGuard
{
public:
    explicit CScopeGuard(std::function<void()> release);
    ~CScopeGuard();
    CScopeGuard(const CScopeGuard&) = delete;
    CScopeGuard& operator=(const CScopeGuard&) = delete;

    // Runs the release now unless it ran or was dismissed; what it throws
    // goes on to the caller.
    void release();
    // The scope keeps what it took: the release never runs.
    void dismiss();

private:
    std::function<void()> m_release;
};
