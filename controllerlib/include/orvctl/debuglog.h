// The library's own debug log. It is never switched on in this system, so it
// answers "no" and writes nothing; the library still asks it.
#pragma once

#include <cstdint>

// code: a level in bits 0-3 and a category in bits 8-13.
bool DebugLog_IsEnabled(uint32_t code);
void DebugLog_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line at this level when DebugLog_IsEnabled(code) says so: the test and
// the line in one call.
void DebugLog_PrintfAt(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace zqsrv {

enum DebugLevel : uint32_t {
    kDebugError = 2,
    kDebugWarning = 4,
    kDebugTrace = 6,
    kDebugInfo = 8,
    kDebugVerbose = 10,
};

// What the environment set at the first use, for inspection.
struct DebugLogState {
    bool Enabled;
    uint8_t Levels[64];
    const char* LogFile;
    bool InitPending;
};
const DebugLogState& DebugLogCurrentState();

// The program's log for the library's error and warning records: start-up
// sets it, and those records then reach the program log. The library's own
// log file is still never written. Null (the default) drops them.
using LogHook = void (*)(uint32_t level, const char* text);
void SetLogHook(LogHook hook);

}  // namespace zqsrv
