// The debug log reads its variables once and never writes, whatever they say.
#include "orvctl/debuglog.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Each case runs in a child process, so every child initialises afresh.
TEST(LibraryDebugLog, VariablesSetLevelsAndFileButNeverSwitchItOn)
{
    // The values cover each way a variable is read: a level letter counts in either case ("W"
    // gives 4, "e" gives 2), a number is masked (18 is 16 + 2, so 2), and a word such as "WARN" or
    // an empty string leaves the default 15, as unset does. Four names clear the file instead of
    // naming one.
    struct Case {
        const char* log;  // null: unset
        const char* level;  // null: unset
        int expectedLevel;
        const char* expectedFile;  // null: cleared
    } const cases[] = {
        {nullptr, nullptr, 15, "/tmp/server.debug.log"},
        {"/tmp/lib.log", "W", 4, "/tmp/lib.log"},
        {"NUL", "e", 2, nullptr},
        {"/dev/null", "S", 10, nullptr},
        {"none", "7", 7, nullptr},
        {"null", "18", 2, nullptr},  // the low 4 bits of the number
        {"/tmp/x.log", "WARN", 15, "/tmp/x.log"},
        {"/tmp/x.log", "", 15, "/tmp/x.log"},
    };
    // The variables must be set before the child's first log call, because that call fixes the
    // state. Failed expectations inside the child would not reach the parent, so the child folds
    // its checks into ok and reports them by its exit code. A file left at an expected path by
    // something else also fails the case, since stat has to find nothing there.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.log)
                    setenv("ZYNDEBUGLOG", c.log, 1);
                else
                    unsetenv("ZYNDEBUGLOG");
                if (c.level)
                    setenv("ZYNDEBUGLEVEL", c.level, 1);
                else
                    unsetenv("ZYNDEBUGLEVEL");
                bool ok = !DebugLog_IsEnabled(zqsrv::kDebugError);
                DebugLog_Printf("a line %d", 1);
                const zqsrv::DebugLogState& s = zqsrv::DebugLogCurrentState();
                ok = ok && !s.Enabled && !s.InitPending;
                for (uint8_t l : s.Levels)
                    ok = ok && l == c.expectedLevel;
                ok = ok && (c.expectedFile ? s.LogFile && std::string(s.LogFile) == c.expectedFile : !s.LogFile);
                struct stat st;
                if (c.expectedFile)
                    ok = ok && ::stat(c.expectedFile, &st) != 0;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.log ? c.log : "(unset)") << " / " << (c.level ? c.level : "(unset)");
    }
}

// Start-up's hook takes the error and warning records, nothing finer, and
// the log file stays unwritten.
TEST(LibraryDebugLog, TheHookTakesErrorsAndWarningsOnly)
{
    // Static storage lets the hook's lambda reach the vector without a capture.
    static std::vector<std::pair<uint32_t, std::string>> seen;
    seen.clear();
    zqsrv::SetLogHook([](uint32_t level, const char* text) { seen.emplace_back(level, text); });
    // The last row sets bits above the low four: 0x0500 changes neither whether the record is
    // taken nor the level the hook gets, which is the code masked with 0x0F.
    const struct {
        uint32_t code;
        bool taken;
    } cases[] = {
        {zqsrv::kDebugError, true}, {zqsrv::kDebugWarning, true},  {zqsrv::kDebugTrace, false},
        {zqsrv::kDebugInfo, false}, {zqsrv::kDebugVerbose, false}, {zqsrv::kDebugError | 0x0500, true},
    };
    for (const auto& c : cases) {
        seen.clear();
        EXPECT_EQ(DebugLog_IsEnabled(c.code), c.taken) << c.code;
        if (DebugLog_IsEnabled(c.code))
            DebugLog_Printf("%s: %s failed (%lu)", "Vmo::BLOB::List", "Command", 12UL);
        if (c.taken) {
            ASSERT_EQ(seen.size(), 1u) << c.code;
            EXPECT_EQ(seen[0].first, c.code & 0x0F);
            EXPECT_EQ(seen[0].second, "Vmo::BLOB::List: Command failed (12)");
        } else {
            EXPECT_TRUE(seen.empty()) << c.code;
        }
    }
    // The hook is process-wide, so it is removed before other tests run; with it gone even errors
    // are disabled again.
    zqsrv::SetLogHook(nullptr);
    EXPECT_FALSE(DebugLog_IsEnabled(zqsrv::kDebugError));
    struct stat st;
    EXPECT_NE(::stat(zqsrv::DebugLogCurrentState().LogFile, &st), 0);
}

}  // namespace
