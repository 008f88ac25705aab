// Messages of the crypto module. They go to the library's debug log, which
// is off in the shipped program; a sink set by the caller receives them too.
#pragma once

#include <string>

namespace zqsrv {
namespace crypto {

using LogSink = void (*)(const std::string& message);
void SetLogSink(LogSink sink);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace crypto
}  // namespace zqsrv
