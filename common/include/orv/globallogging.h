// CGlobal: Logging set-up: the global logger, its directories and message identifiers.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

void initLogging(const QString& base);
bool initDirectories();
bool initTempDirectory();
void initGlobalLogger(const QString& base);
// A log file passes this size only by a record larger than the limit.
constexpr qint64 kLogFileLimit = 9999999;
QString chooseLogFile(const QString& directory, const QString& base);
// The next numbered file of the base name, the older ones but the newest removed.
QString nextLogFile(const QString& directory, const QString& base);
// Moves a log file aside to "<path>.1" (replacing the one there) and gives
// the path back for a new file; empty when it cannot be moved.
QString keepPreviousLogFile(const QString& path);
void destroyGlobalLogger();
void releaseGlobalLogger();
QString getAuditGuid();
bool isAutomaticMode();
// Full registry message identifier of a message code; returns 0.
int composeMessageId(int code, QString& messageId);

}  // namespace CGlobal
