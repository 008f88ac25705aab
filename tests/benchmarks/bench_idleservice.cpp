// Memory of the idle service: the peak resident set (VmHWM) of `orv /svc`
// once its first cycle has ended and it waits, against a fresh simulator,
// beside the peak of a minimal QCoreApplication program (ru_maxrss of the
// start-up benchmark's baseline). Two controllers: an empty one, where the
// first cycle registers the provider and creates the agent's pages, and one
// that already holds them. Goal: at most 15 MiB.
#include "controllersimulator.h"
#include "quietchild.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kOrv = "/opt/orv/bin/orv";
const QString kLogDir = QStringLiteral("/opt/orv/tmp");
constexpr int kRuns = 3;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

Json::Value dataFile(const char* name)
{
    QFile file(QStringLiteral(ORV_SOURCE_DIR "/data/") + QString::fromLatin1(name));
    file.open(QIODevice::ReadOnly);
    return parse(file.readAll().toStdString());
}

// Peak resident set in KiB over the child's life, after it ended.
long waitForPeak(pid_t pid)
{
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return usage.ru_maxrss;
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"), or -1.
long statusKiB(pid_t pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool firstCycleEnded()
{
    for (const QString& name : QDir(kLogDir).entryList({QStringLiteral("orvservice_*.log")}, QDir::Files)) {
        QFile file(kLogDir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("PollingIntervalInMinutes="))
            return true;
    }
    return false;
}

struct ServiceRun {
    long idlePeak = -1;  // VmHWM while it waits after the first cycle
    long idleRss = -1;  // VmRSS then
    long lifePeak = -1;  // ru_maxrss after its stop
    std::multimap<long, QString, std::greater<long>> byMapping;  // KiB resident, mapped file
};

// Resident KiB of each mapped file (anonymous memory under "[anonymous]").
std::multimap<long, QString, std::greater<long>> residentByMapping(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    std::map<QString, long> sums;
    if (file.open(QIODevice::ReadOnly)) {
        QString name;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (line.startsWith("Rss:")) {
                sums[name] += fields.value(1).toLong();
            } else if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
                name = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QStringLiteral("[anonymous]");
            }
        }
    }
    std::multimap<long, QString, std::greater<long>> out;
    for (const auto& entry : sums)
        out.emplace(entry.second, entry.first);
    return out;
}

ServiceRun runService(bool pagesPresent)
{
    for (const QString& name : QDir(kLogDir).entryList({QStringLiteral("orvservice_*.log")}, QDir::Files))
        QFile::remove(kLogDir + QLatin1Char('/') + name);
    orvtest::ControllerSimulator sim(R"({"log": false})");
    ServiceRun run;
    if (!sim.running()) {
        std::fprintf(stderr, "simulator: %s\n", sim.startError().c_str());
        return run;
    }
    sim.setProductPage("redfish", "firmwaredriverbaselinesettings",
                       parse(R"({"EnableVmoQueuedUpdates": false, "BaselineUri": "None",
                                 "InstallState": {"State": "Idle", "MessageID": "", "AdditionalMessageIDs": []}})"));
    if (pagesPresent) {
        sim.setAgentRegistered("redfish", true);
        sim.setAgentPage("redfish", "", dataFile("ORV.json"));
        sim.setAgentPage("redfish", "settings", dataFile("ORVSettings_Vor10.json"));
        sim.setAgentPage("redfish", "tasksettings", dataFile("ORVTasksettings.json"));
        sim.setAgentPage("redfish", "systeminventory", parse(R"({"NodeStatus": "Idle", "ComponentCount": 0})"));
    }
    const pid_t pid = orvbench::spawnQuiet(kOrv, "/svc");
    if (pid < 0)
        return run;
    for (int i = 0; i < 3000 && !firstCycleEnded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (firstCycleEnded()) {
        // Let the service settle into its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.idlePeak = statusKiB(pid, "VmHWM");
        run.idleRss = statusKiB(pid, "VmRSS");
        run.byMapping = residentByMapping(pid);
    }
    ::kill(pid, SIGUSR1);
    run.lifePeak = waitForPeak(pid);
    return run;
}

double mib(long kib)
{
    return double(kib) / 1024.0;
}

}  // namespace

int main()
{
    long baseline = -1;
    for (int i = 0; i < kRuns; ++i) {
        const pid_t pid = orvbench::spawnQuiet(ORV_STARTUP_BASELINE, "-nosuchword");
        const long peak = pid < 0 ? -1 : waitForPeak(pid);
        if (peak > 0 && (baseline < 0 || peak < baseline))
            baseline = peak;
    }
    if (baseline <= 0) {
        std::fprintf(stderr, "the baseline did not run\n");
        return 1;
    }
    std::printf("minimal QCoreApplication program: peak %.2f MiB\n", mib(baseline));
    int failures = 0;
    for (const bool pagesPresent : {false, true}) {
        std::vector<ServiceRun> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(runService(pagesPresent));
        // The largest: memory is not noise that load adds.
        ServiceRun worst;
        for (const ServiceRun& r : runs) {
            if (r.idlePeak < 0) {
                ++failures;
                continue;
            }
            worst.idlePeak = std::max(worst.idlePeak, r.idlePeak);
            worst.idleRss = std::max(worst.idleRss, r.idleRss);
            worst.lifePeak = std::max(worst.lifePeak, r.lifePeak);
            if (worst.byMapping.empty())
                worst.byMapping = r.byMapping;
        }
        std::printf("orv /svc idle after its first cycle, %s: VmHWM %.2f MiB (ratio %.2f to the baseline; "
                    "goal <= 15 MiB), VmRSS %.2f MiB, peak over its life %.2f MiB\n",
                    pagesPresent ? "pages present" : "empty controller", mib(worst.idlePeak),
                    double(worst.idlePeak) / double(baseline), mib(worst.idleRss), mib(worst.lifePeak));
        // Where it goes: the largest mappings of one run.
        int shown = 0;
        for (const auto& entry : worst.byMapping) {
            if (++shown > 10)
                break;
            std::printf("  %7.2f MiB %s\n", mib(entry.first), entry.second.toUtf8().constData());
        }
    }
    if (failures > 0)
        std::fprintf(stderr, "%d service runs did not reach the end of their first cycle\n", failures);
    return failures > 0 ? 1 : 0;
}
