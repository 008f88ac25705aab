// The shipped program, run as a user would: until start-up and the commands
// are built, every way of starting it says what is missing and fails.
#include "qtprint.h"
#include "testsupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(Startup, WhatIsNotBuiltSaysSoAndExitsOne)
{
    ORV_REQUIRE_SANDBOX();
    const struct {
        QStringList arguments;
        const char* line;
    } cases[] = {
        {{}, "The ORV service is not available in this build of ORV."},
        {{""}, "The ORV service is not available in this build of ORV."},
        {{"/svc"}, "The ORV service is not available in this build of ORV."},
        {{"-status"}, "STATUS is not available in this build of ORV."},
        {{"/Deploy"}, "DEPLOY is not available in this build of ORV."},
        {{"-set vmopassword=S3cret! mode=autodeploy"}, "SET is not available in this build of ORV."},
        {{"-?"}, "? is not available in this build of ORV."},
        {{"=x"}, "This command is not available in this build of ORV."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        QProcess orv;
        orv.start(QStringLiteral("/opt/orv/bin/orv"), c.arguments);
        ASSERT_TRUE(orv.waitForFinished(30000));
        const QString out = QString::fromUtf8(orv.readAllStandardOutput());
        EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(orv.exitCode(), 1);
        EXPECT_TRUE(out.startsWith(QStringLiteral("ORV Version: "))) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.line))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("S3cret!"))) << out.toStdString();
    }
}

}  // namespace
