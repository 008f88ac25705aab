// CLastOperationTime: the "LastOperationTime" text of the agent's main page,
// the current time at UTC ("2024-05-01T08:30:00Z") whatever zone the host or
// the process environment names.
#pragma once

#include <QString>
#include <QtGlobal>

class CLastOperationTime
{
public:
    // The wall time of the process's clock, formatted.
    static QString now();
    // "yyyy-MM-ddThh:mm:ssZ"; the milliseconds are dropped.
    static QString format(qint64 msSinceEpoch);
};
