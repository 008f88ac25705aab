// GlobalLoggerTest: a fixture for tests that run inside the sandbox with the
// program's global logger set up, and read what it logged.
#pragma once

#include "testsupport.h"

#include "orv/globallogging.h"
#include "orv/processstate.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace orvtest {

class GlobalLoggerTest : public ::testing::Test
{
protected:
    // A fixture that adds to it returns at once when this skipped.
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        CGlobal::initLogging(QStringLiteral("orv"));
    }
    void TearDown() override { CGlobal::releaseGlobalLogger(); }
    static QByteArray logText() { return readTextFile(orvState().g_logFilePath); }
};

}  // namespace orvtest
