// The program wires the service's audit log as the logger's sink at start-up;
// every program that links the service's test support does the same before
// its first test.
#include "audit/auditlog.h"

namespace {

const bool g_auditSinkWired = [] {
    CGlobal::setAuditSinkFactory([]() -> CAuditSink* { return new CAuditLog; });
    return true;
}();

}  // namespace

// Kept by the linker in every program of the service's test support (see
// tests/CMakeLists.txt), so that the wiring above runs although nothing calls
// into this file.
extern "C" void orvTestSupportInit() {}
