// The controller library's failures reach the program log once start-up has
// installed the hook.
#include "app/controllerloghook.h"
#include "globalloggertest.h"
#include "orvctl/debuglog.h"
#include "orvctl/vmo.h"
#include "testclock.h"

#include <gtest/gtest.h>

namespace {

class ControllerLogHookTest : public orvtest::GlobalLoggerTest
{
protected:
    void TearDown() override
    {
        zqsrv::SetLogHook(nullptr);
        orvtest::GlobalLoggerTest::TearDown();
    }
};

TEST_F(ControllerLogHookTest, AFailedControllerQueryIsLoggedAsAnError)
{
    // No channel device exists in the sandbox: the query's transaction fails.
    orvtest::usePacedClock(1000);
    EXPECT_EQ(Vmo::GetSecurityState(nullptr), 0u);
    EXPECT_FALSE(logText().contains("Vmo::GetSecurityState"));

    orvloghook::install();
    EXPECT_EQ(Vmo::GetSecurityState(nullptr), 0u);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("[ERROR]")) << log.constData();
    EXPECT_TRUE(log.contains("Vmo::GetSecurityState: Transaction failed")) << log.constData();
}

}  // namespace
