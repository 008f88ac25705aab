/*
 * Runs a stored function once, either through release() or when the guard leaves its scope, unless
 * dismiss() dropped it first; the destructor logs exceptions instead of letting them out, while
 * release() passes them to its caller.
 */
#include "orv/scopeguard.h"

#include "orv/log.h"

#include <exception>
#include <utility>

CScopeGuard::CScopeGuard(std::function<void()> release) : m_release(std::move(release)) {}

CScopeGuard::~CScopeGuard()
{
    try {
        release();
    } catch (const std::exception& error) {
        ORV_LOG_ERROR(
            QStringLiteral("Giving back what the command took failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        ORV_LOG_ERROR(QStringLiteral("Giving back what the command took failed"));
    }
}

void CScopeGuard::release()
{
    // Taken out first: a release that throws is not run a second time.
    const std::function<void()> release = std::exchange(m_release, nullptr);
    if (release)
        release();
}

void CScopeGuard::dismiss()
{
    m_release = nullptr;
}
