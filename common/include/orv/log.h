// Logging entry points of the whole program: one record through the global
// logger into the program log file (g_logFilePath). A record that arrives
// while there is no global logger is dropped. Any thread may log.
#pragma once

#include <QString>

// Stored in no file: the level shows as its name ("[INFO]").
enum class LogLevel : int { Info = 0, Warn = 1, Error = 2, Debug = 3 };

// The audit buffer a record also goes to, named by the blackbox code it is
// sent under. Warnings and errors without one go to the service log.
enum class LogDestination : int { None = 0, Component = 1, OnDemand = 6, Service = 7, Installer = 8 };

void orvLog(LogLevel level, const char* sourceFile, int line, const QString& message,
            LogDestination destination = LogDestination::None);

#define ORV_LOG_INFO(msg) orvLog(LogLevel::Info, __FILE__, __LINE__, (msg))
#define ORV_LOG_WARN(msg) orvLog(LogLevel::Warn, __FILE__, __LINE__, (msg))
#define ORV_LOG_ERROR(msg) orvLog(LogLevel::Error, __FILE__, __LINE__, (msg))
#define ORV_LOG_DEBUG(msg) orvLog(LogLevel::Debug, __FILE__, __LINE__, (msg))
// With a destination: the record also goes to that audit buffer.
#define ORV_LOG_DEST(level, msg, destination) orvLog((level), __FILE__, __LINE__, (msg), (destination))
