#include "resources/lastoperationtime.h"

#include <QDateTime>

#include <atomic>

namespace {

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<CLastOperationTime::Clock> g_clock{&systemClock};

}  // namespace

QString CLastOperationTime::now()
{
    return format(g_clock.load()());
}

QString CLastOperationTime::format(qint64 msSinceEpoch)
{
    // At UTC no zone is consulted, and the ISO form ignores the locale.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

void CLastOperationTime::setClock(Clock clock)
{
    g_clock.store(clock ? clock : &systemClock);
}
