// The update engine's exit codes, once: the code of a run's exit status and
// the "NodeReturnCode" of its reports are the same numbers (a negative code
// also comes as its byte, -1 as 255).
#pragma once

#include <QString>

namespace EngineExitCodes {

// What a code means: the node status the page publishes and the run's
// result class (CZQDQMAdapter::kRun...).
struct Meaning {
    QString nodeStatus;
    int runResult;
};

// A code of no row is "Unknown", not recognised: read as success it would
// publish a failed run as one.
Meaning meaning(long long code);

}  // namespace EngineExitCodes
