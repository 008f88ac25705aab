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
QString chooseLogFile(const QString& directory, const QString& base);
void destroyGlobalLogger();
void releaseGlobalLogger();
QString getAuditGuid();
bool isAutomaticMode();
// Full registry message identifier of a message code; returns 0.
int composeMessageId(int code, QString& messageId);

}  // namespace CGlobal
