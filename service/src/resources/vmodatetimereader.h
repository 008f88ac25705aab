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
    // Waits the given milliseconds.
    using Sleep = std::function<void(int)>;

    static constexpr int kAttempts = 3;
    static constexpr int kRetryDelayMs = 10000;

    // The first non-empty answer of fetch, or empty after three failures.
    // The waits between attempts go through sleep (CGlobal::msleep when
    // none is given), so tests can count them without waiting.
    static QString read(const Fetch& fetch, const Sleep& sleep = Sleep());
};
