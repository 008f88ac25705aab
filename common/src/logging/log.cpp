#include "orv/log.h"

#include "orv/globalstate.h"
#include "orv/logger.h"

void orvLog(int level, const char* sourceFile, int line, const QString& message, int destination)
{
    if (!g_logger)
        return;
    g_logger->log(g_logFilePath, level, QByteArray::fromRawData(sourceFile, int(qstrlen(sourceFile))), line, message,
                  destination);
}
