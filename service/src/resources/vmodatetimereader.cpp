/*
 * Asks a supplied function for the controller's time until it gives a non-empty text, the attempts
 * run out or a stop ends the retries. Failure is reported to the caller as an empty text.
 */
#include "resources/vmodatetimereader.h"

#include "orv/clock.h"
#include "orv/log.h"
#include "orv/processstate.h"

QString CVmoDateTimeReader::read(const Fetch& fetch)
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // An unset function counts as a failed attempt instead of being called, which would throw.
        QString now = fetch ? fetch() : QString();
        if (!now.isEmpty()) {
            ORV_LOG_INFO(
                QStringLiteral("Successfully retrieved the Vmo DateTime, Current Vmo DateTime = %1.").arg(now));
            return now;
        }
        // A walk that the stop ends asks nothing again.
        if (attempt == kAttempts || orvState().stopEndsRetries())
            break;
        ORV_LOG_INFO(QStringLiteral("Try # %1 was unsuccessful to get the current Vmo DateTime, will retry after %2 "
                                    "seconds again.")
                         .arg(attempt)
                         .arg(kRetryDelayMs / 1000));
        // Reached only when another attempt follows, so three failures cost two waits, 20 seconds
        // in all.
        CClock::current()->sleepMs(kRetryDelayMs, CClock::Purpose::ControllerTimeRetry);
    }
    ORV_LOG_ERROR(
        QStringLiteral("Try # %1 was unsuccessful to get the current Vmo DateTime, unable get the current Vmo "
                       "DateTime after 3 attempts.")
            .arg(kAttempts));
    return QString();
}
