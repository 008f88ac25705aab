// The schedule state a request of the management product calls for, and the
// times it is measured with: instants with their offsets, never the host's
// zone, in minutes that do not wrap.
#include "globalloggertest.h"
#include "qtprint.h"
#include "resources/isodatetime.h"
#include "resources/scheduledecision.h"
#include "resources/schedulestates.h"
#include "scopedtimezone.h"

#include "orv/globallogging.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <stdexcept>

namespace {

// 2024-05-01T08:30:00Z.
constexpr qint64 kMay1 = 1714552200000LL;

}  // namespace

TEST(IsoDateTime, ParseUnderAnyHostZone)
{
    // For an unreadable text the other three results are 0 or false as well. An offset is
    // subtracted to get the instant: +09:00 is 9 * 3600 = 32400 s, and 17:30 less nine hours is
    // 08:30 UTC, which is kMay1. For -05:00 the offset is -18000, and 03:30 plus five hours gives
    // the same. Fractions keep three digits: ",5" is 500 ms and ".123456789" is 123 ms.
    const struct {
        const char* text;
        bool valid;
        bool hasOffset;
        int offset;
        qint64 ms;  // at offset 0 when the text has none
    } cases[] = {
        {"2024-05-01T08:30:00Z", true, true, 0, kMay1},
        {"2024-05-01T17:30:00+09:00", true, true, 32400, kMay1},
        {"2024-05-01T17:30:00+0900", true, true, 32400, kMay1},
        {"2024-05-01T17:30:00+09", true, true, 32400, kMay1},
        {"2024-05-01T03:30:00-05:00", true, true, -18000, kMay1},
        {"2024-05-01T14:00:00+05:30", true, true, 19800, kMay1},
        {"2024-05-01T08:30:00+00:00", true, true, 0, kMay1},
        {"2024-05-01T08:30:00.250Z", true, true, 0, kMay1 + 250},
        {"2024-05-01T08:30:00,5Z", true, true, 0, kMay1 + 500},
        {"2024-05-01T08:30:00.123456789Z", true, true, 0, kMay1 + 123},
        {"2024-05-01T17:30:00.75+09:00", true, true, 32400, kMay1 + 750},
        {"2024-05-01T08:30Z", true, true, 0, kMay1},
        {"2024-05-01t08:30:00z", true, true, 0, kMay1},
        {"2024-05-01 08:30:00Z", true, true, 0, kMay1},
        {"  2024-05-01T08:30:00Z\n", true, true, 0, kMay1},
        {"2024-05-01T08:30:00", true, false, 0, kMay1},
        {"2024-05-01T08:30:00.5", true, false, 0, kMay1 + 500},
        {"1970-01-01T00:00:00Z", true, true, 0, 0},
        {"1969-12-31T23:59:59Z", true, true, 0, -1000},
        {"2024-02-29T00:00:00Z", true, true, 0, 1709164800000LL},
        {"2000-02-29T00:00:00Z", true, true, 0, 951782400000LL},
        {"9999-12-31T23:59:59Z", true, true, 0, 253402300799000LL},
        {"2023-02-29T00:00:00Z", false, false, 0, 0},
        {"1900-02-29T00:00:00Z", false, false, 0, 0},
        {"2024-04-31T00:00:00Z", false, false, 0, 0},
        {"2024-13-01T00:00:00Z", false, false, 0, 0},
        {"2024-00-01T00:00:00Z", false, false, 0, 0},
        {"2024-05-00T00:00:00Z", false, false, 0, 0},
        {"2024-05-01T24:00:00Z", false, false, 0, 0},
        {"2024-05-01T08:60:00Z", false, false, 0, 0},
        {"2024-05-01T08:30:60Z", false, false, 0, 0},
        {"2024-05-01T08:30:00+24:00", false, false, 0, 0},
        {"2024-05-01T08:30:00+09:60", false, false, 0, 0},
        {"2024-05-01T08:30:00+9", false, false, 0, 0},
        {"2024-05-01T08:30:00 +09:00", false, false, 0, 0},
        {"2024-05-01T08:30:00Zjunk", false, false, 0, 0},
        {"2024-05-01T08:30:00.Z", false, false, 0, 0},
        {"2024-05-01T08:30:", false, false, 0, 0},
        {"2024-05-01T08", false, false, 0, 0},
        {"2024-05-01", false, false, 0, 0},
        {"2024-5-1T08:30:00Z", false, false, 0, 0},
        {"+02024-05-01T08:30:00Z", false, false, 0, 0},
        {"2024-05-01X08:30:00Z", false, false, 0, 0},
        {"\xef\xbc\x92"
         "024-05-01T08:30:00Z",
         false, false, 0, 0},  // a full-width digit
        {"tomorrow", false, false, 0, 0},
        {"", false, false, 0, 0},
    };
    // The whole table is repeated in each zone with the same expected values, so a conversion that
    // went through the host's local time would fail in a zone away from UTC.
    for (const char* zone : orvtest::kTestZones) {
        const orvtest::ScopedTimeZone tz(zone);
        for (const auto& c : cases) {
            // Decoding as UTF-8 matters for the full-width digit: its three bytes must arrive as
            // one character that counts as a digit in Unicode but has to be refused here.
            const CIsoDateTime t = CIsoDateTime::parse(QString::fromUtf8(c.text));
            EXPECT_EQ(t.isValid(), c.valid) << c.text << " TZ=" << zone;
            // A text without an offset reports 0 seconds, the same as one ending in Z, so
            // hasOffset() is what tells them apart.
            EXPECT_EQ(t.hasOffset(), c.hasOffset) << c.text << " TZ=" << zone;
            EXPECT_EQ(t.offsetSeconds(), c.offset) << c.text << " TZ=" << zone;
            EXPECT_EQ(t.msSinceEpoch(), c.ms) << c.text << " TZ=" << zone;
        }
        // The offset a time without one is given; an offset of its own wins.
        EXPECT_EQ(CIsoDateTime::parse("2024-05-01T17:30:00").msSinceEpoch(32400), kMay1) << zone;
        EXPECT_EQ(CIsoDateTime::parse("2024-05-01T08:30:00Z").msSinceEpoch(32400), kMay1) << zone;
        // The given offset is not applied to an invalid time, which stays at 0 and does not become
        // -32400000.
        EXPECT_EQ(CIsoDateTime::parse("nonsense").msSinceEpoch(32400), 0) << zone;
    }
}

TEST(IsoDateTime, MinutesBetweenInstants)
{
    // The result is to minus from, in whole minutes with the rest dropped: -59.5 s gives 0 and
    // -60.001 s gives -1. So an instant counts as past from a full minute on. In the row with 541,
    // 08:30 borrows +09:00 from the other side, and from there to 17:31 it is 9 * 60 + 1 minutes.
    // As unreadable input also gives 0, that value does not prove that the times are close.
    const struct {
        const char* from;
        const char* to;
        qint64 minutes;
    } cases[] = {
        {"2024-05-01T08:31:00Z", "2024-05-01T08:30:00Z", -1},
        {"2024-05-01T08:30:59Z", "2024-05-01T08:30:00Z", 0},  // truncated toward zero
        {"2024-05-01T08:30:00Z", "2024-05-01T08:31:59Z", 1},
        {"2024-05-01T08:31:00.000Z", "2024-05-01T08:30:00.500Z", 0},
        {"2024-05-01T08:31:00.000Z", "2024-05-01T08:29:59.999Z", -1},
        {"2024-05-01T17:31:00+09:00", "2024-05-01T08:30:00Z", -1},
        {"2024-05-01T08:30:00Z", "2024-05-01T17:30:00+09:00", 0},
        // Without an offset, the other time's.
        {"2024-05-01T17:31:00+09:00", "2024-05-01T17:30:00", -1},
        {"2024-05-01T17:30:00", "2024-05-01T17:31:00+09:00", 1},
        {"2024-05-01T08:30:00", "2024-05-01T17:31:00+09:00", 541},
        {"2024-05-01T17:31:00", "2024-05-01T17:30:00", -1},
        // Across the day, the year and a leap day.
        {"2023-12-31T23:59:00Z", "2024-01-01T00:01:00Z", 2},
        {"2024-02-28T00:00:00Z", "2024-03-01T00:00:00Z", 2 * 1440},
        // Far more minutes than 32 bits hold.
        {"2024-05-01T08:31:00Z", "9999-12-31T23:59:59Z", 4194795808LL},
        {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", -5259491999LL},
        // Either unreadable: 0.
        {"", "2024-05-01T08:30:00Z", 0},
        {"2024-05-01T08:31:00Z", "soon", 0},
        {"", "", 0},
    };
    for (const char* zone : orvtest::kTestZones) {
        // Even where neither text has an offset, the host's zone must not matter; the rows have to
        // come out the same in each one.
        const orvtest::ScopedTimeZone tz(zone);
        for (const auto& c : cases)
            EXPECT_EQ(CIsoDateTime::minutesBetween(CIsoDateTime::parse(c.from), CIsoDateTime::parse(c.to)), c.minutes)
                << c.from << " -> " << c.to << " TZ=" << zone;
    }
}

namespace {

// Returns the complete message identifier for a code. The table below needs this form, because the
// short names on their own are not recognised.
QString fullId(int code)
{
    QString id;
    CGlobal::composeMessageId(code, id);
    return id;
}

// One input for decide() with the outcome it must have. now and selfUpdate are what the two
// readers would answer if called; the last two fields say whether they may be called at all.
struct Row {
    const char* trState;
    const char* via;
    QStringList ids;
    const char* options;
    const char* scheduled;
    const char* now;
    bool selfUpdate;
    // An empty optional differs from state 1: the first leaves the stored schedule state as it is,
    // the second sets it to idle.
    std::optional<int> expected;  // none: unchanged
    bool readsNow;
    bool readsSelfUpdate;
};

// Builds the label of a failing row from its inputs, since the rows have no names of their own.
std::string describe(const Row& r)
{
    return std::string(r.trState) + " via=" + r.via + " ids=" + r.ids.join(',').toStdString() +
           " options=" + r.options + " at=" + r.scheduled + " now=" + r.now + (r.selfUpdate ? " self" : "");
}

}  // namespace

TEST(ScheduleDecision, EveryRow)
{
    const QString missed = fullId(63);
    const QString retry = fullId(70);
    // Ties the two numeric codes to the identifiers they are used for. If a code produced another
    // message, the rows built on it would test something else, so the test stops here.
    ASSERT_TRUE(missed.endsWith(".ScheduleMissed")) << missed.toStdString();
    ASSERT_TRUE(retry.endsWith(".RetryStageAtScheduleTime")) << retry.toStdString();

    // Seen from this time, kAt is -60 s away and so -1 minute, the smallest distance that counts
    // as reached.
    const char* const kNow = "2024-05-01T08:31:00Z";
    const char* const kAt = "2024-05-01T08:30:00Z";  // 60 s before the controller's time
    const char* const kAlong = "StageAlongWithDeploy";
    const char* const kRetry = "StageImmediatelyAndRetryAtDeployTime";
    const char* const kImmediately = "StageImmediately";
    const char* const kStaged = "StagedInAutoMode";
    const char* const kDeployed = "DeployedInAutoMode";
    // Left without a value on purpose: it is the expected result where decide() makes no change.
    const std::optional<int> kUnchanged;

    // The state selects the group of rules and the remaining fields decide within it. With the
    // retry option a negative number of minutes from now to the scheduled time gives 7, and 0 or
    // more gives 6: kAt is -60 s away, so -1 and 7, while one second later it is -59 s, so 0 and
    // 6. For "Scheduled" the missed message (3) outranks the retry message (5) in either order of
    // the list, and without both it is 6. "Installing" and "StageFailed" can leave the state
    // unchanged.
    std::vector<Row> rows = {
        // A new request.
        {"Pending", "", {}, kAlong, kAt, kNow, false, 4, false, false},
        {"pending", "", {}, kImmediately, kAt, kNow, false, 2, false, false},
        {"Pending", kStaged, {missed}, kRetry, kAt, kNow, true, 2, false, false},
        {"Pending", "", {}, "", "", kNow, false, 2, false, false},
        {"Pending", "", {}, "StageWhenever", kAt, kNow, false, 2, false, false},
        // Staged by hand (or by another mode): waiting for the deployment.
        {"Staging", "", {}, kAlong, kAt, kNow, false, 4, false, false},
        {"Staged", kDeployed, {}, kImmediately, kAt, kNow, false, 6, false, false},
        {"Staged", "", {}, kRetry, kAt, kNow, false, 6, false, false},
        {"STAGED", "", {}, "StageWhenever", kAt, kNow, false, 6, false, false},
        // Staged by the automatic mode: the time decides only the retry option.
        {"Staged", kStaged, {}, kAlong, kAt, kNow, false, 7, true, false},
        {"Staging",
         "stagedinautomode",
         {},
         "stagealongwithdeploy",
         "2030-01-01T00:00:00Z",
         kNow,
         false,
         7,
         true,
         false},
        {"staged", kStaged, {}, kRetry, kAt, kNow, false, 7, true, false},
        {"staged", kStaged, {}, kRetry, "2024-05-01T08:30:01Z", kNow, false, 6, true, false},  // 59 s before
        {"Staging",
         kStaged,
         {},
         "stageimmediatelyandretryatdeploytime",
         "2024-05-01T08:00:00Z",
         kNow,
         false,
         7,
         true,
         false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T08:32:00Z", kNow, false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, kNow, kNow, false, 6, true, false},
        {"Staged", kStaged, {}, kImmediately, kAt, kNow, false, 6, true, false},
        {"Staged", kStaged, {}, "", kAt, kNow, false, 6, true, false},
        {"Staged", kStaged, {}, "StageWhenever", kAt, kNow, false, 6, true, false},
        // Offsets: the same instants written in other zones.
        {"Staged", kStaged, {}, kRetry, "2024-05-01T17:30:00+09:00", kNow, false, 7, true, false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T17:30:01+09:00", kNow, false, 6, true, false},
        {"Staged",
         kStaged,
         {},
         kRetry,
         "2024-05-01T03:30:00.000-05:00",
         "2024-05-01T17:31:00.5+09:00",
         false,
         7,
         true,
         false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T08:30:00.001Z", kNow, false, 6, true, false},
        // A scheduled time without an offset is read in the controller's zone.
        {"Staged", kStaged, {}, kRetry, "2024-05-01T17:30:00", "2024-05-01T17:31:00+09:00", false, 7, true, false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T17:30:01", "2024-05-01T17:31:00+09:00", false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T08:30:00", kNow, false, 7, true, false},
        {"Staged", kStaged, {}, kRetry, "2024-05-01T08:30:00", "2024-05-01T08:31:00", false, 7, true, false},
        // Unreadable times count as 0 minutes: the schedule waits.
        {"Staged", kStaged, {}, kRetry, kAt, "", false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, kAt, "Thursday", false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, "yesterday", kNow, false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, "", kNow, false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, "2024-02-30T08:30:00Z", kNow, false, 6, true, false},
        // Far in the future: in 32 bits the minutes would wrap negative and deploy now.
        {"Staged", kStaged, {}, kRetry, "9999-12-31T23:59:59Z", kNow, false, 6, true, false},
        {"Staged", kStaged, {}, kRetry, "7000-01-01T00:00:00Z", kNow, false, 6, true, false},
        // A failed stage.
        {"StageFailed", kStaged, {}, kImmediately, kAt, kNow, false, 3, false, false},
        {"stagefailed", kStaged, {}, kAlong, kAt, kNow, false, 8, false, false},
        {"StageFailed", kStaged, {}, kRetry, kAt, kNow, false, 8, false, false},
        {"StageFailed", kStaged, {}, "StageWhenever", kAt, kNow, false, 8, false, false},
        {"StageFailed", "", {}, kImmediately, kAt, kNow, true, kUnchanged, false, false},
        {"StageFailed", kDeployed, {missed}, kImmediately, kAt, kNow, true, kUnchanged, false, false},
        // Scheduled by the management product.
        {"Scheduled", "", {missed, retry}, kAlong, kAt, kNow, false, 3, false, false},
        {"Scheduled", "", {retry, missed}, kAlong, kAt, kNow, false, 3, false, false},
        {"Scheduled", "", {"other", retry}, kAlong, kAt, kNow, false, 5, false, false},
        {"scheduled", "", {retry.toLower()}, kImmediately, kAt, kNow, false, 5, false, false},
        {"Scheduled", "", {missed.toUpper()}, kImmediately, kAt, kNow, false, 3, false, false},
        {"Scheduled", "", {}, kAlong, kAt, kNow, false, 6, false, false},
        // The bare identifiers are not the ones the management product lists.
        {"Scheduled", "", {"ScheduleMissed", "RetryStageAtScheduleTime"}, kAlong, kAt, kNow, false, 6, false, false},
        {"Scheduled", kDeployed, {}, kAlong, kAt, kNow, true, 6, false, false},
        // Installing.
        {"Installing", kDeployed, {}, kAlong, kAt, kNow, false, 7, false, false},
        {"installing", "deployedinautomode", {}, kAlong, kAt, kNow, true, 7, false, false},
        {"Installing", "", {}, kAlong, kAt, kNow, true, 7, false, true},
        {"Installing", "", {missed}, kAlong, kAt, kNow, false, kUnchanged, false, true},
        {"Installing", kStaged, {}, kRetry, kAt, kNow, false, kUnchanged, false, true},
        // A request past its installation (the state loop below adds the rest).
        {"InstallFailed", "", {}, kAlong, kAt, kNow, true, 8, false, true},
        {"InstalledPendingReboot", "", {missed, retry}, kAlong, kAt, kNow, false, 3, false, true},
        {"Activating", "", {retry}, kAlong, kAt, kNow, false, 5, false, true},
        {"Activated", kStaged, {}, kAlong, kAt, kNow, false, 4, false, true},
        {"ActivateFailed", "", {}, kRetry, kAt, kNow, false, 6, false, true},
        {"activated", "", {}, "StageWhenever", kAt, kNow, false, 6, false, true},
        {"ACTIVATEFAILED", "", {}, "", "", kNow, false, 6, false, true},
        // The schedule failed; any other state leaves nothing scheduled.
        {"ScheduleFailed", "", {}, kAlong, kAt, kNow, false, 3, false, false},
        {"schedulefailed", kDeployed, {retry}, kRetry, kAt, kNow, true, 3, false, false},
        {"NotFound", "", {}, kAlong, kAt, kNow, false, 1, false, false},
        {"Idle", kDeployed, {missed}, kAlong, kAt, kNow, true, 1, false, false},
        {"ActivationFailed", "", {}, kAlong, kAt, kNow, false, 1, false, false},
        {"Uninitialized", "", {}, kAlong, kAt, kNow, false, 1, false, false},
        {"Staged ", kStaged, {}, kRetry, kAt, kNow, false, 1, false, false},
        {"", "", {}, "", "", "", false, 1, false, false},
    };
    // The five states after an installation share one set of rules, so each gets the same six
    // rows. Every row takes away what decided the one before: first the automatic deployment, then
    // the self-update, the missed message, the retry message, and at last the option alone
    // decides.
    for (const char* state : {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed"}) {
        // The agent's automatic deployment finished the schedule, whatever the messages say.
        rows.push_back({state, kDeployed, {missed, retry}, kAlong, kAt, kNow, false, 8, false, false});
        // Both messages are listed, yet the self-update wins with 8. The flag has to be read for
        // that, unlike in the row before, where the automatic deployment settles it first.
        rows.push_back({state, "", {missed, retry}, kAlong, kAt, kNow, true, 8, false, true});
        rows.push_back({state, "", {missed}, kAlong, kAt, kNow, false, 3, false, true});
        rows.push_back({state, "", {retry}, kAlong, kAt, kNow, false, 5, false, true});
        rows.push_back({state, "", {}, kAlong, kAt, kNow, false, 4, false, true});
        // With no messages left the option decides: StageAlongWithDeploy gives 4 and this one 6.
        rows.push_back({state, "", {}, kImmediately, kAt, kNow, false, 6, false, true});
    }

    for (const char* zone : orvtest::kTestZones) {
        const orvtest::ScopedTimeZone tz(zone);
        for (const Row& r : rows) {
            // Declared inside the loop so that each row starts counting from 0.
            int nowReads = 0;
            int selfUpdateReads = 0;
            // The fields are filled by position, so their order here has to follow the declaration
            // of Input. The lambdas refer to the counters and the row, which outlive the call to
            // decide() below.
            const CScheduleDecision::Input input{QString::fromUtf8(r.trState),
                                                 QString::fromUtf8(r.via),
                                                 r.ids,
                                                 QString::fromUtf8(r.options),
                                                 QString::fromUtf8(r.scheduled),
                                                 [&] {
                                                     // Counting is a side effect of the reader, so the
                                                     // test sees a call even when its answer makes no
                                                     // difference to the result.
                                                     ++nowReads;
                                                     return QString::fromUtf8(r.now);
                                                 },
                                                 [&] {
                                                     ++selfUpdateReads;
                                                     return r.selfUpdate;
                                                 }};
            EXPECT_EQ(CScheduleDecision::decide(input), r.expected) << describe(r) << " TZ=" << zone;
            // Exactly one read where the time is needed: a second one could return a later time
            // within the same decision. In the other rows the time must be left unread, also where
            // a schedule is given.
            EXPECT_EQ(nowReads, r.readsNow ? 1 : 0) << describe(r);
            // This reader may throw, as the next test shows, so asking it without need could break
            // a decision that does not depend on the flag.
            EXPECT_EQ(selfUpdateReads, r.readsSelfUpdate ? 1 : 0) << describe(r);
        }
    }
}

TEST(ScheduleDecision, MissingReadersAndAFailingOne)
{
    // Without readers the controller time is unreadable and there is no self-update.
    CScheduleDecision::Input input{
        "Staged", "StagedInAutoMode", {}, "StageImmediatelyAndRetryAtDeployTime", "2024-05-01T08:30:00Z", {}, {}};
    // The same input with a controller time of 08:31 would give 7. Without a reader the distance
    // counts as 0 minutes, so the schedule goes on waiting.
    EXPECT_EQ(CScheduleDecision::decide(input), std::optional<int>(CScheduleStates::kWaitingForDeploy));
    // The input is reused from here on; fields not assigned again keep their values from the step
    // before.
    input.trState = "Installing";
    input.via.clear();
    // An installation that neither the automatic mode nor a self-update explains leaves the state
    // unchanged; the absent reader counts as "no".
    EXPECT_EQ(CScheduleDecision::decide(input), std::nullopt);

    // The main page without "IsSelfUpdate": its reader's error reaches the
    // caller only where the flag is needed.
    input.isSelfUpdate = []() -> bool {
        // The body has no return statement, so without the explicit bool the lambda would be
        // deduced as void and would not fit the reader.
        throw std::runtime_error("Unable to read IsSelfUpdate from ZQORV name space");
    };
    // Still "Installing" with an empty via, so the flag is needed and decide() lets the exception
    // through instead of assuming false.
    EXPECT_THROW(CScheduleDecision::decide(input), std::runtime_error);
    input.via = "DeployedInAutoMode";
    // The automatic deployment is recognised before the flag is asked for, so the throwing reader
    // stays uncalled and the result is 7.
    EXPECT_EQ(CScheduleDecision::decide(input), std::optional<int>(CScheduleStates::kScheduleDeployInProgress));
    input.trState = "Pending";
    input.via.clear();
    // A new request depends on its option alone. The retry option gives 2, with the failing reader
    // still in place.
    EXPECT_EQ(CScheduleDecision::decide(input), std::optional<int>(CScheduleStates::kPending));
}
