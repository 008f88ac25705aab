/*
 * Pauses the caller while pending Qt events still run, and cuts long waits into pieces.
 */
#include "waits/eventwaits.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <memory>

void sleepWithEvents(int ms, CClock::Purpose purpose)
{
    const int64_t wait = ms > 0 ? ms : 0;
    const std::shared_ptr<CClock> clock = CClock::current();
    const int64_t start = clock->monotonicMs();
    // The body runs once even for 0 ms, so events get their turn; a sleep that ends early is
    // repeated at full length.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(wait));
        clock->sleepMs(wait, purpose);
    } while (clock->monotonicMs() - start < wait);
}

void sleepSecondsWithEvents(int seconds, CClock::Purpose purpose)
{
    // Pieces of an hour: far from the limit of an int.
    constexpr int64_t kPieceMs = 3600000;
    int64_t left = seconds > 0 ? int64_t(seconds) * 1000 : 0;
    while (left > 0) {
        // 9000 seconds become pieces of 3600000, 3600000 and 1800000 ms.
        const int64_t piece = std::min(left, kPieceMs);
        sleepWithEvents(int(piece), purpose);
        left -= piece;
    }
}
