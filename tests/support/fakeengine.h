// The fake update engine (tests/service/engine/fakedqm.py) staged as a
// baseline brings it, in either naming, and steered through the fake tools'
// directory: what its version query prints, how a run ends, the execution
// details it writes on the way and the reports it leaves. What each run was
// given comes back from the same directory.
#pragma once

#include "gatherlogsfake.h"
#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

namespace orvtest {

class FakeEngine
{
public:
    // Forgets every earlier steering and record of the fake.
    FakeEngine(const QString& stagingDirectory, bool debranded) : m_staging(stagingDirectory), m_debranded(debranded)
    {
        const QString d = qEnvironmentVariable("ORV_FAKE_DIR");
        m_dir = d.isEmpty() ? QStringLiteral("/tmp/orv-fake") : d;
        QDir().mkpath(m_dir);
        QDir fakeDir(m_dir);
        for (const QString& name : fakeDir.entryList({QStringLiteral("dqm.*")}, QDir::Files))
            fakeDir.remove(name);
    }

    // The staging tree: the engine in x64 (some of its files in x64/rest,
    // some in upper case), the build file, the bundle file "bp001.xml" and
    // the log collection script. False when a file could not be made.
    bool layOut() const
    {
        const QString x64 = engineFolder();
        bool ok = QDir().mkpath(x64 + QStringLiteral("/rest"));
        ok = ok && QFile::copy(sourceDir() + QStringLiteral("/tests/service/engine/fakedqm.py"), programPath());
        ok = ok && QFile::setPermissions(programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                            QFileDevice::ExeOther);
        QStringList others{QStringLiteral("ZQONCFG"), QStringLiteral("libzqoncfg64.so")};
        if (m_debranded)
            others << QStringLiteral("DQM_SERVICE_X64") << QStringLiteral("rest/vmorest")
                   << QStringLiteral("rest/vmorest_kvat.so") << QStringLiteral("rest/REDFISH.CONF");
        else
            others << QStringLiteral("rest/zqdqm_service_x64");
        for (const QString& name : others)
            ok = ok && writeTextFile(x64 + QLatin1Char('/') + name, "engine file\n");
        ok = ok && writeTextFile(m_staging + (m_debranded ? QStringLiteral("/dqm810_b1.txt")
                                                          : QStringLiteral("/zqdqm740_b1.txt")),
                                 "build 1\n");
        ok = ok && writeTextFile(m_staging + QStringLiteral("/bp001.xml"),
                                 "<?xml version=\"1.0\"?>\n<bundle><version value=\"2026.09.0\" revision=\"1\"/>"
                                 "</bundle>\n");
        return ok && GatherLogsFake::installInto(m_staging);
    }

    QString stagingDirectory() const { return m_staging; }
    QString engineFolder() const { return m_staging + QStringLiteral("/x64"); }
    QString programPath() const
    {
        return engineFolder() + (m_debranded ? QStringLiteral("/dqm_bin_x64") : QStringLiteral("/zqdqm_bin_x64"));
    }
    static QString executionDetailsPath(int file)
    {
        return QStringLiteral("/var/log/dqm/DQM_Execution_Details_%1.xml").arg(file);
    }

    // What "-v" prints: text, or bytes that need not be text.
    void setVersionOutput(const QString& text) { set(QStringLiteral("version"), text); }
    void setVersionBytes(const QByteArray& bytes)
    {
        set(QStringLiteral("version_hex"), QString::fromLatin1(bytes.toHex()));
    }
    void setVersionHang() { set(QStringLiteral("version_hang"), true); }
    void setExitStatus(int status) { set(QStringLiteral("exit"), status); }
    void setSignal(int number) { set(QStringLiteral("signal"), number); }
    void setRunSeconds(double seconds) { set(QStringLiteral("run_seconds"), seconds); }
    void setHang() { set(QStringLiteral("hang"), true); }
    void setOutputBytes(qint64 standardOutput, qint64 standardError)
    {
        set(QStringLiteral("stdout_bytes"), standardOutput);
        set(QStringLiteral("stderr_bytes"), standardError);
    }
    // A report the run leaves: the combined report in REPORTDIR, or the
    // install-details report in the engine's log folder.
    void setCombinedReport(const QString& sourceFile, const QString& name)
    {
        set(QStringLiteral("combined_report"), QJsonObject{{"from", sourceFile}, {"name", name}});
    }
    void setInstallDetails(const QString& sourceFile) { set(QStringLiteral("install_details"), sourceFile); }

    // Execution details written at a time after the run's start; the index
    // of the state.
    int addState(int file, double atSeconds, const QString& xml, bool torn = false)
    {
        return addState(QJsonObject{{"file", file}, {"at", atSeconds}, {"xml", xml}, {"torn", torn}});
    }
    // Execution details written once the test releases them.
    int addGatedState(int file, const QString& xml, bool torn = false)
    {
        const QString gate = QStringLiteral("s%1").arg(m_states.size());
        return addState(QJsonObject{{"file", file}, {"gate", gate}, {"xml", xml}, {"torn", torn}});
    }
    // The run ends only once the test releases it.
    void gateTheEnd() { set(QStringLiteral("exit_gate"), QStringLiteral("end")); }

    // Lets a gated state be written and waits until it is: the test's own
    // step, which the program under test never waits for. False when the
    // fake did not write it within a minute (it does not run).
    bool release(int state) const
    {
        touch(QStringLiteral("dqm.gate.s%1").arg(state));
        return waitForFile(m_dir + QStringLiteral("/dqm.wrote.%1").arg(state));
    }
    void releaseTheEnd() const { touch(QStringLiteral("dqm.gate.end")); }
    // Waits until the latest run has begun and its process has ended (its
    // parent may not have reaped it yet); false after a minute.
    bool waitForRunToEnd() const
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            const QList<QJsonObject> all = runs();
            if (!all.isEmpty() && processEnded(qint64(all.last()[QStringLiteral("pid")].toDouble())))
                return true;
            QThread::msleep(2);
        }
        return false;
    }
    // Gone, or a zombie that waits for its parent.
    static bool processEnded(qint64 pid)
    {
        const QByteArray stat = readTextFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
    }
    bool written(int state) const { return QFile::exists(m_dir + QStringLiteral("/dqm.wrote.%1").arg(state)); }

    // What each run was given, in order: "pid", "DQM_ROOT", "ZQDQM_ROOT"
    // (null when unset), "key", "input_mode" and "input" (null when the fake
    // could not decrypt it).
    QList<QJsonObject> runs() const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : readTextFile(m_dir + QStringLiteral("/dqm.runs")).split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    // The fake's calls from the tools' journal: its working directory and
    // its arguments.
    QList<QStringList> calls() const
    {
        const QString name = QFileInfo(programPath()).fileName();
        QList<QStringList> out;
        for (const QStringList& call : toolJournal())
            if (call.value(0) == name)
                out.append(call.mid(1));
        return out;
    }
    // The pid of the hanging run's child that left its session; 0 before.
    qint64 hangingChild() const { return readTextFile(m_dir + QStringLiteral("/dqm.hang.pid")).toLongLong(); }
    // Waits until the hanging run's child is there; false after a minute.
    bool waitForHangingChild() const { return waitForFile(m_dir + QStringLiteral("/dqm.hang.pid")); }

private:
    template <class T> void set(const QString& name, const T& value)
    {
        m_config.insert(name, value);
        save();
    }
    int addState(const QJsonObject& state)
    {
        m_states.append(state);
        m_config.insert(QStringLiteral("states"), m_states);
        save();
        return m_states.size() - 1;
    }
    void save() const { writeTextFile(m_dir + QStringLiteral("/dqm.json"), QJsonDocument(m_config).toJson()); }
    void touch(const QString& name) const { writeTextFile(m_dir + QLatin1Char('/') + name, QByteArray()); }
    static bool waitForFile(const QString& path)
    {
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(path)) {
            if (waited.elapsed() > 60000)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

    QString m_staging;
    bool m_debranded;
    QString m_dir;
    QJsonObject m_config;
    QJsonArray m_states;
};

}  // namespace orvtest
