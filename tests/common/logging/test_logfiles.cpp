// Choice and rotation of the numbered log files, and the global logger.
#include "orv/globallogging.h"
#include "orv/globalstate.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kDir = QStringLiteral("/opt/orv/tmp");

void makeFile(const QString& name, qint64 size)
{
    QFile f(kDir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

QStringList present()
{
    return QDir(kDir).entryList(QDir::Files, QDir::Name);
}

struct RotationCase {
    const char* what;
    QList<QPair<QString, qint64>> files;
    QString base;
    QString chosen;
    QStringList left;
};

}  // namespace

TEST(LogFiles, ChoiceAndRotation)
{
    ORV_REQUIRE_SANDBOX();
    const qint64 full = 10000000;
    const QList<RotationCase> cases = {
        {"empty directory", {}, "orv", "orv_1.log", {}},
        {"other base name is not listed",
         {{"orv_1.log", 10}, {"orvservice_4.log", full}},
         "orv",
         "orv_1.log",
         {"orv_1.log", "orvservice_4.log"}},
        {"numeric order, newest not full",
         {{"orv_9.log", 9999999}, {"orv_10.log", 100}},
         "orv",
         "orv_10.log",
         {"orv_10.log", "orv_9.log"}},
        {"exactly the limit is not full", {{"orv_2.log", 9999999}}, "orv", "orv_2.log", {"orv_2.log"}},
        {"a full file alone", {{"orv_3.log", full}}, "orv", "orv_4.log", {"orv_3.log"}},
        {"several files, the newest full",
         {{"orv_1.log", 5}, {"orv_2.log", 5}, {"orv_3.log", full}},
         "orv",
         "orv_4.log",
         {"orv_3.log"}},
        {"unnumbered name is ignored and kept",
         {{"orv_5.log", full}, {"orv_old.log", 1}},
         "orv",
         "orv_6.log",
         {"orv_5.log", "orv_old.log"}},
        {"service base name",
         {{"orvservice_7.log", full}, {"orvservice_6.log", 1}, {"orv_1.log", 1}},
         "orvservice",
         "orvservice_8.log",
         {"orv_1.log", "orvservice_7.log"}},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : present())
            QFile::remove(kDir + "/" + name);
        for (const auto& f : c.files)
            makeFile(f.first, f.second);
        EXPECT_EQ(CGlobal::chooseLogFile(kDir, c.base), kDir + "/" + c.chosen);
        EXPECT_EQ(present(), c.left);
    }
    EXPECT_EQ(CGlobal::chooseLogFile("/opt/orv/nothere", "orv"), "/opt/orv/nothere/orv_1.log");
}

TEST(LogFiles, GlobalLoggerIsSetUpOnceAndRecreatedPerCycle)
{
    ORV_REQUIRE_SANDBOX();
    ORV_LOG_INFO("before the logger");  // dropped, no crash
    CGlobal::initLogging("orvservice");
    ASSERT_NE(g_logger, nullptr);
    EXPECT_EQ(g_logger->name(), "Global");
    EXPECT_EQ(g_logDir.path(), kDir);
    EXPECT_EQ(g_tempDir.path(), kDir);
    EXPECT_EQ(g_logFilePath, kDir + "/orvservice_1.log");
    CLogger* first = g_logger;
    CGlobal::initGlobalLogger("orv");
    EXPECT_EQ(g_logger, first);
    EXPECT_EQ(g_logFilePath, kDir + "/orvservice_1.log");

    ORV_LOG_INFO("first cycle");
    ORV_LOG_DEBUG("never");
    makeFile("orvservice_1.log", 10000000);  // grows full in between
    CGlobal::destroyGlobalLogger();
    EXPECT_EQ(g_logger, nullptr);
    ORV_LOG_INFO("between cycles");
    CGlobal::initGlobalLogger("orvservice");
    EXPECT_EQ(g_logFilePath, kDir + "/orvservice_2.log");
    ORV_LOG_ERROR("second cycle");
    CGlobal::releaseGlobalLogger();
    CGlobal::releaseGlobalLogger();
    EXPECT_EQ(g_logger, nullptr);

    const QByteArray second = orvtest::readTextFile(kDir + "/orvservice_2.log");
    EXPECT_TRUE(second.startsWith(QByteArray(123, '*') + "\n*          ORV Log "));
    EXPECT_TRUE(second.contains("[ERROR] :: "));
    EXPECT_TRUE(second.contains(" :: [test_logfiles.cpp:"));
    EXPECT_TRUE(second.endsWith(" :: second cycle\n\n"));
    EXPECT_FALSE(second.contains("between cycles"));
    EXPECT_FALSE(second.contains("never"));
}
