#include "resources/lastoperationtime.h"

#include "orv/clock.h"

#include <QDateTime>

QString CLastOperationTime::now()
{
    return format(CClock::current()->wallMs());
}

QString CLastOperationTime::format(qint64 msSinceEpoch)
{
    // At UTC no zone is consulted, and the ISO form ignores the locale.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}
