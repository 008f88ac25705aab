// bestEffort: marks a write whose result the caller leaves alone on purpose
// (the page writers are [[nodiscard]]): what the caller does next does not
// depend on it, and the writer has logged a failure.
#pragma once

// The write's result, deliberately unused.
inline void bestEffort(int /*writeResult*/) {}
