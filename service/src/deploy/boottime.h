// BootTime: the host's boot time as the pages keep it ("LastBootUptime",
// "yyyyMMddhhmmss" in local time) and the one test of whether the host has
// booted since a recorded time.
#pragma once

#include <QDateTime>
#include <QString>

namespace BootTime {

// A boot counts as new only when it is more than this after the one recorded.
constexpr qint64 kSlackSeconds = 5;

QString text(const QDateTime& boot);
// Invalid for a text that is not a boot time.
QDateTime parse(const QString& text);
// The host's last boot (now minus the uptime esxcli reports); false when it
// cannot be read.
bool current(QDateTime& boot);
// The boot is more than kSlackSeconds after the recorded one. A recorded
// text that does not parse, or an invalid boot, is no reboot seen.
bool isLaterBoot(const QString& recorded, const QDateTime& boot);

}  // namespace BootTime
