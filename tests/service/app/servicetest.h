// The fixture of the service loop tests: the namespace cache fixture (real
// adapter against the simulator), an application object over it, and a
// manual clock, so that hours of polling pass at once.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "app/zqtoolsapplication.h"
#include "testclock.h"

#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <memory>

namespace orvtest {

class ServiceTest : public KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        testClock = manualClock;
        CClock::install(manualClock);
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, false, true);
    }
    void TearDown() override
    {
        app.reset();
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

    // Where the service's sleeps pass at once.
    std::shared_ptr<ManualClock> manualClock = std::make_shared<ManualClock>();
    ManualClock& clock = *manualClock;
    int argc = 1;
    char program[16] = "orv";
    char* argv[2] = {program, nullptr};
    std::unique_ptr<CZQTOOLSApplication> app;
};

}  // namespace orvtest
