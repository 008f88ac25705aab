/*
 * Waits on the controller library's clock and counts the waits in one atomic total shared by all
 * threads.
 */
#include "rest/restpause.h"

#include "orvctl/clock.h"

#include <atomic>

namespace {

std::atomic<int> g_pauses{0};

}  // namespace

void CRestPause::sleep(int milliseconds)
{
    g_pauses.fetch_add(1);
    // A negative number cast to uint32_t would become a wait of weeks: -1 gives 4294967295 ms.
    zqsrv::Clock::SleepMs(milliseconds > 0 ? uint32_t(milliseconds) : 0u);
}

int CRestPause::count()
{
    return g_pauses.load();
}

void CRestPause::resetCount()
{
    g_pauses.store(0);
}
