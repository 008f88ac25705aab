// The fixture of the service steps (register, start, stop, deregister and
// the provider registration) run in this process: the on-demand fixture
// (real adapter and page cache against the simulator, the database), the
// real service manager, the service script "/opt/orv/bin/orvd.sh" the
// steps look for, and the shipped "orv /svc" started as the service where a
// step needs one. Every wait of the steps runs on the fixture's paced
// clock; what the test does at a wait it hooks to that clock.
#pragma once

#include "../app/ondemandtest.h"
#include "app/commandexecutorfactory.h"
#include "app/zqtoolslinuxservicemanager.h"
#include "commands/commandindex.h"
#include "stdoutcapture.h"
#include "testclock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace orvtest {

constexpr const char* kServiceScript = "/opt/orv/bin/orvd.sh";
constexpr const char* kServicePidFile = "/var/run/orvd.pid";

struct StepRun {
    int result = -100;
    std::string out;
    QByteArray log;
};

class ServiceStepTest : public OnDemandTest
{
protected:
    void SetUp() override
    {
        OnDemandTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(writeTextFile(QString::fromLatin1(kServiceScript), "#!/bin/sh\n"));
    }
    void TearDown() override
    {
        testClock->setOnSleep(nullptr);
        stopServiceProcess();
        OnDemandTest::TearDown();
    }

    // The step of this command index as the factory builds it, run.
    StepRun runStep(int index, bool taskQueue = false)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, taskQueue);
        HIntentList none;
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(index, none, executor, false));
        return run(executor);
    }
    StepRun run(const CCommandExecutorSharedPtr& executor)
    {
        StepRun step;
        if (!executor)
            return step;
        const int from = int(logText().size());
        StdoutCapture out;
        step.result = executor->run();
        step.out = out.take();
        step.log = logText().mid(from);
        return step;
    }

    // The shipped program started as the service; true once its first cycle
    // is done and it waits, its pid in the pid file.
    bool startServiceProcess()
    {
        service.start(QStringLiteral("/opt/orv/bin/orv"), {QStringLiteral("/svc")});
        if (!service.waitForStarted(30000))
            return false;
        return waitFor([&] {
            return readTextFile(QString::fromLatin1(kServicePidFile)) == QByteArray::number(service.processId()) &&
                   readTextFile(QStringLiteral("/opt/orv/tmp/orvservice_1.log")).contains("PollingIntervalInMinutes=");
        });
    }
    // Ends a service this test started or that a step started (by the pid
    // file), and waits for it; a stopped one is continued first.
    void stopServiceProcess()
    {
        const pid_t pid = servicePid();
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            waitFor([] { return !QFileInfo::exists(QString::fromLatin1(kServicePidFile)); });
        }
        if (service.state() != QProcess::NotRunning)
            service.waitForFinished(30000);
    }
    // The service held stopped (SIGSTOP) at a moment it holds no REST lock,
    // so that this process's steps can still reach the controller.
    bool freezeService()
    {
        const pid_t pid = pid_t(service.processId());
        const QByteArray lockPath = QFile::encodeName(QStringLiteral("/opt/orv/tmp/vmorest.lock"));
        for (int attempt = 0; attempt < 500; ++attempt) {
            ::kill(pid, SIGSTOP);
            if (!waitFor([pid] {
                    const QByteArray stat = readTextFile(QStringLiteral("/proc/%1/stat").arg(pid));
                    const int end = stat.lastIndexOf(')');
                    return end > 0 && stat.mid(end + 2, 1) == "T";
                }))
                return false;
            const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
            const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            if (free)
                return true;
            ::kill(pid, SIGCONT);
            QThread::msleep(20);
        }
        return false;
    }
    static pid_t servicePid()
    {
        return pid_t(readTextFile(QString::fromLatin1(kServicePidFile)).trimmed().toLongLong());
    }
    // Real time, for what another process does; bounded.
    static bool waitFor(const std::function<bool()>& condition, int limitMs = 30000)
    {
        for (int waited = 0; waited < limitMs; waited += 20) {
            if (condition())
                return true;
            QThread::msleep(20);
        }
        return condition();
    }
    // The steps' own waits (their pauses and polls, seconds long; the
    // channel's short general sleeps left out), by length in milliseconds.
    static constexpr int64_t kStepWaitMs = 1000;
    void atWaits(const std::function<void(int64_t)>& action)
    {
        testClock->setOnSleep([this, action](CClock::Purpose purpose) {
            const int64_t ms = purpose == CClock::Purpose::General ? testClock->sleeps(purpose).back() : 0;
            if (ms >= kStepWaitMs)
                action(ms);
        });
    }
    std::vector<int64_t> generalWaits() const
    {
        std::vector<int64_t> waits;
        for (const int64_t ms : testClock->sleeps(CClock::Purpose::General))
            if (ms >= kStepWaitMs)
                waits.push_back(ms);
        return waits;
    }

    // A controller of generation 4 whose firmware supports the agent (2.30)
    // or not (2.10).
    void setFirmware(bool supported)
    {
        Json::Value state;
        state["generation"] = 4;
        state["fw_major"] = 2;
        state["fw_minor"] = supported ? 30 : 10;
        sim->setState(state);
    }

    // The pages, the controller and the service's files of one row: the
    // agent's mode and self-update flag, the request's state, a controller
    // that supports the agent or not, and a service that runs (its pid file
    // is there) or is not installed (no script); more: further members of
    // the agent's page.
    void setStepState(const char* mode, const char* status, bool selfUpdate, bool supported, bool running,
                      Json::Value more = Json::Value(Json::objectValue))
    {
        Json::Value main = std::move(more);
        main["Mode"] = mode;
        main["IsSelfUpdate"] = selfUpdate;
        setMain(main);
        Json::Value settings;
        settings["RequestStatus"] = status;
        setSettings(settings);
        setFirmware(supported);
        useTree(true);
        if (running) {
            ASSERT_TRUE(writeTextFile(QString::fromLatin1(kServicePidFile), "1\n"));
        } else {
            QFile::remove(QString::fromLatin1(kServiceScript));
        }
    }

    QProcess service;
};

}  // namespace orvtest
