// The fixture of the update cycle tests: the executor fixture (simulator,
// the agent's pages of a fresh install) with the application object of the
// process over them, run from "/opt/orv/bin" as the installed program is, so
// that its adapter finds the data files beside it.
#pragma once

#include "../commands/executortest.h"
#include "app/zqtoolsapplication.h"
#include "orv/controllerconstants.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvtest {

class CycleTest : public ExecutorTest
{
protected:
    static constexpr const char* kMarker = "/usr/local/orv/orv_recovery.dat";
    static constexpr const char* kVitalBackup = "/opt/orv/vital/backup_cfg.dat";

    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        makeApp(false, true);
    }
    void TearDown() override
    {
        app.reset();
        QFile::remove(QString::fromLatin1(kMarker));
        QFile::remove(QString::fromLatin1(kVitalBackup));
        ExecutorTest::TearDown();
    }

    // A new application object; the journal starts empty.
    void makeApp(bool zephranMode, bool redfish)
    {
        app.reset();
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, zephranMode, redfish);
        sim->redfishJournal(true);
    }
    // The application's cached pages are read again on their next use.
    void forgetPages()
    {
        app->koxInterface()->invalidateNamespace(kNsZqOrv);
        app->koxInterface()->invalidateNamespace(kNsSettings);
    }
    // One update cycle, and what it logged. Each cycle opens the service
    // log again; in a fresh sandbox that is always its first file.
    QByteArray runCycle()
    {
        const QString log = orvState().g_logDir.filePath(QStringLiteral("orvservice_1.log"));
        const int before = readTextFile(log).size();
        app->runAutoMode();
        return readTextFile(log).mid(before);
    }
    // What the current log file gained while body ran.
    template <class Body> static QByteArray loggedBy(Body body)
    {
        const int before = logText().size();
        body();
        return logText().mid(before);
    }
    // The audit text the blackbox recorder was sent, its records joined
    // (each is two bytes, the audit GUID and a NUL, the text and a NUL).
    QByteArray blackboxText()
    {
        QByteArray all;
        const Json::Value recorder = sim->blackbox();
        for (const Json::Value& r : recorder["records"]) {
            if (r["op"].asString() != "log")
                continue;
            QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
            const int text = bytes.indexOf('\0', 2) + 1;
            bytes = bytes.mid(text);
            if (bytes.endsWith('\0'))
                bytes.chop(1);
            all += bytes;
        }
        return all;
    }

    int argc = 1;
    char programName[4] = {'o', 'r', 'v', '\0'};
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<CZQTOOLSApplication> app;
};

}  // namespace orvtest
