#include "logging/loggerhold.h"

#include "orv/processstate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Guards g_logger, g_logFilePath and the counts of holds.
std::mutex g_holdLock;
std::condition_variable g_holdEnded;
int g_holds = 0;
// Holds of the logger being withdrawn; new ones cannot start.
int g_withdrawnHolds = 0;
CLogger* g_withdrawn = nullptr;
// Whether g_logger is set, for a look without the lock. A record that races
// with the logger's start or end may be dropped, as it would be anyway.
std::atomic<bool> g_published{false};

}  // namespace

CLoggerHold::CLoggerHold()
{
    std::lock_guard<std::mutex> lock(g_holdLock);
    if (!orvState().g_logger)
        return;
    m_logger = orvState().g_logger;
    m_logFilePath = orvState().g_logFilePath;
    ++g_holds;
}

CLoggerHold::~CLoggerHold()
{
    if (!m_logger)
        return;
    std::lock_guard<std::mutex> lock(g_holdLock);
    // The copy of the path goes while the lock is held: once the hold has
    // ended, the logger's owner replaces the path and may free its text.
    QString().swap(m_logFilePath);
    if (m_logger == g_withdrawn) {
        if (--g_withdrawnHolds == 0)
            g_holdEnded.notify_all();
    } else {
        --g_holds;
    }
}

void CLoggerHold::publish(CLogger* logger, const QString& logFilePath)
{
    std::lock_guard<std::mutex> lock(g_holdLock);
    orvState().g_logger = logger;
    orvState().g_logFilePath = logFilePath;
    g_published.store(logger != nullptr, std::memory_order_relaxed);
}

CLogger* CLoggerHold::withdraw()
{
    std::unique_lock<std::mutex> lock(g_holdLock);
    CLogger* logger = orvState().g_logger;
    if (!logger)
        return nullptr;
    orvState().g_logger = nullptr;
    g_published.store(false, std::memory_order_relaxed);
    g_withdrawn = logger;
    g_withdrawnHolds = g_holds;
    g_holds = 0;
    g_holdEnded.wait(lock, [] { return g_withdrawnHolds == 0; });
    g_withdrawn = nullptr;
    return logger;
}

bool CLoggerHold::published()
{
    return g_published.load(std::memory_order_relaxed);
}
