/*
 * Turns boot times into the fixed text form and back, and compares a recorded one with the current
 * one; an invalid time becomes an empty text.
 */
#include "deploy/boottime.h"

#include "orv/globalsystem.h"

namespace {

const QString kFormat = QStringLiteral("yyyyMMddhhmmss");

}  // namespace

QString BootTime::text(const QDateTime& boot)
{
    return boot.isValid() ? boot.toString(kFormat) : QString();
}

QDateTime BootTime::parse(const QString& text)
{
    return QDateTime::fromString(text.trimmed(), kFormat);
}

bool BootTime::current(QDateTime& boot)
{
    if (CGlobal::getSystemUptime(boot))
        return true;
    boot = QDateTime();
    return false;
}

bool BootTime::isLaterBoot(const QString& recorded, const QDateTime& boot)
{
    const QDateTime asked = parse(recorded);
    if (!asked.isValid() || !boot.isValid())
        return false;
    // In whole seconds, as the recorded time is kept.
    const QDateTime bootSeconds = QDateTime::fromSecsSinceEpoch(boot.toSecsSinceEpoch());
    // With 12:00:00 recorded, a boot at 12:00:05 is not later, but one at 12:00:06 is.
    return asked.addSecs(kSlackSeconds) < bootSeconds;
}
