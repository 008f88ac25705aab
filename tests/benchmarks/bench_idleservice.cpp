// Memory of the idle service: `orv /svc` once its first cycle has ended and
// it waits, against a fresh simulator. Two controllers: an empty one, where
// the first cycle registers the provider and creates the agent's pages, and
// one that already holds them. Two goals: its private memory (Private_Dirty
// and Private_Clean of its anonymous and heap mappings in /proc/PID/smaps) at
// most 3 MiB, and its peak resident set (VmHWM) at most 1.15x of a baseline
// that maps the same libraries (those the idle service has mapped, read from
// its smaps) and opens the same database (ru_maxrss of
// startupbaseline_idle). Also shown: the peak beside a minimal
// QCoreApplication program, and the largest mappings.
#include "benchreport.h"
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
    long idlePrivate = -1;  // private KiB of its anonymous and heap mappings then
    std::vector<std::string> libraries;  // the shared libraries it maps then
    long lifePeak = -1;  // ru_maxrss after its stop
    std::multimap<long, QString, std::greater<long>> byMapping;  // KiB resident, mapped file
};

bool isMappingHeader(const QList<QByteArray>& fields);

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
            } else if (isMappingHeader(fields)) {
                name = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QStringLiteral("[anonymous]");
            }
        }
    }
    std::multimap<long, QString, std::greater<long>> out;
    for (const auto& entry : sums)
        out.emplace(entry.second, entry.first);
    return out;
}

// The header line of a mapping in smaps: an address range and at least
// four more fields; the sixth, when there is one, names what is mapped.
bool isMappingHeader(const QList<QByteArray>& fields)
{
    return fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':');
}

// Private_Dirty + Private_Clean in KiB of the mappings without a file (the
// anonymous ones, thread stacks among them) and of [heap]; and the shared
// libraries mapped, each once, in the order they appear.
long privateAnonymousKiB(pid_t pid, std::vector<std::string>& libraries)
{
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long sum = 0;
    bool counted = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (isMappingHeader(fields)) {
            const QByteArray name = fields.value(5);
            counted = name.isEmpty() || name == "[heap]";
            const std::string path = name.toStdString();
            if (name.startsWith('/') && (name.endsWith(".so") || name.contains(".so.")) &&
                std::find(libraries.begin(), libraries.end(), path) == libraries.end())
                libraries.push_back(path);
        } else if (counted && (line.startsWith("Private_Dirty:") || line.startsWith("Private_Clean:"))) {
            sum += fields.value(1).toLong();
        }
    }
    return sum;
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
        run.idlePrivate = privateAnonymousKiB(pid, run.libraries);
    }
    ::kill(pid, SIGUSR1);
    run.lifePeak = waitForPeak(pid);
    return run;
}

double mib(long kib)
{
    return double(kib) / 1024.0;
}

std::string mibText(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", mib(kib));
    return text;
}

std::string ratioText(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

// The largest peak of a program over kRuns runs that all end with 0, or -1.
long largestPeak(const char* program, const std::vector<std::string>& arguments)
{
    long largest = -1;
    for (int i = 0; i < kRuns; ++i) {
        const pid_t pid = orvbench::spawnQuiet(program, arguments);
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        largest = std::max(largest, usage.ru_maxrss);
    }
    return largest;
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
        const char* controller = pagesPresent ? "pages present" : "empty controller";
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
            worst.idlePrivate = std::max(worst.idlePrivate, r.idlePrivate);
            worst.lifePeak = std::max(worst.lifePeak, r.lifePeak);
            if (worst.byMapping.empty()) {
                worst.byMapping = r.byMapping;
                worst.libraries = r.libraries;
            }
        }
        if (worst.idlePeak < 0)
            continue;
        // The same libraries and the same database, nothing else.
        const long same = largestPeak(ORV_IDLE_BASELINE, worst.libraries);
        if (same < 0) {
            std::fprintf(stderr, "the baseline with the service's libraries did not run\n");
            ++failures;
        }
        const double toSame = same > 0 ? double(worst.idlePeak) / double(same) : 0;
        std::printf("orv /svc idle after its first cycle, %s: private (anonymous and heap) %.2f MiB (goal <= 3 MiB); "
                    "VmHWM %.2f MiB, ratio %.2f to the baseline with its %zu libraries and the database (%.2f MiB; "
                    "goal <= 1.15), ratio %.2f to the minimal Qt program; VmRSS %.2f MiB, peak over its life "
                    "%.2f MiB\n",
                    controller, mib(worst.idlePrivate), mib(worst.idlePeak), toSame, worst.libraries.size(), mib(same),
                    double(worst.idlePeak) / double(baseline), mib(worst.idleRss), mib(worst.lifePeak));
        const std::string what = std::string("orv /svc idle, ") + controller;
        reportBenchResult(what + ": private memory", "anonymous and heap mappings", mibText(worst.idlePrivate),
                          "<= 3 MiB", worst.idlePrivate <= 3 * 1024);
        if (same > 0)
            reportBenchResult(what + ": VmHWM", "the same libraries and database", ratioText(toSame), "<= 1.15x",
                              toSame <= 1.15);
        reportBenchResult(what + ": VmHWM", "minimal QCoreApplication",
                          mibText(worst.idlePeak) + " (" + ratioText(double(worst.idlePeak) / double(baseline)) + ")",
                          "-", false);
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
