// Carries the controller library's error and warning records into the
// program log: the library cannot reach the logger above it.
#pragma once

namespace orvloghook {

void install();

}  // namespace orvloghook
