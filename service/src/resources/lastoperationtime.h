// CLastOperationTime: the "LastOperationTime" text of the agent's main page,
// the current time at UTC ("2024-05-01T08:30:00Z") whatever zone the host or
// the process environment names.
#pragma once

#include <QString>
#include <QtGlobal>

class CLastOperationTime
{
public:
    // Milliseconds since 1970-01-01T00:00:00Z.
    using Clock = qint64 (*)();

    // The clock's current time, formatted.
    static QString now();
    // "yyyy-MM-ddThh:mm:ssZ"; the milliseconds are dropped.
    static QString format(qint64 msSinceEpoch);

    // Tests set the time the program sees; nullptr goes back to the system
    // clock. Safe to call while other threads read the clock.
    static void setClock(Clock clock);
};
