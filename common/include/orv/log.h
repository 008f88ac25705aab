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

// Whether a global logger takes records now: the macros format a message
// only when it can be written.
bool orvLogWanted();

// The part of a path after its last slash, which is what a record shows.
constexpr const char* orvLogFileName(const char* path)
{
    const char* name = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/')
            name = at + 1;
    return name;
}

// The file name is found once, when the program is compiled.
#define ORV_LOG_AT(level, msg, destination)                                                                            \
    do {                                                                                                               \
        if (orvLogWanted()) {                                                                                          \
            static constexpr const char* orvLogSource = orvLogFileName(__FILE__);                                      \
            orvLog((level), orvLogSource, __LINE__, (msg), (destination));                                             \
        }                                                                                                              \
    } while (false)

#define ORV_LOG_INFO(msg) ORV_LOG_AT(LogLevel::Info, msg, LogDestination::None)
#define ORV_LOG_WARN(msg) ORV_LOG_AT(LogLevel::Warn, msg, LogDestination::None)
#define ORV_LOG_ERROR(msg) ORV_LOG_AT(LogLevel::Error, msg, LogDestination::None)
#define ORV_LOG_DEBUG(msg) ORV_LOG_AT(LogLevel::Debug, msg, LogDestination::None)
// With a destination: the record also goes to that audit buffer.
#define ORV_LOG_DEST(level, msg, destination) ORV_LOG_AT(level, msg, destination)
