// The program's own main() (service/src/app/main.cpp) on a test clock: this
// file, linked with it into the test program "orvclocked", puts the clock in
// place before main runs. The service tests run it as the shipped program
// is run and count by its clock. The test's child chooses by its
// environment (this program's only; the shipped one reads none of it):
//   ORV_TEST_CLOCK          "manual": the service loop's sleeps pass at once
//                           and every other wait runs paced without moving
//                           the time (orvtest::ManualClock); otherwise every
//                           wait runs paced (orvtest::PacedClock)
//   ORV_TEST_PACE           the pace of the paced waits (default 1000)
//   ORV_TEST_STOP_AT_MS     SIGTERM at the service loop's first sleep this
//                           long after the start, as a service manager's stop
//   ORV_TEST_CLOCK_JOURNAL  a file written at exit with the clock's own
//                           times since the start, in ms: "stop T" (the
//                           first service sleep that saw the stop), "signal
//                           T" (the start of the first wait of any kind that
//                           ended with the stop flag set: the signal came no
//                           earlier, as the clock moves only in waits),
//                           "last T P" (the last wait, P 1 when the pid file
//                           was there then) and "exit T"
#include "orv/fixedpaths.h"
#include "orv/processstate.h"
#include "testclock.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

int64_t numberFromEnvironment(const char* name, int64_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoll(value, nullptr, 10) : fallback;
}

class JournalClock : public CClock
{
public:
    explicit JournalClock(std::shared_ptr<orvtest::TestClock> inner)
        : m_inner(std::move(inner)), m_originMs(m_inner->monotonicMs()),
          m_stopAtMs(numberFromEnvironment("ORV_TEST_STOP_AT_MS", -1))
    {}

    int64_t monotonicMs() override { return m_inner->monotonicMs(); }
    void sleepMs(int64_t ms, Purpose purpose) override
    {
        const int64_t begun = sinceOrigin();
        m_inner->sleepMs(ms, purpose);
        noteWait(begun);
    }
    int pollIn(int fd, int64_t timeoutMs, short* revents) override
    {
        const int64_t begun = sinceOrigin();
        const int r = m_inner->pollIn(fd, timeoutMs, revents);
        noteWait(begun);
        return r;
    }
    void sleepUnlessSignalled(int64_t ms, const sigset_t& waitMask) override
    {
        const int64_t begun = sinceOrigin();
        if (m_stopAtMs >= 0 && sinceOrigin() >= m_stopAtMs && !m_raised.exchange(true)) {
            // Blocked now: it ends this sleep and reaches the handler when
            // the loop lets it through.
            ::raise(SIGTERM);
            noteStop();
        }
        m_inner->sleepUnlessSignalled(ms, waitMask);
        if (orvState().g_stopRequested)
            noteStop();
        noteWait(begun);
    }
    int64_t wallMs() override { return m_inner->wallMs(); }

    void writeJournal()
    {
        const char* path = std::getenv("ORV_TEST_CLOCK_JOURNAL");
        if (!path || !*path)
            return;
        std::string text;
        if (m_stopMs >= 0)
            text += "stop " + std::to_string(m_stopMs) + "\n";
        if (m_signalMs >= 0)
            text += "signal " + std::to_string(m_signalMs) + "\n";
        text += "last " + std::to_string(m_lastWaitMs.load()) + " " + (m_pidFileAtLastWait.load() ? "1" : "0") + "\n";
        text += "exit " + std::to_string(sinceOrigin()) + "\n";
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.data(), qint64(text.size()));
    }

private:
    int64_t sinceOrigin() { return m_inner->monotonicMs() - m_originMs; }
    void noteStop()
    {
        if (m_stopMs < 0)
            m_stopMs = sinceOrigin();
    }
    void noteWait(int64_t begun)
    {
        int64_t none = -1;
        if (orvState().g_stopRequested)
            m_signalMs.compare_exchange_strong(none, begun);
        m_lastWaitMs = sinceOrigin();
        m_pidFileAtLastWait = QFileInfo::exists(QString::fromLatin1(FixedPaths::kPidFile));
    }

    const std::shared_ptr<orvtest::TestClock> m_inner;
    const int64_t m_originMs;
    const int64_t m_stopAtMs;
    std::atomic<bool> m_raised{false};
    std::atomic<int64_t> m_stopMs{-1};
    std::atomic<int64_t> m_signalMs{-1};
    std::atomic<int64_t> m_lastWaitMs{0};
    std::atomic<bool> m_pidFileAtLastWait{false};
};

std::shared_ptr<JournalClock> installClock()
{
    const auto pace = uint32_t(numberFromEnvironment("ORV_TEST_PACE", 1000));
    const char* kind = std::getenv("ORV_TEST_CLOCK");
    std::shared_ptr<orvtest::TestClock> inner;
    if (kind && std::string(kind) == "manual")
        inner = std::make_shared<orvtest::ManualClock>(pace);
    else
        inner = std::make_shared<orvtest::PacedClock>(pace);
    auto clock = std::make_shared<JournalClock>(inner);
    CClock::install(clock);
    return clock;
}

// In place before main; the journal is written when the process ends, after
// main has returned or at exit().
struct ClockForTheProgram {
    std::shared_ptr<JournalClock> clock = installClock();
    ~ClockForTheProgram() { clock->writeJournal(); }
} g_clockForTheProgram;

}  // namespace
