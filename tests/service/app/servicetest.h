// The fixture of the service loop tests: the namespace cache fixture (real
// adapter against the simulator), an application object over it, and a
// service clock of the test's own, so that hours of polling pass at once.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "app/serviceclock.h"
#include "app/zqtoolsapplication.h"

#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <memory>

namespace orvtest {

// Time stands still but for the sleeps of the wait, which pass at once.
class TestServiceClock : public CServiceClock
{
public:
    // Far from zero, and more than a day in: nothing may count from the
    // clock's origin or wrap at a day.
    static constexpr qint64 kOrigin = 950000000;

    qint64 nowMs() override { return m_now; }
    void sleepMs(int ms, const sigset_t&) override
    {
        m_now += ms;
        ++m_sleeps;
        if (onSleep)
            onSleep();
    }
    // Milliseconds since the clock was made.
    qint64 sinceOrigin() const { return m_now - kOrigin; }
    void setSinceOrigin(qint64 ms) { m_now = kOrigin + ms; }
    int sleeps() const { return m_sleeps; }

    // Runs after each sleep (the test's chance to change the world).
    std::function<void()> onSleep;

private:
    qint64 m_now = kOrigin;
    int m_sleeps = 0;
};

class ServiceTest : public KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        CServiceClock::replace(&clock);
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
    }
    void TearDown() override
    {
        app.reset();
        CServiceClock::replace(nullptr);
        KoxInterfaceTest::TearDown();
    }

    // The service's log files together (a cycle starts "orvservice" ones).
    static QString serviceLogs()
    {
        const QString dir = QStringLiteral("/opt/orv/tmp");
        QString all;
        for (const QString& name : QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
            if (name != QStringLiteral("database.log"))
                all += QString::fromUtf8(readTextFile(dir + QLatin1Char('/') + name));
        return all;
    }
    // Log records with this message (as logged, its trailing line feed
    // included), counted.
    static int logged(const QString& logs, const QString& message)
    {
        return logs.count(QStringLiteral(":: ") + message);
    }
    // Cycles run so far: the start-up pass and every later one.
    static int cycles(const QString& logs)
    {
        return logged(logs, QStringLiteral("Running automode on service start\n")) +
               logged(logs, QStringLiteral("Running automode\n"));
    }

    TestServiceClock clock;
    int argc = 1;
    char program[16] = "orv";
    char* argv[2] = {program, nullptr};
    std::unique_ptr<CZQTOOLSApplication> app;
};

}  // namespace orvtest
