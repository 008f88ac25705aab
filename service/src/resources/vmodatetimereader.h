// CVmoDateTimeReader: the controller's current date and time, asked for up to
// three times, 10 seconds apart.
#pragma once

#include <QString>

#include <functional>

class CVmoDateTimeReader
{
public:
    // Reads the controller's "DateTime"; empty when it cannot be read.
    using Fetch = std::function<QString()>;

    static constexpr int kAttempts = 3;
    static constexpr int kRetryDelayMs = 10000;

    // The first non-empty answer of fetch, or empty after three failures.
    // The waits between attempts are the clock's sleeps of their own
    // purpose (CClock::Purpose::ControllerTimeRetry), which tests count.
    static QString read(const Fetch& fetch);
};
