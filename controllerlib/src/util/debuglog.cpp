/*
 * Decides whether a debug record is wanted and formats it for the installed hook; nothing here
 * writes to the log file. DebugLog_IsEnabled leaves the level in a thread-local that
 * DebugLog_Printf relies on, so the check must come first and on the same thread. The settings are
 * read from the environment once, on first use.
 */
#include "orvctl/debuglog.h"

#include "orvctl/fixedpaths.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zqsrv {
namespace {

DebugLogState g_state = {false,
                         {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                          15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                          15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
                         kDebugLogFile,
                         true};

std::atomic<LogHook> g_hook{nullptr};
// The level the next record of this thread was asked for.
thread_local uint32_t t_level = 0;

void DebugLog_Init()
{
    if (!g_state.InitPending)
        return;
    g_state.InitPending = false;
    if (const char* file = std::getenv("ZYNDEBUGLOG")) {
        if (!strcasecmp(file, "none") || !strcasecmp(file, "nul") || !strcasecmp(file, "null") ||
            !strcasecmp(file, kNullDevice)) {
            g_state.LogFile = nullptr;
            g_state.Enabled = false;
        } else {
            g_state.LogFile = file;
        }
    }
    if (const char* level = std::getenv("ZYNDEBUGLEVEL")) {
        // Text that is neither a digit nor a known letter leaves 15, which lets every level
        // through.
        unsigned long value = 15;
        // Only the first character is tested, so "7x" gives 7; of a larger number the low four
        // bits count, so 20 becomes 4.
        if (std::isdigit(static_cast<unsigned char>(level[0])))
            value = std::strtoul(level, nullptr, 10);
        else if (!strcasecmp(level, "E"))
            value = kDebugError;
        else if (!strcasecmp(level, "W"))
            value = kDebugWarning;
        else if (!strcasecmp(level, "T"))
            value = kDebugTrace;
        else if (!strcasecmp(level, "I"))
            value = kDebugInfo;
        else if (!strcasecmp(level, "S"))
            value = kDebugVerbose;
        for (uint8_t& l : g_state.Levels)
            l = uint8_t(value & 0x0F);
    }
}

}  // namespace

const DebugLogState& DebugLogCurrentState()
{
    DebugLog_Init();
    return g_state;
}

// A null hook stops delivery.
void SetLogHook(LogHook hook)
{
    g_hook.store(hook);
}

}  // namespace zqsrv

bool DebugLog_IsEnabled(uint32_t code)
{
    zqsrv::DebugLog_Init();
    // The level sits in bits 0 to 3 and the category in bits 8 to 13: 0x0302 is level 2 of
    // category 3.
    const uint32_t level = code & 0x0F;
    const uint32_t category = (code >> 8) & 0x3F;
    // With a hook set, levels from 1 up to kDebugWarning pass whatever Enabled and Levels say.
    if (zqsrv::g_hook.load() && level != 0 && level <= zqsrv::kDebugWarning) {
        zqsrv::t_level = level;
        return true;
    }
    // Zero keeps the record from the hook, even when the result below is true.
    zqsrv::t_level = 0;
    return zqsrv::g_state.Enabled && level <= zqsrv::g_state.Levels[category];
}

namespace {

void printRecord(const char* format, va_list args)
{
    zqsrv::DebugLog_Init();
    // The log file is never switched on here; only the hook takes records.
    const zqsrv::LogHook hook = zqsrv::g_hook.load();
    // Tested and called from one load, so a hook removed meanwhile by another thread cannot turn
    // null in between.
    if (!hook || zqsrv::t_level == 0)
        return;
    // Longer text is cut to 1023 characters and the terminator.
    char text[1024];
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the callers start it
    std::vsnprintf(text, sizeof text, format, args);
    hook(zqsrv::t_level, text);
}

}  // namespace

void DebugLog_Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printRecord(format, args);
    va_end(args);
}

void DebugLog_PrintfAt(uint32_t code, const char* format, ...)
{
    // The check also sets the level that printRecord hands to the hook.
    if (!DebugLog_IsEnabled(code))
        return;
    va_list args;
    va_start(args, format);
    printRecord(format, args);
    va_end(args);
}
