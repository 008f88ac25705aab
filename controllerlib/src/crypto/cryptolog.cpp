/*
 * Formats a message printf-style and hands it to one process-wide sink, held in an atomic pointer
 * so that threads can swap it; without a sink nothing is formatted.
 */
#include "crypto/cryptolog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<zqsrv::crypto::LogSink> g_sink{nullptr};
}

void zqsrv::crypto::SetLogSink(LogSink sink)
{
    g_sink.store(sink);
}

void zqsrv::crypto::Log(const char* format, ...)
{
    const LogSink sink = g_sink.load();
    if (!sink)
        return;
    // Longer messages are cut at 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
    va_end(args);
    sink(text);
}
