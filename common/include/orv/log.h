// Logging entry points of the whole program: one record through the global
// logger into the program log file (g_logFilePath). A record that arrives
// while there is no global logger is dropped.
#pragma once

#include <QString>

void orvLog(int level, const char* sourceFile, int line, const QString& message, int destination = 0);

#define ORV_LOG_INFO(msg) orvLog(0, __FILE__, __LINE__, (msg))
#define ORV_LOG_WARN(msg) orvLog(1, __FILE__, __LINE__, (msg))
#define ORV_LOG_ERROR(msg) orvLog(2, __FILE__, __LINE__, (msg))
#define ORV_LOG_DEBUG(msg) orvLog(3, __FILE__, __LINE__, (msg))
// With a destination code: the record also goes to that audit buffer.
#define ORV_LOG_DEST(level, msg, destination) orvLog((level), __FILE__, __LINE__, (msg), (destination))
