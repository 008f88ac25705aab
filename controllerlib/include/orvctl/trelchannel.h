// The holder of one host channel for controller commands: the channel, the
// result of the last open, exchange, reset or close done through it, and
// whether the holder opened the channel and so must close it.
#pragma once

#include "orvctl/kvat.h"

#include <cstdint>

namespace TREL {

class Channel
{
public:
    // Empty holder: no channel, last error 0.
    Channel();
    // Opens a channel with KvatCreate; LastError is its result.
    explicit Channel(uint32_t options);
    // A channel someone else owns; Close leaves it open.
    static Channel Borrow(HCHANNEL handle);
    ~Channel();
    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&&) = delete;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // KvatClose's result for an owned channel, 95 for one not owned, 0
    // without a channel; it becomes the last error.
    uint32_t Close();

    HCHANNEL Handle;
    uint32_t LastError;
    uint8_t Owned;
};

}  // namespace TREL
