#include "orv/clock.h"

#include "orv/systemclock.h"

#include <mutex>

namespace {

// Made once and never destroyed: threads may still wait while the process
// exits.
struct Slot {
    std::mutex lock;
    std::shared_ptr<CClock> system = std::make_shared<CSystemClock>();
    std::shared_ptr<CClock> installed;
};

Slot& slot()
{
    static Slot* const s = new Slot;
    return *s;
}

}  // namespace

std::shared_ptr<CClock> CClock::current()
{
    Slot& s = slot();
    const std::lock_guard<std::mutex> guard(s.lock);
    return s.installed ? s.installed : s.system;
}

void CClock::install(std::shared_ptr<CClock> clock)
{
    Slot& s = slot();
    std::shared_ptr<CClock> previous;
    {
        const std::lock_guard<std::mutex> guard(s.lock);
        previous = std::move(s.installed);
        s.installed = std::move(clock);
    }
    // The old clock ends outside the lock, once no waiter holds it.
}
