// What the agent takes over from the management product's request: who the
// request belongs to, which states are copied, the baseline it names, and the
// time of the last operation.
#include "globalloggertest.h"
#include "qtprint.h"
#include "resources/lastoperationtime.h"
#include "resources/requestorrule.h"
#include "resources/teramisrequest.h"
#include "scopedtimezone.h"
#include "testclock.h"

#include "orv/chintent.h"
#include "orv/taskstateconstants.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using RequestorTest = orvtest::GlobalLoggerTest;

}  // namespace

TEST_F(RequestorTest, WhoTheRequestBelongsTo)
{
    const char* const kTr = "ZQTeramis";
    const char* const kOs = "OS Administrator";
    // Marks rows whose input gets no state at all, which is different from an empty state: with
    // updates queued, "" hands the request to kTr, while no state changes nothing.
    const char* const kNoPage = "(no InstallState)";
    // The rows follow the order of the decision: whether the page is there, whether it has a
    // state, then which state. The queue matters just for states other than "Pending" and
    // "Uninitialized". So {"ZQTERAMIS", "uninitialized", queued} goes to kOs and is reset,
    // although a queue would otherwise keep it with kTr.
    const struct {
        const char* requestor;
        bool present;
        const char* state;  // kNoPage: the page has no "InstallState"
        bool queued;
        const char* newRequestor;  // null: nothing written
        bool reset;
    } cases[] = {
        // The page has gone: the management product's request comes back.
        {kTr, false, kNoPage, false, kOs, false},
        {"zqteramis", false, "Pending", true, kOs, false},
        // ... and what the cache last held of it takes nobody's request.
        {kOs, false, "Pending", true, nullptr, false},
        {"Sondrel", false, "Staged", true, nullptr, false},
        {kOs, false, kNoPage, false, nullptr, false},
        // A page without "InstallState" changes nothing.
        {kTr, true, kNoPage, true, nullptr, false},
        {kOs, true, kNoPage, true, nullptr, false},
        // A new request is the management product's.
        {kOs, true, "Pending", false, kTr, false},
        {"Sondrel", true, "pending", false, kTr, false},
        {kTr, true, "PENDING", false, kTr, false},
        {"", true, "Pending", false, kTr, false},
        // Withdrawn: back to the administrator, and the request is reset.
        {kTr, true, "Uninitialized", false, kOs, true},
        {"ZQTERAMIS", true, "uninitialized", true, kOs, true},
        {kOs, true, "Uninitialized", true, nullptr, false},
        {"Sondrel", true, "Uninitialized", true, nullptr, false},
        // Any other state: the controller's queue makes it the management product's.
        {kOs, true, "Staged", true, kTr, false},
        {"Sondrel", true, "Installing", true, kTr, false},
        {kTr, true, "NotFound", true, kTr, false},
        {kOs, true, "", true, kTr, false},
        {kOs, true, "Staged", false, nullptr, false},
        {"Sondrel", true, "Activated", false, nullptr, false},
        {kTr, true, "InstallFailed", false, nullptr, false},
        {"", true, "Idle", false, nullptr, false},
    };
    for (const auto& c : cases) {
        COperationRequestorRule::Input input;
        input.requestor = QString::fromUtf8(c.requestor);
        input.pagePresent = c.present;
        // The std::string makes this a comparison of contents; two const char pointers would be
        // compared by address.
        if (std::string(c.state) != kNoPage)
            input.state = QString::fromUtf8(c.state);
        input.queuedUpdates = c.queued;
        const COperationRequestorRule::Decision d = COperationRequestorRule::decide(input);
        const std::string what =
            std::string(c.requestor) + (c.present ? " page " : " no page ") + c.state + (c.queued ? " queued" : "");
        // A null in the table has to be compared with nullopt. Put into the optional, it would
        // become an empty string, which is a decision to write something.
        if (c.newRequestor)
            EXPECT_EQ(d.requestor, std::optional<QString>(c.newRequestor)) << what;
        else
            EXPECT_EQ(d.requestor, std::nullopt) << what;
        // Checked in each row, since a reset is expected solely where a request of kTr turns
        // "Uninitialized".
        EXPECT_EQ(d.resetRequest, c.reset) << what;
    }
}

TEST_F(RequestorTest, LogLines)
{
    COperationRequestorRule::Input input;
    input.requestor = kRequestorOsAdministrator;
    input.pagePresent = true;
    // The state is still unset here, so a page without one leaves its own message in the log. The
    // decision itself is covered by the table above.
    COperationRequestorRule::decide(input);
    EXPECT_TRUE(logText().contains("Unable to read from zqserversettings"));

    input.state = QStringLiteral("Staged");
    input.queuedUpdates = true;
    COperationRequestorRule::decide(input);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("state is  Staged"));
    EXPECT_TRUE(log.contains("In l_bVmoQueuedUpdatesEnabled condition"));
}

TEST_F(RequestorTest, StatesThatAreCopied)
{
    // Runs over the list the program itself uses, so a state added there is tried in three
    // spellings at once. The size check below then fails and draws attention to the change.
    for (const QString& state : kUpdateTaskStates) {
        EXPECT_TRUE(CTeramisRequest::copiesState(state)) << state.toStdString();
        EXPECT_TRUE(CTeramisRequest::copiesState(state.toLower())) << state.toStdString();
        EXPECT_TRUE(CTeramisRequest::copiesState(state.toUpper())) << state.toStdString();
    }
    EXPECT_EQ(kUpdateTaskStates.size(), 12);
    // Has to come before the next loop, whose refused states write this very message.
    EXPECT_FALSE(logText().contains("Could not sync the values"));

    // Apart from letter case the whole text must match: a leading space, two states joined by a
    // comma or a similar word such as "Complete" is refused.
    for (const char* state : {"Idle", "NotFound", "ActivationFailed", "Complete", " Staged", "", "Pending,Staged"}) {
        EXPECT_FALSE(CTeramisRequest::copiesState(QString::fromUtf8(state))) << state;
        const QByteArray line = QByteArray("Could not sync the values as OS Settings State is: ") + state;
        const QByteArray log = logText();
        ASSERT_TRUE(log.contains(line)) << state;
        // Takes the newest occurrence and goes back to the start of its line, where the level
        // stands.
        EXPECT_TRUE(log.mid(log.lastIndexOf('\n', log.lastIndexOf(line)) + 1).startsWith("[WARN]")) << state;
    }
}

TEST(TeramisRequest, BaselineUri)
{
    // An absent, empty or JSON null value becomes "None", and so does the word "null" in any of
    // the spellings listed. The comparison covers the whole value, so an address that merely ends
    // in "null" is kept.
    const struct {
        const char* page;
        const char* uriBaseline;
    } cases[] = {
        {R"({"BaselineUri": "https://depot/sp.iso"})", "https://depot/sp.iso"},
        {R"({"BaselineUri": "None"})", "None"},
        {R"({"BaselineUri": ""})", "None"},
        {R"({"BaselineUri": "null"})", "None"},
        {R"({"BaselineUri": "NULL"})", "None"},
        {R"({"BaselineUri": "Null"})", "None"},
        {R"({"BaselineUri": null})", "None"},
        {R"({"InstallType": "FirmwareOnly"})", "None"},
        {R"({"BaselineUri": "http://depot/null"})", "http://depot/null"},
    };
    for (const auto& c : cases) {
        const HSharedPtr page = CHIntent::fromJson(QString::fromUtf8(c.page));
        ASSERT_TRUE(page) << c.page;
        bool ok = false;
        EXPECT_EQ(CTeramisRequest::uriBaseline(page->getStringValue("BaselineUri", ok)), c.uriBaseline) << c.page;
    }
    // A null QString, passed directly and not read from a page, gives the same answer.
    EXPECT_EQ(CTeramisRequest::uriBaseline(QString()), "None");
}

namespace {

class LastOperationTimeTest : public ::testing::Test
{
protected:
    // The default locale is global to the process. TearDown() also runs after a failed assertion,
    // so the Arabic locale set below does not leak into other tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

}  // namespace

TEST_F(LastOperationTimeTest, UtcWhateverTheZone)
{
    // Milliseconds are cut off, not rounded: 1714552200999 still gives second 00.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {1714552200000LL, "2024-05-01T08:30:00Z"},
        {1714552200999LL, "2024-05-01T08:30:00Z"},
        // The hour the summer-time zone skips, and the one it repeats.
        {1710052200000LL, "2024-03-10T06:30:00Z"},
        {1710055800000LL, "2024-03-10T07:30:00Z"},
        {1730611800000LL, "2024-11-03T05:30:00Z"},
        {1730615400000LL, "2024-11-03T06:30:00Z"},
        {0, "1970-01-01T00:00:00Z"},
    };
    for (const char* zone : orvtest::kTestZones) {
        // Lives for one pass of the loop, so the zone applies to format() and now() alike and is
        // given up before the next one.
        const orvtest::ScopedTimeZone tz(zone);
        // Digits and month names of another locale do not reach the text.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        for (const auto& c : cases)
            EXPECT_EQ(CLastOperationTime::format(c.ms), c.text) << c.ms << " TZ=" << zone;
        // now() takes its instant from the clock set here, so the expected text can be exact.
        orvtest::useFixedWallTime(1714552200000LL);
        EXPECT_EQ(CLastOperationTime::now(), "2024-05-01T08:30:00Z") << zone;
        orvtest::useFixedWallTime(1714584600000LL);  // 17:30 UTC, past midnight in Tokyo
        EXPECT_EQ(CLastOperationTime::now(), "2024-05-01T17:30:00Z") << zone;
    }
}

TEST_F(LastOperationTimeTest, SystemClockByDefault)
{
    const orvtest::ScopedTimeZone tz("JST-9");
    // In POSIX notation the sign is reversed: JST-9 is nine hours ahead of UTC. A local time
    // passed off as UTC would miss the bounds below by those hours.
    orvtest::useFixedWallTime(0);
    // Undoes the fixed time of the line before. If it did not, now() would give 1970, far below
    // the lower bound.
    orvtest::useSystemClock();
    // The text holds whole seconds, so the bound is cut to a second too. Taken at 200.9 s and read
    // back as 200 s, the time would otherwise seem to lie before the call.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    const QString text = CLastOperationTime::now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(text.endsWith(QLatin1Char('Z'))) << text.toStdString();
    // The trailing Z makes Qt read the text as UTC, so the value compares directly with the two
    // readings of the clock.
    const QDateTime read = QDateTime::fromString(text, Qt::ISODate);
    ASSERT_TRUE(read.isValid()) << text.toStdString();
    EXPECT_GE(read.toMSecsSinceEpoch(), before) << text.toStdString();
    EXPECT_LE(read.toMSecsSinceEpoch(), after) << text.toStdString();
}
