// The controller library's error and warning records since the last clear:
// the log hook, set for the capture's lifetime.
#pragma once

#include "orvctl/debuglog.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvtest {

// Installs add() as the library's log hook while an object lives and keeps the text of each record
// it gets. The store and its mutex are static because the hook is a static function, so they
// outlast the object and are shared by all captures. Keep one capture at a time: the destructor
// unsets the hook whichever object set it.
class DebugLogCapture
{
public:
    DebugLogCapture()
    {
        clear();
        zqsrv::SetLogHook(&DebugLogCapture::add);
    }
    ~DebugLogCapture() { zqsrv::SetLogHook(nullptr); }
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    static std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static bool contains(const std::string& text)
    {
        // messages() returns a copy, so the search runs without the lock and add() can go on
        // meanwhile.
        for (const std::string& line : messages())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Every line in one text, for failure messages.
    static std::string joined()
    {
        std::string all;
        for (const std::string& line : messages())
            all += line + "\n";
        return all;
    }

private:
    static void add(uint32_t, const char* line)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(line);
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

}  // namespace orvtest
