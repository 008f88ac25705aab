#include "orvctl/debuglog.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zqsrv {
namespace {

DebugLogState g_state = {false,
                         {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                          15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                          15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
                         "/tmp/server.debug.log",
                         true};

void DebugLog_Init()
{
    if (!g_state.InitPending)
        return;
    g_state.InitPending = false;
    if (const char* file = std::getenv("ZYNDEBUGLOG")) {
        if (!strcasecmp(file, "none") || !strcasecmp(file, "nul") || !strcasecmp(file, "null") ||
            !strcasecmp(file, "/dev/null")) {
            g_state.LogFile = nullptr;
            g_state.Enabled = false;
        } else {
            g_state.LogFile = file;
        }
    }
    if (const char* level = std::getenv("ZYNDEBUGLEVEL")) {
        unsigned long value = 15;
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

}  // namespace zqsrv

bool DebugLog_IsEnabled(uint32_t code)
{
    zqsrv::DebugLog_Init();
    const uint32_t level = code & 0x0F;
    const uint32_t category = (code >> 8) & 0x3F;
    return zqsrv::g_state.Enabled && level <= zqsrv::g_state.Levels[category];
}

void DebugLog_Printf(const char* format, ...)
{
    zqsrv::DebugLog_Init();
    // The log is never switched on here, so no line format is needed.
    (void)format;
}
