// The fixture of the component installation tests: the real CInstall with
// the program's logger, the fake esxcli and vmware of tests/platform/bin,
// stand-in packages (ComponentArchive) and the controller simulator, whose
// blackbox recorder takes the audit events. Downloads go into the default
// staging directory.
#pragma once

#include "componentarchive.h"
#include "controllersimulator.h"
#include "esxclifixture.h"
#include "install/install.h"
#include "orv/globallogging.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testclock.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace orvtest {

// What one deployComponent call gave and left.
struct Deployed {
    int result = -1;
    QString logText;
    QString resultText;
    int processId = 0;
    // The program log's lines of the call, and the fake tools' calls.
    QByteArray log;
    QList<QStringList> calls;

    QList<QStringList> callsOf(const QString& tool) const
    {
        QList<QStringList> out;
        for (const QStringList& call : calls)
            if (call.value(0) == tool)
                out << call;
        return out;
    }
};

class InstallTest : public ::testing::Test
{
protected:
    static constexpr const char* kStaging = "/tmp/stagingdirectory";

    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        usePacedClock(100);
        ASSERT_TRUE(sim.running());
        CGlobal::initLogging(QStringLiteral("orv"));
        ASSERT_NE(orvState().g_logger, nullptr);
        ASSERT_TRUE(QDir().mkpath(kStaging));
        QFile::setPermissions(kStaging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Relative names of a shell would land here.
        QDir::setCurrent(QStringLiteral("/opt/orv/tmp"));
        clearToolJournal();
    }
    void TearDown() override { CGlobal::releaseGlobalLogger(); }

    static QByteArray logText() { return readTextFile(orvState().g_logFilePath); }
    static QString staged(const QString& name) { return QString::fromLatin1(kStaging) + QLatin1Char('/') + name; }

    // The download into the staging directory and one installation of it.
    Deployed deploy(const QString& file, const QByteArray& download, const QStringList& parameters = {},
                    int timeLimitMs = 0, const QString& location = QString::fromLatin1(kStaging))
    {
        if (!download.isEmpty()) {
            EXPECT_TRUE(writeTextFile(location + QLatin1Char('/') + file, download));
        }
        return deployOnly(file, parameters, timeLimitMs, location);
    }
    Deployed deployOnly(const QString& file, const QStringList& parameters = {}, int timeLimitMs = 0,
                        const QString& location = QString::fromLatin1(kStaging))
    {
        clearToolJournal();
        const int before = logText().size();
        Deployed d;
        d.processId = 4242;
        d.result = install.deployComponent(location, file, parameters, false, d.logText, d.resultText, d.processId,
                                           timeLimitMs);
        d.log = logText().mid(before);
        d.calls = toolJournal();
        return d;
    }

    // The texts of the install events the recorder took ("<bundle> <phrase>"),
    // and it forgets them.
    QStringList auditEvents()
    {
        QStringList events;
        const Json::Value recorder = sim.blackbox(true);
        for (const Json::Value& r : recorder["records"]) {
            if (r["op"].asString() != "log" || r["result"].asInt() != 0)
                continue;
            const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
            // An event: GUID, NUL, text, NUL. A log buffer starts with a NUL.
            if (bytes.startsWith('\0'))
                continue;
            events << QString::fromUtf8(bytes.split('\0').value(1));
        }
        return events;
    }
    // The log buffers the recorder took, joined.
    QByteArray auditBuffers()
    {
        QByteArray all;
        const Json::Value recorder = sim.blackbox();
        for (const Json::Value& r : recorder["records"]) {
            const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
            if (r["op"].asString() == "log" && bytes.startsWith('\0'))
                all += bytes;
        }
        return all;
    }

    // Up to 10 s for a file that a child writes to hold something.
    static QByteArray waitForContent(const QString& path)
    {
        for (int i = 0; i < 1000 && readTextFile(path).trimmed().isEmpty(); ++i)
            QThread::msleep(10);
        return readTextFile(path).trimmed();
    }
    // Gone, or only a zombie waiting for its reaper; up to 2 s.
    static bool processGone(qint64 pid)
    {
        for (int i = 0; i < 200; ++i) {
            const QByteArray stat = readTextFile(QStringLiteral("/proc/%1/stat").arg(pid));
            const int close = stat.lastIndexOf(')');
            if (stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z"))
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    ControllerSimulator sim;
    CInstall install;
};

}  // namespace orvtest
