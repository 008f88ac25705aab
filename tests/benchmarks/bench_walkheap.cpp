// The heap of a long-lived service over many walks of the task queue: one
// application object, as `orv /svc` keeps it, runs cycle after cycle on the
// test clock, each over two new tasks as a controller gives them (an
// ApplyUpdate the fake esxcli installs and a Wait, new ids every cycle).
// Reported: the heap in use (mallinfo2) after 200 completed tasks beside
// after 20, goal at most 64 KiB more. The allocator's per-thread cache is
// turned off for the run (the program starts itself again so): it keeps up
// to 7 freed chunks of each small size, which mallinfo2 counts as in use,
// so with it the figure creeps up over hundreds of cycles towards the
// cache's bound whatever the program keeps. Runs inside the sandbox
// (scripts/bench.sh); --cycles N sets the longer run's cycles.
#include "app/zqtoolsapplication.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "componentarchive.h"
#include "controllersimulator.h"
#include "installedcopy.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "testclock.h"
#include "testsupport.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <json/value.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kShortCycles = 10;
constexpr int kLongCycles = 100;
constexpr double kGoalKiB = 64;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;

void preparePages()
{
    orvbench::setAutoDeployQueuePages(*g_sim);

    const QByteArray zip = orvtest::ComponentArchive().addDepot(QStringLiteral("nicdepot.zip")).bytes();
    orvtest::writeTextFile(QString::fromStdString(g_sim->repositoryDir() + "/nicfw.zip"), zip);
    orvtest::FakeCall installed;
    installed.out = "Installation Result\n   Components Installed: nicdepot\n   Message: Operation finished "
                    "successfully.\n   Reboot Required: false\n";
    orvtest::setEsxcliAnswers(QStringLiteral("software-component-apply"), QStringLiteral("nicdepot.zip"), {installed});
    Json::Value c;
    c["Name"] = "NIC firmware";
    c["Version"] = "1.0";
    c["UpdatableBy"].append("RuntimeAgent");
    c["Filename"] = "nicfw.zip";
    c["ComponentUri"] = "nicfw.zip";
    c["SizeBytes"] = Json::Int64(zip.size());
    g_sim->setRepositoryComponent("1", c);
}

// The queue of one cycle: two tasks with ids of their own.
void queueCycle(int cycle)
{
    Json::Value members(Json::arrayValue);
    Json::Value update;
    update["Id"] = "U" + std::to_string(cycle);
    update["State"] = "Pending";
    update["Command"] = "ApplyUpdate";
    update["Filename"] = "nicfw.zip";
    update["UpdatableBy"].append("RuntimeAgent");
    update["Component"] = orvtest::ControllerSimulator::repositoryComponentUri("1");
    members.append(update);
    Json::Value wait;
    wait["Id"] = "W" + std::to_string(cycle);
    wait["State"] = "Pending";
    wait["Command"] = "Wait";
    wait["WaitTimeSeconds"] = 1;
    wait["UpdatableBy"].append("RuntimeAgent");
    members.append(wait);
    g_sim->setTaskQueue(members);
}

int completed()
{
    int n = 0;
    const Json::Value pages = g_sim->agentPages();
    for (const Json::Value& item : pages["queue"])
        n += item["State"].asString() == "Complete";
    return n;
}

// Started again with the per-thread cache off, unless it is.
void withoutThreadCache(char** argv)
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.tcache_count=0"))
        return;
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
}

size_t heapInUse()
{
    // What the allocator keeps for later is not in use.
    malloc_trim(0);
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv)
{
    int longCycles = kLongCycles;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--cycles") == 0)
            longCycles = std::max(kShortCycles + 1, std::atoi(argv[i + 1]));
    withoutThreadCache(argv);
    orvtest::runFromInstallDirectory(argv);
    CGlobal::initLogging(QStringLiteral("orv"));
    orvState().g_isSupportedPlatform = true;
    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    preparePages();
    const auto clock = orvtest::useClock<orvtest::ManualClock>();

    int appArgc = 1;
    char name[] = "orv";
    char* appArgv[] = {name, nullptr};
    CZQTOOLSApplication app(appArgc, appArgv, false, true);
    // The first cycles set up what lives as long as the process.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        queueCycle(-cycle);
        app.runAutoMode();
    }
    size_t atShort = 0;
    size_t atLong = 0;
    int done = 0;
    const size_t start = heapInUse();
    for (int cycle = 1; cycle <= longCycles; ++cycle) {
        queueCycle(cycle);
        app.runAutoMode();
        // The test clock's note of every sleep is the benchmark's own.
        clock->clearSleeps();
        const int finished = completed();
        if (finished != 2) {
            std::fprintf(stderr, "cycle %d completed %d of its 2 tasks\n", cycle, finished);
            return 1;
        }
        done += finished;
        if (cycle == kShortCycles)
            atShort = heapInUse();
    }
    atLong = heapInUse();
    const double growthKiB = (double(atLong) - double(atShort)) / 1024;
    std::printf("heap in use: %zu bytes at the start, %zu after %d tasks, %zu after %d tasks (%.1f KiB more)\n", start,
                atShort, kShortCycles * 2, atLong, done, growthKiB);
    reportBenchResult("walk heap: heap in use after " + std::to_string(done) + " completed tasks",
                      "after " + std::to_string(kShortCycles * 2) + " tasks", benchFigure("%+.1f KiB", growthKiB),
                      benchFigure("<= +%.0f KiB", kGoalKiB), growthKiB <= kGoalKiB);
    return 0;
}
