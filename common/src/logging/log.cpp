/*
 * Passes one record to the global logger under a CLoggerHold, so the logger cannot be deleted
 * before the call returns.
 */
#include "orv/log.h"

#include "logging/loggerhold.h"
#include "orv/logger.h"

void orvLog(LogLevel level, const char* sourceFile, int line, const QString& message, LogDestination destination)
{
    const CLoggerHold hold;
    if (!hold.logger())
        return;
    hold.logger()->log(hold.logFilePath(), level, sourceFile, int(qstrlen(sourceFile)), line, message, destination);
}

bool orvLogWanted()
{
    return CLoggerHold::published();
}
