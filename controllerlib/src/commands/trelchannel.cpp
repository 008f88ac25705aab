/*
 * Holds a channel handle and tracks whether this object must close it.
 */
#include "orvctl/trelchannel.h"

#include <cerrno>

namespace TREL {

Channel::Channel() : Handle(nullptr), LastError(0), Owned(0) {}

Channel::Channel(uint32_t options) : Handle(nullptr), LastError(0), Owned(1)
{
    // The constructor reports failure only here, so check LastError before use.
    LastError = KvatCreate(&Handle, options);
}

Channel Channel::Borrow(HCHANNEL handle)
{
    Channel holder;
    holder.Handle = handle;
    return holder;
}

Channel::Channel(Channel&& other) noexcept : Handle(other.Handle), LastError(other.LastError), Owned(other.Owned)
{
    // Without this both objects would close the same handle.
    other.Handle = nullptr;
    other.Owned = 0;
}

Channel::~Channel()
{
    if (Handle && Owned)
        KvatClose(Handle);
}

uint32_t Channel::Close()
{
    uint32_t result = 0;
    if (Handle && Owned) {
        result = KvatClose(Handle);
        Handle = nullptr;
        Owned = 0;
    } else if (Handle) {
        // A borrowed handle stays open and remains set.
        result = EOPNOTSUPP;
    }
    LastError = result;
    return result;
}

}  // namespace TREL
