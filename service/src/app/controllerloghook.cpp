/*
 * Sorts the controller library's records into two log levels: up to kDebugError becomes Error,
 * anything above becomes Warn.
 */
#include "app/controllerloghook.h"

#include "orv/log.h"
#include "orvctl/debuglog.h"

namespace {

void forward(uint32_t level, const char* text)
{
    orvLog(level <= zqsrv::kDebugError ? LogLevel::Error : LogLevel::Warn, "controllerlib", 0, QString::fromUtf8(text));
}

}  // namespace

void orvloghook::install()
{
    zqsrv::SetLogHook(forward);
}
