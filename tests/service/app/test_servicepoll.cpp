// The poll step's decisions over the service clock: when the cycle runs,
// the period with a scheduled deployment pending, the self-update hold and
// its re-checks, and an interval that cannot be read. Each case is a
// timeline of poll steps against the simulator's agent pages.
#include "resources/schedulestates.h"
#include "servicetest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Step {
    qint64 atMs;  // clock time of the step, since the start
    int cycles;  // cycles run by then
    int rechecks = 0;  // self-update re-checks by then
    const char* selfUpdateStatus = nullptr;  // "SelfUpdateStatus" changed before the step
};

struct PollCase {
    const char* name;
    Json::Value interval;  // "PollingIntervalInMinutes" as the controller answers it
    bool schedulePending;
    const char* selfUpdateStatus;
    std::vector<Step> steps;
    std::vector<const char*> logged;  // also logged by the end
};

void PrintTo(const PollCase& c, std::ostream* os)
{
    *os << c.name;
}

const PollCase kCases[] = {
    {"FirstStepRunsAtOnceThenEveryHour",
     60,
     false,
     "None",
     {{0, 1}, {5000, 1}, {3595000, 1}, {3600000, 1}, {3605000, 2}, {3610000, 2}, {7205000, 2}, {7210000, 3}},
     {"PollingIntervalInMinutes=60 minutes\n", "Polling interval reached\n"}},
    // 1440 minutes is a whole day: the period still comes round.
    {"ADayIsAPeriodLikeAnyOther",
     1440,
     false,
     "None",
     {{0, 1}, {86395000, 1}, {86400000, 1}, {86405000, 2}, {172805000, 2}, {172810000, 3}},
     {}},
    {"PendingScheduleCutsTheIntervalToTenMinutes",
     20,
     true,
     "None",
     {{0, 1}, {600000, 1}, {605000, 2}, {1205000, 2}, {1210000, 3}},
     {"Polling interval is 20 and there is a schedule deploy pending, sync will happen in every 10 minutes."}},
    {"PendingScheduleAt15Minutes", 15, true, "None", {{0, 1}, {600000, 1}, {605000, 2}}, {}},
    {"PendingScheduleKeepsIntervalsBelow15",
     14,
     true,
     "None",
     {{0, 1}, {600000, 1}, {605000, 1}, {840000, 1}, {845000, 2}},
     {}},
    {"TenMinutesWithAPendingScheduleStayTen", 10, true, "None", {{0, 1}, {600000, 1}, {605000, 2}}, {}},
    {"NoScheduleNoShortening", 20, false, "None", {{0, 1}, {600000, 1}, {605000, 1}, {1200000, 1}, {1205000, 2}}, {}},
    // Seen at the first step: no cycle; every step some 30 s after the last
    // re-check reads the agent's pages again; once it has finished the
    // cycle runs at once.
    {"SelfUpdateAtStartHoldsTheCycleUntilItEnds",
     60,
     false,
     "InProgress",
     {{0, 0},
      {5000, 0},
      {30000, 0},
      {35000, 0, 1},
      {40000, 0, 1, "Completed"},
      {65000, 0, 1},
      {70000, 1, 2},
      {75000, 1, 2},
      {3670000, 1, 2},
      {3675000, 2, 2}},
     {"Self update is in progress; skipping automode execution\n",
      "Self update is in progress; waiting for completion before resuming normal auto mode execution.\n",
      "Self update process is completed and ORV Service is going to resume the normal mode of operation"}},
    // After six hours the hold lets one step through, and the next step
    // starts another six hours.
    {"SixHoursReleaseTheHold",
     60,
     false,
     "InProgress",
     {{0, 0},
      {40000, 0},
      {45000, 0, 1},
      {21599999, 0, 1},
      {21600000, 1, 1},
      {21605000, 1, 1},
      {43204999, 1, 1},
      {43205000, 2, 1}},
     {}},
    // The page fails its checks, so the read throws: the step goes on with
    // 2 minutes.
    {"UnreadableIntervalCountsAsTwoMinutes",
     "sixty",
     false,
     "None",
     {{0, 1}, {120000, 1}, {125000, 2}, {240000, 2}, {245000, 2}, {250000, 3}},
     {"PollingIntervalInMinutes=2 minutes\n", "Application error: "}},
    // A JSON writer may send a whole number as a real: it is that number.
    {"WholeRealIntervalIsItsInteger",
     30.0,
     false,
     "None",
     {{0, 1}, {1800000, 1}, {1805000, 2}},
     {"PollingIntervalInMinutes=30 minutes\n", "Polling interval reached\n"}},
    // A fraction fails the page's checks, so the read throws as above.
    {"FractionalIntervalCountsAsTwoMinutes",
     30.5,
     false,
     "None",
     {{0, 1}, {120000, 1}, {125000, 2}},
     {"PollingIntervalInMinutes=2 minutes\n", "PollingIntervalInMinutes value 30.5 is invalid"}},
};

class ServicePollTest : public orvtest::ServiceTest, public testing::WithParamInterface<PollCase>
{
protected:
    int rechecks(const QString& logs)
    {
        return logged(logs, QStringLiteral("Self update is in progress; waiting for completion")) +
               logged(logs, QStringLiteral("Self update process is completed"));
    }
};

TEST_P(ServicePollTest, Timeline)
{
    const PollCase& c = GetParam();
    Json::Value main;
    main["SelfUpdateStatus"] = c.selfUpdateStatus;
    main["Mode"] = "AutoStage";
    setMain(main);
    // Whatever a cycle writes, the controller answers this interval.
    Json::Value interval;
    interval["PollingIntervalInMinutes"] = c.interval;
    answerMembers(kMain, interval);
    CKOXInterface* pages = app->koxInterface();

    for (const Step& s : c.steps) {
        SCOPED_TRACE(s.atMs);
        if (s.selfUpdateStatus) {
            Json::Value changed = main;
            changed["SelfUpdateStatus"] = s.selfUpdateStatus;
            setMain(changed);
        }
        // The cycle would decide it from the management product's page.
        if (c.schedulePending && !pages->isScheduledDeployPending())
            pages->setScheduleState(CScheduleStates::kPending);
        clock.setSinceOrigin(s.atMs);
        app->pollAutoMode();
        const QString logs = serviceLogs();
        ASSERT_EQ(cycles(logs), s.cycles);
        ASSERT_EQ(rechecks(logs), s.rechecks);
    }
    const QString logs = serviceLogs();
    for (const char* line : c.logged)
        EXPECT_TRUE(logs.contains(QString::fromUtf8(line))) << line;
    EXPECT_EQ(logs.contains(QStringLiteral("there is a schedule deploy pending")),
              c.schedulePending && c.interval.isInt() && c.interval.asInt() > 14);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServicePollTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PollCase>& param) { return std::string(param.param.name); });

}  // namespace
