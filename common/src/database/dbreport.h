// The database layer's own lines: its problems reach the log and standard
// error, never standard output, where a command prints its results.
#pragma once

#include "orv/log.h"

#include <QString>

namespace orvdb {

void report(LogLevel level, const char* sourceFile, int sourceLine, const QString& text);

}  // namespace orvdb

#define ORV_DB_ERROR(text) orvdb::report(LogLevel::Error, __FILE__, __LINE__, (text))
#define ORV_DB_WARN(text) orvdb::report(LogLevel::Warn, __FILE__, __LINE__, (text))
