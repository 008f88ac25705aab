// What the management product's request and the schedule mean to the agent:
// schedule states and their texts, install types to options, message
// identifiers, the install-state rules, and the controller's time with retries.
#include "globalloggertest.h"
#include "qtprint.h"
#include "resources/installstates.h"
#include "resources/schedulestates.h"
#include "resources/vmodatetimereader.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Parses a literal for the tests below. If it is not valid JSON, the failure is recorded and an
// empty record returned, so callers can dereference the result without a null check.
HSharedPtr page(const char* json)
{
    const HSharedPtr r = CHIntent::fromJson(QString::fromUtf8(json));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(r) << json;
    return r ? r : HSharedPtr(new CHIntent("empty"));
}

}  // namespace

TEST(ScheduleStates, NamesTextsAndPending)
{
    // States 2 to 8 have meanings of their own; anything below or above, down to INT_MIN, reads as
    // "Idle" and not pending. States 4, 5 and 6 keep separate names but share the status
    // "Waiting". A deployment in progress (7) still counts as pending, while a missed (3) or
    // completed (8) one does not.
    const struct {
        int state;
        const char* name;
        const char* status;
        bool pending;
    } cases[] = {
        {0, "Idle", "Idle", false},
        {1, "Idle", "Idle", false},
        {2, "Pending", "Waiting", true},
        {3, "CouldNotHonor", "Missed", false},
        {4, "WaitingForStageAndDeploy", "Waiting", true},
        {5, "WaitingForRetryStageAndDeploy", "Waiting", true},
        {6, "WaitingForDeploy", "Waiting", true},
        {7, "ScheduleDeployInProgress", "In Progress", true},
        {8, "Completed", "Completed", false},
        {9, "Idle", "Idle", false},
        {-1, "Idle", "Idle", false},
        {INT_MIN, "Idle", "Idle", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CScheduleStates::name(c.state), c.name) << c.state;
        EXPECT_EQ(CScheduleStates::statusText(c.state), c.status) << c.state;
        EXPECT_EQ(CScheduleStates::isDeployPending(c.state), c.pending) << c.state;
    }
}

TEST(ScheduleStates, OptionAndTimeOfTheSchedule)
{
    // A missing or empty option, or a "Schedule" that is not an object, falls back to
    // StageImmediatelyAndRetryAtDeployTime. The time has no such default, and it is handed on
    // unparsed: "t" comes back as "t".
    const struct {
        const char* settings;
        const char* option;
        const char* dateTime;
    } cases[] = {
        {R"({"Schedule": {"ScheduleOptions": "StageAndDeployAtScheduleTime", "DateTime": "2026-05-01T10:00:00Z"}})",
         "StageAndDeployAtScheduleTime", "2026-05-01T10:00:00Z"},
        {R"({"Schedule": {"ScheduleOptions": "", "DateTime": ""}})", "StageImmediatelyAndRetryAtDeployTime", ""},
        {R"({"Schedule": {"DateTime": "t"}})", "StageImmediatelyAndRetryAtDeployTime", "t"},
        {R"({"Schedule": "tomorrow"})", "StageImmediatelyAndRetryAtDeployTime", ""},
        {R"({"Other": 1})", "StageImmediatelyAndRetryAtDeployTime", ""},
    };
    for (const auto& c : cases) {
        const HSharedPtr settings = page(c.settings);
        EXPECT_EQ(CScheduleStates::option(*settings), c.option) << c.settings;
        EXPECT_EQ(CScheduleStates::dateTime(*settings), c.dateTime) << c.settings;
    }
}

TEST(InstallStates, InstallTypeToOptions)
{
    // The type alone sets firmwareOnly, whatever its letter case. "ForceInstall" adds rewrite and
    // downgrade, and for FirmwareAndOSDrivers it also turns on both of the "only" options. With
    // SoftwareOnly or no type at all, forcing has no effect and the four options end up false. The
    // text "yes" counts as true in the last row.
    const struct {
        const char* baseline;
        bool rewrite, downgrade, firmwareOnly, softwareOnly;
    } cases[] = {
        {R"({"InstallType": "FirmwareOnly"})", false, false, true, false},
        {R"({"InstallType": "firmwareonlyoffline"})", false, false, true, false},
        {R"({"InstallType": "FirmwareAndOSDrivers"})", false, false, false, false},
        {R"({"InstallType": "FirmwareAndOSDrivers", "ForceInstall": true})", true, true, true, true},
        {R"({"InstallType": "FIRMWAREONLY", "ForceInstall": true})", true, true, true, false},
        {R"({"InstallType": "FirmwareOnlyOffline", "ForceInstall": true})", true, true, true, false},
        {R"({"InstallType": "FirmwareOnly", "ForceInstall": false})", false, false, true, false},
        {R"({"InstallType": "SoftwareOnly", "ForceInstall": true})", false, false, false, false},
        {R"({"ForceInstall": true})", false, false, false, false},
        {R"({"InstallType": "FirmwareAndOSDrivers", "ForceInstall": "yes"})", true, true, true, true},
    };
    for (const auto& c : cases) {
        // Options set before are overwritten, all four of them.
        HSharedPtr options = page(R"({"Rewrite": true, "Downgrade": true, "FirmwareOnly": true,
                                      "SoftwareOnly": true, "Other": "kept"})");
        // The options are parsed anew for each row, so no row sees what an earlier one wrote.
        EXPECT_EQ(CInstallStates::mapInstallTypeToOptions(*page(c.baseline), options), 0);
        bool ok = false;
        EXPECT_EQ(options->getBool("Rewrite", ok), c.rewrite) << c.baseline;
        EXPECT_EQ(options->getBool("Downgrade", ok), c.downgrade) << c.baseline;
        EXPECT_EQ(options->getBool("FirmwareOnly", ok), c.firmwareOnly) << c.baseline;
        EXPECT_EQ(options->getBool("SoftwareOnly", ok), c.softwareOnly) << c.baseline;
        // Members outside the four options survive the mapping.
        EXPECT_EQ(options->getString("Other", ok), "kept");
    }
    // A null options pointer is accepted and still gives 0.
    EXPECT_EQ(CInstallStates::mapInstallTypeToOptions(*page(R"({"InstallType": "FirmwareOnly"})"), HSharedPtr()), 0);
}

TEST(InstallStates, MessageIdsInOrderWithoutEmptyOnes)
{
    // Entries with an empty or absent identifier are dropped and the rest keep their order. The
    // number 7 is not dropped but comes out as the text "7".
    const HSharedPtr list = page(R"({"m": [{"MessageID": "ORV.2.5.5.A"}, {"MessageID": ""},
        {"Other": "x"}, {"MessageID": 7}, {"MessageID": "ORV.2.5.5.B", "MessageArgs": ["1"]}]})");
    bool ok = false;
    EXPECT_EQ(CInstallStates::messageIds(list->getHIntentList("m", ok)),
              QStringList({"ORV.2.5.5.A", "7", "ORV.2.5.5.B"}));
    // A null record within the list is skipped, not dereferenced.
    EXPECT_TRUE(CInstallStates::messageIds(HIntentList{HSharedPtr()}).isEmpty());
}

namespace {

// Gives the JSON of a page with the given install state, or of one without "InstallState" when
// state is null. The text goes in unescaped, so it must not contain quotes or backslashes.
QByteArray stateRecord(const char* state)
{
    if (!state)
        return R"({"Name": "no install state"})";
    return QByteArray(R"({"InstallState": {"State": ")") + state + "\"}}";
}

}  // namespace

TEST(InstallStates, WhichStateMayBeWrittenOverWhich)
{
    // As the rows show, "Pending" may replace nothing but "Pending", "Uninitialized" and an absent
    // new state replace nothing, and a state such as "InstallFailed" is written even where there
    // was none before. Letter case is ignored.
    const struct {
        const char* newState;  // null: no "InstallState"
        const char* current;
        bool updatable;
    } cases[] = {
        {"Pending", "Staged", false},        {"Pending", "Pending", true},
        {"pending", "PENDING", true},        {"Pending", nullptr, false},
        {"Staged", "Pending", true},         {"InstallFailed", nullptr, true},
        {"Uninitialized", "Pending", false}, {"uninitialized", "Uninitialized", false},
        {nullptr, "Pending", false},
    };
    for (const auto& c : cases) {
        // constData() points into a temporary QByteArray, which lives until the end of the full
        // expression and so until page() has parsed it.
        const HSharedPtr fresh = page(stateRecord(c.newState).constData());
        const HSharedPtr current = page(stateRecord(c.current).constData());
        // The new record comes first and the current one second. Swapping them would turn the
        // "Staged" over "Pending" row from true to false.
        EXPECT_EQ(CInstallStates::isTeramisInstallStateUpdatable(*fresh, *current), c.updatable)
            << (c.newState ? c.newState : "none") << " over " << (c.current ? c.current : "none");
    }
    // "InstallState" without a "State", or of another kind.
    EXPECT_FALSE(CInstallStates::isTeramisInstallStateUpdatable(*page(R"({"InstallState": {"MessageID": "x"}})"),
                                                                *page(stateRecord("Pending").constData())));
    EXPECT_FALSE(CInstallStates::isTeramisInstallStateUpdatable(*page(R"({"InstallState": "Staged"})"),
                                                                *page(stateRecord("Pending").constData())));
}

TEST(InstallStates, CompareInstallStates)
{
    // The result is 0 for equal states regardless of case, 1 for different ones and -1 when either
    // is missing. With queued set the answer is 0 before the states matter, even if both are
    // missing.
    const struct {
        const char* first;
        const char* second;
        bool queued;
        int result;
    } cases[] = {
        {"Staged", "staged", false, 0},  {"Staged", "Pending", false, 1},
        {"Pending", "Staged", false, 1},  // never the -1 of a missing state
        {nullptr, "Staged", false, -1},  {"Staged", nullptr, false, -1},
        {"Staged", "Pending", true, 0},  {nullptr, nullptr, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CInstallStates::compareInstallStates(*page(stateRecord(c.first).constData()),
                                                       *page(stateRecord(c.second).constData()), c.queued),
                  c.result)
            << (c.first ? c.first : "none") << " / " << (c.second ? c.second : "none");
}

namespace {

// Runs the time reader on a paced clock, so its waits are recorded and can be counted and measured
// afterwards.
class VmoDateTimeTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        m_clock = orvtest::usePacedClock(1000);
    }
    // Feeds the reader one answer per attempt. Once the list is used up it gets empty strings,
    // which the reader takes as failures, so an empty list means that no attempt succeeds.
    QString read(QStringList answers)
    {
        // Sleeps and fetches are reset so that one test can call read() repeatedly and still see
        // the figures of the latest call.
        m_clock->clearSleeps();
        m_fetches = 0;
        return CVmoDateTimeReader::read([this, answers] {
            // Counts the call even when no answer is left, so m_fetches is the number of attempts
            // and not of answers used.
            const int i = m_fetches++;
            return i < answers.size() ? answers.at(i) : QString();
        });
    }
    // Picks out the waits made for this retry, leaving aside sleeps recorded for other purposes.
    std::vector<int64_t> sleeps() const { return m_clock->sleeps(CClock::Purpose::ControllerTimeRetry); }

    std::shared_ptr<orvtest::PacedClock> m_clock;
    int m_fetches = 0;
};

}  // namespace

TEST_F(VmoDateTimeTest, AttemptsAndWaits)
{
    // There are at most three attempts, with a wait between two of them and none after the last:
    // three failures make two waits. In the fourth row "too late" would be the fourth answer and
    // is therefore not asked for.
    const struct {
        QStringList answers;
        const char* result;
        int fetches;
        int sleeps;
    } cases[] = {
        {{"2026-01-01T00:00:00Z"}, "2026-01-01T00:00:00Z", 1, 0},
        {{"", "2026-01-01T00:00:10Z"}, "2026-01-01T00:00:10Z", 2, 1},
        {{"", "", "t3"}, "t3", 3, 2},
        {{"", "", "", "too late"}, "", 3, 2},
        {{}, "", 3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.answers), c.result) << c.answers.join('|').toStdString();
        EXPECT_EQ(m_fetches, c.fetches) << c.answers.join('|').toStdString();
        // Compares the number and the length of the waits at once: two sleeps must equal {10000,
        // 10000}, in milliseconds.
        EXPECT_EQ(sleeps(), std::vector<int64_t>(size_t(c.sleeps), 10000)) << c.answers.join('|').toStdString();
    }
}

TEST_F(VmoDateTimeTest, LogLines)
{
    read({"", "now"});
    QByteArray log = logText();
    EXPECT_TRUE(log.contains("Try # 1 was unsuccessful to get the current Vmo DateTime, will retry after 10 seconds "
                             "again."));
    EXPECT_TRUE(log.contains("Successfully retrieved the Vmo DateTime, Current Vmo DateTime = now."));
    // With no answers the three attempts fail, which brings out the lines for the second and the
    // last attempt.
    read({});
    log = logText();
    EXPECT_TRUE(log.contains("Try # 2 was unsuccessful to get the current Vmo DateTime, will retry after 10 seconds"));
    // The logger wraps long records; the line starts with the level.
    const QByteArray last = "Try # 3 was unsuccessful to get the current Vmo DateTime, unable get the current Vmo";
    // Must hold before the next line, which computes a position from where the text was found.
    ASSERT_TRUE(log.contains(last));
    // Goes back from the message to the newline before it and one further, to the start of its
    // line. If there is no newline, lastIndexOf() gives -1 and the sum 0, the start of the log.
    EXPECT_TRUE(log.mid(log.lastIndexOf('\n', log.indexOf(last)) + 1).startsWith("[ERROR]"));
}
